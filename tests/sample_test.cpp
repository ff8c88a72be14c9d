// The bundled sample image: it is what the generator writes, and it extracts to the texts
// of its files.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/format/names.h"
#include "support/recorder.h"
#include "support/sample.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

TEST(Sample, StoredImageIsWhatTheGeneratorWrites) {
  const tw::Bytes stored = tw::ReadFile(QUELMORAY_SAMPLE);
  EXPECT_EQ(stored, sample::SaveSet().TapeImage()) << "make the sample again with tests/make_sample";
  EXPECT_LT(stored.size(), 64u * 1024);

  // The comparison above builds the image in this process; from here the separate generator
  // program must write the same bytes.
  TScratchDir dir;
  const fs::path made = dir.Path() / "made.mtd";
#ifdef _WIN32
  // cmd.exe strips the outermost pair of quotes, so a further pair around the whole command keeps
  // both paths quoted.
  const std::string command = "\"\"" + std::string(QUELMORAY_MAKE_SAMPLE) + "\" \"" + made.string() + "\"\"";
#else
  const std::string command = std::string(QUELMORAY_MAKE_SAMPLE) + " '" + made.string() + "'";
#endif
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(tw::ReadFile(made.string()) == stored);
}

TEST(Sample, ExtractsToItsTexts) {
  TScratchDir dir;
  const fs::path image = dir.Path() / "sample.mtd";
  // Extraction writes its files beside the image, so a copy in the scratch directory keeps them
  // apart.
  fs::copy_file(QUELMORAY_SAMPLE, image);
  TRecorder r(image.string());
  bool carried = false;  // a file record was open when a block ended
  r.after = [&](TRecorder&, const TReport& rep) {
    if (rep.kind == TReport::kBlock && rep.fil.carry != 0) carried = true;
  };
  r.Extract();
  EXPECT_TRUE(carried) << "no file record runs from one data record into the next";

  std::map<std::string, std::string> want;
  std::vector<std::string> listed;
  std::set<int> formats;
  for (const sample::SampleFile& f : sample::Files()) {
    listed.push_back("F " + f.vmsname);
    formats.insert(f.fmt);
    std::string text;
    // Every line gets an ending, the last too: {"a", "b"} becomes "a\nb\n" in format 5,
    // "a\r\nb\r\n" in others.
    for (const std::string& l : f.lines) text += l + (f.fmt == 5 ? "\n" : "\r\n");
    // Format 1 files are listed but not expected on disk; output for one would fail the comparison
    // of got with want.
    if (f.fmt != 1) want[fs::path(OutputPath(f.vmsname, image.string())).filename().string()] = text;
  }
  EXPECT_EQ(formats, (std::set<int>{1, 2, 3, 5}));
  std::vector<std::string> log;
  for (const std::string& line : r.Log())
    if (line[0] == 'F' || line[0] == 'S') log.push_back(line);
  listed.insert(listed.begin(), "S QUELMORAY.BCK");
  // Vectors compare in order, so the set must come first, then its files in the sample's order.
  EXPECT_EQ(log, listed);

  std::map<std::string, std::string> got;
  for (const auto& e : fs::directory_iterator(dir.Path()))
    if (e.path() != image) got[e.path().filename().string()] = ReadWhole(e.path());
  EXPECT_EQ(got, want);
  // The names in want come from OutputPath itself, so one is spelled out to catch a change in
  // naming.
  EXPECT_EQ(got.count("quelmoray_doc_readme-1.txt"), 1u);
}

}  // namespace
