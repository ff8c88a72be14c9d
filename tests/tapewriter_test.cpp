// The save-set writer itself: the fixed layouts it promises, and a save set it builds read
// back by the reader.
#include "support/tapewriter.h"

#include <gtest/gtest.h>

#include "support/recorder.h"
#include "support/scratch.h"

namespace {

using tw::Bytes;

TEST(TapeWriter, BlockHeaderAndRecordLayout) {
  // The data sits at offset 272: a 256-byte block header, then a 16-byte record header. Its 512
  // bytes end at 784, and zeros fill the block up to 1024.
  const Bytes block = tw::Block(1024).Number(7).Add(tw::DataRecord(Bytes(512, 0x41), 3)).Build();
  ASSERT_EQ(block.size(), 1024u);
  EXPECT_EQ(tw::GetWord(block, 0), 256);      // header size
  EXPECT_EQ(tw::GetWord(block, 6), 1);        // data block
  EXPECT_EQ(tw::GetLong(block, 8), 7u);       // block number
  EXPECT_EQ(tw::GetWord(block, 32), 0x0101);  // structure level
  EXPECT_EQ(tw::GetLong(block, 40), 1024u);   // block size
  EXPECT_EQ(tw::GetWord(block, 256), 512);    // record size
  EXPECT_EQ(tw::GetWord(block, 258), 4);      // record type
  EXPECT_EQ(tw::GetLong(block, 264), 3u);     // VBN
  EXPECT_EQ(block[272], 0x41);
  EXPECT_EQ(block[1023], 0);  // padding
  // With no records and no padding, just the header is left.
  EXPECT_EQ(tw::Block(1024).NoPadding().Build().size(), 256u);
}

TEST(TapeWriter, LabelColumns) {
  const Bytes hdr2 = tw::Hdr2Label(8192);
  // Numbers in labels are zero-filled decimal text of fixed width: five digits for the block size
  // here, four for the 12 at offset 31 of HDR1.
  EXPECT_EQ(std::string(hdr2.begin() + 5, hdr2.begin() + 10), "08192");
  const Bytes hdr1 = tw::Hdr1Label("SAVE.BCK", 12);
  EXPECT_EQ(std::string(hdr1.begin(), hdr1.begin() + 12), "HDR1SAVE.BCK");
  EXPECT_EQ(std::string(hdr1.begin() + 31, hdr1.begin() + 35), "0012");
  EXPECT_EQ(tw::Vol1Label("TAPE01").size(), 80u);
}

TEST(TapeWriter, RecordAttributeBlockStoresHighWordFirst) {
  tw::RecordAttributes rat;
  // The two halves differ so that a swap shows: high word 1 comes out first as 1, 0, then low word
  // 2 as 2, 0. Within each word the low byte still leads.
  rat.blocks = 0x00010002;
  rat.ffb = 100;
  const Bytes v = tw::RecordAttributeBlock(rat);
  ASSERT_EQ(v.size(), 32u);
  EXPECT_EQ(Bytes(v.begin() + 8, v.begin() + 14), (Bytes{1, 0, 2, 0, 100, 0}));
}

TEST(TapeWriter, VariableRecordsPadAndEndMarks) {
  // The odd-length "abc" gets a zero byte behind it, so the next count starts at an even offset;
  // its own count stays 3.
  EXPECT_EQ(tw::VariableRecords({"abc", "de"}), (Bytes{3, 0, 'a', 'b', 'c', 0, 2, 0, 'd', 'e'}));
  // Without spanning, a record that does not fit ends the block with 0xFFFF.
  const Bytes v = tw::VariableRecords({std::string(500, 'x'), std::string(20, 'y')}, true);
  // The first record takes 2 + 500 bytes, leaving 10 in the 512-byte block. The second needs 22,
  // so the mark goes at 502 and the record starts at 512.
  ASSERT_EQ(v.size(), 512u + 22u);
  EXPECT_EQ(tw::GetWord(v, 502), 0xFFFF);
  EXPECT_EQ(tw::GetWord(v, 512), 20);
}

TEST(TapeWriter, XorBlocksFollowTheirGroups) {
  tw::SaveSet set("X.BCK", 2048);
  // Past its header a 2048-byte block has 1792 bytes: enough for a record header and three VMS
  // blocks (1552), not four (2064).
  set.XorGroup(2).AddFile("[A]B.DAT;1", 1, Bytes(512 * 9, 0x5A));
  const Bytes raw = set.Raw();
  ASSERT_EQ(raw.size() % 2048, 0u);
  const size_t n = raw.size() / 2048;
  // The data needs 3 blocks of 3 VMS blocks each plus the one with the summary: 4 data
  // blocks, so two groups and two XOR blocks.
  ASSERT_EQ(n, 6u);
  // The order is data, data, XOR, twice over, which puts the XOR blocks (type 2) at indexes 2 and
  // 5. Block numbers start at 1 and count the XOR blocks too.
  for (size_t b = 0; b < n; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(tw::GetWord(raw, b * 2048 + 6), (b == 2 || b == 5) ? 2 : 1);
    EXPECT_EQ(tw::GetLong(raw, b * 2048 + 8), b + 1);
  }
  // The comparison starts behind the header, since an XOR block has a type and number of its own
  // there.
  for (size_t i = 256; i < 2048; ++i)
    ASSERT_EQ(raw[2 * 2048 + i], raw[0 * 2048 + i] ^ raw[1 * 2048 + i]) << i;
}

TEST(TapeWriter, ReaderListsWhatTheSaveSetHolds) {
  TScratchDir dir;
  tw::SaveSet set("DEMO.BCK", 4096);
  set.XorGroup(3)
      .AddRecords("[USER]LOGIN.COM;3", {"$ SET NOON", "$ EXIT"})
      .AddFile("[USER]BIG.DAT;1", 1, Bytes(512 * 20, 7))
      .AddFile("[USER]NOTES.TXT;2", 5, tw::Text("one\ntwo\n"));
  set.WriteTape((dir.Path() / "demo.tape").string());
  EXPECT_EQ(tw::ReadFile((dir.Path() / "demo.tape").string()), set.TapeImage());

  TRecorder r((dir.Path() / "demo.tape").string());
  r.List();
  std::vector<std::string> names;
  for (const TReport& f : r.Of(TReport::kFile)) names.push_back(f.text);
  EXPECT_EQ(names, (std::vector<std::string>{"[USER]LOGIN.COM;3", "[USER]BIG.DAT;1",
                                             "[USER]NOTES.TXT;2"}));
  ASSERT_EQ(r.Count(TReport::kSummary), 1u);
  EXPECT_EQ(r.sum.ssname, "DEMO.BCK");
  EXPECT_EQ(r.sum.blocksize, 4096);
  // After the listing, fil still describes the last file, NOTES.TXT: 8 bytes of text in format 5.
  EXPECT_EQ(r.fil.size, 8);
  EXPECT_EQ(r.fil.fmt, 5);
  EXPECT_EQ(r.hdrblocksize, 4096);
  EXPECT_EQ(r.hdrname, "DEMO.BCK");
  EXPECT_EQ(r.volname, "QUELMO");
}

TEST(TapeWriter, WrapSaveSetFramesEachBlock) {
  tw::SaveSet set("W.BCK", 1024);
  set.AddFile("[A]B.C;1", 2, Bytes(512 * 3, 0));
  const Bytes raw = set.Raw();
  Bytes withTail = raw;
  // The 100 extra bytes are less than a block. With false they are dropped and the image equals
  // the clean one; with true they become a short record of their own, 100 bytes plus a 4-byte
  // prefix.
  withTail.insert(withTail.end(), 100, 0xEE);
  EXPECT_EQ(tw::WrapSaveSet(withTail, 1024, false, "W.BCK"), set.TapeImage());
  EXPECT_EQ(tw::WrapSaveSet(withTail, 1024, true, "W.BCK").size(), set.TapeImage().size() + 104);
  EXPECT_EQ(tw::RawBlockSize(raw), 1024u);
}

TEST(TapeWriter, SimhFramesRecordsAndMarks) {
  const Bytes image = tw::Simh()
                          .Record({'a', 'b', 'c'}, 0x55)  // odd: one pad byte
                          .Record({'d', 'e'})
                          .ErrorRecord({'f'})
                          .BadTrailer({'g', 'h'}, 7)
                          .Mark()
                          .Gap()
                          .EndOfMedium()
                          .Image();
  // Each record has its length before and after it, low byte first, and the pad byte is not
  // counted: "abc" says 3 on both sides. An error record sets the top bit of both lengths, while
  // the bad trailer says 7 for two bytes.
  EXPECT_EQ(image, (Bytes{3, 0, 0, 0, 'a', 'b', 'c', 0x55, 3, 0, 0, 0,     //
                          2, 0, 0, 0, 'd', 'e', 2, 0, 0, 0,                 //
                          1, 0, 0, 0x80, 'f', 0, 1, 0, 0, 0x80,             //
                          2, 0, 0, 0, 'g', 'h', 7, 0, 0, 0,                 //
                          0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(TapeWriter, SimhImageOfASaveSet) {
  TScratchDir dir;
  tw::SaveSet set("S.BCK", 1025);  // odd block size: every block record is padded
  set.AddFile("[A]B.C;1", 2, Bytes(512, 0));
  const Bytes raw = set.Raw();
  const Bytes simh = set.SimhImage();
  // Framing the raw blocks afterwards must give the same bytes as the save set's own image, and so
  // must the file on disk.
  EXPECT_EQ(tw::SimhImage(raw, 1025, false, "S.BCK"), simh);
  set.WriteSimh((dir.Path() / "s.tap").string());
  EXPECT_EQ(tw::ReadFile((dir.Path() / "s.tap").string()), simh);
  // 3 labels and EOF1, the blocks (8 bytes of lengths each, 1 pad byte on every block) and 4
  // tape marks.
  const size_t blocks = raw.size() / 1025;
  ASSERT_EQ(blocks, 2u);
  EXPECT_EQ(simh.size(), 4 * (80 + 8) + blocks * (1025 + 1 + 8) + 4 * 4);
  EXPECT_EQ(tw::GetLong(simh, 0), 80u);
  // The first label's trailing length, behind its 4-byte leading length and 80 bytes of text.
  EXPECT_EQ(tw::GetLong(simh, 84), 80u);
}

}  // namespace
