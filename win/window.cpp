#include "win/window.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/wide.h"
#include "output/output.h"
#include "app/report.h"
#include "win/browse.h"

TFvms* Fvms = nullptr;
TErrorBox ErrorBox = CriticalBox;

namespace {

#define QUELMORAY_WIDEN2(text) L##text
#define QUELMORAY_WIDEN(text) QUELMORAY_WIDEN2(text)
#define QUELMORAY_VERSION_W QUELMORAY_WIDEN(QUELMORAY_VERSION)

constexpr wchar_t kClassName[] = L"TFvms";
constexpr wchar_t kTitle[] = L"Quelmoray";  // the application title: it titles the error box
constexpr int kClientWidth = 611;
constexpr int kClientHeight = 339;
constexpr int kDesignLeft = 220;
constexpr int kDesignTop = 250;
// A fixed single border, the system menu and a minimise button, no maximise button.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

void Register() {
  static bool done = false;
  if (done) return;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window: TFvms::WindowProc
  wc.hInstance = Instance();
  // The program's main icon where it has one, else the system's.
  wc.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(1));
  if (wc.hIcon == nullptr) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  done = true;
}

// The menu bar: File (Open Image..., Open Recent, Quit), Actions (the two buttons, Restore To Folder...,
// Verify), Help (About). The client
// area below it keeps its 611 by 339 pixels; the window is as much taller as the bar is high.
HMENU MenuBar(HMENU recent) {
  const HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, kMenuOpenImage, L"&Open Image...\tCtrl+O");
  AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), L"Open &Recent");
  AppendMenuW(file, MF_STRING, kMenuBrowse, L"&Browse...\tCtrl+B");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, kMenuQuit, L"&Quit\tCtrl+Q");
  const HMENU actions = CreatePopupMenu();
  AppendMenuW(actions, MF_STRING, kMenuFileList, L"File &List");
  AppendMenuW(actions, MF_STRING, kMenuExtract, L"&Extract");
  AppendMenuW(actions, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(actions, MF_STRING, kMenuRestore, L"&Restore To Folder...");
  AppendMenuW(actions, MF_STRING, kMenuVerify, L"&Verify");
  const HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING, kMenuAbout, L"&About");
  const HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(actions), L"&Actions");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");
  return bar;
}

HWND Control(HWND parent, DWORD exStyle, const wchar_t* kind, DWORD style, TControlId id, int left, int top,
             int width, int height, const wchar_t* text = L"") {
  return CreateWindowExW(exStyle, kind, text, WS_CHILD | WS_VISIBLE | style, left, top, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), Instance(), nullptr);
}

HWND Edit(HWND parent, TControlId id, int left, int top, int width, int height, const wchar_t* text = L"") {
  return Control(parent, WS_EX_CLIENTEDGE, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, id, left, top, width, height,
                 text);
}

HWND Label(HWND parent, TControlId id, int left, int top, int width, int height, const wchar_t* caption) {
  return Control(parent, 0, L"STATIC", SS_LEFT | SS_NOPREFIX, id, left, top, width, height, caption);
}

// A label sizes itself to its caption: the widths of the layout fit "MS Sans Serif", and a
// face that stands in for it may need a few pixels more. Nothing stands to a label's right.
void FitLabel(HWND label, HFONT font) {
  RECT r{};
  GetWindowRect(label, &r);
  const std::wstring caption = TextOf(label);
  const HDC dc = GetDC(label);
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  if (size.cx > r.right - r.left)
    SetWindowPos(label, nullptr, 0, 0, size.cx, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The log is a multi-line edit, which keeps Tab for itself; here Tab moves on along the focus
// order as in the other controls.
LRESULT CALLBACK LogProc(HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
  LRESULT result = DefSubclassProc(window, message, w, l);
  if (message == WM_GETDLGCODE && w == VK_TAB) result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
  return result;
}

// One log line. Stored names may hold control characters; a line break among them would split
// the line in two, so C0 controls are shown as their visible symbols (U+2400 on), and every
// report stays exactly one line of the log.
std::wstring OneLine(std::wstring text) {
  for (wchar_t& c : text)
    if (c < 0x20) c = static_cast<wchar_t>(0x2400 + c);
  return text;
}

std::wstring LogLine(const std::string& line) { return OneLine(FromAnsi(line)); }

// A path on disk from the reader (UTF-8), or its bytes as Windows-1252 where they are not UTF-8.
std::wstring DiskPath(const std::string& path) {
  std::wstring wide;
  if (!win32::Widen(path, wide)) wide = FromAnsi(path);
  return wide;
}

// The restore's patterns: the dialog's field holds one or more VMS names, separated by commas
// as in a BACKUP command ([A]*.COM, *.TXT); an empty field selects every file.
std::vector<std::string> Patterns(const std::wstring& field) {
  std::vector<std::string> patterns;
  size_t start = 0;
  for (;;) {
    const size_t comma = field.find(L',', start);
    std::wstring part = field.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
    const size_t first = part.find_first_not_of(L" \t");
    if (first != std::wstring::npos) {
      part = part.substr(first, part.find_last_not_of(L" \t") - first + 1);
      patterns.push_back(ToAnsi(part));
    }
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return patterns;
}

// The folder of the image named in Efile, made absolute.
std::wstring ImageFolder(const std::wstring& image) {
  if (image.empty()) return std::wstring();
  std::wstring full(32768, L'\0');
  wchar_t* name = nullptr;
  const DWORD size = GetFullPathNameW(image.c_str(), static_cast<DWORD>(full.size()), full.data(), &name);
  if (size == 0 || size >= full.size()) return std::wstring();
  full.resize(name != nullptr ? static_cast<size_t>(name - full.data()) : size);
  if (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();  // but "C:\\"
  return full;
}

// Appends one line to the log, as a memo's Lines.Add does: the text and a line end.
void AppendLine(HWND log, const std::wstring& line) {
  const int end = GetWindowTextLengthW(log);
  SendMessageW(log, EM_SETSEL, end, end);
  const std::wstring text = line + L"\r\n";
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace

std::wstring FromAnsi(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  if (!text.empty())
    MultiByteToWideChar(1252, 0, text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
  return out;
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(1252, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(1252, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

void CriticalBox(const std::wstring& text) {
  const HWND owner = (Fvms != nullptr && IsWindowVisible(Fvms->handle)) ? Fvms->handle : nullptr;
  MessageBoxW(owner, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
}

void ShowError(const std::string& message) { ErrorBox(FromAnsi(WithFullStop(message))); }

TFvms::TFvms() {
  Register();
  RECT outer{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&outer, kStyle, TRUE, 0);
  handle = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, kTitle, kStyle, kDesignLeft, kDesignTop,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr,
                           MenuBar(recentMenu_ = CreatePopupMenu()), Instance(),
                           nullptr);
  ACCEL keys[] = {{FCONTROL | FVIRTKEY, 'O', kMenuOpenImage},
                  {FCONTROL | FVIRTKEY, 'Q', kMenuQuit},
                  {FCONTROL | FVIRTKEY, 'B', kMenuBrowse}};
  accelerators = CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));
  SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TFvms::WindowProc));

  // Laid out in pixels at 96 pixels per inch: "MS Sans Serif" 11 pixels high for the window,
  // "Courier New" 12 pixels high for the log.
  font_ = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  logFont_ = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");

  // The focus order is the order of creation: Esaveset, Evmsfilename, Mlog, Efile, Bextract,
  // CBstop, Ewinfilename, Bfilelist. The labels and the status bar take no focus.
  Esaveset = Edit(handle, kEsaveset, 0, 60, 116, 21);
  Evmsfilename = Edit(handle, kEvmsfilename, 0, 100, 466, 21);
  Mlog = Control(handle, WS_EX_CLIENTEDGE, L"EDIT",
                 WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN,
                 kMlog, 0, 150, 611, 170);
  Efile = Edit(handle, kEfile, 0, 20, 466, 21, L"d:\\usr\\vms\\test2.mtd");
  Bextract = Control(handle, 0, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, kBextract, 470, 15, 75, 26, L"Extract...");
  CBstop = Control(handle, 0, L"BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX, kCBstop, 550, 20, 56, 17, L"Stop");
  Ewinfilename = Edit(handle, kEwinfilename, 0, 125, 466, 21);
  Bfilelist = Control(handle, 0, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, kBfilelist, 470, 45, 75, 26, L"File List...");
  Label15 = Label(handle, kLabel15, 0, 5, 76, 13, L"Tape Image File");
  Lssname = Label(handle, kLssname, 0, 45, 41, 13, L"SaveSet");
  Lfilename = Label(handle, kLfilename, 0, 85, 123, 13, L"Filename  VMS / windows");
  // One text area, no panels, no size grip; placed by hand rather than by the bar itself.
  SB = Control(handle, 0, STATUSCLASSNAMEW, CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, kSB, 0, 320, 611, 19);

  for (HWND control : {Esaveset, Evmsfilename, Efile, Bextract, CBstop, Ewinfilename, Bfilelist, Label15, Lssname,
                       Lfilename})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  for (HWND label : {Label15, Lssname, Lfilename}) FitLabel(label, font_);
  SendMessageW(Mlog, WM_SETFONT, reinterpret_cast<WPARAM>(logFont_), FALSE);
  SendMessageW(Mlog, EM_SETLIMITTEXT, 0, 0);  // the log only grows: no limit of 30000 characters
  SetWindowSubclass(Mlog, LogProc, 1, 0);

  RunHandler(&TFvms::FormCreate);
  ShowRecent();
}

TFvms::~TFvms() {
  if (handle != nullptr && IsWindow(handle)) DestroyWindow(handle);
  DeleteObject(font_);
  DeleteObject(logFont_);
  DestroyAcceleratorTable(accelerators);
}

// The outer window's top left corner. A minimised window stands off the screen; its place is
// where it opens again.
POINT TFvms::Place() const {
  WINDOWPLACEMENT place{};
  place.length = sizeof place;
  if (IsIconic(handle) && GetWindowPlacement(handle, &place))
    return {place.rcNormalPosition.left, place.rcNormalPosition.top};
  RECT r{};
  GetWindowRect(handle, &r);
  return {r.left, r.top};
}

void TFvms::MoveTo(int left, int top) {
  SetWindowPos(handle, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TFvms::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (Fvms != nullptr && TranslateAcceleratorW(Fvms->handle, Fvms->accelerators, &msg)) continue;
    if (Fvms != nullptr && IsDialogMessageW(Fvms->handle, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK TFvms::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<TFvms*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, w, l);
  return self->Handle(message, w, l);
}

LRESULT TFvms::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      // A button's click and a menu entry or its shortcut both come as a command.
      switch (LOWORD(w)) {
        case kBextract:
        case kMenuExtract:
          if (HIWORD(w) == BN_CLICKED || LOWORD(w) == kMenuExtract) BextractClick();
          break;
        case kBfilelist:
        case kMenuFileList:
          if (HIWORD(w) == BN_CLICKED || LOWORD(w) == kMenuFileList) BfilelistClick();
          break;
        case kMenuOpenImage:
          OpenImageClick();
          break;
        case kMenuQuit:
          PostMessageW(handle, WM_CLOSE, 0, 0);
          break;
        case kMenuAbout:
          AboutClick();
          break;
        case kMenuRestore:
          RestoreClick();
          break;
        case kMenuVerify:
          VerifyClick();
          break;
        case kMenuBrowse: {
          // The browse window on the image named in Efile; it goes when it is closed.
          auto* browse = new TBrowseWin;
          browse->ownsItself = true;
          ShowWindow(browse->handle, SW_SHOW);
          if (!TextOf(Efile).empty()) browse->Open(TextOf(Efile));
          break;
        }
        default:
          if (LOWORD(w) >= kMenuRecent && LOWORD(w) < kMenuRecent + kRecentImages) {
            const size_t i = LOWORD(w) - kMenuRecent;
            if (i < recent.size()) ChooseImage(std::wstring(recent[i]));
          }
          break;
      }
      return 0;
    case WM_SETCURSOR:
      if (busy_) {
        SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      // A close asked for during a run waits for the run to end (the walk goes on to its end
      // or to "Stop"); the window then closes as on any other exit.
      if (vms != nullptr) {
        closeWanted_ = true;
        return 0;
      }
      DestroyWindow(handle);
      return 0;
    case WM_DESTROY:
      RunHandler(&TFvms::FormDestroy);
      if (endsProgram) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      handle = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(handle, message, w, l);
}

void TFvms::RunHandler(void (TFvms::*handler)()) {
  try {
    (this->*handler)();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

void TFvms::ShowSummary() {
  ProcessMessages();
  if (vms->job != TvmsForm::Job::List) {
    SetWindowTextW(Esaveset, FromAnsi(vms->sum.ssname).c_str());
    return;
  }
  AppendLine(Mlog, LogLine(SummaryLine(vms->sum)));
  SetWindowTextW(Esaveset, FromAnsi(vms->sum.ssname).c_str());
}

void TFvms::ShowFile() {
  ProcessMessages();
  if (vms->job != TvmsForm::Job::List) {
    SetWindowTextW(Evmsfilename, FromAnsi(vms->fil.vmsname).c_str());
    return;
  }
  AppendLine(Mlog, LogLine(FileLine(vms->fil)));
  SetWindowTextW(Evmsfilename, FromAnsi(vms->fil.vmsname).c_str());
  // winname is a path on disk: its folder as the user typed it, its name in UTF-8.
  std::wstring path;
  if (!win32::Widen(vms->fil.winname, path)) path = FromAnsi(vms->fil.winname);
  SetWindowTextW(Ewinfilename, path.c_str());
  ++filesListed_;
  fileWritten_ = false;
}

void TFvms::ShowProgress() {
  // blockno - fileblockno as 32-bit signed numbers, wrapping rather than overflowing.
  const auto grown =
      static_cast<int32_t>(static_cast<uint32_t>(vms->blockno) - static_cast<uint32_t>(vms->fileblockno));
  if (grown % 50 != 0) return;
  ProcessMessages();
  const std::wstring count = std::to_wstring(vms->blockno);
  SendMessageW(SB, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(count.c_str()));
  RedrawWindow(SB, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void TFvms::OpenImageClick() {
  // The dialog starts in the folder of the image named now.
  const std::wstring current = TextOf(Efile);
  std::wstring folder = current.substr(0, current.find_last_of(L"\\/:") == std::wstring::npos
                                              ? 0
                                              : current.find_last_of(L"\\/:") + 1);
  std::wstring chosen(32768, L'\0');
  OPENFILENAMEW ask{};
  ask.lStructSize = sizeof ask;
  ask.hwndOwner = handle;
  ask.lpstrFilter = kImageFilters;  // "All supported files" first (win/browse.h)
  ask.lpstrFile = chosen.data();
  ask.nMaxFile = static_cast<DWORD>(chosen.size());
  ask.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ask.lpstrTitle = L"Open Image";
  ask.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (!GetOpenFileNameW(&ask)) return;
  chosen.resize(wcslen(chosen.c_str()));
  ChooseImage(chosen);
}

void TFvms::ChooseImage(const std::wstring& name) {
  SetWindowTextW(Efile, name.c_str());
  AddRecent(name);
}

void TFvms::AddRecent(const std::wstring& name) {
  std::erase(recent, name);
  recent.insert(recent.begin(), name);
  if (recent.size() > static_cast<size_t>(kRecentImages)) recent.resize(kRecentImages);
  ShowRecent();
}

void TFvms::ShowRecent() {
  while (GetMenuItemCount(recentMenu_) > 0) DeleteMenu(recentMenu_, 0, MF_BYPOSITION);
  for (size_t i = 0; i < recent.size() && i < static_cast<size_t>(kRecentImages); ++i) {
    std::wstring label = L"&" + std::to_wstring(i + 1) + L" ";
    for (wchar_t c : recent[i]) label += c == L'&' ? std::wstring(L"&&") : std::wstring(1, c);
    AppendMenuW(recentMenu_, MF_STRING, kMenuRecent + i, label.c_str());
  }
  EnableMenuItem(GetSubMenu(GetMenu(handle), 0), 1, MF_BYPOSITION | (recent.empty() ? MF_GRAYED : MF_ENABLED));
}

void TFvms::AboutClick() {
  const std::wstring text = L"Quelmoray " QUELMORAY_VERSION_W
                            L"\n\nLists and extracts the files of OpenVMS BACKUP save sets on tape images.";
  MessageBoxW(handle, text.c_str(), L"About Quelmoray", MB_OK | MB_ICONINFORMATION);
}

void TFvms::BextractClick() { Run(true); }

void TFvms::BfilelistClick() { Run(false); }

namespace {

// Extract's output as the window has always written it (TAppendSink), with each text that
// reaches a file with an output name reported to the window, which counts the files written.
}  // namespace

void TFvms::ShowOutput() {
  if (fileWritten_) return;
  fileWritten_ = true;
  ++filesWritten_;
}

// "342 files listed"; for Extract "294 files written, 48 listed only", where a file is written
// when extraction put text into its output file, and listed only otherwise (a format that
// gives no text, an empty file, a file without an output name).
std::string TFvms::RunSummary(bool extract) const {
  return RunSummaryText(extract, filesListed_, filesWritten_);
}

// One operation: the busy cursor, one reader on the text of Efile, the walk, and the reader
// freed and the cursor restored however the walk ends; an error that ended it is shown after
// that. The log and the edits are never cleared: a run adds to what earlier runs left, and
// ends with one line that says what it did (RunSummary).
//
// One operation at a time: a press of either button during a run arrives from inside a report
// (its message processing) and is ignored, since vms is set. The buttons stay enabled, as in
// the Qt window.
void TFvms::Run(bool extract) {
  if (vms != nullptr) return;
  filesListed_ = filesWritten_ = 0;
  fileWritten_ = false;
  Operate(
      [&] {
        TvmsForm reader(win32::Narrow(TextOf(Efile)));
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
        const std::string outcome = reader.stop && !reader.AtImageEnd() ? "Stopped" : "Done";
        reader.Destroy();  // a close that fails is an error of its own
        return outcome + ": " + RunSummary(extract);
      },
      [&] { return opened_ ? RunSummary(extract) : std::string(); });
}

void TFvms::VerifyClick() {
  if (vms != nullptr) return;
  Operate(
      [&] {
        TVerifyWalk walk;
        TvmsForm reader(win32::Narrow(TextOf(Efile)));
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
        for (const std::string& line : walk.Lines(reader)) AppendLine(Mlog, LogLine(line));
        TVerifyTotals totals;
        totals.Add(reader.Blocks().Counts());
        reader.Destroy();
        return stopped ? "Stopped: " + totals.Line() : totals.Line();
      },
      [] { return std::string(); });
}

void TFvms::RestoreClick() {
  if (vms != nullptr) return;
  RestoreChoices choices = restoreChoices;
  if (choices.folder.empty()) choices.folder = ImageFolder(TextOf(Efile));
  if (!AskRestoreChoices(handle, choices)) return;
  restoreChoices = choices;
  restoreKept = true;
  Restore(choices);
}

void TFvms::Restore(const RestoreChoices& choices) {
  if (vms != nullptr) return;
  TRestoreSettings settings;
  settings.mode = choices.mode == RestoreChoices::Mode::Binary ? TRestoreMode::Binary : TRestoreMode::Auto;
  settings.dates = choices.keepDates;
  settings.overwrite = choices.replace;
  settings.selection = TSelection(Patterns(choices.pattern), {});
  const std::wstring folder = choices.folder;
  TRestoreRun run(settings, [this, &folder](const TRestoreOutcome& o) {
    ProcessMessages();
    const TRestoreLine line = RestoreLine(o, "\"Replace existing files\" replaces it");
    AppendLine(Mlog, FromAnsi(line.head) + LogLine(line.name) + OneLine(DiskPath(line.tail)));
    std::wstring path = DiskPath(o.path);
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    const bool joined = !folder.empty() && (folder.back() == L'\\' || folder.back() == L'/');
    SetWindowTextW(Ewinfilename, (folder + (joined ? L"" : L"\\") + path).c_str());
  });
  run.TellFindings([this](const std::string&, const std::string& line) { AppendLine(Mlog, LogLine(line)); });
  Operate(
      [&] {
        const bool done = run.Run(win32::Narrow(folder), {win32::Narrow(TextOf(Efile))}, [&](const std::string& image) {
          auto reader = std::make_unique<TvmsForm>(image);
          reader->job = TvmsForm::Job::Restore;
          vms = reader.get();
          opened_ = true;
          return std::unique_ptr<Tvms>(std::move(reader));
        });
        vms = nullptr;
        return done ? run.Totals().Line() : "Stopped: " + run.Totals().Line();
      },
      [&] { return opened_ ? run.Totals().Line() : std::string(); });
}

void TFvms::Operate(const std::function<std::string()>& work, const std::function<std::string()>& sofar) {
  busy_ = true;
  const HCURSOR before = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  // The file an error concerns: the image, or the folder or output file the error names.
  const std::wstring image = TextOf(Efile);
  std::wstring concerned = image;
  opened_ = false;
  std::wstring end;
  std::optional<std::string> failure;
  try {
    end = LogLine(work());
  } catch (const TError& e) {
    failure = e.what();
    std::wstring path;
    if (!e.path.empty()) concerned = win32::Widen(e.path, path) ? path : FromAnsi(e.path);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  vms = nullptr;
  if (failure) {
    const std::string done = sofar();
    end = (done.empty() ? L"Failed" : L"Failed after " + LogLine(done)) + L": " + concerned + L": " +
          LogLine(WithFullStop(*failure));
  }
  AppendLine(Mlog, end);
  // The last line and the status bar are painted now, not at the next message that happens
  // to reach them.
  RedrawWindow(handle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  if (opened_) AddRecent(image);
  busy_ = false;
  SetCursor(before != nullptr ? before : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  if (failure) ShowError(*failure);
  if (closeWanted_) {
    closeWanted_ = false;
    DestroyWindow(handle);
  }
}

void TvmsForm::DoMessage(const std::string&) {}

namespace {
bool Ticked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }
}  // namespace

void TvmsForm::DoFile() {
  Fvms->ShowFile();
  stop = Ticked(Fvms->CBstop);
}

void TvmsForm::DoSummary() {
  Fvms->ShowSummary();
  stop = Ticked(Fvms->CBstop);
}

void TvmsForm::DoBlock() {
  Fvms->ShowProgress();
  stop = Ticked(Fvms->CBstop);
}
