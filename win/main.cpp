// The program entry on Windows. Lib starts first (the program's path, base name and version
// texts); then the one window Fvms, shown with the focus on its first control, and the message
// loop. Closing the window destroys it (its destroy handler writes the settings) and ends the
// loop; Lib ends last.
#include <windows.h>

#include "lib/appinfo.h"
#include "win/window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  const TLibScope lib;
  Fvms = new TFvms;
  Fvms->endsProgram = true;
  ShowWindow(Fvms->handle, show);
  SetFocus(Fvms->Esaveset);
  MSG msg;
  int status = 0;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) break;
    if (Fvms->handle != nullptr && TranslateAcceleratorW(Fvms->handle, Fvms->accelerators, &msg)) continue;
    if (Fvms->handle != nullptr && IsDialogMessageW(Fvms->handle, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  delete Fvms;
  Fvms = nullptr;
  return status;
}
