#include "ui/window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>
#include <exception>

#include "platform/errors.h"
#include "reader/operation.h"
#include "reader/report.h"
#include "ui/ansi.h"
#include "ui/errorbox.h"

TFvms* Fvms = nullptr;

namespace {

// The window is laid out in pixels at 96 pixels per inch: an 11-pixel sans face for the
// window ("MS Sans Serif" where it exists) and a 12-pixel monospace face metric-compatible
// with "Courier New" for the log.
QFont WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

QFont LogFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(12);
  return font;
}

template <typename T>
T* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  T* control = new T(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

// A label sizes itself to its caption: the widths of the layout fit "MS Sans Serif", and a
// face that stands in for it may need a few pixels more. Nothing stands to a label's right.
QLabel* Label(QWidget* parent, const char* name, int left, int top, int width, int height,
              const char* caption) {
  QLabel* label = Place<QLabel>(parent, name, left, top, width, height);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setText(QString::fromLatin1(caption));
  label->resize(std::max(width, label->sizeHint().width()), height);
  return label;
}

// One log line. Stored names may hold control characters; a line break among them would
// split the line in two, so C0 controls are shown as their visible symbols (U+2400 on),
// and every report stays exactly one line of the log.
QString LogLine(const std::string& line) {
  QString text = FromAnsi(line);
  for (QChar& c : text)
    if (c.unicode() < 0x20) c = QChar(static_cast<char16_t>(0x2400 + c.unicode()));
  return text;
}

}  // namespace

TFvms::TFvms(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Fvms"));
  // A fixed single border with the system menu and a minimise button, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(611, 339);
  move(220, 250);
  setWindowTitle(QStringLiteral("Quelmoray"));
  setFont(WindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  // Created in declared order; the focus order is set below.
  Esaveset = Place<QLineEdit>(this, "Esaveset", 0, 60, 116, 21);
  Evmsfilename = Place<QLineEdit>(this, "Evmsfilename", 0, 100, 466, 21);
  Lssname = Label(this, "Lssname", 0, 45, 41, 13, "SaveSet");
  Lfilename = Label(this, "Lfilename", 0, 85, 123, 13, "Filename  VMS / windows");
  Mlog = Place<QPlainTextEdit>(this, "Mlog", 0, 150, 611, 170);
  Efile = Place<QLineEdit>(this, "Efile", 0, 20, 466, 21);
  Bextract = Place<QPushButton>(this, "Bextract", 470, 15, 75, 26);
  CBstop = Place<QCheckBox>(this, "CBstop", 550, 20, 56, 17);
  Ewinfilename = Place<QLineEdit>(this, "Ewinfilename", 0, 125, 466, 21);
  Label15 = Label(this, "Label15", 0, 5, 76, 13, "Tape Image File");
  SB = Place<QStatusBar>(this, "SB", 0, 320, 611, 19);
  Bfilelist = Place<QPushButton>(this, "Bfilelist", 470, 45, 75, 26);

  Efile->setText(QStringLiteral("d:\\usr\\vms\\test2.mtd"));
  Bextract->setText(QStringLiteral("Extract..."));
  Bfilelist->setText(QStringLiteral("File List..."));
  CBstop->setText(QStringLiteral("Stop"));

  Mlog->setFont(LogFont());
  Mlog->setLineWrapMode(QPlainTextEdit::NoWrap);
  Mlog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Mlog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Mlog->setTabChangesFocus(true);  // Tab moves on along the focus order, as in the edits

  // One text area (the status bar's message), no panels, no size grip on a fixed window.
  SB->setFont(QApplication::font("QStatusBar"));
  SB->setSizeGripEnabled(false);
  SB->setFocusPolicy(Qt::NoFocus);

  QWidget* order[] = {Esaveset, Evmsfilename, Mlog, Efile, Bextract, CBstop, Ewinfilename, Bfilelist};
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  Esaveset->setFocus();

  connect(Bextract, &QPushButton::clicked, this, &TFvms::BextractClick);
  connect(Bfilelist, &QPushButton::clicked, this, &TFvms::BfilelistClick);

  RunHandler(&TFvms::FormCreate);
}

TFvms::~TFvms() { RunHandler(&TFvms::FormDestroy); }

void TFvms::RunHandler(void (TFvms::*handler)()) {
  try {
    (this->*handler)();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TFvms::ShowSummary() {
  QApplication::processEvents();
  Mlog->appendPlainText(LogLine(SummaryLine(vms->sum)));
  Esaveset->setText(FromAnsi(vms->sum.ssname));
}

void TFvms::ShowFile() {
  QApplication::processEvents();
  Mlog->appendPlainText(LogLine(FileLine(vms->fil)));
  Evmsfilename->setText(FromAnsi(vms->fil.vmsname));
  // winname is a path on disk: its folder as the user typed it, its name in UTF-8.
  const std::string& path = vms->fil.winname;
  Ewinfilename->setText(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
}

void TFvms::ShowProgress() {
  // blockno - fileblockno as 32-bit signed numbers, wrapping rather than overflowing.
  const auto grown = static_cast<int32_t>(static_cast<uint32_t>(vms->blockno) -
                                          static_cast<uint32_t>(vms->fileblockno));
  if (grown % 50 != 0) return;
  QApplication::processEvents();
  SB->showMessage(QString::number(vms->blockno));
  SB->repaint();
}

void TFvms::BextractClick() { Run(&Tvms::Extract); }

void TFvms::BfilelistClick() { Run(&Tvms::List); }

// One operation: the busy cursor, one reader on the text of Efile, the walk, and the reader
// freed and the cursor restored however the walk ends; an error that ended it is shown
// after that. The log and the edits are never cleared: a run adds to what earlier runs left.
//
// One operation at a time: during a run the window handles events only inside the reports,
// so a press of either button arrives re-entrantly, from inside this function. Such a press
// is ignored (vms is set): a second walk would replace vms under the first. The buttons stay
// enabled, so that the focus does not move and the window looks the same during a run.
void TFvms::Run(void (Tvms::*operation)()) {
  if (vms != nullptr) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QByteArray name = QFile::encodeName(Efile->text());
  const std::optional<std::string> failure =
      RunOperation(vms, std::string(name.constData(), static_cast<size_t>(name.size())), operation);
  QApplication::restoreOverrideCursor();
  if (failure) ShowError(*failure);
  if (closeWanted_) {
    closeWanted_ = false;
    close();
  }
}

// A close asked for during a run waits for the run to end (the walk goes on to its end or
// to "Stop"); the window then closes and the program ends as on any other exit.
void TFvms::closeEvent(QCloseEvent* event) {
  if (vms != nullptr) {
    closeWanted_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TvmsForm::DoMessage(const std::string&) {}

void TvmsForm::DoFile() {
  Fvms->ShowFile();
  stop = Fvms->CBstop->isChecked();
}

void TvmsForm::DoSummary() {
  Fvms->ShowSummary();
  stop = Fvms->CBstop->isChecked();
}

void TvmsForm::DoBlock() {
  Fvms->ShowProgress();
  stop = Fvms->CBstop->isChecked();
}
