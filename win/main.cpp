// The program entry on Windows. Lib starts first (the program's path, base name and version
// texts); then the one window Fvms, shown with the focus on its first control, and the message
// loop. Closing the window destroys it (its destroy handler writes the settings) and ends the
// loop; Lib ends last.
#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "lib/appinfo.h"
#include "win/browse.h"
#include "win/window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  const TLibScope lib;
  Fvms = new TFvms;
  // An image named on the command line (Explorer's "Open with") opens in the browse window,
  // which then ends the program; the classic window is made all the same, unshown.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::unique_ptr<TBrowseWin> browse;
  if (argv != nullptr && argc > 1) {
    browse = std::make_unique<TBrowseWin>();
    browse->endsProgram = true;
    ShowWindow(browse->handle, show);
    browse->Open(argv[1]);
  } else {
    Fvms->endsProgram = true;
    ShowWindow(Fvms->handle, show);
    SetFocus(Fvms->Esaveset);
  }
  if (argv != nullptr) LocalFree(argv);
  MSG msg;
  int status = 0;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) break;
    if (TBrowseWin::TranslateMessageFor(msg)) continue;
    if (Fvms->handle != nullptr && TranslateAcceleratorW(Fvms->handle, Fvms->accelerators, &msg)) continue;
    if (Fvms->handle != nullptr && IsDialogMessageW(Fvms->handle, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  browse.reset();
  delete Fvms;
  Fvms = nullptr;
  return status;
}
