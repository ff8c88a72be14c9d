#include "ui/window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "lib/appinfo.h"
#include "platform/errors.h"
#include "app/report.h"
#include "app/restorerun.h"
#include "app/verifyrun.h"
#include "ui/ansi.h"
#include "ui/browse.h"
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
QString OneLine(QString text) {
  for (QChar& c : text)
    if (c.unicode() < 0x20) c = QChar(static_cast<char16_t>(0x2400 + c.unicode()));
  return text;
}

QString LogLine(const std::string& line) { return OneLine(FromAnsi(line)); }

// A path on disk as the window shows it: the bytes in the file system's encoding.
QString DiskPath(const std::string& path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// A file name as the file system takes it.
std::string DiskName(const QString& name) {
  const QByteArray bytes = QFile::encodeName(name);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// During a run the window paints at most this often (milliseconds): the walk reports
// thousands of files a second, and a paint of the log and the edits at each would cost far
// more than the walk itself. Events are still processed at every report.
constexpr qint64 kPaintInterval = 40;

// The first local file among dragged URLs, or an empty text.
QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return QString();
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
  return QString();
}

// Extract's output as the window has always written it (TAppendSink), with each text that
// reaches a file with an output name reported to the window, which counts the files written.
}  // namespace

TFvms::TFvms(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Fvms"));
  // A fixed single border with the system menu and a minimise button, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(QStringLiteral("Quelmoray"));
  setFont(WindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  // The menu bar stands in the window itself, also where the desktop offers a global menu,
  // so that the client area below it is the same everywhere.
  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName(QStringLiteral("MainMenu"));
  MainMenu->setNativeMenuBar(false);
  MainMenu->setFont(QApplication::font("QMenuBar"));
  Client = new QWidget(this);
  Client->setObjectName(QStringLiteral("Client"));

  // Created in declared order; the focus order is set below.
  Esaveset = Place<QLineEdit>(Client, "Esaveset", 0, 60, 116, 21);
  Evmsfilename = Place<QLineEdit>(Client, "Evmsfilename", 0, 100, 466, 21);
  Lssname = Label(Client, "Lssname", 0, 45, 41, 13, "SaveSet");
  Lfilename = Label(Client, "Lfilename", 0, 85, 123, 13, "Filename  VMS / windows");
  Mlog = Place<QPlainTextEdit>(Client, "Mlog", 0, 150, 611, 170);
  Efile = Place<QLineEdit>(Client, "Efile", 0, 20, 466, 21);
  Bextract = Place<QPushButton>(Client, "Bextract", 470, 15, 75, 26);
  CBstop = Place<QCheckBox>(Client, "CBstop", 550, 20, 56, 17);
  Ewinfilename = Place<QLineEdit>(Client, "Ewinfilename", 0, 125, 466, 21);
  Label15 = Label(Client, "Label15", 0, 5, 76, 13, "Tape Image File");
  SB = Place<QStatusBar>(Client, "SB", 0, 320, 611, 19);
  Bfilelist = Place<QPushButton>(Client, "Bfilelist", 470, 45, 75, 26);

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
  connect(Efile, &QLineEdit::returnPressed, this, &TFvms::BfilelistClick);

  // A file dropped anywhere on the window names the image. The edits and the log keep their
  // own drops of text; a dropped file is taken from them by the filter.
  setAcceptDrops(true);
  for (QObject* target : {static_cast<QObject*>(Efile), static_cast<QObject*>(Esaveset),
                          static_cast<QObject*>(Evmsfilename), static_cast<QObject*>(Ewinfilename),
                          static_cast<QObject*>(Mlog->viewport())})
    target->installEventFilter(this);

  deferredPaint_.setSingleShot(true);
  connect(&deferredPaint_, &QTimer::timeout, this,
          [this] { QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority); });

  BuildMenu();
  const int menuHeight = MainMenu->sizeHint().height();
  MainMenu->setGeometry(0, 0, 611, menuHeight);
  Client->setGeometry(0, menuHeight, 611, 339);
  setFixedSize(611, 339 + menuHeight);
  move(220, 250);

  RunHandler(&TFvms::FormCreate);
  ShowRecent();
}

void TFvms::BuildMenu() {
  QMenu* file = MainMenu->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("MFile"));
  AOpen = file->addAction(QStringLiteral("&Open Image..."), this, &TFvms::OpenImageClick);
  AOpen->setShortcut(QKeySequence::Open);
  MRecent = file->addMenu(QStringLiteral("Open &Recent"));
  MRecent->setObjectName(QStringLiteral("MRecent"));
  // Entries made once and relabelled by ShowRecent: an entry's own trigger reorders the list,
  // and must not delete the entry it runs from.
  for (int i = 0; i < kRecentImages; ++i)
    MRecent->addAction(QString(), this, [this, i] {
      const QString name = recent.value(i);
      if (!name.isEmpty()) ChooseImage(name);
    });
  // The browse window on the image named in "Tape Image File".
  QAction* browse = file->addAction(QStringLiteral("&Browse..."), this, [this] {
    auto* window = new TBrowseWindow;
    window->show();
    if (!Efile->text().isEmpty()) window->Open(Efile->text());
  });
  browse->setObjectName(QStringLiteral("ABrowse"));
  browse->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  file->addSeparator();
  AQuit = file->addAction(QStringLiteral("&Quit"), this, &QWidget::close);
  AQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* actions = MainMenu->addMenu(QStringLiteral("&Actions"));
  actions->setObjectName(QStringLiteral("MActions"));
  AFilelist = actions->addAction(QStringLiteral("&File List"), this, &TFvms::BfilelistClick);
  AExtract = actions->addAction(QStringLiteral("&Extract"), this, &TFvms::BextractClick);
  actions->addSeparator();
  ARestore = actions->addAction(QStringLiteral("&Restore To Folder..."), this, &TFvms::RestoreClick);
  AVerify = actions->addAction(QStringLiteral("&Verify"), this, &TFvms::VerifyClick);

  QMenu* help = MainMenu->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("MHelp"));
  AAbout = help->addAction(QStringLiteral("&About"), this, &TFvms::AboutClick);
}

// The recent images as the entries of "Open Recent", numbered for the keyboard; an entry puts
// its image into Efile. Entries behind the last image are hidden.
void TFvms::ShowRecent() {
  const QList<QAction*> entries = MRecent->actions();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    QString label = recent.value(i);
    label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    entries[i]->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(label));
    entries[i]->setVisible(i < recent.size());
  }
  MRecent->setEnabled(!recent.isEmpty());
}

void TFvms::ChooseImage(const QString& name) {
  Efile->setText(name);
  AddRecent(name);
}

void TFvms::AddRecent(const QString& name) {
  recent.removeAll(name);
  recent.prepend(name);
  while (recent.size() > kRecentImages) recent.removeLast();
  ShowRecent();
}

// The dialog starts in the folder of the image named in Efile, where that folder exists.
void TFvms::OpenImageClick() {
  const QFileInfo current(Efile->text());
  const QString folder = !Efile->text().isEmpty() && current.absoluteDir().exists() ? current.absolutePath() : QString();
  QFileDialog dialog(this, QStringLiteral("Open Image"), folder);
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(ImageFilters());  // "All supported files" first (ui/browse.h)
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ChooseImage(dialog.selectedFiles().first());
}

namespace {

// The restore's patterns: the dialog's field holds one or more VMS names, separated by commas
// as in a BACKUP command ([A]*.COM, *.TXT); an empty field selects every file.
std::vector<std::string> Patterns(const QString& field) {
  std::vector<std::string> patterns;
  for (const QString& part : field.split(QLatin1Char(','))) {
    const QString pattern = part.trimmed();
    if (!pattern.isEmpty()) patterns.push_back(ToAnsi(pattern));
  }
  return patterns;
}

}  // namespace

// The choices start from the last restore's; the first time, the folder is the image's. The
// restore then writes the image's files into the folder chosen, one line per file in the log
// and the totals at the end, as the command line's restore prints them.
void TFvms::RestoreClick() {
  if (vms != nullptr) return;
  RestoreChoices choices = restoreChoices;
  if (choices.folder.isEmpty()) choices.folder = QFileInfo(Efile->text()).absolutePath();
  TRestoreDialog dialog(choices, this);
  if (dialog.exec() != QDialog::Accepted) return;
  restoreChoices = dialog.Choices();
  restoreKept = true;

  TRestoreSettings settings;
  settings.mode = restoreChoices.mode == RestoreChoices::Mode::Binary ? TRestoreMode::Binary : TRestoreMode::Auto;
  settings.dates = restoreChoices.keepDates;
  settings.overwrite = restoreChoices.replace;
  settings.selection = TSelection(Patterns(restoreChoices.pattern), {});
  const QString folder = restoreChoices.folder;
  TRestoreRun run(settings, [this, &folder](const TRestoreOutcome& o) { ShowRestored(o, folder); });
  run.TellFindings([this](const std::string&, const std::string& line) { Log(LogLine(line)); });
  Operate(
      [&] {
        const bool done = run.Run(DiskName(folder), {DiskName(Efile->text())}, [this](const std::string& image) {
          auto reader = std::make_unique<TvmsForm>(image);
          reader->job = TvmsForm::Job::Restore;
          vms = reader.get();
          opened_ = true;
          return std::unique_ptr<Tvms>(std::move(reader));
        });
        vms = nullptr;
        const QString totals = QString::fromStdString(run.Totals().Line());
        return done ? totals : QStringLiteral("Stopped: ") + totals;
      },
      [&] { return opened_ ? QString::fromStdString(run.Totals().Line()) : QString(); });
}

void TFvms::ShowRestored(const TRestoreOutcome& outcome, const QString& folder) {
  const TRestoreLine line = RestoreLine(outcome, "\"Replace existing files\" replaces it");
  Log(QString::fromLatin1(line.head) + LogLine(line.name) + OneLine(QString::fromUtf8(line.tail)));
  Ewinfilename->setText(QDir(folder).filePath(QString::fromUtf8(outcome.path)));
}

// Verify reads the whole image through the block checks, with repair and the way back after
// lost bytes, and logs each problem and the totals.
void TFvms::VerifyClick() {
  if (vms != nullptr) return;
  Operate(
      [&] {
        TVerifyWalk walk;
        TvmsForm reader(DiskName(Efile->text()));
        reader.job = TvmsForm::Job::Verify;
        vms = &reader;
        opened_ = true;
        try {
          walk.Walk(reader);
        } catch (...) {
          vms = nullptr;
          throw;
        }
        vms = nullptr;
        const bool stopped = reader.stop && !reader.AtImageEnd();
        for (const std::string& line : walk.Lines(reader)) Log(LogLine(line));
        TVerifyTotals totals;
        totals.Add(reader.Blocks().Counts());
        reader.Destroy();
        const QString line = QString::fromStdString(totals.Line());
        return stopped ? QStringLiteral("Stopped: ") + line : line;
      },
      [] { return QString(); });
}

QString TFvms::AboutText() {
  const std::string description = AppInfo != nullptr ? AppInfo->FileDescription : std::string();
  const std::string version = AppInfo != nullptr ? AppInfo->FileVersion : std::string();
  const std::string company = AppInfo != nullptr ? AppInfo->CompanyName : std::string();
  return QStringLiteral("Quelmoray\n%1 v%2\n%3\n\nLists and extracts the files of OpenVMS BACKUP save sets: "
                        "tape images, raw save sets and SIMH tape images.")
      .arg(FromAnsi(description), FromAnsi(version), FromAnsi(company));
}

void TFvms::AboutClick() {
  QMessageBox box(QMessageBox::Information, QStringLiteral("About Quelmoray"), AboutText(), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("AboutBox"));
  box.exec();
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
  if (vms->job == TvmsForm::Job::List) Log(LogLine(SummaryLine(vms->sum)));
  Esaveset->setText(FromAnsi(vms->sum.ssname));
}

void TFvms::ShowFile() {
  QApplication::processEvents();
  if (vms->job != TvmsForm::Job::List) {
    Evmsfilename->setText(FromAnsi(vms->fil.vmsname));
    return;
  }
  Log(LogLine(FileLine(vms->fil)));
  Evmsfilename->setText(FromAnsi(vms->fil.vmsname));
  // winname is a path on disk: its folder as the user typed it, its name in UTF-8.
  Ewinfilename->setText(DiskPath(vms->fil.winname));
  ++filesListed_;
  fileWritten_ = false;
}

void TFvms::ShowDamage(const std::string& text) { Log(LogLine(text)); }

void TFvms::ShowOutput() {
  if (fileWritten_) return;
  fileWritten_ = true;
  ++filesWritten_;
}

void TFvms::Log(const QString& line) {
  pendingLog_ += line;
  pendingLog_ += QLatin1Char('\n');
}

// One append for all waiting lines: Mlog lays out and scrolls once for them.
void TFvms::FlushLog() {
  if (pendingLog_.isEmpty()) return;
  pendingLog_.chop(1);
  Mlog->appendPlainText(pendingLog_);
  pendingLog_.clear();
}

// A paint asked for during a run within kPaintInterval of the last one waits until the
// interval is over; SB's repaint of the progress rule is painted at once. Every paint first
// brings the waiting lines into the log, so that what the log shows is every line so far.
bool TFvms::event(QEvent* e) {
  if (e->type() == QEvent::UpdateRequest) {
    if (vms != nullptr && !paintNow_ && painted_.isValid() && painted_.elapsed() < kPaintInterval) {
      if (!deferredPaint_.isActive()) deferredPaint_.start(static_cast<int>(kPaintInterval - painted_.elapsed()));
      return true;
    }
    FlushLog();
    painted_.start();
  }
  return QWidget::event(e);
}

bool TFvms::eventFilter(QObject* watched, QEvent* e) {
  const QEvent::Type type = e->type();
  if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
    auto* drag = static_cast<QDropEvent*>(e);
    if (!DroppedFile(drag->mimeData()).isEmpty()) {
      if (type == QEvent::Drop) ChooseImage(DroppedFile(drag->mimeData()));
      drag->acceptProposedAction();
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void TFvms::dragEnterEvent(QDragEnterEvent* e) {
  if (!DroppedFile(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void TFvms::dropEvent(QDropEvent* e) {
  const QString name = DroppedFile(e->mimeData());
  if (name.isEmpty()) return;
  ChooseImage(name);
  e->acceptProposedAction();
}

void TFvms::ShowProgress() {
  // blockno - fileblockno as 32-bit signed numbers, wrapping rather than overflowing.
  const auto grown = static_cast<int32_t>(static_cast<uint32_t>(vms->blockno) -
                                          static_cast<uint32_t>(vms->fileblockno));
  if (grown % 50 != 0) return;
  QApplication::processEvents();
  SB->showMessage(QString::number(vms->blockno));
  paintNow_ = true;
  SB->repaint();
  paintNow_ = false;
}

void TFvms::BextractClick() { Run(true); }

void TFvms::BfilelistClick() { Run(false); }

// One operation: the busy cursor, one reader on the text of Efile, the walk, and the reader
// freed and the cursor restored however the walk ends; an error that ended it is shown
// after that. The log and the edits are never cleared: a run adds to what earlier runs left,
// and ends with one line that says what it did (RunSummary).
//
// One operation at a time: during a run the window handles events only inside the reports,
// so a press of either button arrives re-entrantly, from inside this function. Such a press
// is ignored (vms is set): a second walk would replace vms under the first. The buttons stay
// enabled, so that the focus does not move and the window looks the same during a run.
void TFvms::Run(bool extract) {
  if (vms != nullptr) return;
  filesListed_ = filesWritten_ = 0;
  fileWritten_ = false;
  Operate(
      [&] {
        TvmsForm reader(DiskName(Efile->text()));
        opened_ = true;
        vms = &reader;
        try {
          if (extract) {
            TNotingAppendSink sink(reader, [this] { ShowOutput(); });
            reader.Walk(TWalkOptions{TWalkMode::Extract, &sink});
          } else {
            reader.List();
          }
        } catch (...) {
          vms = nullptr;  // the reader's destructor closes the image quietly: the walk's error stands
          throw;
        }
        vms = nullptr;
        // The walk tests stop only where the image goes on: a stop at its very end is no stop.
        const QString outcome =
            reader.stop && !reader.AtImageEnd() ? QStringLiteral("Stopped") : QStringLiteral("Done");
        reader.Destroy();  // a close that fails is an error of its own
        return outcome + QStringLiteral(": ") + RunSummary(extract);
      },
      [&] { return opened_ ? RunSummary(extract) : QString(); });
}

void TFvms::Operate(const std::function<QString()>& work, const std::function<QString()>& sofar) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString image = Efile->text();
  QString concerned = image;  // the file an error concerns: the image, the folder or an output file
  opened_ = false;
  QString end;
  std::string failure;
  bool failed = false;
  try {
    end = work();
  } catch (const TError& e) {
    failed = true;
    failure = e.what();
    if (!e.path.empty()) concerned = DiskPath(e.path);
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  }
  vms = nullptr;
  if (failed) {
    const QString done = sofar();
    end = (done.isEmpty() ? QStringLiteral("Failed") : QStringLiteral("Failed after ") + done) +
          QStringLiteral(": ") + concerned + QStringLiteral(": ") + LogLine(WithFullStop(failure));
  }
  Log(end);
  FlushLog();
  if (opened_) AddRecent(image);
  QApplication::restoreOverrideCursor();
  if (failed) ShowError(failure);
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

// "342 files listed"; for Extract "294 files written, 48 listed only", where a file is
// written when extraction put text into its output file, and listed only otherwise (a
// format that gives no text, an empty file, a file without an output name).
QString TFvms::RunSummary(bool extract) const {
  return QString::fromStdString(RunSummaryText(extract, filesListed_, filesWritten_));
}

void TvmsForm::DoMessage(const std::string&) {}

void TvmsForm::DoWarning(const std::string& text) { Fvms->ShowWarning(text); }

void TFvms::ShowWarning(const std::string& text) { Log(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); }

void TvmsForm::DoFile() {
  Fvms->ShowFile();
  stop = Fvms->CBstop->isChecked();
}

void TvmsForm::DoSummary() {
  Fvms->ShowSummary();
  stop = Fvms->CBstop->isChecked();
}

void TvmsForm::DoDamage(const TDamage& damage) {
  if (job == Job::List) Fvms->ShowDamage(damage.text);
}

void TvmsForm::DoBlock() {
  Fvms->ShowProgress();
  stop = Fvms->CBstop->isChecked();
}
