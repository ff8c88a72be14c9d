// The "Restore To Folder..." dialog: where the files of the image go and how they are
// written. It only gathers the choices; the window's restore runs with them.
#pragma once

#include <QDialog>
#include <QString>

#include "app/choices.h"

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TRestoreDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows choices; "OK" is enabled while the folder is not empty.
  explicit TRestoreDialog(const RestoreChoices& choices, QWidget* parent = nullptr);

  // The choices as the controls show them.
  RestoreChoices Choices() const;

  QLineEdit* Efolder;
  QPushButton* Bbrowse;  // picks the folder in a folder dialog starting at Efolder's folder
  QRadioButton* RBbinary;
  QRadioButton* RBauto;
  QCheckBox* CBdates;
  QCheckBox* CBreplace;
  QLineEdit* Epattern;
  QDialogButtonBox* Buttons;

 private:
  void BrowseClick();
};
