// The program's one window on Windows, TFvms, in plain Win32 (Debian packages no Qt for
// mingw). The same window as the Qt one: the controls, places, captions and focus order of the
// layout, a fixed single border, one walk at a time inside the button's click handler, run by
// the run controller (app/run.h) with the window as its view: reports that let the window
// process pending messages, and "Stop" copied into the reader after every report.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "app/run.h"
#include "app/settings.h"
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
  // The reader of the running operation, null between runs and before its image is open.
  const Tvms* Reader() const { return run_->Reader(); }
  // A run is going.
  bool Busy() const { return run_->Busy(); }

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
  class TView;
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  POINT Place() const;
  void RunHandler(void (TFvms::*handler)());

  HFONT font_ = nullptr;
  HFONT logFont_ = nullptr;
  bool busy_ = false;         // the busy cursor stands
  bool closeWanted_ = false;  // a close was asked for during a run
  HMENU recentMenu_ = nullptr;
  // During a run the window paints at most once per kPaintInterval milliseconds: the log's
  // lines and the edits' texts wait, and reach their controls just before a paint and when
  // the run ends (Flush).
  static constexpr int kPaintInterval = 40;
  bool PaintDue() const;
  void Flush();
  std::chrono::steady_clock::time_point painted_{};
  // The run's reports handle pending messages at most once per kMessageInterval milliseconds.
  static constexpr int kMessageInterval = 2;
  std::chrono::steady_clock::time_point processed_{};
  std::wstring pendingLog_;  // lines, each ended by a line break
  std::array<std::optional<std::wstring>, 3> pendingEdits_;  // Esaveset, Evmsfilename, Ewinfilename
  std::wstring runImage_;  // the image of the run going, as Efile named it at its start
  HCURSOR cursorBefore_ = nullptr;
  std::unique_ptr<TView> view_;
  std::unique_ptr<TRunController> run_;
};

// The one window, set by the program entry.
extern TFvms* Fvms;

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
