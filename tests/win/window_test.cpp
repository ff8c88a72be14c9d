// The Win32 window under Wine: the controls as laid out, the focus order and the border; a
// listing and an extraction of the bundled sample through the buttons' messages, read back
// from the log and the edits; the error box; the caption from the version resource; and the
// settings in the registry.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/appinfo.h"
#include "platform/win32/wide.h"
#include "reader/report.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "win/settings.h"
#include "win/window.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::wstring> shown;
void RecordBox(const std::wstring& text) { shown.push_back(text); }

// The settings of the tests live under a key of their own, removed around every test.
constexpr char kTestAppName[] = "quelmoray_win_tests";
const std::wstring kKey = L"Software\\Velmorak\\quelmoray_win_tests";

void RemoveKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str()); }

bool KeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

DWORD ValueCount() {
  HKEY key = nullptr;
  DWORD count = 0;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(key);
  return count;
}

void SetValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetText(const wchar_t* name, DWORD type, const std::wstring& text) {
  SetValue(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The log as lines, its line ends taken off.
std::vector<std::wstring> LogLines(HWND log) {
  std::vector<std::wstring> lines;
  const std::wstring text = TextOf(log);
  size_t start = 0;
  for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The log lines that a listing of `image` gives, made from the reader's reports.
std::vector<std::wstring> ExpectedLines(const std::string& image) {
  TRecorder r(image);
  r.List();
  std::vector<std::wstring> lines;
  for (const TReport& report : r.reports) {
    if (report.kind == TReport::kSummary) lines.push_back(FromAnsi(SummaryLine(report.sum)));
    if (report.kind == TReport::kFile) lines.push_back(FromAnsi(FileLine(report.fil)));
  }
  return lines;
}

RECT ClientRectIn(HWND control, HWND parent) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibStart();
    AppName = kTestAppName;
  }
  static void TearDownTestSuite() { LibEnd(); }

  void SetUp() override {
    RemoveKey();
    shown.clear();
    ErrorBox = RecordBox;
  }
  void TearDown() override {
    Close();
    ErrorBox = CriticalBox;
    RemoveKey();
  }

  // The window is not shown: messages reach it all the same, and Wine maps no X window.
  void Open() { Fvms = new TFvms; }
  void Close() {
    delete Fvms;
    Fvms = nullptr;
  }
  static void Press(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
};

}  // namespace

TEST_F(WindowTest, ControlsStandWhereTheLayoutPutsThem) {
  Open();
  struct Row {
    HWND control;
    const wchar_t* kind;
    RECT rect;  // left, top, right, bottom in the client area
    const wchar_t* text;
  };
  const Row rows[] = {
      {Fvms->Label15, L"Static", {0, 5, 76, 18}, L"Tape Image File"},
      {Fvms->Efile, L"Edit", {0, 20, 466, 41}, L"d:\\usr\\vms\\test2.mtd"},
      {Fvms->Bextract, L"Button", {470, 15, 545, 41}, L"Extract..."},
      {Fvms->CBstop, L"Button", {550, 20, 606, 37}, L"Stop"},
      {Fvms->Lssname, L"Static", {0, 45, 41, 58}, L"SaveSet"},
      {Fvms->Bfilelist, L"Button", {470, 45, 545, 71}, L"File List..."},
      {Fvms->Esaveset, L"Edit", {0, 60, 116, 81}, L""},
      {Fvms->Lfilename, L"Static", {0, 85, 123, 98}, L"Filename  VMS / windows"},
      {Fvms->Evmsfilename, L"Edit", {0, 100, 466, 121}, L""},
      {Fvms->Ewinfilename, L"Edit", {0, 125, 466, 146}, L""},
      {Fvms->Mlog, L"Edit", {0, 150, 611, 320}, L""},
      {Fvms->SB, L"msctls_statusbar32", {0, 320, 611, 339}, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(win32::Narrow(row.text) + " " + win32::Narrow(row.kind));
    wchar_t kind[64] = {};
    GetClassNameW(row.control, kind, 64);
    EXPECT_EQ(_wcsicmp(kind, row.kind), 0) << win32::Narrow(kind);
    const RECT r = ClientRectIn(row.control, Fvms->handle);
    EXPECT_EQ(r.left, row.rect.left);
    EXPECT_EQ(r.top, row.rect.top);
    // A label may grow to its caption in a face that stands in for "MS Sans Serif".
    if (_wcsicmp(kind, L"Static") == 0) {
      EXPECT_GE(r.right, row.rect.right);
    } else {
      EXPECT_EQ(r.right, row.rect.right);
    }
    EXPECT_EQ(r.bottom, row.rect.bottom);
    EXPECT_EQ(TextOf(row.control), row.text);
  }
  EXPECT_EQ(SendMessageW(Fvms->CBstop, BM_GETCHECK, 0, 0), BST_UNCHECKED);

  RECT client{};
  GetClientRect(Fvms->handle, &client);
  EXPECT_EQ(client.right, 611);
  EXPECT_EQ(client.bottom, 339);
  const LONG_PTR style = GetWindowLongPtrW(Fvms->handle, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);  // a fixed single border
}

TEST_F(WindowTest, FocusOrder) {
  Open();
  const HWND order[] = {Fvms->Esaveset, Fvms->Evmsfilename, Fvms->Mlog,         Fvms->Efile,
                        Fvms->Bextract, Fvms->CBstop,       Fvms->Ewinfilename, Fvms->Bfilelist};
  for (size_t i = 0; i < std::size(order); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GetNextDlgTabItem(Fvms->handle, order[i], FALSE), order[(i + 1) % std::size(order)]);
  }
  // Tab in the log moves on, as in the edits: the log does not keep it for itself.
  EXPECT_EQ(SendMessageW(Fvms->Mlog, WM_GETDLGCODE, VK_TAB, 0) & DLGC_WANTALLKEYS, 0);
}

// The caption comes from the version resource of this program, which carries the program's.
TEST_F(WindowTest, CaptionFromTheVersionResource) {
  Open();
  EXPECT_EQ(TextOf(Fvms->handle), L"Sandreval, SAVE_SET to files v0.2.0.2");
}

TEST_F(WindowTest, FileListOnTheSample) {
  Open();
  SetWindowTextW(Fvms->Efile, fs::path(QUELMORAY_SAMPLE).wstring().c_str());
  Press(Fvms->Bfilelist);
  EXPECT_TRUE(shown.empty());
  const std::vector<std::wstring> want = ExpectedLines(QUELMORAY_SAMPLE);
  ASSERT_EQ(want.size(), 6u);
  EXPECT_EQ(want[0], L"QUELMORAY.BCK | BACKUP [QUELMORAY...]*.*;* QUELMORAY.BCK/SAVE_SET");
  EXPECT_EQ(LogLines(Fvms->Mlog), want);
  EXPECT_EQ(TextOf(Fvms->Esaveset), L"QUELMORAY.BCK");
  EXPECT_EQ(TextOf(Fvms->Evmsfilename), L"[QUELMORAY]TABLE.DAT;1");
  EXPECT_EQ(TextOf(Fvms->Ewinfilename), fs::path(QUELMORAY_SAMPLE).parent_path().wstring() + L"/quelmoray_table-1.dat");

  // A second run adds its lines behind the first run's.
  Press(Fvms->Bfilelist);
  std::vector<std::wstring> twice = want;
  twice.insert(twice.end(), want.begin(), want.end());
  EXPECT_EQ(LogLines(Fvms->Mlog), twice);
}

// Extract on a copy of the sample named with "\": the files land in its folder.
TEST_F(WindowTest, ExtractWritesNextToTheImage) {
  const TScratchDir dir;
  fs::copy_file(QUELMORAY_SAMPLE, dir.Path() / "sample.mtd");
  Open();
  const std::wstring image = dir.Path().wstring() + L"\\sample.mtd";
  SetWindowTextW(Fvms->Efile, image.c_str());
  Press(Fvms->Bextract);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(LogLines(Fvms->Mlog).size(), 6u);
  EXPECT_EQ(TextOf(Fvms->Ewinfilename), dir.Path().wstring() + L"\\quelmoray_table-1.dat");
  EXPECT_TRUE(fs::exists(dir.Path() / "quelmoray_login-3.com"));
  EXPECT_EQ(ReadWhole(dir.Path() / "quelmoray_login-3.com").substr(0, 2), "$ ");
}

TEST_F(WindowTest, AMissingImageGoesToTheErrorBox) {
  const TScratchDir dir;
  Open();
  const std::wstring image = dir.Path().wstring() + L"\\missing.mtd";
  SetWindowTextW(Fvms->Efile, image.c_str());
  Press(Fvms->Bfilelist);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"File not found."}));
  EXPECT_EQ(TextOf(Fvms->Mlog), L"");
  EXPECT_EQ(Fvms->vms, nullptr);
}

// "Stop" ticked before the press: the run ends after its first data block, with nothing logged.
TEST_F(WindowTest, StopTickedBeforeThePress) {
  Open();
  SetWindowTextW(Fvms->Efile, fs::path(QUELMORAY_SAMPLE).wstring().c_str());
  SendMessageW(Fvms->CBstop, BM_SETCHECK, BST_CHECKED, 0);
  Press(Fvms->Bfilelist);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(TextOf(Fvms->Mlog), L"");
}

// The menu bar above the client area: its entries, the buttons' operations through Actions, and
// Quit, which closes the window as its close box does (the settings are written).
TEST_F(WindowTest, Menu) {
  Open();
  const HMENU bar = GetMenu(Fvms->handle);
  ASSERT_NE(bar, nullptr);
  auto texts = [](HMENU menu) {
    std::vector<std::wstring> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[64] = {};
      GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
      out.push_back(text);
    }
    return out;
  };
  EXPECT_EQ(texts(bar), (std::vector<std::wstring>{L"&File", L"&Actions", L"&Help"}));
  EXPECT_EQ(texts(GetSubMenu(bar, 0)), (std::vector<std::wstring>{L"&Open Image...\tCtrl+O", L"", L"&Quit\tCtrl+Q"}));
  EXPECT_EQ(texts(GetSubMenu(bar, 1)), (std::vector<std::wstring>{L"File &List", L"&Extract"}));
  EXPECT_EQ(texts(GetSubMenu(bar, 2)), (std::vector<std::wstring>{L"&About"}));

  SetWindowTextW(Fvms->Efile, fs::path(QUELMORAY_SAMPLE).wstring().c_str());
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuFileList, 0);
  EXPECT_EQ(LogLines(Fvms->Mlog), ExpectedLines(QUELMORAY_SAMPLE));

  SendMessageW(Fvms->handle, WM_COMMAND, kMenuQuit, 0);
  TFvms::ProcessMessages();
  EXPECT_EQ(Fvms->handle, nullptr);  // destroyed
  EXPECT_EQ(ValueCount(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Settings: HKEY_CURRENT_USER\Software\Velmorak\<AppName>.

TEST_F(WindowTest, FirstRunThenTheSavedPlaceAndFile) {
  Open();
  EXPECT_EQ(Fvms->Left(), 220);
  EXPECT_EQ(Fvms->Top(), 250);
  EXPECT_TRUE(KeyExists());  // created, empty
  EXPECT_EQ(ValueCount(), 0u);
  Fvms->MoveTo(300, 120);
  SetWindowTextW(Fvms->Efile, L"C:\\tapes\\\u00C9t\u00E9.mtd");  // a Windows-1252 name
  Close();
  EXPECT_EQ(ValueCount(), 3u);

  Open();
  EXPECT_EQ(Fvms->Left(), 300);
  EXPECT_EQ(Fvms->Top(), 120);
  EXPECT_EQ(TextOf(Fvms->Efile), L"C:\\tapes\\\u00C9t\u00E9.mtd");
  EXPECT_TRUE(shown.empty());
}

TEST_F(WindowTest, StoredValuesOfEveryKind) {
  const uint32_t offScreen = static_cast<uint32_t>(-5000);
  const uint64_t wide = 250;
  struct Row {
    const char* what;
    std::function<void()> store;
    std::vector<std::wstring> box;
    int left, top;
    std::wstring file;
  } rows[] = {
      {"a place outside every screen is applied unchanged",
       [&] {
         SetValue(L"WinTop", REG_DWORD, &offScreen, 4);
         SetValue(L"WinLeft", REG_DWORD, &offScreen, 4);
       },
       {}, -5000, -5000, L"d:\\usr\\vms\\test2.mtd"},
      {"an empty File empties Efile", [&] { SetText(L"File", REG_SZ, L""); }, {}, 220, 250, L""},
      {"an expandable text is read as it stands",
       [&] { SetText(L"File", REG_EXPAND_SZ, L"%TEMP%\\x.mtd"); }, {}, 220, 250, L"%TEMP%\\x.mtd"},
      {"a text ends at its first NUL",
       [&] { SetValue(L"File", REG_SZ, L"a.mtd\0b", 8 * sizeof(wchar_t)); }, {}, 220, 250, L"a.mtd"},
      // A bad WinTop ends the handler: WinLeft and File stay unapplied.
      {"WinTop as a text of four bytes",
       [&] {
         SetText(L"WinTop", REG_SZ, L"1");
         SetValue(L"WinLeft", REG_DWORD, &offScreen, 4);
       },
       {L"Invalid data type for 'WinTop'"}, 220, 250, L"d:\\usr\\vms\\test2.mtd"},
      {"WinTop as a longer text", [&] { SetText(L"WinTop", REG_SZ, L"10"); },
       {L"Failed to get data for 'WinTop'"}, 220, 250, L"d:\\usr\\vms\\test2.mtd"},
      {"WinTop in eight bytes", [&] { SetValue(L"WinTop", REG_QWORD, &wide, 8); },
       {L"Failed to get data for 'WinTop'"}, 220, 250, L"d:\\usr\\vms\\test2.mtd"},
      {"WinLeft as binary of four bytes", [&] { SetValue(L"WinLeft", REG_BINARY, &offScreen, 4); },
       {L"Invalid data type for 'WinLeft'"}, 220, 250, L"d:\\usr\\vms\\test2.mtd"},
      {"File as an integer", [&] { SetValue(L"File", REG_DWORD, &offScreen, 4); },
       {L"Invalid data type for 'File'"}, 220, 250, L"d:\\usr\\vms\\test2.mtd"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RemoveKey();
    shown.clear();
    row.store();
    Open();
    EXPECT_EQ(shown, row.box);
    EXPECT_EQ(Fvms->Left(), row.left);
    EXPECT_EQ(Fvms->Top(), row.top);
    EXPECT_EQ(TextOf(Fvms->Efile), row.file);
    EXPECT_EQ(TextOf(Fvms->handle), L"Sandreval, SAVE_SET to files v0.2.0.2");  // set before the settings
    Close();
  }
}
