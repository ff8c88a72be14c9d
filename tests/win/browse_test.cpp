// The Win32 browse window under Wine, driven through its messages: the tree and the list of a
// kit, sorting by a click on a column's header, the filter, the preview of a text file, the
// restore of two selected files through the dialog (the files equal those of restore), the
// block map of a damaged set, the size kept in the registry, and the classic window's
// File > Browse....
#include <windows.h>

#include <commctrl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/restorerun.h"
#include "lib/appinfo.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
#include "win/browse.h"
#include "win/restoredialog.h"
#include "win/window.h"

namespace fs = std::filesystem;

namespace {

// Each test builds a small save set in a scratch folder, opens it in a TBrowseWin and reads the
// results back from the live controls. Clicks, filter text and menu commands go in with
// SendMessageW or a direct call, so their effect is complete when the next line checks it. Two
// global hooks stand in for the user: ErrorBox collects error texts in boxes, and
// RestoreDialogShown answers the restore dialog. The fixture sets AppName before a window exists
// and removes kKey around each test, so the two names must end alike.
constexpr char kAppName[] = "quelmoray_win_browse_tests";
const std::wstring kKey = L"Software\\Velmorak\\quelmoray_win_browse_tests";

std::vector<std::wstring> boxes;
void RecordBox(const std::wstring& text) { boxes.push_back(text); }

void WriteKit(const fs::path& path, bool damaged = false) {
  tw::SaveSet set("KIT", 2048);
  std::vector<std::string> lines;
  // 200 lines hold 1490 characters, more than the 700 bytes of PROG.EXE, so LONG.TXT is the
  // largest file in the sort by size.
  for (int i = 0; i < 200; ++i) lines.push_back("line " + std::to_string(i));
  set.XorGroup(3)
      .AddRecords("[KIT]README.TXT;2", {"Hello", "", "World"})
      .AddFile("[KIT]NOTES.LIS;1", 5, tw::Text("a\nb\n"))
      .AddFile("[KIT.BIN]PROG.EXE;1", 1, tw::Bytes(700, 0x41))
      .AddRecords("[KIT.DOC]LONG.TXT;1", lines);
  tw::Bytes raw = set.Raw();
  // The block index counts from 0: 1 damages the second block, which the window calls "Block 2".
  if (damaged) raw = tw::Damaged(raw, tw::Framing::Raw, 2048, 1, tw::Damage::FlipByte);
  tw::WriteFile(path.string(), raw);
}

std::wstring Cell(HWND list, int row, TColumn column) {
  wchar_t text[256] = {};
  ListView_GetItemText(list, row, static_cast<int>(column), text, 256);
  return text;
}

std::vector<std::wstring> Names(const TBrowseWin& w) {
  std::vector<std::wstring> names;
  for (int r = 0; r < ListView_GetItemCount(w.List); ++r) names.push_back(Cell(w.List, r, TColumn::Name));
  return names;
}

// The row holds only for the present order and filter, so ask again after either changes; -1 means
// the name is not listed.
int RowOf(const TBrowseWin& w, const std::wstring& name) {
  const std::vector<std::wstring> names = Names(w);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// Sends the parent the notification a real header click would raise; the column travels in
// iSubItem.
void ClickHeader(const TBrowseWin& w, TColumn column) {
  NMLISTVIEW click{};
  click.hdr.hwndFrom = w.List;
  click.hdr.idFrom = kBWlist;
  click.hdr.code = LVN_COLUMNCLICK;
  click.iItem = -1;
  click.iSubItem = static_cast<int>(column);
  SendMessageW(w.handle, WM_NOTIFY, kBWlist, reinterpret_cast<LPARAM>(&click));
}

void Select(const TBrowseWin& w, const std::vector<int>& rows) {
  // Index -1 addresses all rows, so an earlier selection cannot leak into this one.
  ListView_SetItemState(w.List, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  for (int r : rows) ListView_SetItemState(w.List, r, LVIS_SELECTED, LVIS_SELECTED);
  if (!rows.empty()) ListView_SetItemState(w.List, rows[0], LVIS_FOCUSED, LVIS_FOCUSED);
}

// The restore dialog: the pattern it showed, its folder typed and OK pressed.
std::wstring folderToType;
std::wstring patternShown;
bool patternReadOnly = false;
void TakeDialog(HWND dialog) {
  const HWND pattern = GetDlgItem(dialog, kRDpattern);
  patternShown = TextOf(pattern);
  patternReadOnly = (GetWindowLongW(pattern, GWL_STYLE) & ES_READONLY) != 0;
  SetDlgItemTextW(dialog, kRDfolder, folderToType.c_str());
  // Posted, not sent: the dialog handles OK only after this hook has returned.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

class BrowseWinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LibStart();
    AppName = kAppName;
  }
  static void TearDownTestSuite() { LibEnd(); }
  void SetUp() override {
    // Also removed here, in case an earlier run ended before its TearDown.
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
    boxes.clear();
    ErrorBox = RecordBox;
    image_ = dir_.Path() / "kit.bck";
    WriteKit(image_);
  }
  void TearDown() override {
    ErrorBox = CriticalBox;
    // Cleared here because a failed ASSERT leaves the test body early.
    RestoreDialogShown = nullptr;
    // A TBrowseWin local to the test body is already destroyed and has written its size, so this
    // removes that too.
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
  }

  const TScratchDir dir_;
  fs::path image_;
};

}  // namespace

TEST_F(BrowseWinTest, TreeListSortAndFilter) {
  TBrowseWin w;
  ASSERT_TRUE(w.Open(image_.wstring()));
  EXPECT_EQ(w.StatusText(), L"Done: 4 files listed; 4 blocks: 4 CRC good, 0 without CRC, 0 bad, 0 missing");
  const HTREEITEM set = TreeView_GetRoot(w.Tree);
  ASSERT_NE(set, nullptr);
  wchar_t text[64] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = set;
  item.pszText = text;
  item.cchTextMax = 64;
  TreeView_GetItem(w.Tree, &item);
  EXPECT_STREQ(text, L"KIT");
  EXPECT_EQ(Names(w), (std::vector<std::wstring>{L"README.TXT", L"NOTES.LIS", L"PROG.EXE", L"LONG.TXT"}));
  EXPECT_EQ(Cell(w.List, 2, TColumn::Folder), L"[KIT.BIN]");
  ClickHeader(w, TColumn::Size);
  EXPECT_EQ(Names(w), (std::vector<std::wstring>{L"NOTES.LIS", L"README.TXT", L"PROG.EXE", L"LONG.TXT"}));
  // A second click on the same column reverses the order.
  ClickHeader(w, TColumn::Size);
  EXPECT_EQ(Names(w).front(), L"LONG.TXT");
  SetWindowTextW(w.Filter, L"*.TXT");  // the edit's own change notification filters
  // The descending size order survives filtering, hence LONG.TXT before README.TXT.
  EXPECT_EQ(Names(w), (std::vector<std::wstring>{L"LONG.TXT", L"README.TXT"}));
  // Without a wildcard the text is searched for regardless of case, in the folder too: "bin" finds
  // PROG.EXE through [KIT.BIN].
  SetWindowTextW(w.Filter, L"bin");
  EXPECT_EQ(Names(w), (std::vector<std::wstring>{L"PROG.EXE"}));
  SetWindowTextW(w.Filter, L"");
  // A folder of the tree: its own files.
  const HTREEITEM kit = TreeView_GetChild(w.Tree, set);
  // The first child of KIT is BIN, and its next sibling is DOC.
  const HTREEITEM doc = TreeView_GetNextSibling(w.Tree, TreeView_GetChild(w.Tree, kit));
  TreeView_SelectItem(w.Tree, doc);
  EXPECT_EQ(Names(w), (std::vector<std::wstring>{L"LONG.TXT"}));
}

TEST_F(BrowseWinTest, PreviewAndRestoreOfTwoSelected) {
  TBrowseWin w;
  ASSERT_TRUE(w.Open(image_.wstring()));
  Select(w, {RowOf(w, L"README.TXT")});
  w.ShowPreview();
  // Each record becomes a line ended by CR LF, so the empty record shows as a blank line.
  EXPECT_EQ(TextOf(w.Preview), L"Hello\r\n\r\nWorld\r\n");
  Select(w, {RowOf(w, L"PROG.EXE")});
  w.ShowPreview();
  // 18 characters cover the eight-digit offset, two spaces and the first three bytes in hex.
  EXPECT_EQ(TextOf(w.Preview).substr(0, 18), L"00000000  41 41 41");

  Select(w, {RowOf(w, L"README.TXT"), RowOf(w, L"PROG.EXE")});
  const fs::path out = dir_.Path() / "out";
  folderToType = out.wstring();
  // Must be set before the click, since the modal dialog runs inside RestoreSelectedClick.
  RestoreDialogShown = TakeDialog;
  w.RestoreSelectedClick();
  EXPECT_EQ(patternShown, L"[KIT]README.TXT;2, [KIT.BIN]PROG.EXE;1");
  EXPECT_TRUE(patternReadOnly);
  EXPECT_EQ(w.StatusText(), L"2 files: 2 restored (1 text, 1 binary), 0 folders, 0 skipped, 0 damaged");
  EXPECT_TRUE(boxes.empty());

  const fs::path expected = dir_.Path() / "expected";
  TRestoreSettings settings;
  settings.selection = TSelection({"[KIT]README.TXT;2", "[KIT.BIN]PROG.EXE;1"}, {});
  // The reference copy: the same two names restored without a window into another folder, then
  // compared byte for byte.
  TRestoreRun run(settings, [](const TRestoreOutcome&) {});
  ASSERT_TRUE(run.Run(expected.string(), {image_.string()}, [](const std::string& image) { return std::make_unique<Tvms>(image); }));
  for (const char* file : {"KIT/README.TXT", "KIT/BIN/PROG.EXE"}) {
    ASSERT_TRUE(fs::exists(out / file)) << file;
    EXPECT_EQ(ReadWhole(out / file), ReadWhole(expected / file)) << file;
  }
  EXPECT_FALSE(fs::exists(out / "KIT/NOTES.LIS"));
}

TEST_F(BrowseWinTest, BlockMapOfADamagedSet) {
  // Replaces the kit from SetUp before the window opens it; the XOR group is what lets the flipped
  // block be rebuilt.
  WriteKit(image_, true);
  TBrowseWin w;
  ASSERT_TRUE(w.Open(image_.wstring()));
  EXPECT_NE(w.StatusText().find(L"1 rebuilt"), std::wstring::npos) << w.StatusText();
  SendMessageW(w.handle, WM_COMMAND, kBWmenuVerify, 0);
  ASSERT_EQ(w.BlockMap().sets.size(), 1u);
  EXPECT_EQ(w.BlockMap().sets[0].blocks[1], TBlockState::Rebuilt);
  EXPECT_EQ(TextOf(w.Block).substr(0, 31), L"Block 2 of KIT: rebuilt; files:");
  UpdateWindow(w.Map);  // paints with GDI without failing
}

TEST_F(BrowseWinTest, SizeKeptAndTheClassicWindowOpensIt) {
  {
    TBrowseWin w;
    // These are outer dimensions, as GetWindowRect reports them below.
    SetWindowPos(w.handle, nullptr, 10, 20, 777, 555, SWP_NOZORDER);
  }  // destroyed: the size is written
  Fvms = new TFvms;
  const HMENU file = GetSubMenu(GetMenu(Fvms->handle), 0);
  wchar_t text[64] = {};
  // Positions count from 0, so 2 is the third entry.
  GetMenuStringW(file, 2, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"&Browse...\tCtrl+B");
  SetWindowTextW(Fvms->Efile, image_.wstring().c_str());
  SendMessageW(Fvms->handle, WM_COMMAND, kMenuBrowse, 0);
  // The caption carries the image's name, so finding the window also proves that the path in Efile
  // was opened.
  const HWND browse = FindWindowW(L"TBrowseWin", L"kit.bck - Quelmoray");
  ASSERT_NE(browse, nullptr);
  RECT r{};
  GetWindowRect(browse, &r);
  EXPECT_EQ(r.right - r.left, 777);
  EXPECT_EQ(r.bottom - r.top, 555);
  SendMessageW(browse, WM_CLOSE, 0, 0);  // it deletes itself
  EXPECT_FALSE(IsWindow(browse));
  // This fixture's TearDown does not touch Fvms, so the test frees it itself.
  delete Fvms;
  Fvms = nullptr;
}
