// The "Restore To Folder..." dialog: where the files of the image go and how they are
// written. It only gathers the choices; the window's restore runs with them.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The choices of one restore.
struct RestoreChoices {
  enum class Mode {
    Binary,  // every file's data as it is stored
    Auto,    // files of text records made text files (line ends), every other file as it is
  };
  QString folder;  // the folder the files are restored into; created when missing
  Mode mode = Mode::Auto;
  bool keepDates = true;  // the files get the dates the save set gives them
  bool replace = false;   // an existing file of the same name is replaced (else it is kept)
  QString pattern;        // VMS names the restore selects, e.g. [USER...]*.COM; empty: every file

  bool operator==(const RestoreChoices&) const = default;
};

// The mode's name in the settings: "binary" or "auto".
QString ModeName(RestoreChoices::Mode mode);
// The mode a stored name gives; false for a name that is neither.
bool ModeFromName(const QString& name, RestoreChoices::Mode& mode);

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
