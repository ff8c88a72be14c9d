// Extraction of the real save sets of the corpus folder, each framed as a tape image.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/format/names.h"
#include "support/corpus.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
#include "support/corpusdir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = CorpusDir();

// The text of a whole file up to its end: variable-length records each with CR LF (a count
// of 0xFFFF ends the records of its 512-byte block, an odd record is followed by a pad
// byte, a record cut by the end has no CR LF); stream data without its zero bytes.
std::string FileText(const StoredFile& f) {
  const std::string d = f.data.substr(0, f.end);
  std::string text;
  if (f.fmt == 4 || f.fmt == 5) {
    for (const char c : d)
      if (c != 0) text += c;
  } else if (f.fmt == 2 || f.fmt == 3) {
    bool cut = false;
    const std::vector<std::string> records = StoredRecords(f, cut);
    for (size_t i = 0; i < records.size(); ++i) {
      text += records[i];
      if (!(cut && i + 1 == records.size())) text += "\r\n";
    }
  }
  return text;
}

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_CORPUS();
  }

  // Wraps the raw save set as a tape image in the scratch folder and extracts it.
  void Extract(const fs::path& set) {
    const tw::Bytes raw = tw::ReadFile(set.string());
    image_ = (dir_.Path() / (set.filename().string() + ".mtd")).string();
    tw::WriteFile(image_, tw::WrapSaveSet(raw, tw::RawBlockSize(raw)));
    TRecorder r(image_);
    r.Extract();
    for (const TReport& m : r.Of(TReport::kMessage)) messages_.push_back(m.text);
  }

  std::string Output(const std::string& name) const { return ReadWhole(dir_.Path() / name); }

  TScratchDir dir_;
  std::string image_;
  std::vector<std::string> messages_;
};

// Every real save set extracts completely, and every output file holds exactly the text of
// its files' data up to their ends: nothing from the stale bytes behind a file's end.
TEST_F(CorpusTest, EverySaveSetExtracts) {
  const std::vector<fs::path> sets = SaveSets(kCorpus);
  EXPECT_GE(sets.size(), 18u);
  for (const fs::path& set : sets) {
    SCOPED_TRACE(set.filename().string());
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    messages_.clear();
    ASSERT_NO_THROW(Extract(set));
    // The closing labels and tape marks are no data blocks: nothing to say about them.
    EXPECT_EQ(messages_, std::vector<std::string>{});

    std::map<std::string, std::string> want;
    std::map<std::string, uint64_t> ends;
    const std::vector<StoredFile> files = StoredFiles(tw::ReadFile(set.string()));
    ASSERT_FALSE(files.empty());
    for (const StoredFile& f : files) {
      const std::string text = FileText(f);
      const std::string path = OutputPath(f.vmsname, image_);
      ASSERT_FALSE(path.empty()) << f.vmsname;
      ends[path] += f.end;
      if (!text.empty()) want[path] += text;
    }
    std::map<std::string, std::string> got;
    for (const auto& e : fs::directory_iterator(dir_.Path()))
      if (e.path().string() != image_) got[e.path().string()] = ReadWhole(e.path());
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [path, text] : got) {
      SCOPED_TRACE(path);
      // A record gives its bytes and CR LF for its count and pad: never more text than data.
      EXPECT_LE(text.size(), ends[path]);
      EXPECT_TRUE(text == want[path]) << text.size() << " bytes, expected " << want[path].size();
    }
  }
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t e; (e = text.find(end, at)) != std::string::npos; at = e + end.size())
    lines.push_back(text.substr(at, e - at));
  EXPECT_EQ(at, text.size()) << "text after the last line end";
  return lines;
}

// Three real text files, held against what their content shows.
TEST_F(CorpusTest, KnownTextFiles) {
  {
    SCOPED_TRACE("variable-length records with runs of blank lines");
    Extract(kCorpus / "fw8_to-v520_group50.bck");
    const std::vector<std::string> lines =
        SplitLines(Output("feldman_releases_to-v520_release_readme-1.txt"), "\r\n");
    ASSERT_EQ(lines.size(), 84u);
    EXPECT_EQ(lines.front(), "This package is v5.2 of the program TO, written by Alan E. Feldman. ");
    EXPECT_EQ(lines.back(), "TO to run TO.COM. ");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 42);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 6),
              (std::vector<std::string>{"This is freeware. ", "", "", "QUICK START: "}));
  }
  {
    SCOPED_TRACE("variable with fixed control: each line begins with its two control bytes");
    Extract(kCorpus / "osk_a1c032_vax_9216_vfc.a");
    const std::vector<std::string> lines =
        SplitLines(Output("jade_a1ja_kits101_ca_a1032countrya-1.rev_101"), "\r\n");
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.front(), "\x01\x8D" + std::string(80, '!'));
    EXPECT_EQ(lines[2], "\x01\x8D" "!\t\tSAVESET IDENTIFICATION INDEX");
    EXPECT_EQ(lines.back(), "\x01\x8D" + std::string(79, '!'));
  }
  {
    SCOPED_TRACE("stream with line feed: bare line feeds, no zero bytes");
    Extract(kCorpus / "osk_acmsdia031_stmlf_vfc.d");
    const std::string text =
        Output("acmsdi_dev_bld_v31_branding_release_sample_add_acms_add_procedure-6.c");
    EXPECT_EQ(text.size(), 227u);  // the file's size
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    const std::vector<std::string> lines = SplitLines(text, "\n");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines.front(), "#ifdef vaxc");
    EXPECT_EQ(lines.back(), "    }");
  }
}

}  // namespace
