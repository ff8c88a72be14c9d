// Real save sets, as BACKUP wrote them to disk, read directly and wrapped into a tape image and
// into a SIMH tape image: the log and every output file are the same, byte for byte, whatever
// the container. The list of save sets and what each holds comes from the corpus's SOURCES.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/outcome.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
#include "support/corpusdir.h"

namespace fs = std::filesystem;

namespace {

struct CorpusSet {
  std::string file;    // empty: the corpus is missing
  size_t files = 0;    // the number of files the save set holds
  std::string ssname;  // the save-set name in its summary
};

// The test's name shows the set's file: without this, GoogleTest prints the struct's bytes, heap
// addresses among them, and the names would change from run to run.
void PrintTo(const CorpusSet& set, std::ostream* os) { *os << (set.file.empty() ? "missing" : set.file); }

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" `");
  const size_t e = s.find_last_not_of(" `");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The rows of SOURCES.md's tables whose container is a raw save set; zip archives and
// anything else are left out.
std::vector<CorpusSet> CorpusSaveSets() {
  std::ifstream in(CorpusDir() / "SOURCES.md");
  std::vector<CorpusSet> sets;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Trimmed(cell));
    // | file | src | path | bytes | container | block size | files | save-set name | ...
    if (cells.size() < 9 || cells[5].rfind("raw save set", 0) != 0) continue;
    sets.push_back({cells[1], std::stoul(cells[7]), cells[8]});
  }
  if (sets.empty()) sets.push_back({});
  return sets;
}

std::string TestName(const testing::TestParamInfo<CorpusSet>& info) {
  std::string name = info.param.file.empty() ? "missing" : info.param.file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class CorpusContainers : public testing::TestWithParam<CorpusSet> {};

TEST_P(CorpusContainers, SameLogAndFilesInEveryContainer) {
  const CorpusSet& set = GetParam();
  SKIP_WITHOUT_CORPUS();
  ASSERT_FALSE(set.file.empty()) << "no save sets listed in " << CorpusDir() / "SOURCES.md";
  const fs::path source = CorpusDir() / set.file;
  const tw::Bytes raw = tw::ReadFile(source.string());
  const uint32_t blocksize = tw::RawBlockSize(raw);

  // Each container in a folder of its own, under the same image name, so that the output files
  // can be compared by name. The raw save set is read where it lies, through a link.
  TScratchDir rawDir, tapeDir, simhDir;
  const fs::path rawImage = rawDir.Path() / set.file;
#ifdef _WIN32
  fs::copy_file(source, rawImage);  // links need rights that a plain user lacks on Windows
#else
  fs::create_symlink(source, rawImage);
#endif
  const fs::path tapeImage = tapeDir.Path() / set.file;
  tw::WriteFile(tapeImage.string(), tw::WrapSaveSet(raw, blocksize));
  const fs::path simhImage = simhDir.Path() / set.file;
  tw::WriteFile(simhImage.string(), tw::SimhImage(raw, blocksize));

  const TOutcome rawList = WalkImage(rawImage, false);
  const TOutcome rawOut = WalkImage(rawImage, true);
  EXPECT_EQ(rawOut.container, TContainer::Raw);
  EXPECT_EQ(rawList.log, rawOut.log);
  EXPECT_TRUE(rawList.files.empty());
  ASSERT_EQ(rawOut.log.size(), set.files + 1) << "a summary line and one line per file";
  EXPECT_EQ(rawOut.log[0].rfind(set.ssname + " | ", 0), 0u) << rawOut.log[0];
  EXPECT_EQ(std::count(rawOut.messages.begin(), rawOut.messages.end(), "Bad block size"), 0);

  struct Wrapped {
    const char* name;
    fs::path image;
    TContainer kind;
  } wrapped[] = {{"tape", tapeImage, TContainer::Tape}, {"simh", simhImage, TContainer::Simh}};
  std::vector<std::string> framedMessages;
  for (const Wrapped& w : wrapped) {
    SCOPED_TRACE(w.name);
    const TOutcome list = WalkImage(w.image, false);
    const TOutcome out = WalkImage(w.image, true);
    EXPECT_EQ(out.container, w.kind);
    EXPECT_EQ(list.log, rawOut.log);
    EXPECT_EQ(out.log, rawOut.log);
    EXPECT_TRUE(list.files.empty());
    ASSERT_EQ(out.files.size(), rawOut.files.size());
    for (const auto& [name, text] : rawOut.files) {
      SCOPED_TRACE(name);
      const auto it = out.files.find(name);
      ASSERT_NE(it, out.files.end()) << "not written";
      EXPECT_TRUE(it->second == text)
          << "differs: " << it->second.size() << " bytes, not " << text.size();
    }
    // The two framings count the same records and marks: the same diagnostics too.
    if (framedMessages.empty()) {
      framedMessages = out.messages;
    } else {
      EXPECT_EQ(out.messages, framedMessages);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RealSaveSets, CorpusContainers, testing::ValuesIn(CorpusSaveSets()),
                         TestName);

}  // namespace
