// The browse windows' listing (app/listing.h) and block map (app/blockmap.h), on save sets of
// the project's writer: what the walk puts into the plain structs, the table's view of them
// (folder, filter, sort), each file's state and each block's on damaged sets, the preview, and
// the map's PNG.
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/blockmap.h"
#include "app/listing.h"
#include "output/restore.h"
#include "platform/errors.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace {

using tw::Bytes;

constexpr uint32_t kSize = 2048;

std::vector<std::string> Lines(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("line " + std::to_string(i) + std::string(i % 50, '-'));
  return lines;
}

// Five files in three folders, XOR groups of three: A.TXT fills blocks 1 to about 7.
tw::SaveSet Set() {
  tw::SaveSet set("BROWSE.BCK", kSize);
  set.XorGroup(3)
      .AddRecords("[KIT]A.TXT;2", Lines(300))
      .AddFile("[KIT.BIN]B.EXE;1", 1, Bytes(9000, 0x42))
      .AddRecords("[KIT.DOC]README.TXT;1", {"read", "me"})
      .AddRecords("[KIT.DOC]notes.com;7", {"$ exit"})
      .AddRecords("[OTHER]Z.DAT;1", Lines(3));
  return set;
}

TListing Read(const std::string& image, bool* stopped = nullptr, const TListingTick& tick = {}) {
  TListing listing;
  TListingReader reader(image, tick);
  reader.Read(listing);
  if (stopped) *stopped = reader.Stopped();
  reader.Destroy();
  return listing;
}

std::vector<std::string> Names(const TListing& l, const TListingView& v) {
  std::vector<std::string> names;
  for (uint32_t i : v.RowList()) names.push_back(l.files[i].vmsname);
  return names;
}

int32_t FolderNamed(const TListing& l, const std::string& path) {
  for (size_t i = 0; i < l.folders.size(); ++i)
    if (l.folders[i].path == path) return static_cast<int32_t>(i);
  return -2;
}

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = (dir.Path() / "set.bck").string();
    raw = Set().Raw();
    tw::WriteFile(image, raw);
  }
  TScratchDir dir;
  std::string image;
  Bytes raw;
};

}  // namespace

TEST_F(ListingTest, HoldsTheSetsFoldersAndFiles) {
  const TListing l = Read(image);
  ASSERT_EQ(l.sets.size(), 1u);
  EXPECT_EQ(l.sets[0].name, "BROWSE.BCK");
  ASSERT_EQ(l.files.size(), 5u);
  const TListedFile& a = l.files[0];
  EXPECT_EQ(a.vmsname, "[KIT]A.TXT;2");
  EXPECT_EQ(a.name, "A.TXT");
  EXPECT_EQ(a.version, 2u);
  EXPECT_EQ(a.state, TFileState::Whole);
  EXPECT_EQ(a.firstBlock, 1u);
  EXPECT_GT(a.lastBlock, 3u);
  EXPECT_EQ(l.files[1].size, 9000u);
  EXPECT_EQ(l.files[1].firstBlock, a.lastBlock);  // B begins in the block that A ends in
  // The tree: the set's top, KIT with BIN and DOC below it, OTHER.
  const int32_t kit = FolderNamed(l, "KIT"), doc = FolderNamed(l, "KIT.DOC");
  ASSERT_GE(kit, 0);
  ASSERT_GE(doc, 0);
  EXPECT_EQ(l.folders[static_cast<size_t>(doc)].parent, kit);
  EXPECT_EQ(l.folders[static_cast<size_t>(kit)].parent, static_cast<int32_t>(l.sets[0].top));
  EXPECT_EQ(l.folders[l.sets[0].top].children.size(), 2u);  // KIT, OTHER
  EXPECT_EQ(l.files[2].folder, static_cast<uint32_t>(doc));
  EXPECT_EQ(CellText(l, l.files[2], TColumn::Folder), "[KIT.DOC]");
  EXPECT_EQ(CellText(l, l.files[1], TColumn::Blocks), "18/18");
}

TEST_F(ListingTest, ViewShowsFiltersAndSorts) {
  const TListing l = Read(image);
  TListingView v;
  struct Row {
    const char* name;
    int32_t folder;
    std::string filter;
    std::vector<std::string> shown;
  };
  const int32_t top = static_cast<int32_t>(l.sets[0].top);
  const std::vector<Row> rows = {
      {"every file of the image", -1, "", {"[KIT]A.TXT;2", "[KIT.BIN]B.EXE;1", "[KIT.DOC]README.TXT;1", "[KIT.DOC]notes.com;7", "[OTHER]Z.DAT;1"}},
      {"the set's top is every file of the set", top, "", {"[KIT]A.TXT;2", "[KIT.BIN]B.EXE;1", "[KIT.DOC]README.TXT;1", "[KIT.DOC]notes.com;7", "[OTHER]Z.DAT;1"}},
      {"a folder's own files, not those below it", FolderNamed(l, "KIT"), "", {"[KIT]A.TXT;2"}},
      {"plain text anywhere, any case", -1, "ReAd", {"[KIT.DOC]README.TXT;1"}},
      {"plain text in the folder part", -1, "doc", {"[KIT.DOC]README.TXT;1", "[KIT.DOC]notes.com;7"}},
      {"a wildcard, case-insensitive", -1, "*.com", {"[KIT.DOC]notes.com;7"}},
      {"a wildcard with folders", -1, "[KIT...]*.TXT", {"[KIT]A.TXT;2", "[KIT.DOC]README.TXT;1"}},
      {"a version", -1, "*.*;1", {"[KIT.BIN]B.EXE;1", "[KIT.DOC]README.TXT;1", "[OTHER]Z.DAT;1"}},
      {"nothing matches", -1, "nothing", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    v.Show(l, row.folder, row.filter);
    EXPECT_EQ(Names(l, v), row.shown);
  }
  v.Show(l, -1, "");
  v.Sort(l, TColumn::Size, false);
  std::vector<uint64_t> sizes;
  for (uint32_t i : v.RowList()) sizes.push_back(l.files[i].size);
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  EXPECT_EQ(l.files[v.Row(4)].vmsname, "[KIT]A.TXT;2");
  v.Sort(l, TColumn::Size, true);
  EXPECT_EQ(l.files[v.Row(0)].vmsname, "[KIT]A.TXT;2");
  v.Sort(l, TColumn::Name, false);  // case-insensitive
  EXPECT_EQ(Names(l, v), (std::vector<std::string>{"[KIT]A.TXT;2", "[KIT.BIN]B.EXE;1", "[KIT.DOC]notes.com;7",
                                                   "[KIT.DOC]README.TXT;1", "[OTHER]Z.DAT;1"}));
  // A new folder keeps the sort.
  v.Show(l, FolderNamed(l, "KIT.DOC"), "");
  EXPECT_EQ(Names(l, v), (std::vector<std::string>{"[KIT.DOC]notes.com;7", "[KIT.DOC]README.TXT;1"}));
  v.Sort(l, TColumn::Count, false);
  EXPECT_EQ(Names(l, v), (std::vector<std::string>{"[KIT.DOC]README.TXT;1", "[KIT.DOC]notes.com;7"}));
}

// A file's state and its blocks' on the map follow what the block checks and the repair found.
TEST_F(ListingTest, StatesOfFilesAndBlocks) {
  struct Row {
    const char* name;
    std::vector<size_t> hit;  // block positions (0: block 1; every fourth is an XOR block)
    tw::Damage damage;
    TFileState a;             // A.TXT's state
    TBlockState block2;       // block 2 on the map
  };
  const std::vector<Row> rows = {
      {"undamaged", {}, tw::Damage::FlipByte, TFileState::Whole, TBlockState::Good},
      {"one block of a group, rebuilt", {1}, tw::Damage::ZeroBlock, TFileState::Rebuilt, TBlockState::Rebuilt},
      {"two blocks of a group, bad", {1, 2}, tw::Damage::FlipByte, TFileState::Damaged, TBlockState::Bad},
      // Zeros are no block at all: the way back passes over them, and the blocks are missing.
      {"two blocks of a group, lost", {1, 2}, tw::Damage::ZeroBlock, TFileState::Damaged, TBlockState::Missing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes damaged = raw;
    for (size_t i : row.hit) damaged = tw::Damaged(damaged, tw::Framing::Raw, kSize, i, row.damage);
    tw::WriteFile(image, damaged);
    const TListing l = Read(image);
    ASSERT_EQ(l.files.size(), 5u);
    EXPECT_EQ(l.files[0].state, row.a);
    EXPECT_EQ(l.files[4].state, TFileState::Whole);  // Z.DAT lies far behind
    const TBlockMap map = MakeBlockMap(l);
    ASSERT_EQ(map.sets.size(), 1u);
    ASSERT_GE(map.sets[0].blocks.size(), 8u);
    EXPECT_EQ(map.sets[0].blocks[1], row.block2);
    EXPECT_EQ(map.sets[0].blocks[0], TBlockState::Good);
    const std::vector<uint32_t> files = FilesOfBlock(l, 0, 2);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(l.files[files[0]].vmsname, "[KIT]A.TXT;2");
    EXPECT_EQ(map.Tally()[static_cast<size_t>(TBlockState::Good)] + row.hit.size(), map.Blocks());
  }
}

TEST_F(ListingTest, SetWithoutCrcAndACutImage) {
  tw::SaveSet set = Set();
  set.NoCrc();
  Bytes bytes = set.Raw();
  tw::WriteFile(image, bytes);
  TListing l = Read(image);
  EXPECT_FALSE(l.sets[0].crc);
  EXPECT_EQ(MakeBlockMap(l).sets[0].blocks[0], TBlockState::NoCrc);
  // Cut inside the third block: what came before is listed, the file there damaged.
  bytes.resize(2 * kSize + 500);
  tw::WriteFile(image, Bytes(bytes.begin(), bytes.end()));
  l = Read(image);
  EXPECT_TRUE(l.cut);
  ASSERT_GE(l.files.size(), 1u);
}

// Two save sets on one tape: each its own top in the tree, its own files, and the damage of
// its own blocks (their numbers begin at 1 again).
TEST_F(ListingTest, TwoSetsOnOneTape) {
  tw::SaveSet second("SECOND.BCK", kSize);
  second.XorGroup(3).AddRecords("[TWO]LONG.TXT;1", Lines(300)).AddRecords("[TWO]LAST.TXT;1", {"end"});
  const Bytes one = Set().TapeImage();
  Bytes two = second.TapeImage();
  // Block 2 of the second set, found by its place behind the labels: flipped.
  const Bytes twoDamaged = tw::Damaged(two, tw::Framing::Tape, kSize, 1, tw::Damage::FlipByte);
  Bytes tape = one;
  tape.insert(tape.end(), twoDamaged.begin(), twoDamaged.end());
  tw::WriteFile(image, tape);
  const TListing l = Read(image);
  ASSERT_EQ(l.sets.size(), 2u);
  EXPECT_EQ(l.sets[1].name, "SECOND.BCK");
  ASSERT_EQ(l.files.size(), 7u);
  EXPECT_EQ(l.files[5].set, 1u);
  EXPECT_EQ(l.files[5].firstBlock, 1u);
  EXPECT_TRUE(l.sets[0].problems.empty());
  ASSERT_EQ(l.sets[1].problems.size(), 1u);
  EXPECT_EQ(l.sets[1].problems[0].first, 2u);
  EXPECT_EQ(l.files[5].state, TFileState::Rebuilt);
  EXPECT_EQ(l.files[0].state, TFileState::Whole);  // the first set's A.TXT has a block 2 too
  const TBlockMap map = MakeBlockMap(l);
  EXPECT_EQ(map.sets[0].blocks[1], TBlockState::Good);
  EXPECT_EQ(map.sets[1].blocks[1], TBlockState::Rebuilt);
  EXPECT_EQ(l.folders[l.sets[1].top].children.size(), 1u);  // TWO
}

TEST_F(ListingTest, StopEndsTheRead) {
  int ticks = 0;
  bool stopped = false;
  const TListing l = Read(image, &stopped, [&](const TListingProgress& p) {
    EXPECT_LE(p.done, p.total);
    return ++ticks >= 1;
  });
  EXPECT_TRUE(stopped);
  EXPECT_LT(l.files.size(), 5u);
}

TEST_F(ListingTest, PreviewIsRestoresTextOrTheStoredBytes) {
  const TListing l = Read(image);
  const TPreview text = ReadPreview(image, 2);  // README.TXT
  EXPECT_TRUE(text.found);
  EXPECT_TRUE(text.text);
  EXPECT_EQ(text.bytes, "read\nme\n");
  EXPECT_FALSE(text.more);
  const TPreview binary = ReadPreview(image, 1);  // B.EXE, fixed records
  EXPECT_FALSE(binary.text);
  EXPECT_EQ(binary.bytes, std::string(9000, 'B'));
  EXPECT_FALSE(ReadPreview(image, 99).found);

  // A long file is cut at 64 KiB.
  tw::SaveSet big("BIG.BCK", 8192);
  big.AddFile("[X]BIG.BIN;1", 1, Bytes(100000, 0x33));
  big.WriteRaw(image);
  const TPreview cut = ReadPreview(image, 0);
  EXPECT_TRUE(cut.more);
  EXPECT_EQ(cut.bytes.size(), kPreviewLimit);
}

TEST(Listing, HexDumpAndDisplayText) {
  EXPECT_EQ(HexDump("AB\n"), "00000000  41 42 0a" + std::string(42, ' ') + "AB.\n");
  EXPECT_EQ(HexDump(std::string(17, 'x')).size(), 2 * HexDump(std::string(16, 'x')).size() - 15);
  struct Row {
    std::string in, out;
  };
  const std::vector<Row> rows = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // UTF-8 stays
      {"caf\xE9 au lait", "caf\xC3\xA9 au lait"},  // Windows-1252 is converted
      {"cut \xE2\x82", "cut \xE2\x82"},  // a character cut by the preview's end is no reason to convert
  };
  for (const Row& row : rows) EXPECT_EQ(DisplayText(row.in), row.out) << row.in;
}

TEST(Listing, SelectionByNames) {
  const TSelection s = TSelection::Names({"[A]B.TXT;1", "[A]C%.TXT;1"});
  EXPECT_TRUE(s.Selected("[A]B.TXT;1"));
  EXPECT_FALSE(s.Selected("[A]b.txt;1"));     // exactly, not as a pattern
  EXPECT_FALSE(s.Selected("[A]CX.TXT;1"));    // no wildcards
  EXPECT_TRUE(s.Selected("[A]C%.TXT;1"));
}

TEST(BlockMap, PngHoldsTheGrid) {
  TBlockMap map;
  map.sets.push_back({"SET.BCK", {TBlockState::Good, TBlockState::Bad, TBlockState::Missing}});
  const std::string png = EncodePng(2, 1, {255, 0, 0, 0, 0, 255});
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  const size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const auto length = static_cast<uLong>((static_cast<uint8_t>(png[idat - 4]) << 24) | (static_cast<uint8_t>(png[idat - 3]) << 16) |
                                         (static_cast<uint8_t>(png[idat - 2]) << 8) | static_cast<uint8_t>(png[idat - 1]));
  std::string rows(7, '\0');
  uLongf size = rows.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &size, reinterpret_cast<const Bytef*>(png.data() + idat + 4), length), Z_OK);
  EXPECT_EQ(rows, std::string("\0\xFF\0\0\0\0\xFF", 7));  // filter byte, red, blue

  const TMapGrid grid = TMapGrid::For(map, 720);
  int x = 0, y = 0;
  grid.CellAt(map, 0, 2, x, y);
  const TMapGrid::Place hit = grid.Hit(map, x + 1, y + 1);
  EXPECT_EQ(hit.number, 2u);
  EXPECT_EQ(grid.Hit(map, 0, 0).number, 0u);

  TScratchDir dir;
  const std::string path = (dir.Path() / "map.png").string();
  WriteBlockMapPng(map, path);
  EXPECT_EQ(ReadWhole(path).substr(1, 3), "PNG");
  EXPECT_THROW(WriteBlockMapPng(map, (dir.Path() / "no" / "map.png").string()), TIOError);
}
