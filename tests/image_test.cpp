// The tape image reader: length prefixes, the lead record, tape marks, labels and their
// numbers, the block size check, the image's end, open errors, and the buffer accessors.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "reader/vms.h"
#include "support/child.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapefile.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;
using tw::Bytes;

namespace {

// n bytes, byte i being (i * 7 + seed) & 0xFF: never twice the same in a row.
Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

// An 80-byte label from text, with `field` written over it at byte `offset`.
Bytes LabelWith(std::string_view text, size_t offset, std::string_view field) {
  Bytes label = tw::LabelText(text);
  return tw::PutField(label, offset, field);
}

std::array<uint8_t, 256> HeaderOf(const Bytes& bytes, size_t at = 0) {
  std::array<uint8_t, 256> h{};
  for (size_t i = 0; i < h.size() && at + i < bytes.size(); ++i) h[i] = bytes[at + i];
  return h;
}

std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const TError& e) {
    return e.what();
  }
  return "(no error)";
}

// ---------------------------------------------------------------------------------------------
// Prefixes, the lead record, tape marks and short records.

TEST(ReadBlock, CountsEveryPrefixButTheLeadRecord) {
  const Bytes block = tw::Block(1024).Build();
  struct Row {
    const char* what;
    tw::Tape tape;
    int32_t blockno;  // at the data block
  } rows[] = {
      {"block first", tw::Tape().Record(block), 1},
      {"lead record not counted", tw::Tape().Lead(Bytes(48, 'L')).Record(block), 1},
      // blockno is 0 again after the lead, so a second 52 straight behind is skipped too.
      {"two lead records", tw::Tape().Lead().Lead().Record(block), 1},
      {"52 behind a tape mark is a record", tw::Tape().Mark().Record(Bytes(52, 'x')).Record(block),
       3},
      {"labels, marks, short records",
       tw::Tape()
           .Vol1("V")
           .Record(Bytes(1, 1))
           .Record(Bytes(79, 2))
           .Mark()
           .Record(Bytes(80, 3))
           .Record(block),
       6},
      // Only the first two bytes of a prefix are the length: 00 00 01 00 is a tape mark.
      {"high words ignored", tw::Tape().Mark(0x0001).Record(block, 0xFFFF), 2},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    auto r = OpenTape(dir, row.tape.Mark().Image());
    r->ReadBlock();
    EXPECT_EQ(r->blockno, row.blockno);
    EXPECT_EQ(r->blockhdr, HeaderOf(block));
    EXPECT_EQ(r->ix, 256);
    ASSERT_EQ(r->Count(TReport::kBlock), 1u);
    EXPECT_EQ(r->Of(TReport::kBlock)[0].blockno, row.blockno);
  }
}

// The 48 bytes of a lead record are never seen, even when they hold a label.
TEST(ReadBlock, LeadRecordBytesAreSkipped) {
  TScratchDir dir;
  Bytes lead = tw::LabelText("HDR2F08192");
  lead.resize(48);
  auto r = OpenTape(dir, tw::Tape().Lead(lead).Data(tw::Block(1024)).Mark().Image());
  r->ReadBlock();
  EXPECT_FALSE(r->labelled);
  EXPECT_EQ(r->hdrblocksize, 0);
  EXPECT_EQ(r->blockno, 1);
}

// A tape mark reads nothing: after the last block only tape marks remain, so the last header
// copy is taken from the block still in buf, at the index the walk left.
TEST(ReadBlock, TapeMarkLeavesBufferAndIndex) {
  TScratchDir dir;
  const Bytes block = Pattern(1024);
  auto r = OpenTape(dir, tw::Tape().Record(block).Mark().Mark().Image());
  r->ReadBlock();
  r->ix = 512;
  r->rechdr.fill(0x77);
  r->ReadBlock();
  EXPECT_TRUE(r->AtImageEnd());
  EXPECT_EQ(r->blockno, 3);
  EXPECT_EQ(r->blockhdr, HeaderOf(block, 512));
  EXPECT_EQ(r->ix, 768);
  EXPECT_EQ(r->rechdr, (std::array<uint8_t, 16>{}));
  EXPECT_EQ(r->Count(TReport::kBlock), 2u);
}

// buf is zero-filled before every record: nothing of a longer record before shows through.
TEST(ReadBlock, ShortBlockReadsZerosBehindIt) {
  TScratchDir dir;
  auto r = OpenTape(dir, tw::Tape().Record(Pattern(2000)).Record(Bytes(100, 0xBB)).Mark().Image());
  r->ReadBlock();
  r->ReadBlock();
  std::array<uint8_t, 256> want{};
  std::fill(want.begin(), want.begin() + 100, 0xBB);
  EXPECT_EQ(r->blockhdr, want);
  EXPECT_EQ(r->GetByte(0), 0);  // byte 256 of the 100-byte record
  // The same behind a label: its 80 bytes, then zeros.
  TScratchDir dir2;
  auto l = OpenTape(dir2, tw::Tape().Record(Pattern(2000)).Label("EOF1X").Image());
  l->ReadBlock();
  l->ix = 500;  // a record read sets it back to 0
  l->ReadBlock();
  EXPECT_EQ(l->blockhdr, HeaderOf(tw::LabelText("EOF1X")));
}

// ---------------------------------------------------------------------------------------------
// Labels.

TEST(ReadBlock, Labels) {
  const Bytes hdr2 = tw::LabelText("HDR2F08192");
  struct Row {
    const char* what;
    tw::Tape labels;
    std::string volname, hdrname;
    int16_t hdrseq;
    uint16_t hdrblocksize;
    bool labelled;
  } rows[] = {
      {"VOL1", tw::Tape().Vol1("TAPE01"), "TAPE01", "", 0, 0, false},
      {"VOL1 blank", tw::Tape().Label("VOL1"), "", "", 0, 0, false},
      // Trimming takes every code of 32 or less from both ends, nothing from inside.
      {"VOL1 trimmed",
       tw::Tape().Record(LabelWith("VOL1", 4, std::string_view("\0\x01 AB C\t\x1F", 9))), "AB C",
       "", 0, 0, false},
      {"VOL1 columns 5-18 only", tw::Tape().Label("VOL1ABCDEFGHIJKLMNXYZ"), "ABCDEFGHIJKLMN", "",
       0, 0, false},
      {"later VOL1 wins", tw::Tape().Vol1("ONE").Vol1("TWO"), "TWO", "", 0, 0, false},
      {"HDR1", tw::Tape().Hdr1("SAVE.BCK", 12), "", "SAVE.BCK", 12, 0, false},
      {"HDR1 columns 5-18 only", tw::Tape().Hdr1("ABCDEFGHIJKLMNOPQ"), "", "ABCDEFGHIJKLMN", 1,
       0, false},
      {"HDR2", tw::Tape().Hdr2(8192), "", "", 0, 8192, true},
      {"later HDR2 wins", tw::Tape().Hdr2(8192).Hdr2(4096), "", "", 0, 4096, true},
      {"EOF1 changes nothing", tw::Tape().Hdr1("A.BCK", 3).Eof1("B.BCK", 4), "", "A.BCK", 3, 0,
       false},
      // The identifier is compared exactly: lower case is no label.
      {"lower case", tw::Tape().Label("vol1TAPE").Label("hdr2F08192"), "", "", 0, 0, false},
      // Only an 80-byte record is looked at.
      {"79 bytes", tw::Tape().Record(Bytes(hdr2.begin(), hdr2.end() - 1)), "", "", 0, 0, false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    auto r = OpenTape(dir, row.labels.Mark().Data(tw::Block(1024)).Mark().Image());
    r->ReadBlock();
    EXPECT_EQ(r->volname, row.volname);
    EXPECT_EQ(r->hdrname, row.hdrname);
    EXPECT_EQ(r->hdrseq, row.hdrseq);
    EXPECT_EQ(r->hdrblocksize, row.hdrblocksize);
    EXPECT_EQ(r->labelled, row.labelled);
  }
}

// "HDR2" columns 6-10 and "HDR1" columns 32-35 are converted as they stand: leading blanks
// and a sign are allowed, a blank field or a blank behind the digits fails, and the message
// quotes the whole field.
TEST(ReadBlock, LabelNumbers) {
  constexpr int kFails = INT_MIN;
  struct Row {
    const char* label;  // "HDR1" or "HDR2"
    std::string field;
    int want;  // hdrseq or hdrblocksize; kFails: the conversion error
  } rows[] = {
      {"HDR2", "08192", 8192},
      {"HDR2", " 8192", 8192},
      {"HDR2", "   12", 12},
      {"HDR2", "+8192", 8192},
      {"HDR2", "-0001", 65535},  // the low 16 bits are kept
      {"HDR2", "99999", 34463},  // 99999 - 65536
      {"HDR2", "8192 ", kFails},  // a blank behind the digits
      {"HDR2", "     ", kFails},  // blank
      {"HDR2", "81x92", kFails},
      {"HDR2", "  +  ", kFails},  // a sign and no digits
      {"HDR1", "0012", 12},
      {"HDR1", "  12", 12},
      {"HDR1", "-001", -1},
      {"HDR1", "12  ", kFails},
      {"HDR1", "    ", kFails},
      {"HDR1", "1.00", kFails},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.label) + " '" + row.field + "'");
    Bytes label = tw::LabelText(row.label);
    tw::PutField(label, std::string(row.label) == "HDR2" ? 5 : 31, row.field);
    TScratchDir dir;
    auto r = OpenTape(dir, tw::Tape().Record(label).Mark().Data(tw::Block(1024)).Mark().Image());
    if (row.want == kFails) {
      try {
        r->ReadBlock();
        ADD_FAILURE() << "converted";
      } catch (const TConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + row.field + "' is not a valid integer value");
      }
      EXPECT_EQ(r->Count(TReport::kBlock), 0u);
      continue;
    }
    r->ReadBlock();
    if (std::string(row.label) == "HDR2") {
      EXPECT_EQ(r->hdrblocksize, static_cast<uint16_t>(row.want));
      EXPECT_TRUE(r->labelled);
    } else {
      EXPECT_EQ(r->hdrseq, static_cast<int16_t>(row.want));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The block size check and the image's end.

TEST(ReadBlock, BadBlockSize) {
  struct Row {
    const char* what;
    tw::Tape before;
    uint32_t blocklength;
    size_t messages;
  } rows[] = {
      {"as HDR2 says", tw::Tape().Hdr2(8192).Mark(), 8192, 0},
      {"shorter than HDR2", tw::Tape().Hdr2(8192).Mark(), 4096, 1},
      {"longer than HDR2", tw::Tape().Hdr2(4096).Mark(), 8192, 1},
      {"no HDR2", tw::Tape().Mark(), 8192, 1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    const Bytes block = tw::Block(row.blocklength).Build();
    auto r = OpenTape(dir, row.before.Data(tw::Block(row.blocklength)).Mark().Image());
    r->ReadBlock();
    EXPECT_EQ(r->Count(TReport::kMessage), row.messages);
    for (const auto& m : r->Of(TReport::kMessage)) EXPECT_EQ(m.text, "Bad block size");
    // Taken all the same, and reported before DoBlock.
    EXPECT_EQ(r->blockhdr, HeaderOf(block));
    EXPECT_EQ(r->reports.back().kind, TReport::kBlock);
  }
}

// Behind the last block the last ReadBlock runs to the end, counts what it passes and
// compares the last record's length with HDR2's, unless it is a tape mark or a label.
TEST(ReadBlock, ImageEndAfterTheLastBlock) {
  struct Row {
    const char* what;
    tw::Tape tape;
    int32_t blockno;
    size_t messages;
  } rows[] = {
      // Labels and tape marks are no data blocks: the end draws no "Bad block size"...
      {"labelled, tape marks",
       tw::Tape().Hdr2(1024).Data(tw::Block(1024)).Mark().Eof1("A").Mark().Mark(), 6, 0},
      {"labelled, a label last", tw::Tape().Hdr2(1024).Data(tw::Block(1024)).Mark().Eof1("A"), 4,
       0},
      {"unlabelled, tape marks", tw::Tape().Data(tw::Block(1024)).Mark().Mark(), 3, 0},
      {"unlabelled, a label last", tw::Tape().Data(tw::Block(1024)).Label("EOF1"), 2, 0},
      // ... but a short record that is not a label, last, still does.
      {"a short record last", tw::Tape().Hdr2(1024).Data(tw::Block(1024)).Prefix(40).Raw(tw::Bytes(40, 'x')), 3, 1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    auto r = OpenTape(dir, row.tape.Image());
    r->ReadBlock();
    EXPECT_FALSE(r->AtImageEnd());
    r->reports.clear();
    r->ReadBlock();
    EXPECT_TRUE(r->AtImageEnd());
    EXPECT_EQ(r->blockno, row.blockno);
    EXPECT_EQ(r->Count(TReport::kMessage), row.messages);
    EXPECT_EQ(r->Count(TReport::kBlock), 1u);
    // The walk never asks for more; a ReadBlock that does finds nothing left.
    EXPECT_EQ(ErrorOf([&] { r->ReadBlock(); }), "Read beyond end of file");
  }
}

TEST(ReadBlock, TruncatedImages) {
  const Bytes good = tw::Tape().Hdr2(1024).Mark().Data(tw::Block(1024)).Image();
  struct Row {
    const char* what;
    Bytes image;
  } rows[] = {
      {"1 byte of a prefix", tw::Join({good, {0x00}})},
      {"2 bytes of a prefix", tw::Join({good, {0x00, 0x04}})},
      {"3 bytes of a prefix", tw::Join({good, {0x00, 0x04, 0x00}})},
      {"inside a block", tw::Join({good, tw::Tape().Prefix(1024).Raw(Bytes(1023, 0)).Image()})},
      {"prefix, no bytes", tw::Join({good, tw::Tape().Prefix(1024).Image()})},
      {"inside a label", tw::Tape().Prefix(80).Raw(tw::Text("VOL1X")).Image()},
      {"inside the lead record", tw::Tape().Prefix(52).Raw(Bytes(47, 0)).Image()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TScratchDir dir;
    auto r = OpenTape(dir, row.image);
    try {
      r->List();
      ADD_FAILURE() << "the walk ended without an error";
    } catch (const TIOError& e) {
      EXPECT_EQ(std::string(e.what()), "Read beyond end of file");
    }
  }
}

// An empty image is at its end before anything is read: the walk ends at once, reporting
// nothing; a ReadBlock finds nothing to read.
TEST(ReadBlock, EmptyImage) {
  TScratchDir dir;
  auto r = OpenTape(dir, {});
  r->List();
  r->Extract();
  EXPECT_TRUE(r->reports.empty());
  EXPECT_EQ(ErrorOf([&] { r->ReadBlock(); }), "Read beyond end of file");
}

// ---------------------------------------------------------------------------------------------
// Opening the image.

TEST(Create, OpenErrors) {
  TScratchDir dir;
  WriteWhole(dir.Path() / "file.txt", "x");
  struct Row {
    std::string name;
    std::string message;
    int error;
  } rows[] = {
#ifdef _WIN32
      // The Win32 error codes, with the same messages.
      {dir.Folder() + "missing.mtd", "File not found", ERROR_FILE_NOT_FOUND},
      {dir.Folder() + "nofolder/x.mtd", "Invalid filename", ERROR_PATH_NOT_FOUND},
      {dir.Folder() + "nofolder\\x.mtd", "Invalid filename", ERROR_PATH_NOT_FOUND},
      {dir.Path().string(), "A folder, not a file", ERROR_ACCESS_DENIED},  // a folder
      {"C:\\no-such-folder\\x.mtd", "Invalid filename", ERROR_PATH_NOT_FOUND},  // a drive's folder
      // Not a file on a disk: it has no size to tell the image's end by.
      {"NUL", "File access denied", ERROR_ACCESS_DENIED},
      {std::string("a\x81.mtd"), "Invalid filename", ERROR_INVALID_NAME},  // no UTF-8
#else
      {dir.Folder() + "missing.mtd", "File not found", ENOENT},
      {dir.Folder() + "nofolder/x.mtd", "Invalid filename", ENOTDIR},
      {dir.Folder() + "file.txt/x.mtd", "Invalid filename", ENOTDIR},  // a file on the way
      {dir.Path().string(), "A folder, not a file", EISDIR},  // a folder
      {dir.Folder(), "A folder, not a file", EISDIR},
      // A device that is not a tape drive. (A FIFO is read as a stream: sources_test.)
      {"/dev/null", "Not a regular file or tape device", ENODEV},
#endif
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      Tvms r(row.name);
      ADD_FAILURE() << "opened";
    } catch (const TIOError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
      EXPECT_EQ(e.error, row.error);
    }
  }
  // An empty name is not opened as a file: an input/output error before anything is read.
  EXPECT_THROW(Tvms r(""), TIOError);
}

// As root a file's permissions do not stop a read, so the open runs in a child process that
// gives root up first.
TEST(Create, UnreadableFile) {
  TScratchDir dir;
  const fs::path image = dir.Path() / "locked.mtd";
  tw::WriteFile(image.string(), tw::Tape().Mark().Image());
  fs::permissions(image, fs::perms::none);
  const TDenied outcome = RunAsNobody([&] { Tvms r(image.string()); });
  if (outcome == TDenied::kSkipped) GTEST_SKIP() << "cannot give root up";
  EXPECT_EQ(outcome, TDenied::kDenied);
}

// The sanitizers check a class the first time they meet it through a pipe of their own, which
// cannot be made once no descriptor is left.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// With no file descriptor left the open fails with its own error. The limit is lowered in a
// child process, so that the test's own files are not touched. Windows has no such limit.
#ifndef _WIN32
TEST(Create, TooManyOpenFiles) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
  TScratchDir dir;
  const std::string image = dir.Folder() + "image.mtd";
  tw::WriteFile(image, tw::Tape().Mark().Image());
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int lowest = dup(0);  // every descriptor from here on would be new
    close(lowest);
    const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (lowest < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(77);
    try {
      Tvms r(image);
      _exit(2);
    } catch (const TIOError& e) {
      _exit(std::string(e.what()) == "Too many open files" && e.error == EMFILE ? 0 : 3);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot lower the descriptor limit";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: opened after all; 3: another error";
}
#endif

// A fresh reader: counters at zero, headers cleared, the name kept as given.
TEST(Create, StartsCleared) {
  TScratchDir dir;
  auto r = OpenTape(dir, tw::Tape().Mark().Image());
  EXPECT_EQ(r->tapename, dir.Folder() + "image.mtd");
  EXPECT_EQ(r->blockno, 0);
  EXPECT_EQ(r->fileblockno, 0);
  EXPECT_EQ(r->ix, 0);
  EXPECT_FALSE(r->labelled);
  EXPECT_EQ(r->hdrblocksize, 0);
  EXPECT_EQ(r->blockhdr, (std::array<uint8_t, 256>{}));
  EXPECT_EQ(r->rechdr, (std::array<uint8_t, 16>{}));
  EXPECT_EQ(r->sum.ssname, "");
  EXPECT_EQ(r->fil.vmsname, "");
  EXPECT_FALSE(r->stop);
  r->Destroy();
  r->Destroy();  // closing twice is harmless
}

// ---------------------------------------------------------------------------------------------
// Buffer accessors.

// A reader whose buf holds one 1024-byte record with known bytes at 300, 400, 410, 500 and
// from 1000 to its end.
class AccessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes record(1024, 0);
    for (int i = 0; i < 8; ++i) record[300 + i] = static_cast<uint8_t>(i + 1);
    const std::string abc("abc\0", 4), anb("a\0b", 3);
    std::copy(abc.begin(), abc.end(), record.begin() + 400);
    std::copy(anb.begin(), anb.end(), record.begin() + 410);
    std::fill(record.begin() + 500, record.begin() + 504, 0xFF);
    std::fill(record.begin() + 1000, record.end(), 'z');  // no NUL up to the record's end
    r_ = OpenTape(dir_, tw::Tape().Record(record).Mark().Image());
    r_->ReadBlock();
    ASSERT_EQ(r_->ix, 256);
  }
  Tvms& R() { return *r_; }

  TScratchDir dir_;
  std::unique_ptr<TRecorder> r_;
};

TEST_F(AccessorTest, NumbersConsumeOnlyAtOffsetZero) {
  struct Row {
    const char* what;
    uint16_t ix;
    std::function<int64_t(Tvms&)> get;
    int64_t value;
    uint16_t ixAfter;
  } rows[] = {
      {"GetByte", 300, [](Tvms& v) { return v.GetByte(0); }, 0x01, 301},
      {"GetWord", 300, [](Tvms& v) { return v.GetWord(0); }, 0x0201, 302},
      {"GetLong", 300, [](Tvms& v) { return v.GetLong(0); }, 0x04030201, 304},
      {"GetWordPair", 300, [](Tvms& v) { return v.GetWordPair(0); }, 0x04030201, 304},
      {"GetByte looks", 300, [](Tvms& v) { return v.GetByte(7); }, 0x08, 300},
      {"GetWord looks", 300, [](Tvms& v) { return v.GetWord(2); }, 0x0403, 300},
      {"GetLong looks", 300, [](Tvms& v) { return v.GetLong(4); }, 0x08070605, 300},
      {"GetWordPair looks", 298, [](Tvms& v) { return v.GetWordPair(4); }, 0x06050403, 298},
      {"negative offset looks", 304, [](Tvms& v) { return v.GetWord(-4); }, 0x0201, 304},
      {"GetLong signed", 500, [](Tvms& v) { return v.GetLong(0); }, -1, 504},
      {"GetWord unsigned", 500, [](Tvms& v) { return v.GetWord(0); }, 0xFFFF, 502},
      {"GetByte unsigned", 500, [](Tvms& v) { return v.GetByte(0); }, 0xFF, 501},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    R().ix = row.ix;
    EXPECT_EQ(row.get(R()), row.value);
    EXPECT_EQ(R().ix, row.ixAfter);
  }
  // GetWordPair is GetLong: the word at the position low, the word 2 further high.
  R().ix = 300;
  EXPECT_EQ(static_cast<uint32_t>(R().GetWordPair(1)), 0x05040302u);
}

TEST_F(AccessorTest, Texts) {
  struct Row {
    const char* what;
    uint16_t ix;
    int32_t offset, count;
    std::string text;
    uint16_t ixAfter;
  } rows[] = {
      // Up to the NUL, which is neither taken nor consumed.
      {"count 0", 400, 0, 0, "abc", 403},
      {"count 0 looks", 390, 10, 0, "abc", 390},
      {"count 0 on a NUL", 403, 0, 0, "", 403},
      // With a count, exactly that many bytes, NULs kept.
      {"count 3 with a NUL", 410, 0, 3, std::string("a\0b", 3), 413},
      {"count looks", 400, 10, 3, std::string("a\0b", 3), 400},
      // Count 0 stops at the record's end: everything behind it reads as NUL.
      {"count 0 to the record's end", 1020, 0, 0, "zzzz", 1024},
      {"count past the record", 1022, 0, 4, std::string("zz\0\0", 4), 1026},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    R().ix = row.ix;
    EXPECT_EQ(R().GetText(row.offset, row.count), row.text);
    EXPECT_EQ(R().ix, row.ixAfter);
  }
  R().ix = 400;
  EXPECT_EQ(R().GetLabelId(), std::string("abc\0", 4));
  EXPECT_EQ(R().ix, 400);
}

TEST_F(AccessorTest, Headers) {
  std::array<uint8_t, 16> rec{};
  R().ix = 300;
  R().GetRecordHeader(0, rec);
  EXPECT_EQ(R().ix, 316);
  EXPECT_EQ(rec[0], 1);
  EXPECT_EQ(rec[7], 8);
  EXPECT_EQ(rec[8], 0);
  R().ix = 290;
  R().GetRecordHeader(10, rec);  // looks
  EXPECT_EQ(R().ix, 290);
  EXPECT_EQ(rec[0], 1);
  std::array<uint8_t, 256> blk{};
  R().ix = 0;
  R().GetBlockHeader(300, blk);
  EXPECT_EQ(R().ix, 0);
  EXPECT_EQ(blk[0], 1);
  EXPECT_EQ(blk[100], 'a');
}

// Offsets and counts come from the save set's data: every accessor stays inside the buffer,
// reads zeros outside the record, and advances ix modulo 65536.
TEST_F(AccessorTest, FarPositionsReadZerosAndIxWraps) {
  R().ix = 65535;
  EXPECT_EQ(R().GetLong(0), 0);
  EXPECT_EQ(R().ix, 3);
  R().ix = 65530;
  EXPECT_EQ(R().GetText(0, 10), std::string(10, '\0'));
  EXPECT_EQ(R().ix, 4);
  R().ix = 65534;
  EXPECT_EQ(R().GetWordPair(0), 0);
  EXPECT_EQ(R().ix, 2);
  std::array<uint8_t, 256> blk{};
  blk.fill(0x55);
  R().ix = 65500;
  R().GetBlockHeader(0, blk);
  EXPECT_EQ(blk, (std::array<uint8_t, 256>{}));
  EXPECT_EQ(R().ix, static_cast<uint16_t>(65500 + 256));

  R().ix = 300;
  for (const int32_t offset : {INT32_MAX, INT32_MIN, -301, 65536, 70000, -65536}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(R().GetByte(offset), 0);
    EXPECT_EQ(R().GetWord(offset), 0);
    EXPECT_EQ(R().GetLong(offset), 0);
    EXPECT_EQ(R().GetText(offset, 0), "");
    EXPECT_EQ(R().GetText(offset, 8), std::string(8, '\0'));
    EXPECT_EQ(R().ix, 300);
  }
  // A count larger than any record: the text is that long, ix moves by its low 16 bits.
  R().ix = 256;
  const std::string big = R().GetText(0, 70000);
  EXPECT_EQ(big.size(), 70000u);
  EXPECT_EQ(big.substr(44, 8), std::string("\1\2\3\4\5\6\7\x08", 8));
  EXPECT_EQ(big.substr(768), std::string(70000 - 768, '\0'));
  EXPECT_EQ(R().ix, static_cast<uint16_t>(256 + 70000));
}

// A record of the largest length a prefix can announce is held whole, every byte in its
// place, and a shorter record behind it leaves nothing of it visible.
TEST(ReadBlock, RecordsUpTo65535BytesHeldWhole) {
  TScratchDir dir;
  const Bytes big = Pattern(65535, 3);
  auto r = OpenTape(dir, tw::Tape().Record(big).Record(Pattern(300, 9)).Mark().Image());
  r->ReadBlock();
  EXPECT_EQ(r->blockhdr, HeaderOf(big));
  for (const uint32_t at : {40960u, 40961u, 50000u, 65534u}) {
    SCOPED_TRACE(at);
    r->ix = static_cast<uint16_t>(at);
    EXPECT_EQ(r->GetByte(0), big[at]);
  }
  r->ix = 65535;
  EXPECT_EQ(r->GetByte(0), 0);  // behind the record
  EXPECT_EQ(r->ix, 0);
  r->ix = 65533;
  EXPECT_EQ(r->GetText(0, 0).size(), 2u);  // up to the record's end
  r->ReadBlock();
  for (const uint32_t at : {300u, 40960u, 65534u}) {
    r->ix = static_cast<uint16_t>(at);
    EXPECT_EQ(r->GetByte(0), 0) << at;
  }
}

}  // namespace
