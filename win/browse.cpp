/*
 * Shows the contents of one image in a native window: a folder tree, a file list, a preview and a
 * map of the image's blocks. Open reads the image through Operate, then replaces listing_, view_
 * and map_ together, because the rows, tree items and block texts are indexes into that one
 * listing. A choice in the tree or a change of the filter leads to ShowFolder, and the list then
 * asks Notify for the text of each cell it draws. Reading, previewing and restoring run on the
 * user-interface thread inside Operate, one at a time; Tick keeps messages moving and carries
 * stopWanted_ back to the work.
 */
#include "win/browse.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "app/report.h"
#include "app/restorerun.h"
#include "app/run.h"
#include "app/verifyrun.h"
#include "platform/errors.h"
#include "platform/win32/wide.h"
#include "win/settings.h"
#include "win/window.h"

// Pairs of strings, a description and then its patterns separated by semicolons, each ended by a
// null. The written \0 at the end plus the literal's own terminator give the double null that ends
// the whole list, so a new pair must go in before it.
const wchar_t kImageFilters[] =
    L"All supported files\0*.mtd;*.tap;*.bck;*.sav;*.a;*.b;*.c;*.d;*.e;*.f;*.gz;*.bz2;*.xz;*.zst;*.lz4;*.Z;*.zip;*.tar;*.tgz;*.7z;*.iso\0"
    L"Tape images (*.mtd)\0*.mtd\0Raw save sets (*.bck;*.sav;*.a;*.b;*.c;*.d)\0*.bck;*.sav;*.a;*.b;*.c;*.d\0"
    L"SIMH tape images (*.tap)\0*.tap\0All files (*.*)\0*.*\0";

namespace {

constexpr wchar_t kClassName[] = L"TBrowseWin";
constexpr wchar_t kMapClass[] = L"TBlockMapView";
constexpr int kTreeWidth = 220;
constexpr int kFilterHeight = 22;
constexpr int kBlockHeight = 34;
constexpr UINT_PTR kPreviewTimer = 1;
constexpr ULONGLONG kTickInterval = 40;  // ms between two message processings during a run

// The open windows, not owned: the constructor adds each one and the destructor takes it out. The
// vector is local to the function, so it is built at its first use and not at program start.
std::vector<TBrowseWin*>& Windows() {
  static std::vector<TBrowseWin*> windows;
  return windows;
}

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// Text that Widen refuses is read with FromAnsi instead, so a cell or an error line still shows
// something.
std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  if (!win32::Widen(utf8, out)) out = FromAnsi(utf8);
  return out;
}

// The edit control breaks lines at CR LF only.
std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (wchar_t c : text) {
    // "a\nb" becomes "a\r\nb". The text should hold lone line feeds, for a CR LF already in it
    // would gain a second CR.
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

// Has to run before any control is created, since the tree, list, status bar and progress classes
// come from InitCommonControlsEx. Later windows find done set and return at once, as a class name
// is registered once per process.
void Register() {
  static bool done = false;
  if (done) return;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES |
                                                     ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Both classes start with the default procedure. The real one is put in after creation, when the
  // object's pointer is stored in the window, so messages sent during CreateWindowExW never reach
  // an object that is half built.
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = Instance();
  wc.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(1));
  if (wc.hIcon == nullptr) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  WNDCLASSEXW map{};
  map.cbSize = sizeof map;
  map.lpfnWndProc = DefWindowProcW;
  map.hInstance = Instance();
  map.hCursor = wc.hCursor;
  map.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  map.lpszClassName = kMapClass;
  RegisterClassExW(&map);
  done = true;
}

// The text after \t is only a label; the keys themselves work through the accelerator table made
// in the constructor and must be changed there too. The menu bar belongs to the window it is given
// to and is destroyed with it, submenus included.
HMENU MenuBar() {
  const HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, kBWmenuBrowse, L"&Browse...\tCtrl+B");
  AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(file, MF_STRING, kBWmenuClose, L"&Close\tCtrl+W");
  const HMENU actions = CreatePopupMenu();
  AppendMenuW(actions, MF_STRING, kBWmenuRestore, L"&Restore Selected...\tCtrl+R");
  AppendMenuW(actions, MF_STRING, kBWmenuVerify, L"&Verify");
  const HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(actions), L"&Actions");
  return bar;
}

// The 10 by 10 size is a placeholder until Layout places the control. For a child window the menu
// argument of CreateWindowExW carries the control's id, which comes back in WM_COMMAND.
HWND Child(HWND parent, DWORD exStyle, const wchar_t* kind, DWORD style, int id, const wchar_t* text = L"") {
  return CreateWindowExW(exStyle, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), Instance(), nullptr);
}

const wchar_t* const kBrowseLeft = L"BrowseLeft";
const wchar_t* const kBrowseTop = L"BrowseTop";
const wchar_t* const kBrowseWidth = L"BrowseWidth";
const wchar_t* const kBrowseHeight = L"BrowseHeight";

// The restore dialog of a selection: its pattern field shows the names and cannot be edited.
void (*shownBefore)(HWND) = nullptr;
void ReadOnlyPattern(HWND dialog) {
  SendDlgItemMessageW(dialog, kRDpattern, EM_SETREADONLY, TRUE, 0);
  // Passes the call on to the hook that was set before, so that one still runs while this function
  // stands in its place.
  if (shownBefore != nullptr) shownBefore(dialog);
}

}  // namespace

// Builds the window in a fixed order: classes, saved place, frame, fonts, controls, layout. The
// window is created hidden, and the object joins Windows() only at the end, when all that message
// handling uses exists.
TBrowseWin::TBrowseWin() {
  Register();
  int left = CW_USEDEFAULT, top = CW_USEDEFAULT, width = 1100, height = 720;
  try {
    TRegistry reg;
    if (reg.OpenKey(SettingsKey(), false)) {
      // Size and position are each taken only as a full pair, so one value alone changes nothing.
      // A saved width of 100 is raised to 320 and a saved height of 100 to 240.
      if (reg.ValueExists(kBrowseWidth) && reg.ValueExists(kBrowseHeight)) {
        width = std::max(320, reg.ReadInteger(kBrowseWidth));
        height = std::max(240, reg.ReadInteger(kBrowseHeight));
      }
      if (reg.ValueExists(kBrowseLeft) && reg.ValueExists(kBrowseTop)) {
        left = reg.ReadInteger(kBrowseLeft);
        top = reg.ReadInteger(kBrowseTop);
      }
    }
  } catch (const TError&) {
    // A value of the wrong kind: the defaults.
  }
  handle = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Quelmoray", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, left,
                           top, width, height, nullptr, MenuBar(), Instance(), nullptr);
  // The pointer goes in before the procedure: WindowProc reads it at every message and falls back
  // to the default handling while it is null.
  SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TBrowseWin::WindowProc));
  ACCEL keys[] = {{FCONTROL | FVIRTKEY, 'B', kBWmenuBrowse},
                  {FCONTROL | FVIRTKEY, 'W', kBWmenuClose},
                  {FCONTROL | FVIRTKEY, 'R', kBWmenuRestore}};
  accelerators = CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));

  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  fixed_ = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");

  Tree = Child(handle, WS_EX_CLIENTEDGE, WC_TREEVIEWW,
               WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, kBWtree);
  Filter = Child(handle, WS_EX_CLIENTEDGE, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, kBWfilter);
  SendMessageW(Filter, EM_SETCUEBANNER, TRUE,
               reinterpret_cast<LPARAM>(L"Filter: text in the name, or VMS wildcards such as *.COM"));
  List = Child(handle, WS_EX_CLIENTEDGE, WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS,
               kBWlist);
  ListView_SetExtendedListViewStyle(List, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  // Indexed by column number, so the array needs an entry for each TColumn value below Count; a
  // new column needs a width here as well.
  const int widths[] = {200, 60, 80, 130, 170, 70, 170, 120, 70, 200};
  for (int c = 0; c < static_cast<int>(TColumn::Count); ++c) {
    const std::wstring title = FromAnsi(ColumnTitle(static_cast<TColumn>(c)));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    const bool numeric = c == static_cast<int>(TColumn::Version) || c == static_cast<int>(TColumn::Size) ||
                         c == static_cast<int>(TColumn::Blocks);
    column.fmt = numeric ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.cx = widths[c];
    column.pszText = const_cast<wchar_t*>(title.c_str());
    column.iSubItem = c;
    ListView_InsertColumn(List, c, &column);
  }
  Preview = Child(handle, WS_EX_CLIENTEDGE, L"EDIT",
                  WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                  kBWpreview);
  SendMessageW(Preview, EM_SETLIMITTEXT, 0, 0);
  Map = Child(handle, WS_EX_CLIENTEDGE, kMapClass, WS_VSCROLL, kBWmap);
  SetWindowLongPtrW(Map, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(Map, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TBrowseWin::MapProc));
  Block = Child(handle, 0, L"STATIC", SS_LEFT | SS_NOPREFIX, kBWblock,
                L"Point at a block of the map to see its files.");
  Status = Child(handle, 0, STATUSCLASSNAMEW, SBARS_SIZEGRIP, kBWstatus);
  Progress = Child(Status, 0, PROGRESS_CLASSW, 0, kBWprogress);
  // The bar counts in thousandths of the work, which is the scale Tick computes its position in.
  SendMessageW(Progress, PBM_SETRANGE32, 0, 1000);
  ShowWindow(Progress, SW_HIDE);
  Stop = CreateWindowExW(0, L"BUTTON", L"Stop", WS_CHILD | WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON, 0, 0, 10, 10,
                         Status, reinterpret_cast<HMENU>(static_cast<intptr_t>(kBWstop)), Instance(), nullptr);
  // Stop stands in the status bar, whose child it is: its click comes to the status bar,
  // which is subclassed to take it.
  SetWindowSubclass(
      Status,
      [](HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR data) -> LRESULT {
        // Only sets the flag; the running work sees it when it next calls its tick, which returns
        // the flag.
        if (message == WM_COMMAND && LOWORD(w) == kBWstop) reinterpret_cast<TBrowseWin*>(data)->stopWanted_ = true;
        return DefSubclassProc(window, message, w, l);
      },
      1, reinterpret_cast<DWORD_PTR>(this));
  for (HWND control : {Tree, Filter, List, Block, Status, Stop}) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  // The preview alone gets the fixed-pitch font, which keeps the columns of a hex dump in line.
  SendMessageW(Preview, WM_SETFONT, reinterpret_cast<WPARAM>(fixed_), FALSE);
  // The size messages of the window's creation went to the default procedure, so the controls need
  // this first layout by hand.
  Layout();
  Windows().push_back(this);
}

// Reached in two ways: from WM_NCDESTROY, with handle already null, or by a delete from outside
// while the window still exists.
TBrowseWin::~TBrowseWin() {
  std::erase(Windows(), this);
  if (handle != nullptr && IsWindow(handle)) {
    // DestroyWindow sends WM_NCDESTROY before it returns. With ownsItself still set, that handler
    // would delete the object a second time.
    ownsItself = false;
    DestroyWindow(handle);
  }
  // The fonts go after the window, since the controls use them as long as they exist.
  DeleteObject(font_);
  DeleteObject(fixed_);
  DestroyAcceleratorTable(accelerators);
}

// For the message loop: true means the message has been used up and must not be dispatched again.
// The first window that is, or contains, the message's target decides alone; a message for none of
// them gives false.
bool TBrowseWin::TranslateMessageFor(MSG& msg) {
  for (TBrowseWin* w : Windows()) {
    if (w->handle == nullptr || (msg.hwnd != w->handle && !IsChild(w->handle, msg.hwnd))) continue;
    if (TranslateAcceleratorW(w->handle, w->accelerators, &msg)) return true;
    // Gives Tab and the other dialog keys their meaning among the controls, which a plain window
    // does not do by itself.
    return IsDialogMessageW(w->handle, &msg) != FALSE;
  }
  return false;
}

LRESULT CALLBACK TBrowseWin::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<TBrowseWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, w, l);
  return self->Handle(message, w, l);
}

// Computes every place from the client area. With 1100 by 622 left above the status bar, the right
// side is 876 wide, the list 360 high ((622 - 22) * 3 / 5) and the lower part 232 high from y 388.
// The preview takes x 224 to 660 and the map 664 to 1100, 198 high, with the block text below it
// from 588 to 620. The lower limits keep heights positive in a small window, where controls may
// then reach past the edge.
void TBrowseWin::Layout() {
  RECT r{};
  GetClientRect(handle, &r);
  // The status bar places itself at the parent's bottom edge on any WM_SIZE, so it must get one
  // before its height is measured.
  SendMessageW(Status, WM_SIZE, 0, 0);
  RECT s{};
  GetWindowRect(Status, &s);
  const int statusHeight = s.bottom - s.top;
  const int width = r.right, height = std::max(0L, r.bottom - statusHeight);
  // Right edges of the three parts, -1 meaning the end of the bar. At a width of 1100 the text
  // ends at 800, the progress bar fills 800 to 1010 and Stop has the rest.
  const int statusParts[] = {std::max(100, width - 300), std::max(200, width - 90), -1};
  SendMessageW(Status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(statusParts));
  RECT part{};
  SendMessageW(Status, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&part));
  MoveWindow(Progress, part.left + 2, part.top + 2, part.right - part.left - 4, part.bottom - part.top - 4, TRUE);
  SendMessageW(Status, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&part));
  MoveWindow(Stop, part.left + 2, part.top + 1, part.right - part.left - 20, part.bottom - part.top - 2, TRUE);

  const int right = width - kTreeWidth - 4;
  const int listHeight = std::max(60, (height - kFilterHeight) * 3 / 5);
  const int lower = std::max(40, height - kFilterHeight - listHeight - 8);
  MoveWindow(Tree, 0, 0, kTreeWidth, height, TRUE);
  MoveWindow(Filter, kTreeWidth + 4, 0, right, kFilterHeight, TRUE);
  MoveWindow(List, kTreeWidth + 4, kFilterHeight + 2, right, listHeight, TRUE);
  const int top = kFilterHeight + listHeight + 6;
  MoveWindow(Preview, kTreeWidth + 4, top, right / 2 - 2, lower, TRUE);
  MoveWindow(Map, kTreeWidth + 4 + right / 2 + 2, top, right - right / 2 - 2, std::max(20, lower - kBlockHeight), TRUE);
  MoveWindow(Block, kTreeWidth + 4 + right / 2 + 2, top + std::max(20, lower - kBlockHeight) + 2, right - right / 2 - 2,
             kBlockHeight - 2, TRUE);
}

LRESULT TBrowseWin::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_COMMAND:
      switch (LOWORD(w)) {
        case kBWmenuBrowse: BrowseClick(); return 0;
        // Posts WM_CLOSE, so the menu and Ctrl+W take the same path as the window's close button,
        // including the check for a run.
        case kBWmenuClose: PostMessageW(handle, WM_CLOSE, 0, 0); return 0;
        case kBWmenuRestore: RestoreSelectedClick(); return 0;
        case kBWmenuVerify: VerifyClick(); return 0;
        case kBWfilter:
          // Filters again at each change of the text; other notifications of the edit control are
          // ignored.
          if (HIWORD(w) == EN_CHANGE) ShowFolder();
          return 0;
        default: break;
      }
      break;
    case WM_NOTIFY:
      return Notify(reinterpret_cast<NMHDR*>(l));
    case WM_TIMER:
      if (w == kPreviewTimer) {
        // A window timer repeats until it is killed, and one preview per change of focus is
        // wanted.
        KillTimer(handle, kPreviewTimer);
        ShowPreview();
      }
      return 0;
    case WM_CLOSE:
      // The work is still on the stack below this message, so the window cannot go yet. The run is
      // told to stop, and Operate posts the close again once it has ended.
      if (running_) {
        closeWanted_ = true;
        stopWanted_ = true;
        return 0;
      }
      DestroyWindow(handle);
      return 0;
    case WM_DESTROY: {
      try {
        TRegistry reg;
        WINDOWPLACEMENT place{};
        place.length = sizeof place;
        if (reg.OpenKey(SettingsKey(), true) && GetWindowPlacement(handle, &place)) {
          // The normal rectangle is the restored one, so a window closed while maximised or
          // minimised comes back at its ordinary size.
          const RECT& n = place.rcNormalPosition;
          reg.WriteInteger(kBrowseLeft, n.left);
          reg.WriteInteger(kBrowseTop, n.top);
          reg.WriteInteger(kBrowseWidth, n.right - n.left);
          reg.WriteInteger(kBrowseHeight, n.bottom - n.top);
        }
      } catch (const TError&) {
      }
      if (endsProgram) PostQuitMessage(0);
      return 0;
    }
    // The last message a window gets. handle is cleared first, so that the destructor does not
    // destroy the window again, and no member may be touched after the delete.
    case WM_NCDESTROY: {
      handle = nullptr;
      if (ownsItself) delete this;
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(handle, message, w, l);
}

LRESULT TBrowseWin::Notify(NMHDR* header) {
  if (header->hwndFrom == List) {
    switch (header->code) {
      case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
        // The list holds no rows of its own and asks for each cell by row number. The cast turns a
        // negative row into a huge number, so this one test refuses both ends.
        if ((info->item.mask & LVIF_TEXT) != 0 && static_cast<size_t>(info->item.iItem) < view_.Rows()) {
          const TListedFile& f = listing_.files[view_.Row(static_cast<size_t>(info->item.iItem))];
          // The list reads the text after this handler has returned, so it lives in a member; a
          // local string would be gone by then.
          cell_ = Wide(CellText(listing_, f, static_cast<TColumn>(info->item.iSubItem)));
          info->item.pszText = cell_.data();
        }
        return 0;
      }
      case LVN_COLUMNCLICK: {
        const auto column = static_cast<TColumn>(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
        // A click on the column already sorted ascending turns it to descending; a click on any
        // other column, or a further one on the same column, sorts ascending.
        SortBy(column, view_.SortColumn() == column && !view_.Descending());
        return 0;
      }
      case LVN_ITEMCHANGED: {
        const auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        // Reacts only when a row gains the focus. Setting the timer again restarts its 150 ms, so
        // running down the list with an arrow key reads just the file where it comes to rest.
        if ((change->uNewState & LVIS_FOCUSED) != 0 && (change->uOldState & LVIS_FOCUSED) == 0)
          SetTimer(handle, kPreviewTimer, 150, nullptr);
        return 0;
      }
      default:
        break;
    }
  }
  if (header->hwndFrom == Tree && header->code == TVN_SELCHANGEDW) {
    ShowFolder();
    return 0;
  }
  return 0;
}

// The callback handed to each reader. Messages are processed at most once per kTickInterval, but
// the stop flag is returned at every call, so a stop does not wait for the next interval.
TListingTick TBrowseWin::Tick() {
  return [this](const TListingProgress& p) {
    const ULONGLONG now = GetTickCount64();
    if (now - ticked_ >= kTickInterval) {
      ticked_ = now;
      // 3 done of 4 gives 750 of the bar's 1000; a total of zero shows an empty bar instead of
      // dividing by it.
      SendMessageW(Progress, PBM_SETPOS, p.total ? static_cast<WPARAM>(p.done * 1000 / p.total) : 0, 0);
      TFvms::ProcessMessages();
    }
    return stopWanted_;
  };
}

// Runs work with the progress bar, Stop and the wait cursor, and tells whether it ended without an
// error. Work stopped by the user counts as a success here, so callers look for that themselves. A
// second call while one is going does nothing and returns false; this matters because Tick lets
// clicks and timers in.
bool TBrowseWin::Operate(const std::function<void()>& work) {
  if (running_) return false;
  // Cleared at the start, so that a stop asked of an earlier run does not end this one.
  stopWanted_ = false;
  running_ = true;
  SendMessageW(Progress, PBM_SETPOS, 0, 0);
  ShowWindow(Progress, SW_SHOW);
  EnableWindow(Stop, TRUE);
  const HCURSOR before = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  const TWorkEnd ended = RunCatching(work);
  const bool failed = ended.failed;
  const std::string& failure = ended.failure;
  const std::string& concerned = ended.concerned;
  SetCursor(before != nullptr ? before : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  ShowWindow(Progress, SW_HIDE);
  EnableWindow(Stop, FALSE);
  running_ = false;
  if (failed) {
    // Names the file the error concerns, or the image when no file is given.
    End(L"Failed: " + (concerned.empty() ? image_ : Wide(concerned)) + L": " + FromAnsi(WithFullStop(failure)));
    ShowError(failure);
  }
  if (closeWanted_) {
    closeWanted_ = false;
    // Posted, not sent: the caller of Operate still uses the object after the return, and closing
    // may delete it.
    PostMessageW(handle, WM_CLOSE, 0, 0);
  }
  return !failed;
}

// The run's last line, painted at once.
void TBrowseWin::End(const std::wstring& line) {
  SendMessageW(Status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(line.c_str()));
  RedrawWindow(handle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

std::wstring TBrowseWin::StatusText() const {
  const auto length = LOWORD(SendMessageW(Status, SB_GETTEXTLENGTHW, 0, 0));
  // One character more than the length, for the null the control writes; the text is then cut at
  // that null. "Done" has length 4, a buffer of 5 and a result of 4.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(Status, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
  text.resize(wcslen(text.c_str()));
  return text;
}

// Reads the image from start to end and shows it. False means that a run was going or that the
// read failed; a read that was stopped still returns true and shows what was listed up to then.
bool TBrowseWin::Open(const std::wstring& image) {
  if (running_) return false;
  image_ = image;
  const size_t slash = image.find_last_of(L"\\/:");
  // "C:\\tapes\\a.bck" is shown as "a.bck"; a name without a separator is shown whole.
  SetWindowTextW(handle, (image.substr(slash == std::wstring::npos ? 0 : slash + 1) + L" - Quelmoray").c_str());
  bool stopped = false;
  // The image is read into a listing of its own: the run pumps messages, and the list, the
  // tree and the map (painting, a tooltip) go on showing the listing they were made of until
  // the read ends. Then all of them change to the new one with no message between.
  TListing read;
  const bool ok = Operate([&] {
    TListingReader reader(win32::Narrow(image), Tick());
    reader.Read(read);
    stopped = reader.Stopped();
    reader.Destroy();
  });
  // Done even after a failed read, so the window shows what was listed before the error and
  // nothing of the former image.
  listing_ = std::move(read);
  view_.Show(listing_, -1, {});
  map_ = MakeBlockMap(listing_);
  FillTree();
  InvalidateRect(Map, nullptr, TRUE);
  if (ok) {
    TVerifyTotals totals;
    totals.Add(listing_.counts);
    // Comes after FillTree, whose ShowFolder writes its own count into the same part of the status
    // bar.
    End(FromAnsi((stopped ? "Stopped: " : "Done: ") +
                 RunSummaryText(false, static_cast<int64_t>(listing_.files.size()), 0) + "; " + totals.Line()));
  }
  return ok;
}

// Makes one root item for each save set and adds the folders below it by recursion. Every item
// carries its folder's index in listing_, which ShowFolder reads back, so the tree has to be
// filled anew whenever the listing changes.
void TBrowseWin::FillTree() {
  TreeView_DeleteAllItems(Tree);
  std::function<void(HTREEITEM, uint32_t)> add = [&](HTREEITEM parent, uint32_t folder) {
    // A copy is sorted, so the listing keeps its own order.
    std::vector<uint32_t> children = listing_.folders[folder].children;
    std::sort(children.begin(), children.end(),
              [&](uint32_t a, uint32_t b) { return listing_.folders[a].name < listing_.folders[b].name; });
    for (uint32_t c : children) {
      const std::wstring name = FromAnsi(listing_.folders[c].name);
      TVINSERTSTRUCTW item{};
      item.hParent = parent;
      item.hInsertAfter = TVI_LAST;
      item.item.mask = TVIF_TEXT | TVIF_PARAM;
      item.item.pszText = const_cast<wchar_t*>(name.c_str());
      item.item.lParam = static_cast<LPARAM>(c);
      add(TreeView_InsertItem(Tree, &item), c);
    }
  };
  HTREEITEM first = nullptr;
  for (const TListedSet& s : listing_.sets) {
    const std::wstring name = FromAnsi(s.name.empty() ? std::string("(no save-set name)") : s.name);
    TVINSERTSTRUCTW item{};
    item.hParent = TVI_ROOT;
    item.hInsertAfter = TVI_LAST;
    item.item.mask = TVIF_TEXT | TVIF_PARAM;
    item.item.pszText = const_cast<wchar_t*>(name.c_str());
    item.item.lParam = static_cast<LPARAM>(s.top);
    const HTREEITEM top = TreeView_InsertItem(Tree, &item);
    add(top, s.top);
    TreeView_Expand(Tree, top, TVE_EXPAND);
    if (first == nullptr) first = top;
  }
  if (first != nullptr) TreeView_SelectItem(Tree, first);
  // Selecting an item already leads here through Notify, but with no sets there is nothing to
  // select, and the list must still be emptied.
  ShowFolder();
}

// Builds the rows anew from the selected folder and the filter text. The folder stays -1 when no
// tree item is selected or the listing has no folders, so no stale index is used.
void TBrowseWin::ShowFolder() {
  int32_t folder = -1;
  if (const HTREEITEM item = TreeView_GetSelection(Tree); item != nullptr) {
    TVITEMW data{};
    data.mask = TVIF_PARAM;
    data.hItem = item;
    if (TreeView_GetItem(Tree, &data)) folder = static_cast<int32_t>(data.lParam);
  }
  if (listing_.folders.empty()) folder = -1;
  view_.Show(listing_, folder, ToAnsi(TextOf(Filter)));
  // The list keeps selection and focus by row number, and the same numbers now stand for other
  // files.
  ListView_SetItemState(List, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_SetItemCountEx(List, static_cast<int>(view_.Rows()), 0);
  InvalidateRect(List, nullptr, TRUE);
  // During a run the status text is left as it is.
  if (!running_)
    End(std::to_wstring(view_.Rows()) + L" of " + std::to_wstring(listing_.files.size()) + L" files");
}

void TBrowseWin::SortBy(TColumn column, bool descending) {
  // Only the order of the rows in view_ changes. As in ShowFolder, the selection is dropped below,
  // because a row number may now mean another file.
  view_.Sort(listing_, column, descending);
  // The arrow in the header of the column sorted by.
  const HWND headerControl = ListView_GetHeader(List);
  for (int c = 0; c < static_cast<int>(TColumn::Count); ++c) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    Header_GetItem(headerControl, c, &item);
    // Both arrows are cleared on every column first, so the one sorted before loses its arrow.
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (c == static_cast<int>(column)) item.fmt |= descending ? HDF_SORTDOWN : HDF_SORTUP;
    Header_SetItem(headerControl, c, &item);
  }
  ListView_SetItemState(List, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  InvalidateRect(List, nullptr, TRUE);
}

// Returns indexes into listing_.files, not row numbers, in the order shown; they stay right when
// the list is sorted or filtered afterwards.
std::vector<uint32_t> TBrowseWin::Selected() const {
  std::vector<uint32_t> files;
  for (int i = ListView_GetNextItem(List, -1, LVNI_SELECTED); i >= 0; i = ListView_GetNextItem(List, i, LVNI_SELECTED))
    if (static_cast<size_t>(i) < view_.Rows()) files.push_back(view_.Row(static_cast<size_t>(i)));
  return files;
}

void TBrowseWin::ShowPreview() {
  const int row = ListView_GetNextItem(List, -1, LVNI_FOCUSED);
  if (row < 0 || static_cast<size_t>(row) >= view_.Rows()) return;
  // The focus can move while a run processes messages. Operate would refuse the read, so the timer
  // is set again and the preview follows once the run is over.
  if (running_) {
    SetTimer(handle, kPreviewTimer, 150, nullptr);
    return;
  }
  const TListedFile& f = listing_.files[view_.Row(static_cast<size_t>(row))];
  if (f.directory) {
    SetWindowTextW(Preview, (FromAnsi(f.vmsname) + L": a directory file, restored as a folder").c_str());
    return;
  }
  TPreview preview;
  // Copied out before Operate, whose message processing runs while the reader works; the lambda
  // then needs no reference into the listing.
  const uint32_t ordinal = f.ordinal;
  if (!Operate([&] { preview = ReadPreview(win32::Narrow(image_), ordinal, Tick()); })) return;
  std::wstring shown = Wide(preview.text ? DisplayText(preview.bytes) : HexDump(preview.bytes));
  if (preview.more) shown += L"\n[the first 64 KiB of the file]";
  SetWindowTextW(Preview, WithCrLf(shown).c_str());
  End(L"Preview of " + FromAnsi(f.vmsname) + (preview.text ? L": text as restore makes it" : L": its bytes as stored"));
}

// Restores the given files of the current image by their names; the pattern in choices is not read
// here. Returns false when the run was refused or failed, and true when it finished or was
// stopped.
bool TBrowseWin::RestoreFiles(const std::vector<uint32_t>& files, const RestoreChoices& choices) {
  TRestoreSettings settings;
  settings.mode = choices.mode == RestoreChoices::Mode::Binary ? TRestoreMode::Binary : TRestoreMode::Auto;
  settings.dates = choices.keepDates;
  settings.overwrite = choices.replace;
  settings.selection = TSelection::Names(NamesOf(listing_, files));
  TRestoreRun run(settings, [](const TRestoreOutcome&) {});
  bool done = true;
  const bool ok = Operate([&] {
    // run.Run gives false for a stopped run, which changes the last line to "Stopped: ". Each
    // reader it asks for gets a Tick of its own, so Stop and the progress bar work during the
    // restore.
    done = run.Run(choices.folder, {win32::Narrow(image_)}, [this](const std::string& image) {
      return std::unique_ptr<Tvms>(std::make_unique<TTickingReader>(image, Tick()));
    });
  });
  if (!ok) return false;
  const std::wstring totals = FromAnsi(run.Totals().Line());
  End(done ? totals : L"Stopped: " + totals);
  return true;
}

// Takes the selected files, or every file shown when none is selected, and asks for the choices
// before anything is restored.
void TBrowseWin::RestoreSelectedClick() {
  if (running_) return;
  std::vector<uint32_t> files = Selected();
  if (files.empty()) files = view_.RowList();  // nothing selected: every file shown
  if (files.empty()) return;
  RestoreChoices choices = choices_;
  if (choices.folder.empty()) {
    // Until a restore has been accepted, the folder offered is the image's own: "C:\\tapes\\a.bck"
    // gives "C:\\tapes", and a bare file name gives ".".
    const size_t slash = image_.find_last_of(L"\\/");
    choices.folder = win32::Narrow(slash == std::wstring::npos ? std::wstring(L".") : image_.substr(0, slash));
  }
  choices.pattern.clear();
  // The names go into the pattern field for display only. RestoreFiles gets the indexes, so the
  // joined text never has to be taken apart.
  for (uint32_t i : files)
    choices.pattern += (choices.pattern.empty() ? "" : ", ") + win32::Narrow(FromAnsi(listing_.files[i].vmsname));
  // The hook is swapped just around the dialog and put back before the answer is looked at, so a
  // cancelled dialog leaves nothing behind.
  shownBefore = RestoreDialogShown;
  RestoreDialogShown = ReadOnlyPattern;
  const bool chosen = AskRestoreChoices(handle, choices);
  RestoreDialogShown = shownBefore;
  if (!chosen) return;
  choices_ = choices;
  // Folder, mode and the other choices are offered again next time; the names belong to this
  // selection only.
  choices_.pattern.clear();
  RestoreFiles(files, choices_);
}

// Verifying is a fresh read of the whole image, since reading is what gives each block its state.
// The first block that is neither Good nor NoCrc is then looked for, set by set.
void TBrowseWin::VerifyClick() {
  if (running_ || image_.empty()) return;
  // Passes a copy, because Open takes a reference and assigns to image_ itself. A failed read has
  // already been reported by Operate.
  if (!Open(std::wstring(image_))) return;
  for (uint32_t s = 0; s < map_.sets.size(); ++s)
    for (uint32_t n = 1; n <= map_.sets[s].blocks.size(); ++n) {
      // Block numbers start at 1 and the vector at 0, here as in BlockAt and PaintMap.
      const TBlockState state = map_.sets[s].blocks[n - 1];
      if (state != TBlockState::Good && state != TBlockState::NoCrc) {
        int x = 0, y = 0;
        RECT r{};
        GetClientRect(Map, &r);
        TMapGrid::For(map_, r.right, 10).CellAt(map_, s, n, x, y);
        SetWindowTextW(Block, BlockAt(x + 1, y + 1).c_str());
        return;
      }
    }
  SetWindowTextW(Block, L"Every block is good.");
}

void TBrowseWin::BrowseClick() {
  if (running_) return;
  // Filled with nulls, so the dialog starts with no name. The buffer is cut at the first null
  // after the choice; otherwise the path would carry the unused rest with it.
  std::wstring chosen(32768, L'\0');
  OPENFILENAMEW ask{};
  ask.lStructSize = sizeof ask;
  ask.hwndOwner = handle;
  ask.lpstrFilter = kImageFilters;
  ask.lpstrFile = chosen.data();
  ask.nMaxFile = static_cast<DWORD>(chosen.size());
  ask.lpstrTitle = L"Browse Image";
  ask.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  if (!GetOpenFileNameW(&ask)) return;
  chosen.resize(wcslen(chosen.c_str()));
  Open(chosen);
}

// Describes the block at a point of the map's client area, or returns an empty text where there is
// none. The scroll position is added because the grid counts from the top of the whole map.
std::wstring TBrowseWin::BlockAt(int x, int y) const {
  RECT r{};
  GetClientRect(Map, &r);
  // The same width and cell argument as in PaintMap; with others, the point would be matched
  // against a grid that is not the one drawn.
  const TMapGrid grid = TMapGrid::For(map_, r.right, 10);
  const TMapGrid::Place at = grid.Hit(map_, x, y + GetScrollPos(Map, SB_VERT));
  if (at.number == 0) return {};
  std::wstring text = L"Block " + std::to_wstring(at.number) + L" of " + FromAnsi(map_.sets[at.set].name) + L": " +
                      FromAnsi(BlockStateText(map_.sets[at.set].blocks[at.number - 1]));
  const std::vector<uint32_t> files = FilesOfBlock(listing_, at.set, at.number);
  text += files.empty() ? L"; no files known" : L"; files: ";
  // At most eight names are written: eleven files give eight names and " and 3 more".
  for (size_t i = 0; i < files.size() && i < 8; ++i) text += (i ? L", " : L"") + FromAnsi(listing_.files[files[i]].vmsname);
  if (files.size() > 8) text += L" and " + std::to_wstring(files.size() - 8) + L" more";
  return text;
}

// The map: each block a cell of its state's colour, the sets one below the other under their
// names, the legend at the end; scrolled when it is taller than its window.
void TBrowseWin::PaintMap(HDC dc, const RECT& area) {
  // The grid is worked out from the current width at each paint, so a change of width needs no
  // stored layout to be brought up to date.
  const TMapGrid grid = TMapGrid::For(map_, area.right, 10);
  const int scroll = GetScrollPos(Map, SB_VERT);
  SetBkMode(dc, TRANSPARENT);
  const HGDIOBJ oldFont = SelectObject(dc, font_);
  HBRUSH brushes[static_cast<int>(TBlockState::Count)];
  for (int k = 0; k < static_cast<int>(TBlockState::Count); ++k) {
    const uint32_t c = BlockStateColour(static_cast<TBlockState>(k));
    // The colour has red in its high byte: 0xFF8000 gives red 255, green 128, blue 0. RGB then
    // packs them in the order Windows expects.
    brushes[k] = CreateSolidBrush(RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
  }
  for (uint32_t s = 0; s < map_.sets.size(); ++s) {
    const TBlockMapSet& set = map_.sets[s];
    const std::wstring caption = FromAnsi(set.name) + L": " + std::to_wstring(set.blocks.size()) + L" blocks";
    TextOutW(dc, grid.margin, grid.CaptionY(map_, s) - scroll, caption.c_str(), static_cast<int>(caption.size()));
    for (uint32_t n = 1; n <= set.blocks.size(); ++n) {
      int x = 0, y = 0;
      grid.CellAt(map_, s, n, x, y);
      y -= scroll;
      // Cells wholly above or below the window are skipped, which keeps painting quick for an
      // image with many blocks.
      if (y + grid.cell < 0 || y > area.bottom) continue;
      const RECT cell{x, y, x + grid.cell, y + grid.cell};
      FillRect(dc, &cell, brushes[static_cast<int>(set.blocks[n - 1])]);
    }
  }
  const std::vector<uint64_t> tally = map_.Tally();
  int x = grid.margin, y = grid.Height(map_) + 4 - scroll;
  for (int k = 0; k < static_cast<int>(TBlockState::Count); ++k) {
    const std::wstring label = FromAnsi(BlockStateText(static_cast<TBlockState>(k))) + L": " + std::to_wstring(tally[static_cast<size_t>(k)]);
    SIZE size{};
    GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &size);
    // Starts a new line when the label would pass the right edge. The second test lets a label
    // wider than the whole map stay where it is, without an empty line before it.
    if (x + 16 + size.cx > area.right && x > grid.margin) {
      x = grid.margin;
      y += size.cy + 4;
    }
    const RECT swatch{x, y + 2, x + 12, y + 14};
    FillRect(dc, &swatch, brushes[k]);
    TextOutW(dc, x + 16, y, label.c_str(), static_cast<int>(label.size()));
    x += 16 + size.cx + 16;
  }
  // FillRect takes a brush without selecting it into the device context, so the brushes can be
  // deleted straight away.
  for (HBRUSH b : brushes) DeleteObject(b);
  SelectObject(dc, oldFont);
  // The scroll range: the grid and three lines of legend.
  const int total = grid.Height(map_) + 60;
  // The range is set while painting because the grid's height depends on the width. The position
  // is left out of the mask. With a total of 360 and a window 200 high, the bar can move as far as
  // 161. If the bar appears or goes, the width changes and WM_SIZE asks for another paint.
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE, 0, total, static_cast<UINT>(area.bottom), 0, 0};
  SetScrollInfo(Map, SB_VERT, &info, TRUE);
}

LRESULT CALLBACK TBrowseWin::MapProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<TBrowseWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, w, l);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(window, &paint);
      RECT r{};
      GetClientRect(window, &r);
      self->PaintMap(dc, r);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN: {
      const std::wstring text = self->BlockAt(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      // Between cells the last description stays, so the text does not flicker as the pointer
      // crosses the gaps.
      if (!text.empty()) SetWindowTextW(self->Block, text.c_str());
      return 0;
    }
    case WM_VSCROLL: {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_ALL;
      GetScrollInfo(window, SB_VERT, &info);
      int pos = info.nPos;
      switch (LOWORD(w)) {
        case SB_LINEUP: pos -= 11; break;
        case SB_LINEDOWN: pos += 11; break;
        case SB_PAGEUP: pos -= static_cast<int>(info.nPage); break;
        case SB_PAGEDOWN: pos += static_cast<int>(info.nPage); break;
        // nTrackPos holds the full 32-bit position, while the one in the message has only 16 bits
        // and would wrap on a tall map.
        case SB_THUMBTRACK: pos = info.nTrackPos; break;
        default: break;
      }
      // The scroll bar is the only place the position is kept; PaintMap and BlockAt both read it
      // from there, so drawing and pointing agree.
      SetScrollPos(window, SB_VERT, pos, TRUE);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_SIZE:
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}
