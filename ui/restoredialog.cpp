/*
 * Asks where and how files are to be restored. The constructor fills the widgets from the
 * RestoreChoices it is given, and Choices() builds a new RestoreChoices from what they hold at the
 * time of the call, so the caller's own struct is never changed. The folder edit is the one source
 * of the folder: typing and the folder picker both write to it, and its textChanged signal decides
 * whether Restore can be pressed.
 */
#include "ui/restoredialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TRestoreDialog::TRestoreDialog(const RestoreChoices& choices, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("RestoreDialog"));
  setWindowTitle(QStringLiteral("Restore To Folder"));

  Efolder = new QLineEdit(QString::fromStdString(choices.folder));
  Efolder->setObjectName(QStringLiteral("Efolder"));
  Bbrowse = new QPushButton(QStringLiteral("&Browse..."));
  Bbrowse->setObjectName(QStringLiteral("Bbrowse"));
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(Efolder, 1);
  folderRow->addWidget(Bbrowse);

  RBbinary = new QRadioButton(QStringLiteral("All files as they are (&binary)"));
  RBbinary->setObjectName(QStringLiteral("RBbinary"));
  RBauto = new QRadioButton(QStringLiteral("&Text files made text, the others as they are (auto)"));
  RBauto->setObjectName(QStringLiteral("RBauto"));
  (choices.mode == RestoreChoices::Mode::Binary ? RBbinary : RBauto)->setChecked(true);
  // Both radio buttons get this box as parent through its layout, and Qt makes radio buttons with
  // the same parent exclusive: checking one clears the other.
  auto* modeBox = new QGroupBox(QStringLiteral("Files"));
  auto* modeColumn = new QVBoxLayout(modeBox);
  modeColumn->addWidget(RBbinary);
  modeColumn->addWidget(RBauto);

  CBdates = new QCheckBox(QStringLiteral("Keep the files' &dates"));
  CBdates->setObjectName(QStringLiteral("CBdates"));
  CBdates->setChecked(choices.keepDates);
  CBreplace = new QCheckBox(QStringLiteral("&Replace existing files"));
  CBreplace->setObjectName(QStringLiteral("CBreplace"));
  CBreplace->setChecked(choices.replace);

  Epattern = new QLineEdit(QString::fromStdString(choices.pattern));
  Epattern->setObjectName(QStringLiteral("Epattern"));
  Epattern->setPlaceholderText(QStringLiteral("every file, or e.g. [USER...]*.COM"));

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // Only the caption changes; the button keeps its accept role, so it still raises accepted()
  // below.
  Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Restore"));

  auto* form = new QFormLayout;
  // A row of a layout gets a label without a buddy, which would show the "&" itself: the
  // label names the folder's edit, so that Alt+F reaches it.
  auto* folderLabel = new QLabel(QStringLiteral("&Folder:"));
  folderLabel->setObjectName(QStringLiteral("Lfolder"));
  folderLabel->setBuddy(Efolder);
  form->addRow(folderLabel, folderRow);
  form->addRow(modeBox);
  form->addRow(CBdates);
  form->addRow(CBreplace);
  form->addRow(QStringLiteral("&Select:"), Epattern);
  // Installing the layout on the dialog makes the dialog the parent of the widgets created above
  // without one, so they are deleted with it.
  auto* column = new QVBoxLayout(this);
  column->addLayout(form);
  column->addWidget(Buttons);
  resize(460, sizeHint().height());

  // An empty folder disables Restore. The call by hand covers the initial text, which was set
  // before the connection and so sends no signal here.
  const auto folderGiven = [this] { Buttons->button(QDialogButtonBox::Ok)->setEnabled(!Efolder->text().isEmpty()); };
  folderGiven();
  connect(Efolder, &QLineEdit::textChanged, this, folderGiven);
  connect(Bbrowse, &QPushButton::clicked, this, &TRestoreDialog::BrowseClick);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

RestoreChoices TRestoreDialog::Choices() const {
  RestoreChoices c;
  c.folder = Efolder->text().toStdString();
  // Anything but a checked RBbinary reads as Auto, matching the constructor's choice.
  c.mode = RBbinary->isChecked() ? RestoreChoices::Mode::Binary : RestoreChoices::Mode::Auto;
  c.keepDates = CBdates->isChecked();
  c.replace = CBreplace->isChecked();
  c.pattern = Epattern->text().toStdString();
  return c;
}

void TRestoreDialog::BrowseClick() {
  QFileDialog dialog(this, QStringLiteral("Restore To Folder"), Efolder->text());
  dialog.setObjectName(QStringLiteral("FolderDialog"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // Cancelling leaves the typed folder alone. A picked one goes in through setText, whose
  // textChanged also enables Restore if the edit was empty.
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    Efolder->setText(dialog.selectedFiles().first());
}
