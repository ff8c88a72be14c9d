// The program's one window, TFvms. A press of "Extract..." or "File List..." (and Actions >
// "Restore To Folder..." and "Verify") runs a whole walk inside the click handler on the
// user-interface thread, through the run controller (app/run.h); the window is its view: the
// reader's reports put lines into the log and texts into the edits, and let the window
// process pending events.
//
// The window is a menu bar above the client area: the client area holds every control at
// its place, and the window is as much taller as the menu bar is high.
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include <memory>
#include <string>

#include "app/run.h"
#include "app/settings.h"
#include "ui/restoredialog.h"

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
  // The reader of the running operation, null between runs and before its image is open.
  const Tvms* Reader() const { return run_->Reader(); }
  // A run is going.
  bool Busy() const { return run_->Busy(); }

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
  static constexpr int kRecentImages = ::kRecentImages;
  QStringList recent;
  // The choices of the last restore, kept with the settings.
  RestoreChoices restoreChoices;
  bool restoreKept = false;  // restoreChoices came from the settings or the dialog: kept at exit

  // During a run the window paints at most once per paintInterval milliseconds, the count of
  // the progress rule included: the walk reports thousands of files a second, and a paint of
  // the log and the edits at each would cost far more than the walk itself. Events are still
  // processed at every report.
  qint64 paintInterval = 40;

  // The text shown by AboutClick.
  static QString AboutText();

 signals:
  // A run's file report: the file's VMS name, which Evmsfilename shows from the next paint on.
  void fileShown(const QString& vmsname);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class TView;
  // Runs a create or destroy handler; an error that ends it goes to the error box.
  void RunHandler(void (TFvms::*handler)());
  void BuildMenu();
  void ShowRecent();
  // The log: lines wait in pendingLog_ and reach Mlog in one append just before the window
  // paints, and when a run ends; so do the edits' texts.
  void AskPaint();
  void Flush();
  void AddRecent(const QString& name);

  bool closeWanted_ = false;  // a close was asked for during a run
  QString pendingLog_;        // lines not yet in Mlog, each ended by a line break
  struct TPending {
    std::string text;
    bool waiting = false;  // text is yet to be shown
  };
  TPending pendingSaveSet_;  // Windows-1252, for Esaveset
  TPending pendingFile_;     // Windows-1252, for Evmsfilename
  TPending pendingPath_;     // a path on disk, for Ewinfilename
  bool paintAsked_ = false;  // a paint is asked for to bring them in
  // During a run the window paints at most once per paintInterval: painted_ runs from the
  // latest paint, and deferredPaint_ asks for the paint that an early request was refused.
  QElapsedTimer painted_;
  QTimer deferredPaint_;
  bool paintNow_ = false;  // the count's repaint, which paintInterval has allowed
  QString runImage_;       // the image of the run going, as Efile named it at its start
  std::unique_ptr<TView> view_;
  std::unique_ptr<TRunController> run_;
};

// The one window, set by the program entry.
extern TFvms* Fvms;
