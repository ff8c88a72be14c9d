// The save-set walker: the order of blocks, tests and reports, the record types, refused
// attribute records, XOR blocks, damage that must not stop the walk from ending, and errors
// raised below it.
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "reader/vms.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapefile.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;
using tw::Bytes;
using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kBlock = 1024;

// A file attribute record of a fixed-length file (which writes nothing when extracted).
Bytes FileRec(std::string_view vmsname, uint8_t fmt = 1, uint64_t size = 4096) {
  tw::RecordAttributes rat;
  rat.fmt = fmt;
  tw::SetFileSize(rat, size);
  return tw::FileRecord(tw::StandardFile(vmsname, rat));
}

Bytes SummaryRec(std::string_view ssname) {
  return tw::SummaryRecord(tw::StandardSummary(ssname, kBlock));
}

tw::Block DataBlock(std::initializer_list<Bytes> records, uint32_t size = kBlock) {
  tw::Block b(size);
  for (const Bytes& r : records) b.Add(r);
  return b;
}

// VOL1, HDR1, HDR2 and a tape mark (blockno 1 to 4), the blocks (5 on), then a tape mark,
// EOF1 and two tape marks.
Bytes Framed(std::initializer_list<tw::Block> blocks, uint32_t hdr2 = kBlock) {
  tw::Tape t;
  t.Vol1("QUELMO").Hdr1("TEST.BCK").Hdr2(hdr2).Mark();
  for (const tw::Block& b : blocks) t.Data(b);
  t.Mark().Eof1("TEST.BCK").Mark().Mark();
  return t.Image();
}

// The reports of a walk without the block reports.
Lines Records(const TRecorder& r) {
  Lines out;
  for (const std::string& l : r.Log())
    if (l[0] != 'B') out.push_back(l);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The order of the walk.

TEST(Walk, BlockByBlockThenTheEnd) {
  TScratchDir dir;
  auto r = OpenTape(dir, Framed({DataBlock({SummaryRec("SET"), FileRec("[A]ONE.TXT;1")}),
                                 DataBlock({FileRec("[A]TWO.TXT;1")})}));
  r->List();
  // The first pass walks the cleared header (size 0), so ReadBlock comes first; the last
  // ReadBlock runs through the closing marks and labels to the end, which are no data block
  // and draw no "Bad block size".
  EXPECT_EQ(r->Log(), (Lines{"B 5", "S SET", "F [A]ONE.TXT;1", "B 6", "F [A]TWO.TXT;1",
                             "B 10"}));
  EXPECT_TRUE(r->AtImageEnd());
  // A walk that reached the end leaves nothing to walk.
  r->reports.clear();
  r->List();
  EXPECT_TRUE(r->reports.empty());
}

// The reports see the reader as it stands: the block count, and the record just copied.
TEST(Walk, ReportsSeeTheReadersState) {
  TScratchDir dir;
  const Bytes file = FileRec("[A]ONE.TXT;1");
  auto r = OpenTape(dir, Framed({DataBlock({SummaryRec("SET"), file})}));
  r->List();
  const TReport f = r->Of(TReport::kFile).at(0);
  EXPECT_EQ(f.blockno, 5);
  EXPECT_EQ(f.fileblockno, 5);
  EXPECT_EQ(f.sum.ssname, "SET");
  EXPECT_EQ(f.fil.vmsname, "[A]ONE.TXT;1");
  EXPECT_EQ(f.ix, 256 + SummaryRec("SET").size() + file.size());
  EXPECT_EQ(r->fileblockno, 5);  // not moved by the blocks read after it
  EXPECT_EQ(r->blockno, 9);
}

TEST(Walk, ImagesWithoutRecordsToWalk) {
  struct Row {
    const char* what;
    Bytes image;
    Lines log;
  } rows[] = {
      {"empty image", {}, {}},
      {"labels and tape marks only",
       tw::Tape().Vol1("V").Hdr1("H").Hdr2(kBlock).Mark().Mark().Image(),
       {"B 5"}},
      // Not walked: the image ends right behind it.
      {"image ends behind the block",
       tw::Tape()
           .Hdr2(kBlock)
           .Mark()
           .Data(DataBlock({SummaryRec("S"), FileRec("[A]B.C;1")}))
           .Image(),
       {"B 3"}},
      {"zeros behind the block header",
       Framed({DataBlock({})}),
       {"B 5", "B 9"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    auto r = OpenTape(dir, row.image);
    r->List();
    EXPECT_EQ(r->Log(), row.log);
  }
}

// The labels and tape marks between two save sets are passed on the way to the next block:
// both are walked, and the label fields are those of the second.
TEST(Walk, SeveralSaveSetsOnOneImage) {
  TScratchDir dir;
  tw::Tape t;
  t.Vol1("V1").Hdr1("FIRST.BCK", 1).Hdr2(kBlock).Mark();
  t.Data(DataBlock({SummaryRec("FIRST"), FileRec("[A]ONE.TXT;1")}));
  t.Mark().Eof1("FIRST.BCK", 1).Mark();
  t.Hdr1("SECOND.BCK", 2).Hdr2(2048).Mark();
  t.Data(DataBlock({SummaryRec("SECOND"), FileRec("[A]TWO.TXT;1")}, 2048));
  t.Mark().Eof1("SECOND.BCK", 2).Mark().Mark();
  auto r = OpenTape(dir, t.Image());
  r->List();
  EXPECT_EQ(Records(*r), (Lines{"S FIRST", "F [A]ONE.TXT;1", "S SECOND", "F [A]TWO.TXT;1"}));
  EXPECT_EQ(r->hdrname, "SECOND.BCK");
  EXPECT_EQ(r->hdrseq, 2);
  EXPECT_EQ(r->hdrblocksize, 2048);
  EXPECT_EQ(r->volname, "V1");
}

// stop is tested once per block, after the ReadBlock that brought it: the block is then not
// walked, and a later walk on the same reader (which clears stop) begins with it.
TEST(Walk, Stop) {
  const Bytes image =
      Framed({DataBlock({SummaryRec("SET"), FileRec("[A]ONE.TXT;1"), FileRec("[A]ONE2.TXT;1")}),
              DataBlock({FileRec("[A]TWO.TXT;1")})});
  {
    SCOPED_TRACE("set in DoBlock");
    TScratchDir dir;
    auto r = OpenTape(dir, image);
    r->after = [](TRecorder& self, const TReport& rep) {
      if (rep.kind == TReport::kBlock && rep.blockno == 6) self.stop = true;
    };
    r->List();
    EXPECT_EQ(r->Log(), (Lines{"B 5", "S SET", "F [A]ONE.TXT;1", "F [A]ONE2.TXT;1", "B 6"}));
    EXPECT_TRUE(r->stop);
    r->after = nullptr;
    r->reports.clear();
    r->List();
    EXPECT_FALSE(r->stop);
    EXPECT_EQ(r->Log(), (Lines{"F [A]TWO.TXT;1", "B 10"}));
  }
  {
    SCOPED_TRACE("set in DoFile: the block is walked to its end");
    TScratchDir dir;
    auto r = OpenTape(dir, image);
    r->after = [](TRecorder& self, const TReport& rep) {
      if (rep.kind == TReport::kFile) self.stop = true;
    };
    r->List();
    EXPECT_EQ(r->Log(), (Lines{"B 5", "S SET", "F [A]ONE.TXT;1", "F [A]ONE2.TXT;1", "B 6"}));
  }
  {
    SCOPED_TRACE("set before the walk: cleared");
    TScratchDir dir;
    auto r = OpenTape(dir, image);
    r->stop = true;
    r->List();
    EXPECT_EQ(r->Count(TReport::kFile), 3u);
  }
}

// ---------------------------------------------------------------------------------------------
// Record types.

// The record under test, then a marker file record: where the marker is read shows how far
// the record moved ix.
TEST(Walk, RecordTypes) {
  const Bytes marker = FileRec("[Z]MARK.TXT;1");
  struct Row {
    const char* what;
    Bytes record;
    uint32_t advance;  // bytes the record took, header included
  } rows[] = {
      {"type 2 of 100 bytes", tw::Record(2, Bytes(100, 0x55)), 116},
      {"type 5", tw::Record(5, Bytes(10, 0x03)), 26},
      {"type 11 of 0 bytes", tw::Record(11, {}), 16},
      {"type 65535", tw::Record(0xFFFF, Bytes(20, 0x01)), 36},
      {"type 4 under List", tw::DataRecord(Bytes(512, 'd')), 528},
      // Only the header is consumed: the marker right behind it is read, the size not used.
      {"type 0 of size 100", tw::EmptyRecord(100), 16},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    auto r = OpenTape(dir, Framed({DataBlock({row.record, marker})}));
    r->List();
    EXPECT_EQ(Records(*r), (Lines{"F [Z]MARK.TXT;1"}));
    ASSERT_EQ(r->Count(TReport::kFile), 1u);
    EXPECT_EQ(r->Of(TReport::kFile)[0].ix, 256 + row.advance + marker.size());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << "List wrote a file";
  }
}

// Under Extract a data record goes to the current file's output; under List it is only
// stepped over.
TEST(Walk, DataRecordsUnderExtract) {
  TScratchDir dir;
  auto r = OpenTape(
      dir, Framed({DataBlock({FileRec("[USER]LOGIN.COM;3", 2),
                              tw::DataRecord(tw::VariableRecords({"$ SET NOON", "$ EXIT"})),
                              FileRec("[Z]MARK.TXT;1")})}));
  r->Extract();
  EXPECT_EQ(ReadWhole(dir.Path() / "user_login-3.com"), "$ SET NOON\r\n$ EXIT\r\n");
  EXPECT_EQ(Records(*r), (Lines{"F [USER]LOGIN.COM;3", "F [Z]MARK.TXT;1"}));
}

// ---------------------------------------------------------------------------------------------
// Refused attribute records and the walk's own results.

// A refused record is still copied and reported: the copy is the last record of its kind
// accepted in this walk, or an empty one, never what the reader's field held before. The
// walk goes on at the refused body, so a record hidden behind its first 16 bytes is read.
TEST(Walk, RefusedSummary) {
  TScratchDir dir;
  const Bytes refusedWithInner =
      tw::SummaryRecord(tw::Join({Bytes(16, 0), FileRec("[A]INNER.TXT;1")}));  // level 00 00
  const Bytes refused = tw::SummaryRecord(Bytes(16, 0));
  auto r = OpenTape(dir, Framed({DataBlock({refusedWithInner, SummaryRec("GOOD"), refused})}));
  r->sum.ssname = "STALE";
  r->List();
  EXPECT_EQ(Records(*r), (Lines{"M Cannot print summary; invalid data header", "S ",
                                "F [A]INNER.TXT;1", "S GOOD",
                                "M Cannot print summary; invalid data header", "S GOOD"}));
  const auto sums = r->Of(TReport::kSummary);
  EXPECT_EQ(sums[0].sum.command, "");
  EXPECT_EQ(sums[2].sum.command, sums[1].sum.command);
}

// The data behind a refused file record belong to the refused file: fil describes the last
// accepted file again, but none of them is written to it.
TEST(Walk, RefusedFileUnderExtract) {
  TScratchDir dir;
  const Bytes refusedWithInner =
      tw::FileRecord(tw::Join({Bytes(16, 0), SummaryRec("INNER")}));
  auto r = OpenTape(dir, Framed({DataBlock({
                                     refusedWithInner,
                                     FileRec("[USER]A.TXT;1", 2),
                                     tw::DataRecord(tw::VariableRecords({"one"})),
                                     tw::FileRecord(Bytes(16, 0)),
                                     tw::DataRecord(tw::VariableRecords({"two"})),
                                 })}));
  r->fil.vmsname = "STALE";
  r->Extract();
  EXPECT_EQ(Records(*r), (Lines{"M Snark: invalid data header", "F ", "S INNER", "F [USER]A.TXT;1",
                                "M Snark: invalid data header", "F [USER]A.TXT;1"}));
  EXPECT_EQ(ReadWhole(dir.Path() / "user_a-1.txt"), "one\r\n");
  // fileblockno is that of the last accepted file record.
  EXPECT_EQ(r->fileblockno, 5);
}

// Each walk starts with empty results: a refused record in a second walk on the same reader
// does not report the first walk's summary.
TEST(Walk, ResultsBelongToOneWalk) {
  TScratchDir dir;
  auto r = OpenTape(dir, Framed({DataBlock({SummaryRec("FIRST")}),
                                 DataBlock({tw::SummaryRecord(Bytes(16, 0))})}));
  r->after = [](TRecorder& self, const TReport& rep) {
    if (rep.kind == TReport::kSummary) self.stop = true;
  };
  r->List();
  EXPECT_EQ(Records(*r), (Lines{"S FIRST"}));
  r->after = nullptr;
  r->reports.clear();
  r->List();
  EXPECT_EQ(Records(*r), (Lines{"M Cannot print summary; invalid data header", "S "}));
}

// ---------------------------------------------------------------------------------------------
// XOR blocks.

// An XOR block (applic 2) is the XOR of its group's data blocks, or a copy of a group of one:
// walking it would invent files or list them twice. It is read like any block, counted,
// size-checked and reported by DoBlock, but its records are not walked.
TEST(Walk, XorBlocksAreNotWalked) {
  TScratchDir dir;
  const tw::Block first = DataBlock({SummaryRec("SET"), FileRec("[A]ONE.TXT;1")});
  tw::Block copy = first;
  copy.Applic(tw::kApplicXor);
  tw::Block shortXor = DataBlock({FileRec("[A]GHOST.TXT;1")}, 512);
  shortXor.Applic(tw::kApplicXor);
  auto r = OpenTape(dir, Framed({first, copy, DataBlock({FileRec("[A]TWO.TXT;1")}), shortXor,
                                 DataBlock({FileRec("[A]THREE.TXT;1")})}));
  r->List();
  EXPECT_EQ(r->Log(), (Lines{"B 5", "S SET", "F [A]ONE.TXT;1", "B 6", "B 7", "F [A]TWO.TXT;1",
                             "M Bad block size", "B 8", "B 9", "F [A]THREE.TXT;1",
                             "B 13"}));
}

// Any applic but 2 is walked.
TEST(Walk, OtherApplicsAreWalked) {
  for (const uint16_t applic : {0, 1, 3, 0x0102, 0xFFFF}) {
    SCOPED_TRACE(applic);
    TScratchDir dir;
    tw::Block b = DataBlock({FileRec("[A]ONE.TXT;1")});
    b.Applic(applic);
    auto r = OpenTape(dir, Framed({b}));
    r->List();
    EXPECT_EQ(r->Count(TReport::kFile), 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// Block sizes and records that overrun: the walk always ends and reads nothing twice.

TEST(Walk, BlockSizeBoundsTheWalk) {
  struct Row {
    const char* what;
    int32_t field;  // block size at offset 40
    size_t files;
  } rows[] = {
      {"0", 0, 0},
      {"100", 100, 0},
      {"256: no record", 256, 0},
      {"negative", -1, 0},
      {"most negative", INT32_MIN, 0},
      {"257: one record", 257, 1},
      {"as long as the record", kBlock, 2},
      // Past the record: zeros, read as empty records of type 0, to the block size or the
      // buffer's end.
      {"past the record", 8192, 2},
      {"65535", 65535, 2},
      {"65536", 65536, 2},
      {"larger than any buffer", INT32_MAX, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    tw::Block b = DataBlock({FileRec("[A]ONE.TXT;1"), FileRec("[A]TWO.TXT;1")});
    b.SizeField(row.field);
    auto r = OpenTape(dir, Framed({b, DataBlock({FileRec("[B]NEXT.TXT;1")})}));
    LimitReports(*r);
    r->List();
    EXPECT_EQ(r->Count(TReport::kFile), row.files + 1);
    EXPECT_EQ(r->Of(TReport::kFile).back().text, "[B]NEXT.TXT;1");
  }
}

// ix is 16 bits wide: a record size that would carry it past 65535 wraps it back, and a walk
// that went on there would read the same records again for ever. Such a record ends the
// walk of its block; the next block is walked as usual.
TEST(Walk, RecordsThatWrapTheIndexEndTheBlock) {
  const Bytes first = FileRec("[A]ONE.TXT;1");
  // A size that brings ix back exactly to the first record's header.
  const auto back = static_cast<uint16_t>(65536 - first.size() - 16);
  struct Row {
    const char* what;
    Bytes record;
    bool extract;
  } rows[] = {
      {"type 2 of size 65535", tw::Record(2, {}, 0xFFFF), false},
      {"type 2 back to the first record", tw::Record(2, {}, back), false},
      {"type 4 under List", tw::Record(4, {}, back), false},
      {"type 4 under Extract", tw::Record(4, {}, back), true},
      {"summary of size 65535", tw::Record(1, tw::StandardSummary("BIG", kBlock), 0xFFFF), false},
      {"summary back to the first record", tw::Record(1, tw::StandardSummary("BIG", kBlock), back),
       false},
      {"file back to the first record", tw::Record(3, tw::StandardFile("[A]BIG.TXT;1", {}), back),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    tw::Block b = DataBlock({first, row.record});
    b.SizeField(INT32_MAX);
    auto r = OpenTape(dir, Framed({b, DataBlock({FileRec("[B]NEXT.TXT;1")})}));
    LimitReports(*r, 100);
    row.extract ? r->Extract() : r->List();
    const auto files = r->Of(TReport::kFile);
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(files.front().text, "[A]ONE.TXT;1");
    EXPECT_EQ(files.back().text, "[B]NEXT.TXT;1");
    EXPECT_LE(files.size(), 3u);  // ONE, perhaps BIG, NEXT: each once
    EXPECT_LE(r->Count(TReport::kSummary), 1u);
  }
}

// A block record of the largest length is walked to its end: a file record behind byte
// 40960 is listed, and the walk stops where the index would wrap.
TEST(Walk, LargestBlockIsWalkedWhole) {
  TScratchDir dir;
  const Bytes summary = SummaryRec("BIG"), first = FileRec("[A]FIRST.TXT;1"),
              last = FileRec("[A]LAST.TXT;1");
  // A filler record of type 2 puts the last file record's end 10 bytes before the block's.
  const size_t filler = 65535 - 10 - 256 - summary.size() - first.size() - 16 - last.size();
  const tw::Block big =
      DataBlock({summary, first, tw::Record(2, Bytes(filler, 0x20)), last}, 65535);
  auto r = OpenTape(dir, Framed({big}, 65535));
  LimitReports(*r);
  r->List();
  EXPECT_EQ(Records(*r),
            (Lines{"S BIG", "F [A]FIRST.TXT;1", "F [A]LAST.TXT;1"}));
  EXPECT_GT(r->Of(TReport::kFile).back().ix, 40961);
}

// ---------------------------------------------------------------------------------------------
// Errors raised below the walk end it at once; what was reported and written stays.

TEST(Walk, ErrorsEndTheWalk) {
  const tw::Block block =
      DataBlock({FileRec("[USER]A.TXT;1", 2), tw::DataRecord(tw::VariableRecords({"kept"}))});
  struct Row {
    const char* what;
    tw::Tape rest;  // behind the first block
    std::string message;
  } rows[] = {
      {"cut inside a block", tw::Tape().Prefix(kBlock).Raw(Bytes(100, 0)),
       "Read beyond end of file"},
      {"cut inside a prefix", tw::Tape().Mark().Raw({0x00, 0x04}), "Read beyond end of file"},
      {"bad HDR2 of a second save set", tw::Tape().Mark().Label("HDR2F1024 "),
       "'1024 ' is not a valid integer value"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    tw::Tape t;
    t.Hdr2(kBlock).Mark().Data(block);
    t.Raw(row.rest.Image());
    auto r = OpenTape(dir, t.Image());
    try {
      r->Extract();
      ADD_FAILURE() << "no error";
    } catch (const TError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
    EXPECT_EQ(Records(*r), (Lines{"F [USER]A.TXT;1"}));
    EXPECT_EQ(r->fil.vmsname, "[USER]A.TXT;1");
    EXPECT_EQ(ReadWhole(dir.Path() / "user_a-1.txt"), "kept\r\n");
  }
}

// Any image at all: a walk ends, by itself or with the reader's own error. Cuts of a small
// save set: one on a record boundary ends the walk quietly, any other is a truncated image.
TEST(Walk, CutsOfASaveSet) {
  tw::SaveSet set("CUT.BCK", kBlock);
  set.XorGroup(2)
      .AddRecords("[USER]LOGIN.COM;3", {"$ SET NOON", "$ EXIT"})
      .AddFile("[USER]DATA.BIN;1", 1, Bytes(1500, 7))
      .AddFile("[USER]NOTES.TXT;2", 5, tw::Text("one\ntwo\n"));
  const Bytes image = set.TapeImage();
  const Lines all = {"[USER]LOGIN.COM;3", "[USER]DATA.BIN;1", "[USER]NOTES.TXT;2"};
  // Record boundaries, and cuts at them, just around them, and at a stride in between.
  std::set<size_t> boundaries = {0}, cuts;
  for (size_t at = 0; at + 4 <= image.size();) {
    at += 4 + tw::GetWord(image, at);
    boundaries.insert(at);
  }
  ASSERT_EQ(*boundaries.rbegin(), image.size());
  for (const size_t b : boundaries)
    for (size_t c = b == 0 ? 0 : b - 1; c <= b + 4 && c <= image.size(); ++c) cuts.insert(c);
  for (size_t c = 0; c < image.size(); c += 17) cuts.insert(c);

  TScratchDir dir;
  for (const size_t cut : cuts) {
    SCOPED_TRACE(cut);
    auto r = OpenTape(dir, Bytes(image.begin(), image.begin() + static_cast<long>(cut)));
    LimitReports(*r, 100);
    std::string error;
    try {
      r->List();
    } catch (const TError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, boundaries.count(cut) ? "" : "Read beyond end of file");
    // What was listed is the save set's first files, in order, each once.
    const auto files = r->Of(TReport::kFile);
    ASSERT_LE(files.size(), all.size());
    for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(files[i].text, all[i]);
    if (cut == image.size()) {
      EXPECT_EQ(files.size(), all.size());
    }
  }
}

TEST(Walk, RandomRecordsEnd) {
  std::mt19937 rng(20261222);
  TScratchDir dir;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    tw::Tape t;
    const int records = static_cast<int>(rng() % 12);
    for (int i = 0; i < records; ++i) {
      const uint32_t kind = rng() % 4;
      if (kind == 0) {
        t.Mark();
      } else if (kind == 1) {
        t.Label(rng() % 2 ? "HDR2F01024" : "VOL1X");
      } else {
        // A block header with a random size field and random records behind it.
        Bytes b = tw::BlockHeader(static_cast<int32_t>(rng() % 3 ? rng() % 70000 : rng()), 1,
                                  static_cast<uint16_t>(rng() % 3));
        const size_t n = rng() % 3000;
        for (size_t k = 0; k < n; ++k) {
          // Mostly small values, so that record headers and attribute entries look plausible.
          const uint32_t v = rng();
          b.push_back(static_cast<uint8_t>(v % 5 == 0 ? v >> 8 : v % 6));
        }
        t.Record(b);
      }
    }
    if (rng() % 3 == 0) t.Raw({static_cast<uint8_t>(rng())});
    auto r = OpenTape(dir, t.Image());
    LimitReports(*r, 100000);
    try {
      if (round % 2) {
        r->Extract();
      } else {
        r->List();
      }
    } catch (const TError&) {
      // the reader's own errors are an end too
    }
  }
}

}  // namespace
