// The Win32 window under Wine: the controls as laid out, the focus order and the border; a
// listing and an extraction of the bundled sample through the buttons' messages, read back
// from the log and the edits; the error box; the caption from the version resource; and the
// settings in the registry.
#include <windows.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/appinfo.h"
#include "platform/win32/wide.h"
#include "app/report.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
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
  EXPECT_EQ(TextOf(Fvms->handle), L"Sandreval, SAVE_SET to files v" QUELMORAY_VERSION);
}

TEST_F(WindowTest, FileListOnTheSample) {
  Open();
  SetWindowTextW(Fvms->Efile, fs::path(QUELMORAY_SAMPLE).wstring().c_str());
  Press(Fvms->Bfilelist);
  EXPECT_TRUE(shown.empty());
  const std::vector<std::wstring> want = ExpectedLines(QUELMORAY_SAMPLE);
  ASSERT_EQ(want.size(), 6u);
  EXPECT_EQ(want[0], L"QUELMORAY.BCK | BACKUP [QUELMORAY...]*.*;* QUELMORAY.BCK/SAVE_SET");
  std::vector<std::wstring> run = want;
  run.push_back(L"Done: 5 files listed");  // the end-of-run line
  EXPECT_EQ(LogLines(Fvms->Mlog), run);
  EXPECT_EQ(TextOf(Fvms->Esaveset), L"QUELMORAY.BCK");
  EXPECT_EQ(TextOf(Fvms->Evmsfilename), L"[QUELMORAY]TABLE.DAT;1");
  EXPECT_EQ(TextOf(Fvms->Ewinfilename), fs::path(QUELMORAY_SAMPLE).parent_path().wstring() + L"/quelmoray_table-1.dat");

  // A second run adds its lines behind the first run's.
  Press(Fvms->Bfilelist);
  std::vector<std::wstring> twice = run;
  twice.insert(twice.end(), run.begin(), run.end());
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
  const std::vector<std::wstring> log = LogLines(Fvms->Mlog);
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log.back(), L"Done: 4 files written, 1 listed only");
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
  EXPECT_EQ(LogLines(Fvms->Mlog), (std::vector<std::wstring>{L"Failed: " + image + L": File not found."}));
  EXPECT_EQ(Fvms->Reader(), nullptr);
}

// "Stop" ticked before the press: the run ends after its first data block, with no file logged.
TEST_F(WindowTest, StopTickedBeforeThePress) {
  Open();
  SetWindowTextW(Fvms->Efile, fs::path(QUELMORAY_SAMPLE).wstring().c_str());
  SendMessageW(Fvms->CBstop, BM_SETCHECK, BST_CHECKED, 0);
  Press(Fvms->Bfilelist);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(LogLines(Fvms->Mlog), (std::vector<std::wstring>{L"Stopped: 0 files listed"}));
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
  EXPECT_EQ(texts(GetSubMenu(bar, 0)), (std::vector<std::wstring>{L"&Open Image...\tCtrl+O", L"Open &Recent",
                                                                   L"&Browse...\tCtrl+B", L"", L"&Quit\tCtrl+Q"}));
  EXPECT_EQ(texts(GetSubMenu(bar, 1)), (std::vector<std::wstring>{L"File &List", L"&Extract", L"",
                                                                   L"&Restore To Folder...", L"&Verify"}));
  EXPECT_EQ(texts(GetSubMenu(bar, 2)), (std::vector<std::wstring>{L"&About"}));

  SetWindowTextW(Fvms->Efile, fs::path(QUELMORAY_SAMPLE).wstring().c_str());
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuFileList, 0);
  std::vector<std::wstring> want = ExpectedLines(QUELMORAY_SAMPLE);
  want.push_back(L"Done: 5 files listed");
  EXPECT_EQ(LogLines(Fvms->Mlog), want);

  SendMessageW(Fvms->handle, WM_COMMAND, kMenuQuit, 0);
  TFvms::ProcessMessages();
  EXPECT_EQ(Fvms->handle, nullptr);  // destroyed
  EXPECT_EQ(ValueCount(), 4u);       // with Recent1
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
    EXPECT_EQ(TextOf(Fvms->handle), L"Sandreval, SAVE_SET to files v" QUELMORAY_VERSION);  // set before the settings
    Close();
  }
}

// ---------------------------------------------------------------------------------------------
// Actions > Verify and Actions > Restore To Folder..., driven through WM_COMMAND; the restore
// dialog is taken from inside its modal loop.

namespace {

// A kit: a text file of variable records, a stream text file, and a binary file.
void WriteKit(const fs::path& path) {
  tw::SaveSet set("KIT", 2048);
  auto add = [&](const std::string& name, uint8_t fmt, const tw::Bytes& data) {
    tw::File f;
    f.vmsname = name;
    f.rat.fmt = fmt;
    f.rat.att = 2;  // carriage control
    f.data = std::make_shared<const tw::Bytes>(data);
    set.Add(f);
  };
  add("[KIT]README.TXT;2", 2, tw::VariableRecords({"Hello", "", "World"}));
  add("[KIT]NOTES.LIS;1", 5, tw::Text("a\nb\n"));
  tw::Bytes bin(700);
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<uint8_t>(i * 7 + 1);
  add("[KIT.BIN]PROG.EXE;1", 1, bin);
  set.WriteTape(path.string());
}

// A raw save set of three 2048-byte blocks, its second block zeroed: B's data run into it.
void WriteDamaged(const fs::path& path) {
  tw::SaveSet set("DMG", 2048);
  set.AddRecords("[U]A.TXT;1", {"first"});
  set.AddFile("[U]B.DAT;1", 1, tw::Bytes(6 * 512, 0x42));
  set.AddRecords("[U]C.TXT;1", {"last"});
  tw::WriteFile(path.string(), tw::Damaged(set.Raw(), tw::Framing::Raw, 2048, 1, tw::Damage::ZeroBlock));
}

// The dialog's choices to make, and what it showed when it came up; null: press Cancel.
const RestoreChoices* toChoose = nullptr;
std::optional<RestoreChoices> dialogShowed;

// Texts between the choices (UTF-8) and the controls and paths.
std::wstring Wide(const std::string& text) {
  std::wstring wide;
  win32::Widen(text, wide);
  return wide;
}
std::string U8(const fs::path& path) { return win32::Narrow(path.wstring()); }

void Check(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

// Reads the dialog as it came up, types the choices into its controls (the folder through
// the edit's own change, as typing does) and presses OK, or Cancel.
void TakeDialog(HWND dialog) {
  RestoreChoices seen;
  seen.folder = win32::Narrow(TextOf(GetDlgItem(dialog, kRDfolder)));
  seen.mode = IsDlgButtonChecked(dialog, kRDbinary) == BST_CHECKED ? RestoreChoices::Mode::Binary
                                                                    : RestoreChoices::Mode::Auto;
  seen.keepDates = IsDlgButtonChecked(dialog, kRDdates) == BST_CHECKED;
  seen.replace = IsDlgButtonChecked(dialog, kRDreplace) == BST_CHECKED;
  seen.pattern = win32::Narrow(TextOf(GetDlgItem(dialog, kRDpattern)));
  dialogShowed = seen;
  if (toChoose == nullptr) {
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    return;
  }
  const RestoreChoices& c = *toChoose;
  SetDlgItemTextW(dialog, kRDfolder, Wide(c.folder).c_str());
  Check(dialog, kRDbinary, c.mode == RestoreChoices::Mode::Binary);
  Check(dialog, kRDauto, c.mode == RestoreChoices::Mode::Auto);
  Check(dialog, kRDdates, c.keepDates);
  Check(dialog, kRDreplace, c.replace);
  SetDlgItemTextW(dialog, kRDpattern, Wide(c.pattern).c_str());
  // OK is enabled while the folder is not empty; a press of a disabled OK does nothing.
  if (!IsWindowEnabled(GetDlgItem(dialog, IDOK))) {
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    return;
  }
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

class ActionsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    RestoreDialogShown = TakeDialog;
    toChoose = nullptr;
    dialogShowed.reset();
    image_ = dir_.Path() / "kit.mtd";
    WriteKit(image_);
    Open();
    SetWindowTextW(Fvms->Efile, image_.wstring().c_str());
  }
  void TearDown() override {
    RestoreDialogShown = nullptr;
    WindowTest::TearDown();
  }
  void Restore(const RestoreChoices& c) {
    toChoose = &c;
    SendMessageW(Fvms->handle, WM_COMMAND, kMenuRestore, 0);
    toChoose = nullptr;
  }

  const TScratchDir dir_;
  fs::path image_;
};

}  // namespace

// Verify on a whole image logs the totals alone; on one with a zeroed block the problem, with
// the file that had data in it, then the file cut short, then the totals.
TEST_F(ActionsTest, VerifyLogsTheProblemsAndTheTotals) {
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuVerify, 0);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(LogLines(Fvms->Mlog), (std::vector<std::wstring>{L"2 blocks: 2 CRC good, 0 without CRC, 0 bad, 0 missing"}));
  EXPECT_EQ(TextOf(Fvms->Esaveset), L"KIT");

  const fs::path damaged = dir_.Path() / "dmg.bck";
  WriteDamaged(damaged);
  SetWindowTextW(Fvms->Mlog, L"");
  SetWindowTextW(Fvms->Efile, damaged.wstring().c_str());
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuVerify, 0);
  EXPECT_TRUE(shown.empty());
  const std::vector<std::wstring> log = LogLines(Fvms->Mlog);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front(), L"block 2: header size 0, not 256; files: [U]B.DAT;1; no XOR group can rebuild it");
  EXPECT_EQ(log.back(), L"3 blocks: 2 CRC good, 0 without CRC, 1 bad, 0 missing");
  // B's data behind the zeroed block are placed where they belong: only its blocks 2 to 4 are lost.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::wstring& l) { return l == L"File [U]B.DAT;1: its blocks 2 to 4 lost; its data go on at block 5"; }),
            1);

  // A missing image: the error box, and the log's last line names the image.
  const std::wstring missing = dir_.Path().wstring() + L"\\none.mtd";
  SetWindowTextW(Fvms->Efile, missing.c_str());
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuVerify, 0);
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"File not found."}));
  EXPECT_EQ(LogLines(Fvms->Mlog).back(), L"Failed: " + missing + L": File not found.");
  EXPECT_EQ(Fvms->Reader(), nullptr);
}

// Each choice of the dialog reaches the files: the mode their contents, the pattern which are
// restored. The log holds one line per file, as the command line prints them, and the totals.
TEST_F(ActionsTest, RestoreChoicesReachTheFiles) {
  struct Row {
    const char* what;
    RestoreChoices::Mode mode;
    std::wstring pattern;
    std::vector<std::wstring> log;
    std::vector<std::pair<const char*, std::string>> files;  // expected; every other is absent
  };
  const tw::Bytes variable = tw::VariableRecords({"Hello", "", "World"});
  const Row rows[] = {
      {"auto, every file",
       RestoreChoices::Mode::Auto,
       L"",
       {L"restored [KIT]README.TXT;2 -> KIT/README.TXT (13 bytes, text)",
        L"restored [KIT]NOTES.LIS;1 -> KIT/NOTES.LIS (4 bytes, text)",
        L"restored [KIT.BIN]PROG.EXE;1 -> KIT/BIN/PROG.EXE (700 bytes, binary)",
        L"3 files: 3 restored (2 text, 1 binary), 0 folders, 0 skipped, 0 damaged"},
       {{"KIT/README.TXT", "Hello\n\nWorld\n"}, {"KIT/NOTES.LIS", "a\nb\n"}}},
      {"binary keeps the stored bytes",
       RestoreChoices::Mode::Binary,
       L"[KIT]README.TXT",
       {L"restored [KIT]README.TXT;2 -> KIT/README.TXT (" + std::to_wstring(variable.size()) + L" bytes, binary)",
        L"1 file: 1 restored (0 text, 1 binary), 0 folders, 0 skipped, 0 damaged"},
       {{"KIT/README.TXT", std::string(variable.begin(), variable.end())}}},
      {"two patterns",
       RestoreChoices::Mode::Auto,
       L" [KIT.BIN]*.EXE , *.lis ",
       {L"restored [KIT]NOTES.LIS;1 -> KIT/NOTES.LIS (4 bytes, text)",
        L"restored [KIT.BIN]PROG.EXE;1 -> KIT/BIN/PROG.EXE (700 bytes, binary)",
        L"2 files: 2 restored (1 text, 1 binary), 0 folders, 0 skipped, 0 damaged"},
       {{"KIT/NOTES.LIS", "a\nb\n"}}},
      {"a pattern that selects nothing",
       RestoreChoices::Mode::Auto,
       L"*.COM",
       {L"0 files: 0 restored (0 text, 0 binary), 0 folders, 0 skipped, 0 damaged"},
       {}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path out = dir_.Path() / ("out" + std::to_string(n++));
    SetWindowTextW(Fvms->Mlog, L"");
    Restore({U8(out), row.mode, true, false, win32::Narrow(row.pattern)});
    ASSERT_TRUE(dialogShowed.has_value());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(LogLines(Fvms->Mlog), row.log);
    for (const auto& [name, content] : row.files) EXPECT_EQ(ReadWhole(out / name), content) << name;
    size_t files = 0;
    if (fs::exists(out))
      for (const auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, row.log.size() - 1);
  }
  // The last file's path on disk is shown.
  EXPECT_EQ(TextOf(Fvms->Ewinfilename), (dir_.Path() / "out2").wstring() + L"\\KIT\\BIN\\PROG.EXE");
}

// Restore on the damaged image logs verify's account of the damage before the file it cost.
TEST_F(ActionsTest, RestoreLogsTheDamageAsVerifyDoes) {
  const fs::path damaged = dir_.Path() / "dmg.bck";
  WriteDamaged(damaged);
  SetWindowTextW(Fvms->Efile, damaged.wstring().c_str());
  const fs::path out = dir_.Path() / "out";
  Restore({U8(out), RestoreChoices::Mode::Binary, true, false, ""});
  EXPECT_TRUE(shown.empty());
  const std::vector<std::wstring> log = LogLines(Fvms->Mlog);
  const auto has = [&](const std::wstring& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  EXPECT_TRUE(has(L"block 2: header size 0, not 256; files: [U]B.DAT;1; no XOR group can rebuild it"));
  EXPECT_TRUE(has(L"damaged  [U]B.DAT;1 -> U/B.DAT (3072 bytes, binary): blocks 2-4 lost, zeros in their place; "
                  L"save-set block 2: header size 0, not 256"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), L"3 files: 2 restored (0 text, 2 binary), 0 folders, 0 skipped, 1 damaged");
  EXPECT_EQ(ReadWhole(out / "U/B.DAT"), std::string(512, 'B') + std::string(3 * 512, '\0') + std::string(2 * 512, 'B'));
}

// The dialog comes up with the image's folder the first time and the last choices after; an
// existing file is kept unless "Replace existing files" is ticked; Cancel restores nothing;
// the choices are kept in the registry for the next start.
TEST_F(ActionsTest, RestoreDialogRemembersAndReplaces) {
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuRestore, 0);  // Cancel
  ASSERT_TRUE(dialogShowed.has_value());
  EXPECT_EQ(*dialogShowed, (RestoreChoices{U8(dir_.Path()), RestoreChoices::Mode::Auto, true, false, ""}));
  EXPECT_EQ(TextOf(Fvms->Mlog), L"");

  const fs::path out = dir_.Path() / "out";
  fs::create_directories(out / "KIT");
  tw::WriteFile((out / "KIT/README.TXT").string(), tw::Text("mine"));
  const RestoreChoices keep{U8(out), RestoreChoices::Mode::Binary, false, false, "[KIT]README.TXT"};
  Restore(keep);
  EXPECT_EQ(LogLines(Fvms->Mlog),
            (std::vector<std::wstring>{
                L"skipped  [KIT]README.TXT;2 -> KIT/README.TXT: exists (\"Replace existing files\" replaces it)",
                L"1 file: 0 restored (0 text, 0 binary), 0 folders, 1 skipped, 0 damaged"}));
  EXPECT_EQ(ReadWhole(out / "KIT/README.TXT"), "mine");

  SetWindowTextW(Fvms->Mlog, L"");
  RestoreChoices replace = keep;
  replace.mode = RestoreChoices::Mode::Auto;
  replace.replace = true;
  Restore(replace);
  EXPECT_EQ(*dialogShowed, keep);  // the last restore's choices
  EXPECT_EQ(LogLines(Fvms->Mlog).back(), L"1 file: 1 restored (1 text, 0 binary), 0 folders, 0 skipped, 0 damaged");
  EXPECT_EQ(ReadWhole(out / "KIT/README.TXT"), "Hello\n\nWorld\n");

  // An empty folder leaves OK disabled: nothing is restored.
  SetWindowTextW(Fvms->Mlog, L"");
  Restore({"", RestoreChoices::Mode::Auto, true, false, ""});
  EXPECT_EQ(TextOf(Fvms->Mlog), L"");
  EXPECT_TRUE(shown.empty());

  Close();
  EXPECT_EQ(ValueCount(), 9u);  // with Recent1
  Open();
  dialogShowed.reset();
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuRestore, 0);  // Cancel
  ASSERT_TRUE(dialogShowed.has_value());
  EXPECT_EQ(*dialogShowed, replace);
}

// Errors reach the box; the log's last line names the file the error is about: the image, or
// the folder that cannot be made.
TEST_F(ActionsTest, RestoreErrorsNameTheFile) {
  const fs::path plain = dir_.Path() / "plain";
  tw::WriteFile(plain.string(), tw::Text("x"));
  const std::wstring none = dir_.Path().wstring() + L"\\none.mtd";
  const std::wstring under = plain.wstring() + L"\\out";
  struct Row {
    const char* what;
    std::wstring image;
    std::wstring folder;
    std::wstring box;
    std::wstring last;
  } rows[] = {
      {"missing image", none, (dir_.Path() / "o1").wstring(), L"File not found.", L"Failed: " + none + L": File not found."},
      {"folder under a file", image_.wstring(), under, L"Invalid filename.", L"Failed: " + under + L": Invalid filename."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    shown.clear();
    SetWindowTextW(Fvms->Efile, row.image.c_str());
    Restore({win32::Narrow(row.folder), RestoreChoices::Mode::Auto, true, false, ""});
    EXPECT_EQ(shown, (std::vector<std::wstring>{row.box}));
    EXPECT_EQ(LogLines(Fvms->Mlog).back(), row.last);
    EXPECT_EQ(Fvms->Reader(), nullptr);
  }
}

// A File List or Extract that an error ends says in its last line what it did before: the
// image cut short inside the binary file's data fails after the three files it listed, that
// one listed only.
TEST_F(ActionsTest, AFailedRunSaysWhatItDidBefore) {
  const fs::path cut = dir_.Path() / "cut.mtd";
  const tw::Bytes whole = tw::ReadFile(image_.string());
  tw::WriteFile(cut.string(), tw::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 900)));
  SetWindowTextW(Fvms->Efile, cut.wstring().c_str());
  struct Row {
    TControlId command;
    std::wstring head;
  } rows[] = {{kMenuFileList, L"Failed after 3 files listed: "},
              {kMenuExtract, L"Failed after 2 files written, 1 listed only: "}};
  for (const Row& row : rows) {
    SCOPED_TRACE(win32::Narrow(row.head));
    shown.clear();
    SendMessageW(Fvms->handle, WM_COMMAND, row.command, 0);
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"Read beyond end of file."}));
    EXPECT_EQ(LogLines(Fvms->Mlog).back(), row.head + cut.wstring() + L": Read beyond end of file.");
  }
}

// File > Open Recent: an image joins when a run has opened it (a missing one does not), the
// latest first and each once; an entry puts its image into Efile and at the head; the list is
// kept in the registry as Recent1, Recent2, ...
TEST_F(ActionsTest, OpenRecentKeepsTheImagesOpened) {
  auto entries = [] {
    const HMENU menu = GetSubMenu(GetSubMenu(GetMenu(Fvms->handle), 0), 1);
    std::vector<std::wstring> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[512] = {};
      GetMenuStringW(menu, static_cast<UINT>(i), text, 512, MF_BYPOSITION);
      out.push_back(text);
    }
    return out;
  };
  auto greyed = [] {
    return (GetMenuState(GetSubMenu(GetMenu(Fvms->handle), 0), 1, MF_BYPOSITION) & MF_GRAYED) != 0;
  };
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(greyed());

  const fs::path other = dir_.Path() / "a&b.mtd";
  WriteKit(other);
  const std::wstring kit = image_.wstring(), amp = other.wstring();
  const std::wstring missing = dir_.Path().wstring() + L"\\none.mtd";
  for (const std::wstring& image : {kit, amp, missing, kit}) {
    SetWindowTextW(Fvms->Efile, image.c_str());
    SendMessageW(Fvms->handle, WM_COMMAND, kMenuFileList, 0);
  }
  EXPECT_EQ(Fvms->recent, (std::vector<std::wstring>{kit, amp}));
  EXPECT_EQ(entries(), (std::vector<std::wstring>{L"&1 " + kit, L"&2 " + [&] {
                          std::wstring s;
                          for (wchar_t c : amp) s += c == L'&' ? std::wstring(L"&&") : std::wstring(1, c);
                          return s;
                        }()}));
  EXPECT_FALSE(greyed());

  SendMessageW(Fvms->handle, WM_COMMAND, kMenuRecent + 1, 0);
  EXPECT_EQ(TextOf(Fvms->Efile), amp);
  EXPECT_EQ(Fvms->recent, (std::vector<std::wstring>{amp, kit}));

  // Eight are kept, the oldest dropped.
  for (int i = 0; i < 9; ++i) Fvms->AddRecent(L"C:\\x" + std::to_wstring(i) + L".mtd");
  EXPECT_EQ(Fvms->recent.size(), 8u);
  EXPECT_EQ(Fvms->recent.front(), L"C:\\x8.mtd");
  EXPECT_EQ(Fvms->recent.back(), L"C:\\x1.mtd");
  EXPECT_EQ(entries().size(), 8u);

  EXPECT_EQ(shown, (std::vector<std::wstring>{L"File not found."}));  // the missing image's run
  shown.clear();
  Close();
  Open();
  EXPECT_EQ(Fvms->recent.size(), 8u);
  EXPECT_EQ(Fvms->recent.front(), L"C:\\x8.mtd");
  EXPECT_EQ(entries().front(), L"&1 C:\\x8.mtd");
  EXPECT_TRUE(shown.empty());
}

// The log shows every line the Qt window's log shows: the reader's warnings during Extract
// (an output file that is the image itself passed over, an over-long name shortened), and the
// damage lines of a listing (the bad block, the file cut short), each where it came.
TEST_F(ActionsTest, TheLogShowsWarningsAndDamage) {
  const fs::path image = dir_.Path() / "i.mtd";
  tw::SaveSet set("S6");
  set.AddRecords("XI.MTD", {"would damage the image"});
  set.AddRecords("[U]" + std::string(300, 'L') + ".TXT;1", {"long"});
  set.AddRecords("[U]LAST.TXT;1", {"last"});
  set.WriteTape(image.string());
  const std::string before = ReadWhole(image);
  SetWindowTextW(Fvms->Efile, image.wstring().c_str());
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuExtract, 0);
  EXPECT_TRUE(shown.empty());
  auto count = [](const std::wstring& part) {
    const std::vector<std::wstring> log = LogLines(Fvms->Mlog);
    return std::count_if(log.begin(), log.end(), [&](const std::wstring& l) { return l.find(part) != std::wstring::npos; });
  };
  EXPECT_EQ(count(L"is the image being read"), 1);
  EXPECT_EQ(count(L"too long for the file system: shortened to"), 1);
  EXPECT_EQ(ReadWhole(image), before);
  EXPECT_EQ(ReadWhole(dir_.Path() / "u_last-1.txt"), "last\r\n");

  const fs::path damaged = dir_.Path() / "dmg.bck";
  WriteDamaged(damaged);
  SetWindowTextW(Fvms->Mlog, L"");
  SetWindowTextW(Fvms->Efile, damaged.wstring().c_str());
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuFileList, 0);
  EXPECT_TRUE(shown.empty());
  const std::vector<std::wstring> log = LogLines(Fvms->Mlog);
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log.front().rfind(L"DMG | ", 0), 0u);  // the summary line
  EXPECT_EQ(count(L"block 2: header size 0, not 256"), 1);
  EXPECT_EQ(count(L"[U]B.DAT;1 cut short"), 1);
  EXPECT_EQ(log.back(), L"Done: 3 files listed");
}
