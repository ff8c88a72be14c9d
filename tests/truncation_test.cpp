// A tape image cut short anywhere: inside a prefix, a label, a block header, a data record, or
// between records. A cut inside a prefix or a record ends the walk with "Read beyond end of
// file"; a cut between records ends it normally. Either way every output file holds exactly
// the text of the data blocks walked before the cut: nothing lost, nothing invented. The images
// are read from memory (the cut, not the file, is what is tested); the output goes to disk.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "sources/memory.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

using Sizes = std::map<std::string, uintmax_t>;

// The output files of a folder and their sizes.
Sizes OutputSizes(const fs::path& dir) {
  Sizes sizes;
  for (const auto& e : fs::directory_iterator(dir)) sizes[e.path().filename().string()] = e.file_size();
  return sizes;
}

std::string Lines(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) text += r + "\r\n";
  return text;
}

std::vector<std::string> Records(size_t count, size_t longest, char first) {
  std::vector<std::string> records;
  for (size_t i = 0; i < count; ++i) {
    std::string r((i * 37) % (longest + 1), static_cast<char>(first + i % 26));
    if (!r.empty()) r[0] = static_cast<char>('0' + i % 10);
    records.push_back(r);
  }
  return records;
}

// Small blocks, so that the files' data spread over many of them and file records run from
// one data record into the next.
struct Fixture {
  std::vector<std::string> a = Records(60, 140, 'a');   // short lines
  std::vector<std::string> e = Records(12, 1500, 'A');  // records longer than a data record
  std::vector<std::string> vfc = {std::string("\x01\x8D", 2) + "first", std::string("\0\0", 2) + "second"};
  tw::Bytes stream = tw::Text(std::string("one\ntwo\0\0three\n", 15) + std::string(1400, 'x') + "\nend");
  tw::Bytes image;
  std::map<std::string, std::string> texts;  // output name -> full text

  Fixture() {
    tw::SaveSet set("TRUNC.BCK", 2048);
    set.AddRecords("[T]A.TXT;1", a)
        .AddFile("[T]FIXED.DAT;1", 1, tw::Bytes(700, 'f'))  // no text: no output file
        .AddRecords("[T]E.TXT;2", e)
        .AddRecords("[T]B.COM;1", vfc, 3)
        .AddRecords("[T]NONE.TXT;1", {})
        .AddFile("[T]C.LIS;1", 5, stream);
    image = set.TapeImage();
    texts["t_a-1.txt"] = Lines(a);
    texts["t_e-2.txt"] = Lines(e);
    texts["t_b-1.com"] = Lines(vfc);
    std::string s;
    for (uint8_t b : stream)
      if (b != 0) s += static_cast<char>(b);
    texts["t_c-1.lis"] = s;
  }
};

// Where each record of the tape image ends (0 included): a cut there falls between records.
std::vector<size_t> RecordBoundaries(const tw::Bytes& image) {
  std::vector<size_t> ends = {0};
  for (size_t at = 0; at + 4 <= image.size();) {
    at += 4 + tw::GetWord(image, at);
    ends.push_back(at);
  }
  return ends;
}

}  // namespace

TEST(Truncation, EveryCutKeepsTheTextReadBeforeIt) {
  const Fixture fx;
  TScratchDir dir;

  // The whole image first: its text, and the output's state at every block boundary. DoBlock
  // comes right after a data block is read and before it is walked, so the state there is
  // that of the blocks before it, all walked.
  const fs::path full = dir.Path() / "full";
  fs::create_directories(full);
  const std::string fullImage = (full / "image.mtd").string();
  std::vector<std::pair<uint64_t, Sizes>> atBlock;  // read position after the block, state
  {
    TRecorder vms(std::make_unique<TMemorySource>(fx.image), fullImage, TContainer::Tape);
    vms.after = [&](TRecorder& r, const TReport& report) {
      if (report.kind == TReport::kBlock) atBlock.emplace_back(r.tape->Position(), OutputSizes(full));
    };
    vms.Extract();
  }
  std::map<std::string, std::string> whole;
  for (const auto& [name, size] : OutputSizes(full)) whole[name] = ReadWhole(full / name);
  ASSERT_EQ(whole, fx.texts);
  ASSERT_GE(atBlock.size(), 8u);

  // The cuts: around every record boundary (inside prefixes, labels, tape marks), inside every
  // block header (its first bytes, around the block size at offset 40, its last byte), inside
  // data records, and a sweep over the whole image.
  const std::vector<size_t> ends = RecordBoundaries(fx.image);
  ASSERT_EQ(ends.back(), fx.image.size());
  std::set<size_t> cuts;
  for (const size_t b : ends) {
    for (size_t d = 0; d <= 6; ++d) {
      cuts.insert(b + d);
      if (b >= d) cuts.insert(b - d);
    }
    for (const size_t d : {5, 43, 44, 45, 47, 259, 260, 261, 276, 277, 300, 1000})
      cuts.insert(b + d);
  }
  for (size_t c = 0; c < fx.image.size(); c += 29) cuts.insert(c);
  const std::set<size_t> boundaries(ends.begin(), ends.end());

  const fs::path cutDir = dir.Path() / "cut";
  const std::string cutImage = (cutDir / "image.mtd").string();
  fs::create_directories(cutDir);
  int errors = 0, partial = 0;  // cuts that ended in the error; cuts that left some text
  for (const size_t cut : cuts) {
    if (cut >= fx.image.size()) continue;
    SCOPED_TRACE("cut at " + std::to_string(cut));
    for (const auto& e : fs::directory_iterator(cutDir)) fs::remove(e.path());
    const tw::Bytes image(fx.image.begin(), fx.image.begin() + static_cast<std::ptrdiff_t>(cut));

    // The state expected: that after the last block read wholly before the cut, with some
    // byte behind it (a block that the image ends right behind is not walked).
    Sizes expected;
    for (size_t i = 0; i + 1 < atBlock.size(); ++i)
      if (atBlock[i].first < cut) expected = atBlock[i + 1].second;
    if (!expected.empty()) ++partial;

    for (const bool extract : {false, true}) {
      std::string message;
      try {
        Tvms vms(std::make_unique<TMemorySource>(image), cutImage);  // the kind recognised, as a user's cut file would be
        extract ? vms.Extract() : vms.List();
      } catch (const TIOError& e) {
        message = e.what();
      }
      EXPECT_EQ(message, boundaries.count(cut) ? "" : "Read beyond end of file") << (extract ? "Extract" : "List");
      if (!message.empty()) ++errors;
    }
    // The files of that state, each the start of its whole text.
    const Sizes got = OutputSizes(cutDir);
    EXPECT_EQ(got, expected);
    for (const auto& [name, size] : got) {
      ASSERT_TRUE(whole.count(name)) << name;
      EXPECT_EQ(ReadWhole(cutDir / name), whole.at(name).substr(0, size)) << name;
    }
  }
  EXPECT_GT(errors, 100);
  EXPECT_GT(partial, 100);
}
