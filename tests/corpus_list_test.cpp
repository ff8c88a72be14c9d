// Real save sets, written by OpenVMS BACKUP on VAX and Alpha systems, each put on a labelled
// tape image and listed by quelmoray-cli: one summary line, then one line per file, each file
// once, with the record formats that the save set holds.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
#include "support/corpusdir.h"

namespace fs = std::filesystem;

namespace {

// "ORG/RFM" of a record type byte: the organisation in the high nibble, the format in the low.
std::string FormatName(unsigned fmt) {
  static const char* const kOrg[] = {"SEQ", "REL", "IDX", "HSH"};
  static const char* const kRfm[] = {"UDF", "FIX", "VAR", "VFC", "STM", "STMLF", "STMCR"};
  const unsigned org = fmt >> 4, rfm = fmt & 0xF;
  return std::string(org < 4 ? kOrg[org] : "ORG?") + "/" + (rfm < 7 ? kRfm[rfm] : "RFM?");
}

// The save sets of the corpus (SOURCES.md beside them): save-set name, number of files, and
// how many files there are of each organisation and record format.
struct SaveSetRow {
  const char* file;
  const char* ssname;
  size_t files;
  std::map<std::string, int> formats;
};

const std::vector<SaveSetRow>& Corpus() {
  static const std::vector<SaveSetRow> rows = {
      {"osk_a1c032_vax_9216_vfc.a", "A1C032.A", 2, {{"SEQ/VFC", 1}, {"SEQ/VAR", 1}}},
      {"osk_a1lus061_axp_idxfix.m", "A1LUS061.M", 3, {{"SEQ/VFC", 1}, {"IDX/FIX", 2}}},
      {"osk_acmsdia031_stmlf_vfc.d", "ACMSDIA031.D", 13,
       {{"SEQ/VAR", 10}, {"SEQ/VFC", 2}, {"SEQ/STMLF", 1}}},
      {"osk_bccvva034_8192_idxvar.c", "BCCVV034.C", 28,
       {{"SEQ/FIX", 6}, {"IDX/VAR", 1}, {"SEQ/VAR", 18}, {"SEQ/STMLF", 3}}},
      {"osk_dcpsvaxja021_axp_stmcr.c", "DCPSVAXJA021.C", 36,
       {{"SEQ/VAR", 24}, {"SEQ/STM", 9}, {"SEQ/STMCR", 1}, {"SEQ/STMLF", 2}}},
      {"osk_decram023_axp_fix512.d", "DECRAM023.D", 4, {{"SEQ/FIX", 1}, {"SEQ/VAR", 3}}},
      {"osk_decwrite31a_udf.c", "DECWRITE031.C", 24, {{"SEQ/UDF", 23}, {"SEQ/STMLF", 1}}},
      {"osk_hangul072_t72_8192.a", "HANGUL072.A", 2, {{"SEQ/VAR", 1}, {"SEQ/VFC", 1}}},
      {"osk_ms3013_vax_8192_from_tape.a", "MS3013.A", 2, {{"SEQ/VAR", 2}}},
      {"osk_vaxfms024_vax_backup50.a", "VAXFMS024.A", 3, {{"SEQ/VAR", 3}}},
      {"fw8_bls32047_pad2048.a", "BLS32047.A", 2, {{"SEQ/VAR", 2}}},
      {"fw8_gtdc50000_stmlf.a", "GTDC50000.A", 4, {{"SEQ/STMLF", 3}, {"SEQ/FIX", 1}}},
      {"fw8_intouch_demo_g0_nocrc.bck", "DEMO.BCK", 72,
       {{"SEQ/VAR", 65}, {"SEQ/FIX", 2}, {"IDX/FIX", 2}, {"IDX/VAR", 3}}},
      {"fw8_lck_axp011_pad5632.a", "LCK_AXP011.A", 13,
       {{"SEQ/FIX", 5}, {"SEQ/VAR", 7}, {"SEQ/VFC", 1}}},
      {"fw8_libimaging_ods5_junktail.bck", "LIBIMAGING-1_1_5.bck", 78,
       {{"SEQ/STMLF", 72}, {"SEQ/VAR", 5}, {"IDX/VAR", 1}}},
      {"fw8_netlib_src_8192_nocrc.bck", "NETLIB_SRC.BCK", 26, {{"SEQ/VAR", 25}, {"SEQ/STMLF", 1}}},
      {"fw8_switch045_stm.a", "SWITCH045.A", 18,
       {{"SEQ/STM", 6}, {"SEQ/STMLF", 7}, {"SEQ/VAR", 5}}},
      {"fw8_to-v520_group50.bck", "TO-V520.BCK", 12, {{"SEQ/VAR", 12}}},
  };
  return rows;
}

const fs::path kCorpus = CorpusDir();

// Every save set in the folder is in the table: none is left out of the test. Zip archives
// and the notes are not save sets.
TEST(Corpus, TableNamesEverySaveSet) {
  SKIP_WITHOUT_CORPUS();
  std::set<std::string> known;
  for (const auto& row : Corpus()) known.insert(row.file);
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".zip" || name == "SOURCES.md") continue;
    EXPECT_TRUE(known.count(name)) << name << " is not in the table";
  }
  for (const auto& row : Corpus())
    EXPECT_TRUE(fs::exists(kCorpus / row.file)) << row.file << " is missing";
}

TEST(Corpus, ListEverySaveSetOnATape) {
  SKIP_WITHOUT_CORPUS();
  const std::regex fileLine(
      R"(^(.+) \| (-?\d+) \| blocks=(-?\d+), fmt=(\d+), att=(\d+), rec=(\d+)$)");
  for (const auto& row : Corpus()) {
    SCOPED_TRACE(row.file);
    if (!fs::exists(kCorpus / row.file)) continue;  // reported by the table test
    TScratchDir dir;
    const tw::Bytes raw = tw::ReadFile((kCorpus / row.file).string());
    const uint32_t blocksize = tw::RawBlockSize(raw);
    ASSERT_GE(blocksize, 2048u);
    const fs::path image = dir.Path() / "corpus.mtd";
    tw::WriteFile(image.string(), tw::WrapSaveSet(raw, blocksize));

    const CliRun r = RunCli({"list", "--raw", image.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 1 + row.files) << r.out;
    // The summary line: "save-set name | command".
    EXPECT_EQ(lines[0].rfind(std::string(row.ssname) + " | ", 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), std::string(row.ssname).size() + 3) << "no command";

    std::set<std::string> names;
    std::map<std::string, int> formats;
    for (size_t i = 1; i < lines.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, fileLine)) << lines[i];
      EXPECT_TRUE(names.insert(m[1]).second) << "listed twice: " << m[1];
      EXPECT_EQ(m[1].str().find('['), 0u) << lines[i];
      EXPECT_GE(std::stol(m[2]), 0) << lines[i];  // a real file has a size
      ++formats[FormatName(static_cast<unsigned>(std::stoul(m[4])))];
    }
    EXPECT_EQ(formats, row.formats);
    // Nothing is written by a listing: the folder holds the image alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
  }
}

}  // namespace
