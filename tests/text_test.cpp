// Data records to text: the variable-length decoder, the stream copy, the file's end, and
// appending to the output file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "reader/vms.h"
#include "support/child.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// "02 00 61" as bytes.
std::string Hex(const std::string& spaced) {
  std::istringstream in(spaced);
  std::string out, byte;
  while (in >> byte) out += static_cast<char>(std::stoi(byte, nullptr, 16));
  return out;
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

std::string Lines(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "\r\n";
  return s;
}

constexpr int32_t kLongFile = 1000;  // end-of-file block far behind every fixture's data

class WriteDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteWhole(image_, "");
    vms_ = std::make_unique<Tvms>(image_.string());
    NewFile(2);
  }

  // The state a file attribute record leaves: a fresh fil for a long file of format fmt.
  void NewFile(uint16_t fmt, int32_t blocks = kLongFile, uint16_t ffb = 0) {
    vms_->fil = Tfil{};
    vms_->fil.fmt = fmt;
    vms_->fil.blocks = blocks;
    vms_->fil.ffb = ffb;
    vms_->fil.winname = out_.string();
  }

  // One data record of size bytes at position at of buf, its header in front of it: data
  // as given, and zeros behind it up to size (the image record ends with data). Checks
  // that ix moves by size, whatever the format.
  void Feed(const std::string& data, uint32_t size, uint32_t at = 16) {
    ASSERT_GE(at, 16u);
    auto& b = vms_->buf;
    uint8_t* p = b.Prepare(at + static_cast<uint32_t>(data.size()));
    std::fill(p, p + at, 0);
    std::copy(data.begin(), data.end(), p + at);
    vms_->rechdr.fill(0);
    vms_->rechdr[0] = static_cast<uint8_t>(size);
    vms_->rechdr[1] = static_cast<uint8_t>(size >> 8);
    vms_->rechdr[2] = 4;
    vms_->ix = static_cast<uint16_t>(at);
    vms_->WriteData();
    EXPECT_EQ(vms_->ix, static_cast<uint16_t>(at + size));
  }
  void Feed(const std::string& data) { Feed(data, static_cast<uint32_t>(data.size())); }

  std::string Output() const { return ReadWhole(out_); }
  bool OutputExists() const { return fs::exists(out_); }

  TScratchDir dir_;
  fs::path image_ = dir_.Path() / "img.mtd";
  fs::path out_ = dir_.Path() / "out.txt";
  std::unique_ptr<Tvms> vms_;
};

// The decoding of one data record, with the carry before and after. An empty text opens
// no file at all.
TEST_F(WriteDataTest, WorkedExamples) {
  struct Row {
    int number;
    uint16_t fmt, carry;
    std::string data, text;
    uint16_t carryAfter;
  };
  const std::vector<Row> rows = {
      {1, 2, 0, Hex("02 00 48 69 02 00 4F 4B"), Hex("48 69 0D 0A 4F 4B 0D 0A"), 0},
      {2, 2, 0, Hex("03 00 61 62 63 00 02 00 64 65"), Hex("61 62 63 0D 0A 64 65 0D 0A"), 0},
      {3, 2, 0, Hex("06 00 61 62 63 64"), Hex("61 62 63 64"), 2},
      {4, 2, 2, Hex("65 66 02 00 67 68"), Hex("65 66 0D 0A 67 68 0D 0A"), 0},
      {5, 2, 0, Hex("0A 00 61 62"), Hex("61 62"), 8},
      {6, 2, 8, Hex("63 64 65 66"), Hex("63 64 65 66"), 4},
      {7, 2, 4, Hex("67 68 69 6A"), Hex("67 68 69 6A 0D 0A"), 0},
      {8, 2, 0, Hex("03 00 78 79 7A 00 FF FF 41 41"), Hex("78 79 7A 0D 0A"), 0},
      {9, 2, 0, Hex("02 00 78 79 FF FF FF FF"), Hex("78 79 0D 0A"), 0},
      // 0xFFFF after an even-length record ends the block's records all the same.
      {10, 2, 0, Hex("02 00 78 79 FF FF") + Zeros(10), Hex("78 79 0D 0A"), 0},
      // Twelve zero bytes are six empty records of two bytes each.
      {11, 2, 0, Hex("02 00 4F 4B") + Zeros(12), Hex("4F 4B") + Lines(7), 0},
      {12, 2, 0, Hex("00 00 02 00 61 62"), Hex("0D 0A 61 62 0D 0A"), 0},
      {13, 2, 0, Hex("02 00 61 62 03 00"), Hex("61 62 0D 0A"), 3},
      {14, 2, 3, Hex("63 64 65 00 01 00 66 00"), Hex("63 64 65 0D 0A 66 0D 0A"), 0},
      // The pad byte behind "abc" goes; the count 0x0200 then owes 510 bytes.
      {15, 2, 0, Hex("03 00 61 62 63 00 00 02 7A 7A"), Hex("61 62 63 0D 0A 7A 7A"), 510},
      // 0xFFFF at the start of a data record is the end mark too.
      {16, 2, 0, Hex("FF FF 61 62 63 64"), "", 0},
      {17, 3, 0, Hex("05 00 00 00 61 62 63 00"), Hex("00 00 61 62 63 0D 0A"), 0},
      // VFC records whose control bytes are 01 8D are read as they stand.
      {18, 3, 0, Hex("04 00 01 8D 68 69 04 00 01 8D 79 6F"), Hex("01 8D 68 69 0D 0A 01 8D 79 6F 0D 0A"), 0},
      {19, 5, 7, Hex("61 62 0A 63 0A 00 00 00"), Hex("61 62 0A 63 0A"), 7},
      {20, 4, 7, Hex("61 62 0D 0A 63 0D 0A 00 00"), Hex("61 62 0D 0A 63 0D 0A"), 7},
      {21, 1, 7, Hex("61 62 63 64"), "", 7},
      // Beyond the table.
      {101, 6, 7, Hex("61 62 0D"), "", 7},                     // stream-CR yields nothing
      {102, 0x12, 0, Hex("02 00 61 62"), "", 0},               // the whole byte is compared
      {103, 0x25, 0, Hex("61 62"), "", 0},
      {104, 2, 5, Hex("61"), "", 5},                           // one byte: the loop needs two
      {105, 2, 5, "", "", 5},                                  // no bytes at all
      {106, 4, 0, Zeros(40), "", 0},                           // stream of zeros only
      {107, 3, 0, Hex("04 00 00 00 61 00"), Hex("00 00 61 00 0D 0A"), 0},  // zeros inside a record stay
      {108, 2, 0, Hex("01 00 61 FF FF FF 62 63"), Hex("61 0D 0A"), 0},    // the end mark behind a pad byte
      {109, 2, 0, Hex("FE 01 61"), Hex("61"), 509},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("example " + std::to_string(r.number));
    fs::remove(out_);
    NewFile(r.fmt);
    vms_->fil.carry = r.carry;
    Feed(r.data);
    EXPECT_EQ(Output(), r.text);
    EXPECT_EQ(OutputExists(), !r.text.empty());
    EXPECT_EQ(vms_->fil.carry, r.carryAfter);
  }
}

// A file record that runs into the next data records is written in pieces and ends with
// one line end.
TEST_F(WriteDataTest, RecordsAcrossDataRecords) {
  Feed(Hex("06 00 61 62 63 64"));
  Feed(Hex("65 66 02 00 67 68"));
  EXPECT_EQ(Output(), Hex("61 62 63 64 65 66 0D 0A 67 68 0D 0A"));

  fs::remove(out_);
  NewFile(2);
  Feed(Hex("0A 00 61 62"));
  Feed(Hex("63 64 65 66"));
  Feed(Hex("67 68 69 6A"));
  EXPECT_EQ(Output(), Hex("61 62 63 64 65 66 67 68 69 6A 0D 0A"));
  EXPECT_EQ(vms_->fil.carry, 0);
}

TEST_F(WriteDataTest, ZeroRunsAreEmptyRecords) {
  Feed(Zeros(512));
  EXPECT_EQ(Output(), Lines(256));

  // A record of 98 bytes, then 412 zero bytes: 206 empty records.
  fs::remove(out_);
  NewFile(2);
  Feed(Hex("62 00") + std::string(98, 'x') + Zeros(412));
  EXPECT_EQ(Output(), std::string(98, 'x') + Lines(207));
}

// 0xFFFF ends the records of its 512-byte block; they go on at the next block.
TEST_F(WriteDataTest, EndMarkMovesToTheNextBlock) {
  std::string block1 = Hex("02 00 61 62 FF FF") + std::string(100, 'A');
  block1 += Zeros(512 - block1.size());
  std::string block2 = Hex("03 00 63 64 65 00 FF FF 42 42");
  block2 += std::string(512 - block2.size(), 'B');
  std::string block3 = Hex("FF FF") + std::string(510, 'C');  // a block with no records
  std::string block4 = Hex("01 00 7A 00");
  Feed(block1 + block2 + block3 + block4);
  EXPECT_EQ(Output(), Hex("61 62 0D 0A 63 64 65 0D 0A 7A 0D 0A"));
}

// Bytes behind the file's end ((blocks - 1) * 512 + ffb, counted over the file's data
// records in order) are not decoded; a record that the end cuts is written without a line end.
TEST_F(WriteDataTest, FileEnd) {
  struct Row {
    std::string name;
    uint16_t fmt;
    int32_t blocks;
    uint16_t ffb;
    std::vector<std::string> records;
    std::string text;
  };
  const std::string xs(510, 'x');
  const std::vector<Row> rows = {
      {"stale records behind the end", 2, 1, 8, {Hex("02 00 61 62 02 00 63 64 04 00 41 41 41 41")},
       Hex("61 62 0D 0A 63 64 0D 0A")},
      {"a record that ends at the end", 2, 1, 6, {Hex("04 00 61 62 63 64 02 00 41 41")},
       Hex("61 62 63 64 0D 0A")},
      {"a record cut by the end", 2, 1, 4, {Hex("04 00 61 62 63 64")}, Hex("61 62")},
      {"the second record cut by the end", 2, 1, 7, {Hex("02 00 61 62 02 00 63 64")},
       Hex("61 62 0D 0A 63")},
      {"a count cut by the end", 2, 1, 5, {Hex("02 00 61 62 02 00 63 64")}, Hex("61 62 0D 0A")},
      {"stream", 5, 1, 3, {Hex("61 62 63 0A 64")}, Hex("61 62 63")},
      {"stream over two data records", 4, 2, 2, {std::string(512, 's'), "tu-stale"},
       std::string(512, 's') + "tu"},
      {"the second data record's stale tail", 2, 2, 4,
       {Hex("FE 01") + xs, Hex("02 00 79 79 02 00 41 41")}, xs + Hex("0D 0A 79 79 0D 0A")},
      {"a data record wholly behind the end", 2, 1, 512, {Hex("FE 01") + xs, Hex("02 00 79 79")},
       xs + "\r\n"},
      {"end at 0: no file", 2, 1, 0, {Hex("02 00 61 62")}, ""},
      {"blocks 0: negative, no file", 5, 0, 0, {"abc"}, ""},
      {"blocks 0 with a first free byte past 512", 5, 0, 520, {"abcdefghij"}, "abcdefgh"},
      {"first free byte past the block", 5, 1, 600, {std::string(700, 'q')}, std::string(600, 'q')},
      {"blocks as an unsigned number", 5, -1, 0, {"abc"}, "abc"},
      {"blocks with the high word set", 5, 0x10000, 0, {"abc"}, "abc"},
      {"formats without text", 1, 1, 2, {"abcd"}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(out_);
    NewFile(r.fmt, r.blocks, r.ffb);
    for (const std::string& rec : r.records) Feed(rec);
    EXPECT_EQ(Output(), r.text);
    EXPECT_EQ(OutputExists(), !r.text.empty());
  }
}

// A data record that claims more bytes than the image record held reads zeros behind it.
TEST_F(WriteDataTest, SizePastTheImageRecord) {
  Feed(Hex("02 00 61 62"), 8);
  EXPECT_EQ(Output(), Hex("61 62 0D 0A 0D 0A 0D 0A"));
}

// ix moves by the record size modulo 65536, wherever the record stands and whatever its format.
TEST_F(WriteDataTest, IndexMovesBySize) {
  for (const uint16_t fmt : {0, 1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(fmt);
    NewFile(fmt);
    Feed(Hex("02 00 61 62"), 300, 1000);
    NewFile(fmt, 1, 0);  // a file that ends before its data
    Feed(Hex("02 00 61 62"), 300, 1000);
    NewFile(fmt);
    Feed(Hex("02 00 61 62"), 10, 65530);  // wraps
  }
}

TEST_F(WriteDataTest, AppendsToExistingFiles) {
  WriteWhole(out_, "old\n");
  Feed(Hex("02 00 61 62"));
  Feed(Hex("01 00 63 00"));
  EXPECT_EQ(Output(), "old\nab\r\nc\r\n");

  NewFile(1);  // no text: the file keeps its bytes, untouched
  const auto before = fs::last_write_time(out_);
  Feed(Hex("02 00 61 62"));
  EXPECT_EQ(Output(), "old\nab\r\nc\r\n");
  EXPECT_EQ(fs::last_write_time(out_), before);
}

TEST_F(WriteDataTest, NoOutputName) {
  vms_->fil.winname.clear();
  Feed(Hex("02 00 61 62"));
  // Nothing but the image in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);
}

TEST_F(WriteDataTest, OutputErrors) {
  Feed(Hex("02 00 61 62"));
  const std::string written = Output();

  struct Row {
    std::string name;
    fs::path path;
    std::string message;
  };
  fs::create_directory(dir_.Path() / "folder");
  const std::vector<Row> rows = {
      {"a path that names a folder", dir_.Path() / "folder", "File access denied"},
      {"a missing folder", dir_.Path() / "missing" / "out.txt", "Invalid filename"},
      {"a file where a folder should be", out_ / "x.txt", "Invalid filename"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    vms_->fil.winname = r.path.string();
    try {
      Feed(Hex("02 00 63 64"));
      ADD_FAILURE() << "no error";
    } catch (const TIOError& e) {
      EXPECT_EQ(std::string(e.what()), r.message);
    }
  }
  EXPECT_EQ(Output(), written);  // what was written before stays
}

// As root a folder's permissions do not stop a write, so the write runs in a child
// process that gives root up first.
TEST_F(WriteDataTest, ReadOnlyFolder) {
  const fs::path ro = dir_.Path() / "ro";
  fs::create_directory(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  vms_->fil.winname = (ro / "out.txt").string();
  const std::string data = Hex("02 00 61 62");
  uint8_t* p = vms_->buf.Prepare(16 + 4);
  std::fill(p, p + 16, 0);
  std::copy(data.begin(), data.end(), p + 16);
  vms_->rechdr.fill(0);
  vms_->rechdr[0] = 4;
  vms_->ix = 16;

  const TDenied outcome = RunAsNobody([&] { vms_->WriteData(); });
  if (outcome == TDenied::kSkipped) GTEST_SKIP() << "cannot give root up";
  EXPECT_EQ(outcome, TDenied::kDenied);
  EXPECT_FALSE(fs::exists(ro / "out.txt"));
  fs::permissions(ro, fs::perms::owner_all);
}

}  // namespace
