// The program's one window, TFvms, and the reader subclass TvmsForm that binds a save-set
// reader to it. A press of "Extract..." or "File List..." (and Actions > "Restore To
// Folder..." and "Verify") runs a whole walk inside the click handler on the user-interface
// thread; the reader's reports put lines into
// the log and texts into the edits, and let the window process pending events.
//
// The window is a menu bar above the client area: the client area holds every control at
// its place, and the window is as much taller as the menu bar is high.
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "reader/vms.h"
#include "ui/restoredialog.h"

#include <functional>

class TVerifyWalk;
struct TRestoreOutcome;

class QAction;
class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

class TvmsForm;

class TFvms : public QWidget {
  Q_OBJECT

 public:
  explicit TFvms(QWidget* parent = nullptr);
  ~TFvms() override;

  // Controls, in declared order; each is also the Qt object name of the control.
  QLineEdit* Esaveset;
  QLineEdit* Evmsfilename;
  QLabel* Lssname;
  QLabel* Lfilename;
  QPlainTextEdit* Mlog;
  QLineEdit* Efile;
  QPushButton* Bextract;
  QCheckBox* CBstop;
  QLineEdit* Ewinfilename;
  QLabel* Label15;
  QStatusBar* SB;
  QPushButton* Bfilelist;
  // The reader of the running operation, null between runs; read by the three report
  // procedures. It also tells whether a run is going.
  TvmsForm* vms = nullptr;

  // Report procedures, called by TvmsForm through Fvms; they read the reader through vms.
  void ShowSummary();
  void ShowFile();
  // A reader's warning (UTF-8) as a line of the log.
  void ShowWarning(const std::string& text);
  // Shows blockno in SB when blockno - fileblockno is a multiple of 50, after processing
  // pending events; on every other block it does nothing at all, so that the walk pays
  // one remainder test per block.
  void ShowProgress();

  void BextractClick();
  void BfilelistClick();

  // Menu entries of their own. OpenImageClick asks for an image in a file dialog that starts
  // in the current image's folder and puts the name chosen into Efile. RestoreClick asks for
  // the restore choices in the restore dialog and restores the image with them; VerifyClick
  // verifies the image. AboutClick shows the program's name and version.
  void OpenImageClick();
  void RestoreClick();
  void VerifyClick();
  void AboutClick();
  // Puts name into Efile and at the head of the recent images (a run that opened its image
  // puts it there too).
  void ChooseImage(const QString& name);

  // Create and destroy handlers (ui/settings.cpp): FormCreate runs once all controls exist,
  // before the window is first shown; FormDestroy runs when the window is destroyed, while
  // its controls still exist. An error raised in either goes to the error box.
  void FormCreate();
  void FormDestroy();

  // Called by Extract's output for each text written to the current file's output file.
  void ShowOutput();
  // A reader's damage report (Windows-1252) as a line of the log.
  void ShowDamage(const std::string& text);

  // The menu bar and the client area below it, which holds the controls above.
  QMenuBar* MainMenu;
  QWidget* Client;
  QAction* AOpen;
  QAction* AQuit;
  QAction* AFilelist;
  QAction* AExtract;
  QAction* ARestore;
  QAction* AVerify;
  QAction* AAbout;
  QMenu* MRecent;  // the last images, most recent first (entries of File)

  // The last images, most recent first, at most kRecentImages; kept with the settings.
  static constexpr int kRecentImages = 8;
  QStringList recent;
  // The choices of the last restore, kept with the settings.
  RestoreChoices restoreChoices;
  bool restoreKept = false;  // restoreChoices came from the settings or the dialog: kept at exit

  // The text shown by AboutClick.
  static QString AboutText();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void Run(bool extract);
  // Restore's and Verify's frame, as Run's for the buttons: the busy cursor, work (which
  // opens the reader, sets vms and opened_ and returns the line that ends the log), and an
  // error that ends it in the log and the error box; sofar tells what was done when an
  // error came (empty: nothing yet).
  void Operate(const std::function<QString()>& work, const std::function<QString()>& sofar);
  // One restored file's report line in the log, its path on disk in Ewinfilename.
  void ShowRestored(const TRestoreOutcome& outcome, const QString& folder);
  // Runs a create or destroy handler; an error that ends it goes to the error box.
  void RunHandler(void (TFvms::*handler)());
  void BuildMenu();
  void ShowRecent();
  // The log: lines wait in pendingLog_ and reach Mlog in one append just before the window
  // paints, and when a run ends.
  void Log(const QString& line);
  void FlushLog();
  // What the run did, for the line that ends it: the files listed, and for Extract written.
  QString RunSummary(bool extract) const;
  void AddRecent(const QString& name);

  bool closeWanted_ = false;  // a close was asked for during a run
  QString pendingLog_;        // lines not yet in Mlog, each ended by a line break
  // During a run the window paints at most once per kPaintInterval: painted_ runs from the
  // latest paint, and deferredPaint_ asks for the paint that an early request was refused.
  QElapsedTimer painted_;
  QTimer deferredPaint_;
  bool paintNow_ = false;  // SB's repaint: paints at once however soon
  // What the running operation did: files reported, files whose output got text, and
  // whether the current file got text.
  int64_t filesListed_ = 0;
  int64_t filesWritten_ = 0;
  bool fileWritten_ = false;
  bool opened_ = false;  // Operate's work opened its image
};

// The one window, set by the program entry.
extern TFvms* Fvms;

// The reader of one operation. It reaches the window only through Fvms, and after every
// report copies the "Stop" check box into stop, which the walk tests between blocks.
class TvmsForm : public Tvms {
 public:
  using Tvms::Tvms;

  // What the reader is for. The buttons' walks log the summary and each file; restore and
  // verify log lines of their own, so their reports only show the names in the edits and
  // process events.
  enum class Job { List, Restore, Verify };
  Job job = Job::List;

  void DoMessage(const std::string& text) override;  // dropped: diagnostics are shown nowhere
  // A warning (an output file passed over, a name shortened) is a line of the log, so that
  // the user sees what became of that file while the run goes on.
  void DoWarning(const std::string& text) override;
  void DoFile() override;
  void DoSummary() override;
  void DoBlock() override;
  // Damage: a line of the log for the buttons' walks, as the command line shows it; verify and
  // restore log the reader's account of it at the end of the image (app/verifyrun.h).
  void DoDamage(const TDamage& damage) override;
};
