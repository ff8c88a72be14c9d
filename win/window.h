// The program's one window on Windows, TFvms, in plain Win32 (Debian packages no Qt for
// mingw), and the reader subclass TvmsForm that binds a save-set reader to it. The same window
// as the Qt one: the controls, places, captions and focus order of the layout, a fixed single
// border, one walk at a time inside the button's click handler, reports that let the window
// process pending messages, and "Stop" copied into the reader after every report.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/restorerun.h"
#include "app/verifyrun.h"
#include "reader/vms.h"
#include "win/restoredialog.h"

// Control identifiers, also how tests find the controls (GetDlgItem).
enum TControlId : int {
  kEsaveset = 101,
  kEvmsfilename,
  kLssname,
  kLfilename,
  kMlog,
  kEfile,
  kBextract,
  kCBstop,
  kEwinfilename,
  kLabel15,
  kSB,
  kBfilelist,
  // Menu entries.
  kMenuOpenImage = 201,
  kMenuQuit,
  kMenuFileList,
  kMenuExtract,
  kMenuAbout,
  kMenuRestore,
  kMenuVerify,
  kMenuBrowse,
  kMenuRecent = 211,  // to kMenuRecent + kRecentImages - 1: the entries of File > Open Recent
};

// How many images File > Open Recent keeps.
constexpr int kRecentImages = 8;

class TvmsForm;

class TFvms {
 public:
  // Creates the window with its controls at the design position and runs FormCreate; the
  // window is not shown yet.
  TFvms();
  // Destroys the window if it still exists (FormDestroy runs in its WM_DESTROY).
  ~TFvms();
  TFvms(const TFvms&) = delete;
  TFvms& operator=(const TFvms&) = delete;

  HWND handle = nullptr;
  // Set by the program entry: destroying the window ends the message loop.
  bool endsProgram = false;
  // Controls, in declared order.
  HWND Esaveset = nullptr;
  HWND Evmsfilename = nullptr;
  HWND Lssname = nullptr;
  HWND Lfilename = nullptr;
  HWND Mlog = nullptr;
  HWND Efile = nullptr;
  HWND Bextract = nullptr;
  HWND CBstop = nullptr;
  HWND Ewinfilename = nullptr;
  HWND Label15 = nullptr;
  HWND SB = nullptr;
  HWND Bfilelist = nullptr;
  // The reader of the running operation, null between runs; read by the report procedures.
  TvmsForm* vms = nullptr;

  void ShowSummary();
  void ShowFile();
  // Shows blockno in SB when blockno - fileblockno is a multiple of 50, after processing
  // pending messages; on every other block it does nothing at all.
  void ShowProgress();
  // Extract put text into the output file of the file being walked: counted once per file.
  void ShowOutput();

  void BextractClick();
  void BfilelistClick();
  // Menu entries of their own: File > Open Image... asks for an image in the system's file
  // dialog, starting in the current image's folder, and puts the name chosen into Efile;
  // Help > About shows the program's name and version.
  void OpenImageClick();
  void AboutClick();
  // Actions > Verify: the whole image read through the block checks, with repair and the way
  // back after lost bytes; each problem and then the totals go to the log.
  void VerifyClick();
  // Actions > Restore To Folder...: the choices start from the last restore's (the first time
  // the folder is the image's); on OK the image's files are restored into the folder chosen,
  // one line per file in the log and the totals at the end.
  void RestoreClick();
  // The restore itself, with the choices given.
  void Restore(const RestoreChoices& choices);

  // The images last opened, the latest first (File > Open Recent; Recent1..Recent8 in the
  // registry). An image joins when a run has opened it or when File > Open Image... chose it.
  std::vector<std::wstring> recent;
  // Puts name into Efile and at the head of the recent images.
  void ChooseImage(const std::wstring& name);
  void AddRecent(const std::wstring& name);
  // The recent images as the entries of Open Recent, numbered for the keyboard; the entry is
  // greyed while there is none.
  void ShowRecent();

  // The last restore's choices, kept in the registry once a restore has been chosen.
  RestoreChoices restoreChoices;
  bool restoreKept = false;

  // The keyboard shortcuts of the menu (Ctrl+O, Ctrl+Q), for the message loop.
  HACCEL accelerators = nullptr;

  // Create and destroy handlers (win/settings.cpp): the caption, and the settings in the
  // registry. An error raised in either goes to the error box.
  void FormCreate();
  void FormDestroy();

  // The window's outer left and top edges on the screen.
  int Left() const { return Place().x; }
  int Top() const { return Place().y; }
  void MoveTo(int left, int top);

  // Processes every pending message of the thread, as a report does; a WM_QUIT met on the way
  // is posted again for the message loop.
  static void ProcessMessages();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  POINT Place() const;
  void Run(bool extract);
  std::string RunSummary(bool extract) const;
  // The frame of every operation of the Actions menu but the two buttons': the busy cursor,
  // work(), which returns the run's last log line, and on an error the line "Failed: IMAGE:
  // message" (or "Failed after SOFAR: ..." where sofar() has something to say) and the error
  // box. A close asked for during the run follows it.
  void Operate(const std::function<std::string()>& work, const std::function<std::string()>& sofar);
  void RunHandler(void (TFvms::*handler)());

  HFONT font_ = nullptr;
  HFONT logFont_ = nullptr;
  bool busy_ = false;         // the busy cursor stands
  bool closeWanted_ = false;  // a close was asked for during a run
  bool opened_ = false;       // the run's image has been opened
  HMENU recentMenu_ = nullptr;
  int64_t filesListed_ = 0;    // files reported by the run of File List or Extract
  int64_t filesWritten_ = 0;   // of them, files that Extract put text into
  bool fileWritten_ = false;   // the file being walked has been counted written
};

// The one window, set by the program entry.
extern TFvms* Fvms;

class TvmsForm : public Tvms {
 public:
  using Tvms::Tvms;

  // What the run does with the reports: a listing or an extraction logs every file; verify
  // and restore log lines of their own, and the files only name themselves in Evmsfilename.
  enum class Job { List, Verify, Restore };
  Job job = Job::List;

  void DoMessage(const std::string& text) override;  // dropped: diagnostics are shown nowhere
  void DoFile() override;
  void DoSummary() override;
  void DoBlock() override;
};

// The error box: a modal message box titled "Quelmoray" with the error icon and one OK button.
// Replaceable, so that tests see the text without a box waiting.
using TErrorBox = void (*)(const std::wstring& text);
extern TErrorBox ErrorBox;
void CriticalBox(const std::wstring& text);
// Shows an error message (Windows-1252 bytes) in the error box, with the full stop rule.
void ShowError(const std::string& message);

// Texts between the reader (Windows-1252) and the controls (UTF-16).
std::wstring FromAnsi(const std::string& text);
// A text typed in the window as the reader takes it, in Windows-1252.
std::string ToAnsi(const std::wstring& text);
// The text of a control.
std::wstring TextOf(HWND control);
