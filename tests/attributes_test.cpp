// Summary and file attribute records: the structure level, the entry scan and its bound,
// the summary fields, the record attribute block and the file size.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/vms.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapefile.h"
#include "support/tapewriter.h"

using tw::Bytes;
using Lines = std::vector<std::string>;

namespace {

constexpr uint16_t kBody = 256 + 16;  // ix on the first record's body

// One record, of the given type and body (and header size word, where it is to differ from
// the body's length), as the first record of a data block; the reader stands on its body, as
// the walker leaves it after GetRecordHeader. Whatever follows the body in the block is in
// buf too.
class OneRecord {
 public:
  OneRecord(uint16_t type, const Bytes& body, std::optional<uint16_t> size = {},
            const Bytes& behind = {}) {
    tw::Block block(8192);
    block.Add(tw::Record(type, body, size)).Add(behind);
    r = OpenTape(dir, tw::Tape().Mark().Data(block).Mark().Image(), "tape.mtd");
    r->ReadBlock();
    r->GetRecordHeader(0, r->rechdr);
    r->reports.clear();
  }

  Tsum Summary(Tsum s = {}) {
    r->ParseSummary(0, s);
    return s;
  }
  Tfil File(Tfil f = {}) {
    r->ParseFile(0, f);
    return f;
  }
  Lines Messages() const {
    Lines out;
    for (const TReport& m : r->Of(TReport::kMessage)) out.push_back(m.text);
    return out;
  }

  TScratchDir dir;
  std::unique_ptr<TRecorder> r;
};

Tsum Filled() {
  Tsum s;
  s.ssname = "KEEP";
  s.command = "KEEP";
  s.blocksize = 7;
  s.xorsize = 7;
  return s;
}

// ---------------------------------------------------------------------------------------------
// The structure level.

TEST(StructureLevel, AtLeastOneByteIsOne) {
  struct Row {
    uint8_t level0, level1;
    bool accepted;
  } rows[] = {
      {1, 1, true}, {1, 0, true}, {0, 1, true}, {7, 1, true}, {1, 0xFF, true},
      {0, 0, false}, {2, 2, false}, {0, 2, false}, {0xFF, 0xFF, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.level0) + " " + std::to_string(row.level1));
    {
      OneRecord one(1, tw::Attributes(row.level0, row.level1).TextEntry(tw::kSumName, "SET").End());
      const Tsum s = one.Summary(Filled());
      if (row.accepted) {
        EXPECT_EQ(s.ssname, "SET");
        EXPECT_EQ(s.command, "");  // cleared
        EXPECT_TRUE(one.Messages().empty());
        EXPECT_EQ(one.r->ix, kBody + 2 + 4 + 3 + 4);
      } else {
        // Refused: the record keeps what it had, ix stays on the body.
        EXPECT_EQ(one.Messages(), Lines{"Cannot print summary; invalid data header"});
        EXPECT_EQ(s.ssname, "KEEP");
        EXPECT_EQ(s.blocksize, 7);
        EXPECT_EQ(one.r->ix, kBody);
      }
    }
    {
      OneRecord one(3, tw::Attributes(row.level0, row.level1)
                           .TextEntry(tw::kFileName, "[USER]LOGIN.COM;3")
                           .End());
      one.r->fileblockno = 99;
      Tfil kept;
      kept.vmsname = "KEEP";
      kept.carry = 5;
      const Tfil f = one.File(kept);
      if (row.accepted) {
        EXPECT_EQ(f.vmsname, "[USER]LOGIN.COM;3");
        EXPECT_EQ(f.carry, 0);
        EXPECT_EQ(one.r->fileblockno, 2);
        EXPECT_TRUE(one.Messages().empty());
      } else {
        EXPECT_EQ(one.Messages(), Lines{"Snark: invalid data header"});
        EXPECT_EQ(f.vmsname, "KEEP");
        EXPECT_EQ(f.carry, 5);
        EXPECT_EQ(one.r->fileblockno, 99);
        EXPECT_EQ(one.r->ix, kBody);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The summary.

TEST(ParseSummary, EveryField) {
  tw::Attributes a;
  a.TextEntry(tw::kSumName, "SET.BCK")
      .TextEntry(tw::kSumCommand, "BACKUP [...] SET.BCK/SAV")
      .TextEntry(tw::kSumUser, "SYSTEM")
      .TextEntry(tw::kSumSysver, "V7.3")
      .TextEntry(tw::kSumNode, "NODE")
      .TextEntry(tw::kSumDrive, "_DKA0:")
      .TextEntry(tw::kSumBackver, "V7.3-1")
      .LongEntry(tw::kSumBlocksize, 0xFFFF8000)  // signed 32-bit
      .WordEntry(tw::kSumXorsize, 0xFFFE)        // unsigned 16-bit
      .WordEntry(tw::kSumBuffers, 3)
      .End();
  OneRecord one(1, a);
  const Tsum s = one.Summary();
  EXPECT_EQ(s.ssname, "SET.BCK");
  EXPECT_EQ(s.command, "BACKUP [...] SET.BCK/SAV");
  EXPECT_EQ(s.username, "SYSTEM");
  EXPECT_EQ(s.sysver, "V7.3");
  EXPECT_EQ(s.nodename, "NODE");
  EXPECT_EQ(s.driveid, "_DKA0:");
  EXPECT_EQ(s.backver, "V7.3-1");
  EXPECT_EQ(s.blocksize, -32768);
  EXPECT_EQ(s.xorsize, 0xFFFE);
  EXPECT_EQ(s.buffers, 3);
  EXPECT_EQ(one.r->ix, kBody + a.Body().size());
  EXPECT_TRUE(one.Messages().empty());
}

// An entry of a type without a field is stepped over by its value size: the entry behind
// it is read 4 + 10 bytes after its start.
TEST(ParseSummary, UnknownTypesAreSteppedOver) {
  for (const uint16_t type : {3, 5, 6, 7, 10, 16, 42, 52, 0x100, 0xFFFF}) {
    SCOPED_TRACE(type);
    OneRecord one(1, tw::Attributes()
                         .Entry(type, tw::Text("0123456789"))
                         .TextEntry(tw::kSumName, "AFTER")
                         .End());
    const Tsum s = one.Summary();
    EXPECT_EQ(s.ssname, "AFTER");
    EXPECT_EQ(s.command, "");
    EXPECT_EQ(s.blocksize, 0);
  }
}

// Type 0 ends the scan; entries behind it are not read, and ix still moves past the whole
// record. Without it the scan runs while an entry's first byte lies before the end of the
// body, and reads that entry in full even beyond. A record of 2 bytes or less holds no entry
// but is cleared all the same.
TEST(ParseSummary, ScanBound) {
  // Entries: "A" at body bytes 2-6, "BC" at 7-12, end at 13-16, "D" at 17-21.
  const Bytes body = tw::Attributes()
                         .TextEntry(tw::kSumName, "A")
                         .TextEntry(tw::kSumCommand, "BC")
                         .End()
                         .TextEntry(tw::kSumUser, "D")
                         .Body();
  struct Row {
    uint16_t size;
    std::string ssname, command, username;
  } rows[] = {
      {0, "", "", ""},
      {1, "", "", ""},
      {2, "", "", ""},
      {3, "A", "", ""},   // the first entry starts before the end: read in full
      {7, "A", "", ""},   // the second starts at the end: not read
      {8, "A", "BC", ""},
      {static_cast<uint16_t>(body.size()), "A", "BC", ""},  // the end entry stops the scan
      {400, "A", "BC", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    OneRecord one(1, body, row.size);
    const Tsum s = one.Summary(Filled());
    EXPECT_EQ(s.ssname, row.ssname);
    EXPECT_EQ(s.command, row.command);
    EXPECT_EQ(s.username, row.username);
    EXPECT_EQ(s.blocksize, 0);
    EXPECT_EQ(one.r->ix, kBody + row.size);
  }
  // Without an end entry the scan runs to the record size.
  OneRecord open(1, tw::Attributes().TextEntry(tw::kSumName, "A").TextEntry(tw::kSumUser, "D"));
  EXPECT_EQ(open.Summary().username, "D");
}

TEST(ParseSummary, EntryRules) {
  {
    SCOPED_TRACE("a later entry overwrites an earlier one");
    OneRecord one(
        1,
        tw::Attributes().TextEntry(tw::kSumName, "FIRST").TextEntry(tw::kSumName, "SECOND").End());
    EXPECT_EQ(one.Summary().ssname, "SECOND");
  }
  {
    SCOPED_TRACE("numbers from the value's first bytes, whatever its size says");
    // Block size with a 2-byte value: four bytes are taken, the next entry's size word among
    // them, and the next entry is read 6 bytes after this one's start.
    OneRecord one(1, tw::Attributes()
                         .Entry(tw::kSumBlocksize, {0x78, 0x56})
                         .TextEntry(tw::kSumName, "X")
                         .Entry(tw::kSumXorsize, {})
                         .WordEntry(tw::kSumBuffers, 9)
                         .End());
    const Tsum s = one.Summary();
    EXPECT_EQ(s.blocksize, 0x00015678);
    EXPECT_EQ(s.ssname, "X");
    EXPECT_EQ(s.xorsize, 2);  // the buffer entry's size word
    EXPECT_EQ(s.buffers, 9);
  }
  {
    SCOPED_TRACE("a text of size 0 runs to the next zero byte");
    OneRecord one(1,
                  tw::Attributes().Entry(tw::kSumName, {}).TextEntry(tw::kSumCommand, "CMD").End());
    const Tsum s = one.Summary();
    EXPECT_EQ(s.ssname, "\x03");  // the next entry's size word: 03 00
    EXPECT_EQ(s.command, "CMD");  // read 4 bytes after the empty entry's start
  }
  {
    SCOPED_TRACE("NULs and high bytes kept");
    OneRecord one(1, tw::Attributes().TextEntry(tw::kSumName, std::string("A\0\xC9", 3)).End());
    EXPECT_EQ(one.Summary().ssname, std::string("A\0\xC9", 3));
  }
}

// With a non-zero offset the body is read at ix + offset, ix stays, and the scan bound is
// still the record size counted from ix.
TEST(ParseSummary, NonZeroOffsetOnlyLooks) {
  const Bytes body = tw::Attributes().TextEntry(tw::kSumName, "A").TextEntry(tw::kSumCommand, "B");
  OneRecord one(1, body, 23);  // zeros behind the body: an end entry
  const uint16_t header = kBody - 16;
  one.r->ix = header;
  Tsum s;
  one.r->ParseSummary(16, s);
  EXPECT_EQ(one.r->ix, header);
  EXPECT_EQ(s.ssname, "A");  // at ix + 18 < 23
  EXPECT_EQ(s.command, "");  // at ix + 23: past the bound
  one.r->ix = kBody;
  EXPECT_EQ(one.Summary().command, "B");  // from ix itself both are inside
}

// An entry can point anywhere in buf and past it: what lies beyond reads as zeros (type 0,
// the end) and ix wraps with the record size.
TEST(ParseSummary, EntriesPastTheBuffer) {
  OneRecord one(1, tw::Attributes().Entry(tw::kSumName, tw::Text("FAR"), 0xFFF0), 0xFFFF);
  const Tsum s = one.Summary();
  ASSERT_EQ(s.ssname.size(), 0xFFF0u);
  EXPECT_EQ(s.ssname.substr(0, 3), "FAR");
  EXPECT_EQ(s.ssname.find_first_not_of('\0', 3), std::string::npos);
  EXPECT_EQ(one.r->ix, static_cast<uint16_t>(kBody + 0xFFFF));
}

// ---------------------------------------------------------------------------------------------
// The file attribute record.

// The record attribute block with the end-of-file block's two words as given.
Bytes Rat(uint16_t eofHigh, uint16_t eofLow, uint16_t ffb, uint8_t fmt = 2, uint8_t att = 2,
          uint16_t rec = 0, uint8_t vfc = 0) {
  Bytes v(32, 0);
  v[0] = fmt;
  v[1] = att;
  tw::SetWord(v, 2, rec);
  tw::SetWord(v, 4, 0xEEEE);  // not read
  tw::SetWord(v, 6, 0xEEEE);
  tw::SetWord(v, 8, eofHigh);
  tw::SetWord(v, 10, eofLow);
  tw::SetWord(v, 12, ffb);
  v[14] = 0xEE;  // not read
  v[15] = vfc;
  return v;
}

TEST(ParseFile, NameAndRecordAttributes) {
  OneRecord one(3, tw::Attributes()
                       .TextEntry(tw::kFileName, "[USER]LOGIN.COM;3")
                       .Entry(tw::kFileRecordAttributes, Rat(0, 3, 100, 0x23, 0x8A, 0xBEEF, 4))
                       .End());
  one.r->blockno = 41;
  const Tfil f = one.File();
  EXPECT_EQ(f.vmsname, "[USER]LOGIN.COM;3");
  EXPECT_EQ(f.winname, one.dir.Folder() + "user_login-3.com");
  EXPECT_EQ(f.fmt, 0x23);  // the byte whole: organisation and format
  EXPECT_EQ(f.att, 0x8A);
  EXPECT_EQ(f.rec, 0xBEEF);
  EXPECT_EQ(f.blocks, 3);
  EXPECT_EQ(f.ffb, 100);
  EXPECT_EQ(f.size, 1124);
  EXPECT_EQ(f.vfcsize, 4);
  EXPECT_EQ(f.carry, 0);
  EXPECT_EQ(one.r->fileblockno, 41);
  EXPECT_TRUE(one.Messages().empty());
}

// blocks is stored as two words, the high one first; size = (blocks - 1) * 512 + ffb in
// 32-bit arithmetic that wraps.
TEST(ParseFile, EndOfFileBlockAndSize) {
  struct Row {
    uint16_t high, low, ffb;
    int32_t blocks, size;
  } rows[] = {
      {0x0000, 0x0003, 100, 3, 1124},
      {0x0001, 0x0000, 0, 65536, 33553920},
      {0x0001, 0x0002, 0, 65538, 33554944},
      {0x0000, 0x0001, 0, 1, 0},
      {0x0000, 0x0000, 0, 0, -512},
      {0x0000, 0x0000, 511, 0, -1},
      {0x0080, 0x0001, 7, 0x00800001, 7},  // 0x800000 * 512 wraps to 0
      {0xFFFF, 0xFFFF, 0, -1, -1024},
      {0x7FFF, 0xFFFF, 0, 0x7FFFFFFF, -1024},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.high) + " " + std::to_string(row.low));
    OneRecord one(
        3,
        tw::Attributes().Entry(tw::kFileRecordAttributes, Rat(row.high, row.low, row.ffb)).End());
    const Tfil f = one.File();
    EXPECT_EQ(f.blocks, row.blocks);
    EXPECT_EQ(f.ffb, row.ffb);
    EXPECT_EQ(f.size, row.size);
  }
}

TEST(ParseFile, FixedControlAreaSize) {
  struct Row {
    uint8_t stored, want;
  } rows[] = {{0, 2}, {1, 1}, {2, 2}, {4, 4}, {255, 255}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    OneRecord one(
        3,
        tw::Attributes().Entry(tw::kFileRecordAttributes, Rat(0, 1, 0, 3, 2, 0, row.stored)).End());
    EXPECT_EQ(one.File().vfcsize, row.want);
  }
}

// A record without a name leaves vmsname and winname empty; one without record attributes
// leaves every number at 0 (vfcsize too: the 2 comes only from a stored 0).
TEST(ParseFile, MissingEntries) {
  {
    OneRecord one(3, tw::Attributes().Entry(tw::kFileRecordAttributes, Rat(0, 2, 10)).End());
    const Tfil f = one.File();
    EXPECT_EQ(f.vmsname, "");
    EXPECT_EQ(f.winname, "");
    EXPECT_EQ(f.size, 522);
  }
  {
    OneRecord one(3, tw::Attributes().TextEntry(tw::kFileName, "[A]B.C;1").End());
    Tfil before;
    before.fmt = before.att = before.rec = before.ffb = 9;
    before.blocks = before.size = 9;
    before.vfcsize = 9;
    const Tfil f = one.File(before);
    EXPECT_EQ(f.vmsname, "[A]B.C;1");
    EXPECT_EQ(f.fmt, 0);
    EXPECT_EQ(f.att, 0);
    EXPECT_EQ(f.rec, 0);
    EXPECT_EQ(f.blocks, 0);
    EXPECT_EQ(f.ffb, 0);
    EXPECT_EQ(f.size, 0);
    EXPECT_EQ(f.vfcsize, 0);
  }
}

TEST(ParseFile, EntryRules) {
  {
    SCOPED_TRACE("other types stepped over by their size");
    for (const uint16_t type : {1, 2, 13, 41, 43, 51, 53, 0xFFFF}) {
      SCOPED_TRACE(type);
      OneRecord one(3, tw::Attributes()
                           .Entry(type, tw::Text("0123456789"))
                           .TextEntry(tw::kFileName, "[A]B.C;1")
                           .End());
      EXPECT_EQ(one.File().vmsname, "[A]B.C;1");
    }
  }
  {
    SCOPED_TRACE("the end entry stops the scan; ix moves past the whole record");
    const Bytes body = tw::Attributes()
                           .TextEntry(tw::kFileName, "[A]B.C;1")
                           .End()
                           .TextEntry(tw::kFileName, "[A]LATE.C;1")
                           .Entry(tw::kFileRecordAttributes, Rat(0, 5, 0));
    OneRecord one(3, body);
    const Tfil f = one.File();
    EXPECT_EQ(f.vmsname, "[A]B.C;1");
    EXPECT_EQ(f.blocks, 0);
    EXPECT_EQ(one.r->ix, kBody + body.size());
  }
  {
    SCOPED_TRACE("a later name decides, winname with it");
    OneRecord one(3, tw::Attributes()
                         .TextEntry(tw::kFileName, "[A]B.C;1")
                         .TextEntry(tw::kFileName, "[USER]LOGIN.COM;3")
                         .End());
    const Tfil f = one.File();
    EXPECT_EQ(f.vmsname, "[USER]LOGIN.COM;3");
    EXPECT_EQ(f.winname, one.dir.Folder() + "user_login-3.com");
  }
  {
    SCOPED_TRACE("record attributes from a short value: 16 bytes read, the scan steps by its size");
    // Value size 2: fmt and att from it, rec from the name entry's size word behind it.
    const std::string name = "[USER]LOGIN.COM;3";
    OneRecord one(3, tw::Attributes()
                         .Entry(tw::kFileRecordAttributes, {0x05, 0x06})
                         .TextEntry(tw::kFileName, name)
                         .End());
    const Tfil f = one.File();
    EXPECT_EQ(f.fmt, 5);
    EXPECT_EQ(f.att, 6);
    EXPECT_EQ(f.rec, name.size());
    EXPECT_EQ(f.blocks, (name[2] | name[3] << 8) << 16 | (name[4] | name[5] << 8));
    EXPECT_EQ(f.ffb, name[6] | name[7] << 8);
    EXPECT_EQ(f.vfcsize, name[9]);
    EXPECT_EQ(f.vmsname, name);
  }
}

// Through the walker: fileblockno is the block count at the block that holds the record.
TEST(ParseFile, BlockCountThroughTheWalk) {
  TScratchDir dir;
  tw::RecordAttributes rat;
  const Bytes image =
      tw::Tape()
          .Hdr2(1024)
          .Mark()
          .Data(tw::Block(1024).Add(tw::FileRecord(tw::StandardFile("[A]ONE.C;1", rat))))
          .Data(tw::Block(1024).Add(tw::FileRecord(tw::StandardFile("[A]TWO.C;1", rat))))
          .Mark()
          .Mark()
          .Image();
  auto r = OpenTape(dir, image);
  r->List();
  const auto files = r->Of(TReport::kFile);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].fileblockno, 3);
  EXPECT_EQ(files[1].fileblockno, 4);
  EXPECT_EQ(r->fileblockno, 4);
}

}  // namespace

namespace {

Bytes Date(uint64_t v) {
  Bytes b;
  tw::PutLong(b, static_cast<uint32_t>(v));
  tw::PutLong(b, static_cast<uint32_t>(v >> 32));
  return b;
}

Bytes Words(std::initializer_list<uint16_t> words) {
  Bytes b;
  for (const uint16_t w : words) tw::PutWord(b, w);
  return b;
}

}  // namespace

// The entries beyond the name and the record attributes, as every real file record carries
// them; a date's high longword counts, and a short value takes the bytes behind it.
TEST(ParseFile, OtherEntries) {
  Bytes rat = tw::RecordAttributeBlock(tw::RecordAttributes{});
  tw::SetWord(rat, 4, 0x0001);  // highest block allocated, high word first: 0x10002
  tw::SetWord(rat, 6, 0x0002);
  tw::SetWord(rat, 16, 132);    // maximum record size
  OneRecord one(3, tw::Attributes()
                       .TextEntry(tw::kFileName, "[A]B.C;1")
                       .WordEntry(43, 0x0201)
                       .Entry(44, Words({7791, 208, 1}))
                       .Entry(45, Words({11257, 180, 0}))
                       .LongEntry(47, 0x00E80001)
                       .WordEntry(48, 0xAA00)
                       .LongEntry(51, 0x2000)
                       .Entry(tw::kFileRecordAttributes, rat)
                       .WordEntry(53, 3)
                       .Entry(54, Date(0x00A1B2C3D4E5F607))
                       .Entry(55, Date(2))
                       .Entry(56, Date(3))
                       .Entry(57, Date(4))
                       .Entry(93, Date(5))
                       .Entry(94, Words({6}))  // short: the end entry's zeros behind it fill the date
                       .End());
  const Tfil f = one.File();
  EXPECT_EQ(f.structure, 0x0201);
  EXPECT_EQ(f.fid, (std::array<uint16_t, 3>{7791, 208, 1}));
  EXPECT_EQ(f.did, (std::array<uint16_t, 3>{11257, 180, 0}));
  EXPECT_EQ(f.uic, 0x00E80001u);
  EXPECT_EQ(f.protection, 0xAA00);
  EXPECT_EQ(f.characteristics, 0x2000u);
  EXPECT_EQ(f.revision, 3);
  EXPECT_EQ(f.created, 0x00A1B2C3D4E5F607u);
  EXPECT_EQ(f.revised, 2u);
  EXPECT_EQ(f.expires, 3u);
  EXPECT_EQ(f.backedup, 4u);
  EXPECT_EQ(f.accessed, 5u);
  EXPECT_EQ(f.attrchanged, 6u);
  EXPECT_EQ(f.allocated, 0x10002u);
  EXPECT_EQ(f.maxrec, 132);
  EXPECT_EQ(f.blocks, 1);  // the existing fields as they were
  EXPECT_EQ(f.vmsname, "[A]B.C;1");
}
