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

// The folder of the image named in Efile, made absolute.
std::string ImageFolder(const std::wstring& image) {
  if (image.empty()) return std::string();
  std::wstring full(32768, L'\0');
  wchar_t* name = nullptr;
  const DWORD size = GetFullPathNameW(image.c_str(), static_cast<DWORD>(full.size()), full.data(), &name);
  if (size == 0 || size >= full.size()) return std::string();
  full.resize(name != nullptr ? static_cast<size_t>(name - full.data()) : size);
  if (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();  // but "C:\\"
  return win32::Narrow(full);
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

// The window as the run controller's view.
class TFvms::TView : public TRunView {
 public:
  explicit TView(TFvms& w) : w_(w) {}

  void RunBegins() override {
    w_.busy_ = true;
    w_.processed_ = {};
    w_.cursorBefore_ = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
    w_.runImage_ = TextOf(w_.Efile);
  }
  void RunEnds(bool opened, const std::string* failure) override {
    w_.Flush();
    // The last line and the status bar are painted now, not at the next message that happens
    // to reach them.
    RedrawWindow(w_.handle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    if (opened) w_.AddRecent(w_.runImage_);
    w_.busy_ = false;
    SetCursor(w_.cursorBefore_ != nullptr ? w_.cursorBefore_ : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    if (failure != nullptr) ShowError(*failure);
    if (w_.closeWanted_) {
      w_.closeWanted_ = false;
      DestroyWindow(w_.handle);
    }
  }
  void Log(const TLogLine& line) override {
    for (const TLogPart& part : line) {
      switch (part.kind) {
        case TLogPart::kText: w_.pendingLog_ += DiskPath(part.text); break;
        case TLogPart::kStored: w_.pendingLog_ += LogLine(part.text); break;
        case TLogPart::kDiskLine: w_.pendingLog_ += OneLine(DiskPath(part.text)); break;
        case TLogPart::kDisk: w_.pendingLog_ += DiskPath(part.text); break;
      }
    }
    w_.pendingLog_ += L"\r\n";
  }
  void ShowSaveSet(const std::string& ssname) override { w_.pendingEdits_[0] = FromAnsi(ssname); }
  void ShowFile(const std::string& vmsname) override { w_.pendingEdits_[1] = FromAnsi(vmsname); }
  void ShowPath(const std::string& path) override { w_.pendingEdits_[2] = DiskPath(path); }
  // The count is painted at once, with everything waiting, unless the window painted less than
  // kPaintInterval ago: then it waits for the paint that is due then.
  void ShowCount(int64_t count) override {
    const std::wstring text = std::to_wstring(count);
    SendMessageW(w_.SB, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (!w_.PaintDue()) return;
    w_.Flush();
    RedrawWindow(w_.handle, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    w_.painted_ = std::chrono::steady_clock::now();
  }
  // Pending messages are handled at a report unless they were less than kMessageInterval
  // ago: a look into the queue costs a round trip to the system (under Wine tens of
  // microseconds), which thousands of file reports a second would pay for nothing.
  void ProcessEvents() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - w_.processed_ < std::chrono::milliseconds(kMessageInterval)) return;
    ProcessMessages();
    w_.processed_ = std::chrono::steady_clock::now();
  }
  bool StopTicked() override { return SendMessageW(w_.CBstop, BM_GETCHECK, 0, 0) == BST_CHECKED; }

 private:
  TFvms& w_;
};

TFvms::TFvms() : view_(std::make_unique<TView>(*this)), run_(std::make_unique<TRunController>(*view_)) {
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

bool TFvms::PaintDue() const {
  return std::chrono::steady_clock::now() - painted_ >= std::chrono::milliseconds(kPaintInterval);
}

// The lines and edit texts of the run that wait for the next paint, into their controls: the
// log's in one append, so that it lays out and scrolls once for them.
void TFvms::Flush() {
  const HWND edits[] = {Esaveset, Evmsfilename, Ewinfilename};
  for (size_t i = 0; i < std::size(edits); ++i) {
    if (!pendingEdits_[i]) continue;
    SetWindowTextW(edits[i], pendingEdits_[i]->c_str());
    pendingEdits_[i].reset();
  }
  if (pendingLog_.empty()) return;
  const int end = GetWindowTextLengthW(Mlog);
  SendMessageW(Mlog, EM_SETSEL, end, end);
  SendMessageW(Mlog, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(pendingLog_.c_str()));
  pendingLog_.clear();
}

// During a run the window paints at most once per kPaintInterval: the messages are handled at
// every report, but WM_PAINT only when the interval is over, after the waiting lines and
// texts have reached their controls.
void TFvms::ProcessMessages() {
  const bool limited = Fvms != nullptr && Fvms->Busy() && !Fvms->PaintDue();
  if (Fvms != nullptr && Fvms->Busy() && !limited) Fvms->Flush();
  MSG msg;
  const auto next = [&] {
    if (!limited) return PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
    return PeekMessageW(&msg, nullptr, 0, WM_PAINT - 1, PM_REMOVE) ||
           PeekMessageW(&msg, nullptr, WM_PAINT + 1, 0xFFFFFFFF, PM_REMOVE);
  };
  while (next()) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (Fvms != nullptr && TranslateAcceleratorW(Fvms->handle, Fvms->accelerators, &msg)) continue;
    if (Fvms != nullptr && IsDialogMessageW(Fvms->handle, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (Fvms != nullptr && Fvms->Busy() && !limited) Fvms->painted_ = std::chrono::steady_clock::now();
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
      if (Busy()) {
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

void TFvms::BextractClick() { run_->Extract(win32::Narrow(TextOf(Efile))); }

void TFvms::BfilelistClick() { run_->List(win32::Narrow(TextOf(Efile))); }

void TFvms::VerifyClick() { run_->Verify(win32::Narrow(TextOf(Efile))); }

void TFvms::RestoreClick() {
  if (Busy()) return;
  RestoreChoices choices = restoreChoices;
  if (choices.folder.empty()) choices.folder = ImageFolder(TextOf(Efile));
  if (!AskRestoreChoices(handle, choices)) return;
  restoreChoices = choices;
  restoreKept = true;
  run_->Restore(win32::Narrow(TextOf(Efile)), choices);
}
