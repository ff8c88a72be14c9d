// The Win32 window's File List, Restore To Folder... and Verify on an image, beside the command
// line's list, restore --quiet and verify of the same image, each the best of --runs runs
// (3 unless given), alternated. Figures only, run under Wine by hand:
//
//   wine quelmoray_win_timing.exe IMAGE FOLDER CLI [--runs N]
//
// FOLDER is emptied before every restore. The window is driven through its messages, as its
// tests drive it; its restore dialog is filled from inside its modal loop and the time runs
// from the menu command to the run's end. The command line's times include its start, which
// under Wine costs a good part of a second.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/appinfo.h"
#include "platform/win32/wide.h"
#include "win/restoredialog.h"
#include "win/window.h"

namespace fs = std::filesystem;

namespace {

std::wstring folder;

void TakeDialog(HWND dialog) {
  SetDlgItemTextW(dialog, kRDfolder, folder.c_str());
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds of one run of the command line, its output thrown away; negative on a failure.
double CommandLine(std::wstring line) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = null;
  PROCESS_INFORMATION pi{};
  const auto start = std::chrono::steady_clock::now();
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  const double s = Seconds(start);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(null);
  return code == 0 ? s : -1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: quelmoray_win_timing IMAGE FOLDER CLI [--runs N]\n");
    return 2;
  }
  const std::wstring image = argv[1], cli = argv[3];
  folder = argv[2];
  const int runs = argc > 5 && std::wcscmp(argv[4], L"--runs") == 0 ? std::max(1, _wtoi(argv[5])) : 3;
  LibStart();
  AppName = "quelmoray_win_timing";  // settings under a key of their own
  RestoreDialogShown = TakeDialog;
  ErrorBox = [](const std::wstring& text) { std::fprintf(stderr, "error box: %s\n", win32::Narrow(text).c_str()); };
  Fvms = new TFvms;
  SetWindowTextW(Fvms->Efile, image.c_str());

  const std::wstring q = L"\"";
  const struct {
    const char* name;
    int command;
    std::wstring cli;
  } jobs[] = {
      {"File List", kMenuFileList, q + cli + q + L" list " + q + image + q},
      {"Restore To Folder", kMenuRestore, q + cli + q + L" restore --quiet -C " + q + folder + q + L" " + q + image + q},
      {"Verify", kMenuVerify, q + cli + q + L" verify " + q + image + q},
  };
  std::printf("image: %s, %.1f MiB\n", win32::Narrow(image).c_str(),
              static_cast<double>(fs::file_size(fs::path(image))) / (1 << 20));
  for (const auto& job : jobs) {
    double window = 1e30, command = 1e30;
    for (int r = 0; r < runs; ++r) {
      std::error_code ec;
      fs::remove_all(fs::path(folder), ec);
      const double c = CommandLine(job.cli);
      if (c < 0) {
        std::fprintf(stderr, "the command line's %s failed\n", job.name);
        return 1;
      }
      command = std::min(command, c);
      fs::remove_all(fs::path(folder), ec);
      SetWindowTextW(Fvms->Mlog, L"");
      const auto start = std::chrono::steady_clock::now();
      SendMessageW(Fvms->handle, WM_COMMAND, job.command, 0);
      window = std::min(window, Seconds(start));
    }
    std::printf("%-18s window %.3f s, command line %.3f s (best of %d each): window / command line = %.2f\n", job.name,
                window, command, runs, window / command);
  }
  std::error_code ec;
  fs::remove_all(fs::path(folder), ec);
  delete Fvms;
  Fvms = nullptr;
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Velmorak\\quelmoray_win_timing");
  LibEnd();
  return 0;
}
