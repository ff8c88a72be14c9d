// The program's one window, TFvms, and the reader subclass TvmsForm that binds a save-set
// reader to it. A press of "Extract..." or "File List..." runs a whole walk inside the
// button's click handler on the user-interface thread; the reader's reports put lines into
// the log and texts into the edits, and let the window process pending events.
#pragma once

#include <QWidget>

#include "reader/vms.h"

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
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
  // Shows blockno in SB when blockno - fileblockno is a multiple of 50, after processing
  // pending events; on every other block it does nothing at all, so that the walk pays
  // one remainder test per block.
  void ShowProgress();

  void BextractClick();
  void BfilelistClick();

  // Create and destroy handlers (ui/settings.cpp): FormCreate runs once all controls exist,
  // before the window is first shown; FormDestroy runs when the window is destroyed, while
  // its controls still exist. An error raised in either goes to the error box.
  void FormCreate();
  void FormDestroy();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Run(void (Tvms::*operation)());
  // Runs a create or destroy handler; an error that ends it goes to the error box.
  void RunHandler(void (TFvms::*handler)());

  bool closeWanted_ = false;  // a close was asked for during a run
};

// The one window, set by the program entry.
extern TFvms* Fvms;

// The reader of one operation. It reaches the window only through Fvms, and after every
// report copies the "Stop" check box into stop, which the walk tests between blocks.
class TvmsForm : public Tvms {
 public:
  using Tvms::Tvms;

  void DoMessage(const std::string& text) override;  // dropped: diagnostics are shown nowhere
  void DoFile() override;
  void DoSummary() override;
  void DoBlock() override;
};
