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
#include <QMetaMethod>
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
#include "platform/codepage.h"
#include "platform/errors.h"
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

// The pieces of a log line appended to out as the log shows them, each converted in one pass
// into out's own buffer: the log takes thousands of lines a second, one per file.
QChar* Grow(QString& out, size_t bytes) {
  const qsizetype at = out.size();
  out.resize(at + static_cast<qsizetype>(bytes));
  return out.data() + at;
}

char16_t Visible(char16_t c) { return c < 0x20 ? static_cast<char16_t>(0x2400 + c) : c; }

// Windows-1252 text, C0 controls as visible symbols (OneLine of FromAnsi).
void AppendStored(QString& out, const std::string& text) {
  QChar* dst = Grow(out, text.size());
  for (const char c : text)
    *dst++ = QChar(Visible(static_cast<char16_t>(Windows1252ToUnicode(static_cast<uint8_t>(c)))));
}

// UTF-8 text, with its C0 controls as visible symbols where oneLine says so. ASCII is copied
// as it is; from the first other byte on, the rest is decoded by QString::fromUtf8.
void AppendUtf8(QString& out, const std::string& text, bool oneLine) {
  const qsizetype at = out.size();
  QChar* dst = Grow(out, text.size());
  size_t i = 0;
  for (; i < text.size() && static_cast<uint8_t>(text[i]) < 0x80; ++i) {
    const auto c = static_cast<char16_t>(text[i]);
    *dst++ = QChar(oneLine ? Visible(c) : c);
  }
  if (i == text.size()) return;
  out.resize(at + static_cast<qsizetype>(i));
  const QString rest = QString::fromUtf8(text.data() + i, static_cast<qsizetype>(text.size() - i));
  out += oneLine ? OneLine(rest) : rest;
}

// A path on disk as the window shows it: the bytes in the file system's encoding.
QString DiskPath(const std::string& path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// A file name as the file system takes it.
std::string DiskName(const QString& name) {
  const QByteArray bytes = QFile::encodeName(name);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The first local file among dragged URLs, or an empty text.
QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return QString();
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
  return QString();
}

}  // namespace

// The window as the run controller's view.
class TFvms::TView : public TRunView {
 public:
  explicit TView(TFvms& w) : w_(w) {}

  void RunBegins() override {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    w_.runImage_ = w_.Efile->text();
  }
  void RunEnds(bool opened, const std::string* failure) override {
    w_.Flush();
    if (opened) w_.AddRecent(w_.runImage_);
    QApplication::restoreOverrideCursor();
    if (failure != nullptr) ShowError(*failure);
    if (w_.closeWanted_) {
      w_.closeWanted_ = false;
      w_.close();
    }
  }
  // The line joins the waiting ones (TFvms::Log).
  void Log(const TLogLine& line) override {
    QString& out = w_.pendingLog_;
    for (const TLogPart& part : line) {
      switch (part.kind) {
        case TLogPart::kText: AppendUtf8(out, part.text, false); break;
        case TLogPart::kStored: AppendStored(out, part.text); break;
        case TLogPart::kDiskLine: AppendUtf8(out, part.text, true); break;
        case TLogPart::kDisk: out += DiskPath(part.text); break;
      }
    }
    out += QLatin1Char('\n');
    w_.AskPaint();
  }
  // The edits' texts wait for the next paint, as the log's lines do: an edit lays its text out
  // when it is set, and thousands of files a second would be laid out for nothing. They wait
  // as the reader's bytes, converted once at the paint.
  void ShowSaveSet(const std::string& ssname) override { Wait(w_.pendingSaveSet_, ssname); }
  void ShowFile(const std::string& vmsname) override {
    Wait(w_.pendingFile_, vmsname);
    // The name as the signal carries it only where something listens (the tests' drivers).
    static const QMetaMethod shown = QMetaMethod::fromSignal(&TFvms::fileShown);
    if (w_.isSignalConnected(shown)) emit w_.fileShown(FromAnsi(vmsname));
  }
  void ShowPath(const std::string& path) override { Wait(w_.pendingPath_, path); }
  // The count is painted at once, with everything waiting to be painted, unless the window
  // painted less than paintInterval ago: then it waits for the paint that is due then.
  void ShowCount(int64_t count) override {
    w_.SB->showMessage(QString::number(count));
    if (w_.painted_.isValid() && w_.painted_.elapsed() < w_.paintInterval) return;
    w_.paintNow_ = true;
    w_.SB->repaint();
    w_.paintNow_ = false;
  }
  void ProcessEvents() override { QApplication::processEvents(); }
  bool StopTicked() override { return w_.CBstop->isChecked(); }

 private:
  // A text for an edit waits until the next paint, in a buffer that keeps its room.
  void Wait(TFvms::TPending& pending, const std::string& text) {
    pending.text.assign(text);
    pending.waiting = true;
    w_.AskPaint();
  }

  TFvms& w_;
};

TFvms::TFvms(QWidget* parent)
    : QWidget(parent), view_(std::make_unique<TView>(*this)), run_(std::make_unique<TRunController>(*view_)) {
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

// The choices start from the last restore's; the first time, the folder is the image's. The
// restore then writes the image's files into the folder chosen, one line per file in the log
// and the totals at the end, as the command line's restore prints them.
void TFvms::RestoreClick() {
  if (Busy()) return;
  RestoreChoices choices = restoreChoices;
  if (choices.folder.empty()) choices.folder = QFileInfo(Efile->text()).absolutePath().toStdString();
  TRestoreDialog dialog(choices, this);
  if (dialog.exec() != QDialog::Accepted) return;
  restoreChoices = dialog.Choices();
  restoreKept = true;
  run_->Restore(DiskName(Efile->text()), restoreChoices);
}

// Verify reads the whole image through the block checks, with repair and the way back after
// lost bytes, and logs each problem and the totals.
void TFvms::VerifyClick() { run_->Verify(DiskName(Efile->text())); }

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

// What waits is brought in by the next paint: one pixel of the client area asks for it, and
// the edits and the log then ask for their own.
void TFvms::AskPaint() {
  if (paintAsked_) return;
  paintAsked_ = true;
  Client->update(0, 0, 1, 1);
}

// The waiting edit texts into their edits, and one append for all waiting lines: Mlog lays out
// and scrolls once for them.
void TFvms::Flush() {
  if (pendingSaveSet_.waiting) Esaveset->setText(FromAnsi(pendingSaveSet_.text));
  if (pendingFile_.waiting) Evmsfilename->setText(FromAnsi(pendingFile_.text));
  if (pendingPath_.waiting) Ewinfilename->setText(DiskPath(pendingPath_.text));
  pendingSaveSet_.waiting = pendingFile_.waiting = pendingPath_.waiting = false;
  paintAsked_ = false;
  if (pendingLog_.isEmpty()) return;
  pendingLog_.chop(1);
  Mlog->appendPlainText(pendingLog_);
  pendingLog_.resize(0);  // keeps its room for the next lines
}

// A paint asked for during a run within paintInterval of the last one waits until the
// interval is over, and so does the count of the progress rule (ShowCount). Every paint first
// brings the waiting lines into the log and the texts into the edits, so that what the window
// shows is every line so far and the latest file.
bool TFvms::event(QEvent* e) {
  if (e->type() == QEvent::UpdateRequest) {
    if (Busy() && !paintNow_ && painted_.isValid() && painted_.elapsed() < paintInterval) {
      if (!deferredPaint_.isActive()) deferredPaint_.start(static_cast<int>(paintInterval - painted_.elapsed()));
      return true;
    }
    Flush();
    const bool done = QWidget::event(e);
    painted_.start();  // the interval runs from the paint's end
    return done;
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

void TFvms::BextractClick() { run_->Extract(DiskName(Efile->text())); }

void TFvms::BfilelistClick() { run_->List(DiskName(Efile->text())); }

// A close asked for during a run waits for the run to end (the walk goes on to its end or
// to "Stop"); the window then closes and the program ends as on any other exit.
void TFvms::closeEvent(QCloseEvent* event) {
  if (Busy()) {
    closeWanted_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}
