// The three kinds of image file: how the reader tells them apart, and how it reads raw save
// sets and SIMH tape images so that the same blocks give the same walk as on a tape image.
#include "reader/containers/container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "sources/file.h"
#include "support/outcome.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace {

using tw::Bytes;

std::string Put(const TScratchDir& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = (dir.Path() / name).string();
  tw::WriteFile(path, bytes);
  return path;
}

// Three files, the second spanning blocks, so a walk has summary, file and data records in
// several blocks to get right.
tw::SaveSet SmallSet(uint32_t blocksize = 2048) {
  tw::SaveSet set("SMALL.BCK", blocksize);
  set.AddRecords("[USER]LOGIN.COM;3", {"$ SET NOON", "$ EXIT"})
      .AddFile("[USER]BIG.DAT;1", 2,
               tw::VariableRecords(std::vector<std::string>(40, std::string(99, 'b'))))
      .AddFile("[USER]NOTES.TXT;2", 5, tw::Text("one\ntwo\n"));
  return set;
}

// A 2048-byte data block holding a file attribute record for `vmsname`, and the summary in
// front of it when `summary` is set.
Bytes FileBlock(uint32_t number, std::string_view vmsname, bool summary = false) {
  tw::Block b(2048);
  b.Number(number);
  if (summary) b.Add(tw::SummaryRecord(tw::StandardSummary("MANUAL.BCK", 2048)));
  tw::RecordAttributes rat;
  tw::SetFileSize(rat, 0);
  b.Add(tw::FileRecord(tw::StandardFile(vmsname, rat)));
  return b.Build();
}

std::vector<std::string> Files(const TRecorder& r) {
  std::vector<std::string> names;
  for (const TReport& f : r.Of(TReport::kFile)) names.push_back(f.text);
  return names;
}

std::vector<std::string> Messages(const TRecorder& r) {
  std::vector<std::string> texts;
  for (const TReport& m : r.Of(TReport::kMessage)) texts.push_back(m.text);
  return texts;
}

// The field at `offset` of every block header of a raw set of 2048-byte blocks set to value: a
// set written so (one damaged header alone is told by the blocks behind it).
Bytes EveryHeader(Bytes raw, size_t offset, uint32_t value) {
  for (size_t at = 0; at + 2048 <= raw.size(); at += 2048) tw::SetLong(raw, at + offset, value);
  return raw;
}

// ---------------------------------------------------------------------------------------------
// Detection.

TEST(ContainerDetection, FirstBytesTellTheKind) {
  const tw::SaveSet set = SmallSet();
  const Bytes raw = set.Raw();
  const Bytes block = Bytes(raw.begin(), raw.begin() + 2048);
  Bytes rawHeaderOnly(raw.begin(), raw.begin() + 256);
  // Headers like BACKUP's but with a block size it never writes.
  const Bytes smallBlocks = EveryHeader(raw, 40, 1024);

  struct Row {
    const char* name;
    Bytes image;
    TContainer kind;
  } rows[] = {
      {"raw save set", raw, TContainer::Raw},
      {"raw header of a block cut short", rawHeaderOnly, TContainer::Raw},
      {"tape image with labels", set.TapeImage(), TContainer::Tape},
      {"SIMH image with labels", set.SimhImage(), TContainer::Simh},
      // Read as SIMH, the first record is framed (the second prefix repeats its length), and
      // read as raw its first bytes are a prefix, not a header.
      {"tape image of data blocks only", tw::Tape().Record(block).Record(block).Mark().Image(),
       TContainer::Tape},
      {"tape image of one data block", tw::Tape().Record(block).Image(), TContainer::Tape},
      // The first label is framed by the second label's prefix; the second is label text.
      {"tape image beginning with two labels",
       tw::Tape().Vol1("V").Hdr1("X.BCK").Hdr2(2048).Mark().Record(block).Image(),
       TContainer::Tape},
      {"tape image with a lead record", tw::Tape().Lead().Vol1("V").Record(block).Mark().Image(),
       TContainer::Tape},
      {"SIMH image of data blocks only", tw::Simh().Data(tw::Block(2048)).Mark().Image(),
       TContainer::Simh},
      {"SIMH image beginning with marks and a gap",
       tw::Simh().Mark().Gap().Vol1("V").Record(block).Image(), TContainer::Simh},
      {"SIMH image of one odd record", tw::Simh().Record(Bytes(2049, 'x'), 0xEE).Image(),
       TContainer::Simh},
      // Short records alone prove no framing: a tape image cut right behind its first label
      // and the next prefix frames that label exactly, and must read as the cut tape it is.
      {"tape image cut behind its first label and a prefix",
       tw::Tape().Vol1("V").Prefix(80).Image(), TContainer::Tape},
      {"SIMH image of one short record", tw::Simh().Record(Bytes(7, 'x'), 0xEE).Image(),
       TContainer::Tape},
      // Marks alone prove no framing; read as a tape image they are tape marks just the same.
      {"SIMH image of tape marks only", tw::Simh().Mark().Mark().EndOfMedium().Image(),
       TContainer::Tape},
      {"SIMH image whose first trailer is wrong", tw::Simh().BadTrailer(Bytes(80, ' '), 81).Image(),
       TContainer::Tape},
      {"a block size BACKUP never writes", smallBlocks, TContainer::Tape},
      {"empty file", {}, TContainer::Tape},
      {"three bytes", {80, 0, 0}, TContainer::Tape},
      {"255 bytes of a raw header", Bytes(raw.begin(), raw.begin() + 255), TContainer::Tape},
  };
  TScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Put(dir, "image", row.image);
    TFileSource file(path);
    EXPECT_EQ(ContainerName(DetectContainer(file)), ContainerName(row.kind));
    EXPECT_EQ(file.Position(), 0u);  // detection only peeks
    TRecorder r(path);
    EXPECT_EQ(ContainerName(r.Container()), ContainerName(row.kind));
  }
}

TEST(ContainerDetection, AGivenKindIsTakenAsItStands) {
  TScratchDir dir;
  const tw::SaveSet set = SmallSet();
  const std::string raw = Put(dir, "raw", set.Raw());
  const std::string tape = Put(dir, "tape", set.TapeImage());
  const std::string simh = Put(dir, "simh", set.SimhImage());
  EXPECT_EQ(TRecorder(raw, TContainer::Tape).Container(), TContainer::Tape);
  EXPECT_EQ(TRecorder(simh, TContainer::Tape).Container(), TContainer::Tape);
  // A tape image read as raw: offset 40 lies in the VOL1 label, no block size at all.
  EXPECT_THROW(TRecorder(tape, TContainer::Raw), TIOError);
  // A tape image read as SIMH: the second label's text is taken for a record length.
  TRecorder r(tape, TContainer::Simh);
  EXPECT_THROW(r.List(), TIOError);
}

TEST(ContainerDetection, NamesOfTheKinds) {
  for (const TContainer c :
       {TContainer::Auto, TContainer::Tape, TContainer::Raw, TContainer::Simh}) {
    SCOPED_TRACE(ContainerName(c));
    EXPECT_EQ(ContainerFromName(ContainerName(c)), c);
  }
  EXPECT_EQ(ContainerFromName("TAPE"), std::nullopt);
  EXPECT_EQ(ContainerFromName(""), std::nullopt);
  EXPECT_EQ(ContainerFromName("tap"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Raw save sets.

TEST(RawSaveSet, CountsBlocksAndTakesTheBlockLengthFromTheFirstHeader) {
  TScratchDir dir;
  const tw::SaveSet set = SmallSet(4096);
  const Bytes raw = set.Raw();
  const int32_t blocks = static_cast<int32_t>(raw.size() / 4096);
  ASSERT_GE(blocks, 2);

  TRecorder r(Put(dir, "set.bck", raw));
  EXPECT_EQ(r.hdrblocksize, 4096);
  r.List();
  std::vector<int32_t> seen;
  for (const TReport& b : r.Of(TReport::kBlock)) seen.push_back(b.blockno);
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= blocks; ++i) expected.push_back(i);
  expected.push_back(blocks);  // the ReadBlock that finds no block left reads nothing
  EXPECT_EQ(seen, expected);
  // Every block is of the block length; the end, where a tape image has its marks, is no block.
  EXPECT_EQ(Messages(r), std::vector<std::string>{});
  EXPECT_FALSE(r.labelled);
  EXPECT_EQ(r.volname, "");
  EXPECT_EQ(Files(r), (std::vector<std::string>{"[USER]LOGIN.COM;3", "[USER]BIG.DAT;1",
                                                "[USER]NOTES.TXT;2"}));
  EXPECT_TRUE(r.AtImageEnd());
  EXPECT_THROW(r.ReadBlock(), TIOError);  // nothing is left to read
}

// The same save set as it lies on disk, on a tape image and on a SIMH image: the same log,
// the same files. The sizes run from the smallest BACKUP writes to the largest a tape record
// can hold, odd ones among them; XOR blocks, which are not walked, lie between the data blocks.
TEST(RawSaveSet, SameOutcomeAsOnTapeForEveryBlockSize) {
  for (const uint32_t blocksize : {2048u, 4097u, 32256u, 65535u}) {
    for (const uint16_t group : {uint16_t{0}, uint16_t{2}}) {
      SCOPED_TRACE(std::to_string(blocksize) + " group " + std::to_string(group));
      tw::SaveSet set = SmallSet(blocksize);
      set.XorGroup(group).AddFile("[USER]HUGE.DAT;1", 5, Bytes(150000, 'h'));
      TScratchDir rawDir, tapeDir, simhDir;
      const TOutcome raw = WalkImage(Put(rawDir, "set", set.Raw()), true);
      const TOutcome tape = WalkImage(Put(tapeDir, "set", set.TapeImage()), true);
      const TOutcome simh = WalkImage(Put(simhDir, "set", set.SimhImage()), true);
      EXPECT_EQ(raw.container, TContainer::Raw);
      EXPECT_EQ(simh.container, TContainer::Simh);
      ASSERT_EQ(raw.log.size(), 5u);
      EXPECT_EQ(raw.files.size(), 4u);
      EXPECT_EQ(raw.messages, std::vector<std::string>{});
      EXPECT_EQ(tape.log, raw.log);
      EXPECT_EQ(simh.log, raw.log);
      EXPECT_TRUE(tape.files == raw.files);
      EXPECT_TRUE(simh.files == raw.files);
    }
  }
}

TEST(RawSaveSet, BytesBehindTheLastWholeBlockAreIgnored) {
  const tw::SaveSet set = SmallSet();
  const Bytes raw = set.Raw();
  TScratchDir clean;
  const TOutcome expected = WalkImage(Put(clean, "set.bck", raw), true);
  ASSERT_EQ(expected.log.size(), 4u);

  struct Row {
    const char* name;
    Bytes tail;
  } rows[] = {
      {"one zero byte", Bytes(1, 0)},
      {"a block but one of junk", Bytes(2047, 0xE5)},
      // What a copy cut inside a block leaves: its first block's header and records again.
      {"the start of a block", Bytes(raw.begin(), raw.begin() + 1500)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TScratchDir dir;
    const TOutcome got = WalkImage(Put(dir, "set.bck", tw::Join({raw, row.tail})), true);
    EXPECT_EQ(got.log, expected.log);
    EXPECT_EQ(got.files, expected.files);
    EXPECT_EQ(got.messages, std::vector<std::string>{"Ignored " + std::to_string(row.tail.size()) +
                                                     " bytes after the last whole block"});
  }
}

TEST(RawSaveSet, RefusesBlockSizesBackupNeverWrites) {
  const Bytes raw = SmallSet().Raw();
  struct Row {
    uint32_t size;
    TContainer given;
  } rows[] = {
      {65536, TContainer::Auto},       // recognised as raw by its header, then refused
      {70000, TContainer::Auto},       // larger than a 16-bit record length can hold
      {0xFFFFFFFF, TContainer::Auto},  // negative as a signed number
      {2047, TContainer::Raw},  // only when raw is asked for: detection reads it as a tape image
      {0, TContainer::Raw},
  };
  TScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    const std::string path = Put(dir, "set.bck", EveryHeader(raw, 40, row.size));
    try {
      TRecorder r(path, row.given);
      ADD_FAILURE() << "opened";
    } catch (const TIOError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Save-set block size " + std::to_string(row.size) + " is outside 2048 to 65535");
    }
  }
}

TEST(RawSaveSet, FirstBlockCutShortIsAReadError) {
  const Bytes raw = SmallSet().Raw();
  TScratchDir dir;
  for (const size_t length : {size_t{256}, size_t{2047}}) {
    SCOPED_TRACE(length);
    TRecorder r(Put(dir, "set.bck", Bytes(raw.begin(), raw.begin() + length)));
    try {
      r.List();
      ADD_FAILURE() << "no error";
    } catch (const TIOError& e) {
      EXPECT_EQ(std::string(e.what()), "Read beyond end of file");
    }
    EXPECT_EQ(r.Count(TReport::kBlock), 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// SIMH tape images.

// Every report, block numbers and "Bad block size" included, is the tape image's: SIMH frames
// the same records and tape marks and counts them the same way. An odd block size pads every
// block record.
TEST(SimhImage, ReportsWhatTheTapeImageOfTheSameSaveSetReports) {
  for (const uint32_t blocksize : {2048u, 2049u, 4097u}) {
    SCOPED_TRACE(blocksize);
    const tw::SaveSet set = SmallSet(blocksize);
    TScratchDir tapeDir, simhDir;
    const std::string tape = Put(tapeDir, "set.img", set.TapeImage());
    const std::string simh = Put(simhDir, "set.img", set.SimhImage());
    TRecorder t(tape), s(simh);
    ASSERT_EQ(s.Container(), TContainer::Simh);
    t.Extract();
    s.Extract();
    EXPECT_EQ(s.Log(), t.Log());
    EXPECT_EQ(Files(s).size(), 3u);
    EXPECT_EQ(s.blockno, t.blockno);
    EXPECT_EQ(s.volname, "QUELMO");
    EXPECT_EQ(s.hdrname, "SMALL.BCK");
    EXPECT_EQ(s.hdrseq, 1);
    EXPECT_EQ(s.hdrblocksize, blocksize);
    EXPECT_TRUE(s.labelled);
    const TOutcome written = WalkImage(tape, false);  // reads the folder: the texts extracted
    EXPECT_EQ(written.files.size(), 3u);
    EXPECT_EQ(WalkImage(simh, false).files, written.files);
  }
}

// Two save sets one behind the other, each in its labels and tape marks.
TEST(SimhImage, SeveralSaveSetsFollowOneAnother) {
  tw::SaveSet first = SmallSet();
  tw::SaveSet second("OTHER.BCK", 4096);
  second.AddRecords("[B]README.TXT;1", {"hello"});
  TScratchDir dir;
  TRecorder t(Put(dir, "two.mtd", tw::Join({first.TapeImage(), second.TapeImage()})));
  TRecorder s(Put(dir, "two.tap", tw::Join({first.SimhImage(), second.SimhImage()})));
  t.List();
  s.List();
  EXPECT_EQ(s.Log(), t.Log());
  EXPECT_EQ(s.Count(TReport::kSummary), 2u);
  EXPECT_EQ(Files(s).back(), "[B]README.TXT;1");
  EXPECT_EQ(s.hdrname, "OTHER.BCK");
  EXPECT_EQ(s.hdrblocksize, 4096);
}

// Short records of odd length between the labels, with pad bytes that are not zero, and a
// first record of 52 bytes, which on SIMH is no lead record: each is one more record counted.
TEST(SimhImage, OddRecordsArePaddedAndShortRecordsCounted) {
  const tw::SaveSet set = SmallSet(2049);
  const Bytes raw = set.Raw();
  tw::Simh simh;
  simh.Record(Bytes(52, 'L'))
      .Vol1("QUELMO")
      .Record(Bytes(33, 'o'), 0xFF)
      .Hdr1("SMALL.BCK")
      .Hdr2(2049)
      .Mark();
  uint32_t count = 0;
  for (size_t at = 0; at < raw.size(); at += 2049, ++count)
    simh.Record(Bytes(raw.begin() + at, raw.begin() + at + 2049), 0xFF);
  simh.Mark().Eof1("SMALL.BCK", 1, count).Mark().Mark();

  TScratchDir dir;
  TRecorder s(Put(dir, "odd.tap", simh.Image()));
  TRecorder t(Put(dir, "set.mtd", set.TapeImage()));
  s.List();
  t.List();
  EXPECT_EQ(Files(s), Files(t));
  EXPECT_EQ(s.Of(TReport::kSummary).size(), 1u);
  EXPECT_EQ(s.blockno, t.blockno + 2);
  EXPECT_EQ(Messages(s), Messages(t));
}

TEST(SimhImage, ErrorRecordsAndGapsArePassedOverWithADiagnostic) {
  const Bytes image = tw::Simh()
                          .Vol1("V")
                          .Hdr1("MANUAL.BCK")
                          .Hdr2(2048)
                          .Mark()
                          .Gap()
                          .Record(FileBlock(1, "[A]ONE.TXT;1", true))
                          .ErrorRecord(FileBlock(2, "[A]TWO.TXT;1"))  // read with an error: lost
                          .Gap()
                          .ErrorRecord(Bytes(81, 'x'))  // odd: the pad byte is passed over too
                          .Record(FileBlock(3, "[A]THREE.TXT;1"))
                          .Mark()
                          .Eof1("MANUAL.BCK", 1, 3)
                          .Mark()
                          .Mark()
                          .Image();
  TScratchDir dir;
  TRecorder r(Put(dir, "err.tap", image));
  ASSERT_EQ(r.Container(), TContainer::Simh);
  r.List();
  EXPECT_EQ(Files(r), (std::vector<std::string>{"[A]ONE.TXT;1", "[A]THREE.TXT;1"}));
  const std::vector<std::string> expected = {
      "Erase gap passed over", "Record of 2048 bytes flagged with an error passed over",
      "Erase gap passed over", "Record of 81 bytes flagged with an error passed over",
  };  // the closing tape marks are no data block: no "Bad block size"
  EXPECT_EQ(Messages(r), expected);
  // 3 labels, 4 marks, EOF1, 2 good and 2 flagged records; the gaps are no records.
  EXPECT_EQ(r.blockno, 12);
}

// A half gap after a tape mark, at the image's start and between two records: passed over like
// an erase gap, whether the kind is recognised or named.
TEST(SimhImage, HalfGapsArePassedOverLikeGaps) {
  const Bytes image = tw::Simh()
                          .HalfGap()
                          .Vol1("V")
                          .Hdr1("HALF.BCK")
                          .Hdr2(2048)
                          .Mark()
                          .HalfGap()
                          .Record(FileBlock(1, "[A]ONE.TXT;1", true))
                          .HalfGap()
                          .HalfGap()
                          .Record(FileBlock(2, "[A]TWO.TXT;1"))
                          .Mark()
                          .Eof1("HALF.BCK", 1, 2)
                          .Mark()
                          .Mark()
                          .Image();
  TScratchDir dir;
  const std::string path = Put(dir, "half.tap", image);
  for (const TContainer kind : {TContainer::Auto, TContainer::Simh}) {
    SCOPED_TRACE(ContainerName(kind));
    TRecorder r(path, kind);
    ASSERT_EQ(r.Container(), TContainer::Simh);
    r.List();
    EXPECT_EQ(Files(r), (std::vector<std::string>{"[A]ONE.TXT;1", "[A]TWO.TXT;1"}));
    const std::vector<std::string> messages = Messages(r);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Erase gap passed over"), 4);
    EXPECT_TRUE(r.AtImageEnd());
  }
}

TEST(SimhImage, EndOfMediumEndsTheImage) {
  const Bytes image = tw::Simh()
                          .Vol1("V")
                          .Record(FileBlock(1, "[A]ONE.TXT;1", true))
                          .Record(FileBlock(2, "[A]TWO.TXT;1"))
                          .Mark()
                          .EndOfMedium()
                          .Raw({0x10, 0x00, 0x00})  // never read: it would end in a read error
                          .Image();
  TScratchDir dir;
  TRecorder r(Put(dir, "eom.tap", image));
  r.List();
  EXPECT_EQ(Files(r), (std::vector<std::string>{"[A]ONE.TXT;1", "[A]TWO.TXT;1"}));
  EXPECT_EQ(r.blockno, 4);
  EXPECT_TRUE(r.AtImageEnd());
}

TEST(SimhImage, RecordLongerThanTheBufferKeepsItsFirstBytes) {
  Bytes huge = FileBlock(2, "[A]HUGE.DAT;1");
  huge.resize(70001, 0);
  const Bytes image = tw::Simh()
                          .Record(FileBlock(1, "[A]ONE.TXT;1", true))
                          .Record(FileBlock(1, "[A]ONE.TXT;1", true))
                          .Record(huge)
                          .Record(FileBlock(3, "[A]THREE.TXT;1"))
                          .Mark()
                          .Image();
  TScratchDir dir;
  TRecorder r(Put(dir, "big.tap", image));
  r.List();
  // The second record is a copy of the first block: passed over.
  EXPECT_EQ(Files(r), (std::vector<std::string>{"[A]ONE.TXT;1", "[A]HUGE.DAT;1", "[A]THREE.TXT;1"}));
  const std::vector<std::string> messages = Messages(r);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Record of 70001 bytes: only its first 65535 bytes read"),
            messages.end());
}

// Broken framing behind the records that detection looks at: the read ends with an
// input/output error, and what was reported before it stays reported.
TEST(SimhImage, BrokenFramingEndsTheReadWithAnIOError) {
  const Bytes good = tw::Simh()
                         .Vol1("V")
                         .Record(FileBlock(1, "[A]ONE.TXT;1", true))
                         .Record(FileBlock(2, "[A]TWO.TXT;1"))
                         .Image();
  const Bytes third = FileBlock(3, "[A]THREE.TXT;1");
  const Bytes framed = tw::Simh().Record(third).Image();
  const size_t at = good.size();  // where the third record's leading length lies

  struct Row {
    const char* name;
    Bytes tail;
    std::string message;
  } rows[] = {
      {"trailing length differs", tw::Simh().BadTrailer(third, 2047).Image(),
       "Bad SIMH record at byte " + std::to_string(at) +
           ": length 2048 in front of it but 2047 behind it"},
      {"trailing length flagged with an error",
       tw::Simh().BadTrailer(third, 2048 | tw::kSimhErrorFlag).Image(),
       "Bad SIMH record at byte " + std::to_string(at) +
           ": length 2048 in front of it but 2147485696 behind it"},
      {"image ends inside the trailing length", Bytes(framed.begin(), framed.end() - 1),
       "Read beyond end of file"},
      {"image ends inside the record", Bytes(framed.begin(), framed.begin() + 1000),
       "Read beyond end of file"},
      {"a leading length alone", tw::Simh().Length(2048).Image(), "Read beyond end of file"},
      {"image ends inside a leading length", Bytes{0x00, 0x08}, "Read beyond end of file"},
  };
  TScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRecorder r(Put(dir, "bad.tap", tw::Join({good, row.tail})));
    ASSERT_EQ(r.Container(), TContainer::Simh);
    try {
      r.List();
      ADD_FAILURE() << "no error";
    } catch (const TIOError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
    EXPECT_EQ(Files(r), (std::vector<std::string>{"[A]ONE.TXT;1", "[A]TWO.TXT;1"}));
  }
}

}  // namespace
