// quelmoray-cli on damaged save sets: verify's lines, totals and exit status; list and extract
// telling the damage on standard error and keeping one file's data out of another's.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
#include "support/corpusdir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = CorpusDir();

std::vector<std::string> CorpusSets() {
  std::vector<std::string> sets;
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".md" && ext != ".zip") sets.push_back(e.path().string());
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}

std::map<std::string, std::string> Outputs(const fs::path& dir, const std::string& image) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != image) files[e.path().filename().string()] = ReadWhole(e.path());
  return files;
}

// A copy of a corpus set with one block zeroed, in a folder of its own.
fs::path ZeroedCopy(const TScratchDir& dir, const std::string& set, size_t index, const std::string& name) {
  tw::Bytes raw = tw::ReadFile((kCorpus / set).string());
  const uint32_t bs = tw::RawBlockSize(raw);
  raw = tw::Damaged(raw, tw::Framing::Raw, bs, index, tw::Damage::ZeroBlock);
  const fs::path path = dir.Path() / name;
  tw::WriteFile(path.string(), raw);
  return path;
}

}  // namespace

TEST(CliVerify, TheUndamagedCorpus) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<std::string> sets = CorpusSets();
  ASSERT_FALSE(sets.empty()) << "no save sets in " << kCorpus;
  for (const std::string& set : sets) {
    SCOPED_TRACE(set);
    const CliRun r = RunCli({"verify", set});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
  }
  std::vector<std::string> args = {"verify"};
  args.insert(args.end(), sets.begin(), sets.end());
  // The totals, counted here from the sets' own block headers: every whole block of a set, with
  // a CRC unless its flags say the set was written without.
  size_t blocks = 0, withCrc = 0;
  for (const std::string& set : sets) {
    const tw::Bytes raw = tw::ReadFile(set);
    const uint32_t bs = tw::RawBlockSize(raw);
    for (size_t at = 0; at + bs <= raw.size(); at += bs, ++blocks)
      if ((tw::GetWord(raw, at + 44) & 1) == 0) ++withCrc;
  }
  const CliRun all = RunCli(args);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, std::to_string(blocks) + " blocks: " + std::to_string(withCrc) + " CRC good, " +
                         std::to_string(blocks - withCrc) + " without CRC, 0 bad, 0 missing\n");
}

// The image's name is printed as the user gave it: a UTF-8 name is not taken for Windows-1252
// bytes, and on Windows its "\\" are not doubled as in a stored name.
#ifndef _WIN32  // a UTF-8 file name of the test's making would be an ANSI one on Windows
TEST(CliVerify, TheImageNameAsGiven) {
  SKIP_WITHOUT_CORPUS();
  TScratchDir dir;
  const fs::path image = ZeroedCopy(dir, "osk_bccvva034_8192_idxvar.c", 11, "\xC3\x89t\xC3\xA9.c");
  const CliRun v = RunCli({"verify", image.string()});
  EXPECT_EQ(v.status, 3);
  EXPECT_NE(v.out.find(image.string() + ": block 12: header size 0"), std::string::npos) << v.out;
}
#endif

// The zeroed block 12 of a set with XOR groups: verify names it with the files that had data
// in it and says that its group rebuilt it; list tells it on standard error and exits 0, as
// before; extract writes no file another file's data.
TEST(CliVerify, AZeroedBlock) {
  SKIP_WITHOUT_CORPUS();
  TScratchDir dir;
  const fs::path image = ZeroedCopy(dir, "osk_bccvva034_8192_idxvar.c", 11, "set.c");
  const CliRun v = RunCli({"verify", image.string()});
  EXPECT_EQ(v.status, 3);
  EXPECT_NE(v.out.find(image.string() + ": block 12: header size 0, not 256; files: [KIT_C]BCC$POINT_FILE.FDL3;1"),
            std::string::npos)
      << v.out;
  EXPECT_NE(v.out.find("[KIT_C]BCC_CLEANUP_ELEMENTS_V32.EXE;1; rebuilt from its XOR group\n"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("21 blocks: 20 CRC good, 0 without CRC, 1 bad, 0 missing, 1 rebuilt\n"), std::string::npos)
      << v.out;

  const CliRun l = RunCli({"list", image.string()});
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.err,
            "quelmoray-cli: block 12: header size 0, not 256\n"
            "quelmoray-cli: File [KIT_C]BCC$POINT_FILE.FDL3;1 cut short: a data record for its block 2 where block 1 "
            "was due\n");

  // Extract: every file the undamaged set gives is either the same or missing; none has
  // another file's bytes appended.
  TScratchDir clean;
  const fs::path original = clean.Path() / "set.c";
  fs::copy_file(kCorpus / "osk_bccvva034_8192_idxvar.c", original);
  ASSERT_EQ(RunCli({"extract", original.string()}).status, 0);
  const CliRun x = RunCli({"extract", image.string()});
  EXPECT_EQ(x.status, 0);
  const auto want = Outputs(clean.Path(), "set.c");
  const auto got = Outputs(dir.Path(), "set.c");
  for (const auto& [name, bytes] : got) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(want.count(name));
    EXPECT_EQ(bytes, want.at(name));
  }
  // The four text files whose data lay in the block are lost with it, not mixed into others.
  for (const char* name : {"kit_c_bcc_point_file-1.fdl3", "kit_c_bcc_point_file-1.fdl4",
                           "kit_c_bcc_relation_file-1.fdl", "kit_c_bcc_structure_file-1.fdl"})
    EXPECT_EQ(got.count(name), 0u) << name;
  EXPECT_EQ(got.size() + 4, want.size());
}

// Bytes lost inside a raw set: list reads on behind them as before; verify finds the next
// block and its group rebuilds the damaged one.
TEST(CliVerify, LostBytesAndACutSet) {
  SKIP_WITHOUT_CORPUS();
  TScratchDir dir;
  tw::Bytes raw = tw::ReadFile((kCorpus / "osk_dcpsvaxja021_axp_stmcr.c").string());
  const fs::path lost = dir.Path() / "lost.c";
  tw::WriteFile(lost.string(), tw::Damaged(raw, tw::Framing::Raw, 9216, 20, tw::Damage::CutBytes));
  const CliRun v = RunCli({"verify", lost.string()});
  EXPECT_EQ(v.status, 3);
  EXPECT_NE(v.out.find(": block 21: CRC does not match; files: "), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("116 blocks: 115 CRC good, 0 without CRC, 1 bad, 0 missing, 1 rebuilt\n"), std::string::npos)
      << v.out;

  const fs::path cut = dir.Path() / "cut.c";
  tw::WriteFile(cut.string(), tw::Bytes(raw.begin(), raw.begin() + 100000));
  const CliRun l = RunCli({"list", cut.string()});
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(l.err, "quelmoray-cli: " + cut.string() + ": Read beyond end of file.\n");
  const CliRun c = RunCli({"verify", cut.string()});
  EXPECT_EQ(c.status, 3);
  EXPECT_NE(c.out.find(cut.string() + ": block 11: record of 7840 bytes, not 9216"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("the save set is cut short"), std::string::npos) << c.out;
}

// A flipped bit in a tape image's length prefix: verify finds the block behind it.
TEST(CliVerify, ADamagedPrefix) {
  SKIP_WITHOUT_CORPUS();
  TScratchDir dir;
  const tw::Bytes raw = tw::ReadFile((kCorpus / "osk_dcpsvaxja021_axp_stmcr.c").string());
  const fs::path tape = dir.Path() / "set.mtd";
  tw::WriteFile(tape.string(), tw::Damaged(tw::WrapSaveSet(raw, 9216), tw::Framing::Tape, 9216, 30, tw::Damage::BadPrefix));
  const CliRun v = RunCli({"verify", tape.string()});
  EXPECT_EQ(v.status, 3);
  EXPECT_NE(v.out.find(": 4 bytes lost at byte "), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("116 blocks: 116 CRC good, 0 without CRC, 0 bad, 0 missing, 4 bytes lost\n"), std::string::npos)
      << v.out;
}

TEST(CliVerify, UsageAndErrors) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string says;  // in standard error
  };
  const std::vector<Row> rows = {
      {{"verify"}, 2, "no image given"},
      {{"verify", "--bogus", "x"}, 2, "unknown option '--bogus'"},
      {{"verify", "--format", "reel", "x"}, 2, "unknown format 'reel'"},
      {{"verify", "/nonexistent/set.bck"}, 1,
       "quelmoray-cli: /nonexistent/set.bck: Invalid filename.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.size() > 1 ? row.args[1] : row.args[0]);
    const CliRun r = RunCli(row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  }
}

// --map draws the blocks into a PNG and changes nothing of what verify prints; a map that
// cannot be written is an error of its own, after the findings.
TEST(CliVerify, MapOfTheBlocks) {
  TScratchDir dir;
  tw::SaveSet set("MAP.BCK", 2048);
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) lines.push_back("line " + std::to_string(i));
  set.XorGroup(3).AddRecords("[M]A.TXT;1", lines).AddFile("[M]B.EXE;1", 1, tw::Bytes(5000, 1));
  const std::string image = (dir.Path() / "map.bck").string();
  tw::WriteFile(image, tw::Damaged(set.Raw(), tw::Framing::Raw, 2048, 1, tw::Damage::FlipByte));
  const CliRun plain = RunCli({"verify", image});
  EXPECT_EQ(plain.status, 3);
  const std::string png = (dir.Path() / "map.png").string();
  const CliRun mapped = RunCli({"verify", "--map", png, image});
  EXPECT_EQ(mapped.status, plain.status);
  EXPECT_EQ(mapped.out, plain.out);
  EXPECT_EQ(mapped.err, "");
  const std::string bytes = ReadWhole(png);
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");

  const std::string nowhere = (dir.Path() / "none" / "map.png").string();
  const CliRun failed = RunCli({"verify", "--map", nowhere, image});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, plain.out);
  EXPECT_NE(failed.err.find("map.png"), std::string::npos) << failed.err;
}
