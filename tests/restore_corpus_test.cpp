// restore on the real save sets of the corpus folder: with --mode binary every file holds the
// bytes of its data records up to its end of file, read from the blocks by the test itself;
// with --mode auto the text files hold their text, decoded here from those same bytes.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/corpus.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
#include "support/corpusdir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = CorpusDir();

// The report's lines "restored NAME -> PATH (N bytes, KIND)" and "folder NAME -> PATH/", as
// stored name -> path and kind ("text", "binary" or "folder").
struct Restored {
  std::string path;
  std::string kind;
};
std::map<std::string, Restored> ReportedFiles(const std::string& out) {
  std::map<std::string, Restored> files;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t name = line.find_first_not_of(' ', line.find(' '));
    const std::string vmsname = line.substr(name, arrow - name);
    std::string rest = line.substr(arrow + 4);
    if (line.rfind("folder", 0) == 0) {
      files[vmsname] = {rest.substr(0, rest.size() - 1), "folder"};
    } else if (line.rfind("restored", 0) == 0) {
      const size_t paren = rest.rfind(" (");
      files[vmsname] = {rest.substr(0, paren), rest.substr(rest.rfind(", ") + 2, std::string::npos)};
      files[vmsname].kind.pop_back();  // ")"
    }
  }
  return files;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The text of variable and VFC records with carriage control (no Fortran in the corpus), each
// record a line ending in LF; VFC without its 2-byte control area.
std::string RecordText(const StoredFile& f) {
  bool cut = false;
  std::string text;
  for (const std::string& r : StoredRecords(f, cut)) text += r.substr(f.fmt == 3 ? std::min<size_t>(2, r.size()) : 0) + "\n";
  return text;
}

// A variable file without carriage control whose records all carry their own line ends
// (CR LF, LF, a CR alone for an overprint, a form feed for a page), printable text before
// them, the last ending in LF: its records joined. Empty otherwise.
std::string JoinedText(const StoredFile& f) {
  bool cut = false;
  std::string text;
  for (const std::string& r : StoredRecords(f, cut)) {
    if (r.empty() || (r.back() != '\n' && r.back() != '\r' && r.back() != '\f')) return "";
    for (size_t i = 0; i + 1 < r.size(); ++i) {
      const auto b = static_cast<unsigned char>(r[i]);
      const bool ok = (b >= 0x20 && b < 0x7F) || b >= 0xA0 || b == '\t' || b == '\f' ||
                      (b == '\r' && i + 2 == r.size() && r.back() == '\n');
      if (!ok) return "";
    }
    text += r;
  }
  return !text.empty() && text.back() == '\n' ? text : "";
}

class RestoreCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_CORPUS();
  }
  TScratchDir dir_;
};

TEST_F(RestoreCorpusTest, BinaryModeKeepsEveryFilesBytes) {
  const std::vector<fs::path> sets = SaveSets(kCorpus);
  EXPECT_GE(sets.size(), 18u);
  size_t total = 0;
  for (const fs::path& set : sets) {
    SCOPED_TRACE(set.filename().string());
    const fs::path out = dir_.Path() / set.filename();
    const CliRun r = RunCli({"restore", "--quiet", "--mode", "binary", "-C", out.string(), set.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const CliRun full = RunCli({"restore", "--overwrite", "--mode", "binary", "-C", out.string(), set.string()});
    const std::map<std::string, Restored> reported = ReportedFiles(full.out);
    const std::vector<StoredFile> files = StoredFiles(tw::ReadFile(set.string()));
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(reported.size(), files.size());
    for (const StoredFile& f : files) {
      SCOPED_TRACE(f.vmsname);
      ++total;
      const auto it = reported.find(f.vmsname);
      ASSERT_NE(it, reported.end());
      if (f.characteristics & 0x2000) {
        EXPECT_EQ(it->second.kind, "folder");
        EXPECT_TRUE(fs::is_directory(out / it->second.path));
        continue;
      }
      EXPECT_EQ(it->second.kind, "binary");
      const std::string got = ReadWhole(out / it->second.path);
      ASSERT_GE(f.data.size(), f.end);
      EXPECT_TRUE(got == f.data.substr(0, f.end)) << got.size() << " bytes, expected " << f.end;
    }
  }
  EXPECT_EQ(total, 342u);
}

// In auto mode: every variable or VFC file with carriage control holds its records as lines,
// a variable file without it whose records are text with their own line ends those records,
// every stream file its lines, stream_LF as stored and stream_CR with LF for CR; the binary
// files keep their bytes, and the .ZIP stored as stream is binary.
TEST_F(RestoreCorpusTest, AutoModeText) {
  std::map<std::string, int> checked;  // by record format
  std::map<std::string, std::string> seen;  // stored name -> output, of a few known files
  for (const fs::path& set : SaveSets(kCorpus)) {
    SCOPED_TRACE(set.filename().string());
    const fs::path out = dir_.Path() / set.filename();
    const CliRun r = RunCli({"restore", "-C", out.string(), set.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::map<std::string, Restored> reported = ReportedFiles(r.out);
    for (const StoredFile& f : StoredFiles(tw::ReadFile(set.string()))) {
      SCOPED_TRACE(f.vmsname);
      const auto it = reported.find(f.vmsname);
      ASSERT_NE(it, reported.end());
      if (it->second.kind == "folder") continue;
      const std::string got = ReadWhole(out / it->second.path);
      const std::string stored = f.data.substr(0, f.end);
      const bool sequential = (f.fmt >> 4) == 0;
      std::string want = stored;
      std::string kind = "binary";
      if (sequential && (f.fmt == 2 || f.fmt == 3) && (f.att & 6) && !(f.att & 1)) {
        want = RecordText(f);
        kind = f.fmt == 2 ? "variable" : "vfc";
      } else if (f.fmt == 2 && !(f.att & 7) && !JoinedText(f).empty()) {
        want = JoinedText(f);
        kind = "joined";
      } else if (sequential && f.fmt >= 4 && f.fmt <= 6 && stored.find('\0') == std::string::npos) {
        want = f.fmt == 4 ? Replace(stored, "\r\n", "\n") : f.fmt == 6 ? Replace(stored, "\r", "\n") : stored;
        kind = f.fmt == 4 ? "stream" : f.fmt == 5 ? "stream_lf" : "stream_cr";
      }
      EXPECT_EQ(it->second.kind, kind == "binary" ? "binary" : "text");
      EXPECT_TRUE(got == want) << got.size() << " bytes, expected " << want.size();
      ++checked[kind];
      seen[f.vmsname] = got;
    }
  }
  EXPECT_EQ(checked["vfc"], 6);
  EXPECT_EQ(checked["joined"], 1);
  EXPECT_EQ(checked["stream_cr"], 1);
  EXPECT_GE(checked["variable"], 170);
  EXPECT_GE(checked["stream"], 14);
  EXPECT_GE(checked["stream_lf"], 89);  // of 90: the one of the DECwrite kit holds zero bytes

  // A few files held against what their content shows.
  const std::string zip = seen["[DCPS.PROJECT.021A.KITGEN.KITVAX.C]NETPRINT.ZIP;1"];
  EXPECT_EQ(zip.size(), 770972u);
  EXPECT_EQ(zip.substr(0, 4), "PK\3\4");
  EXPECT_NE(zip.find('\0'), std::string::npos);
  const std::string vfc = seen["[JADE.A1JA$KITS101.CA]A1032COUNTRYA.REV_101;1"];
  EXPECT_EQ(vfc.substr(0, 81), std::string(80, '!') + "\n");  // no control bytes in front
  EXPECT_EQ(std::count(vfc.begin(), vfc.end(), '\n'), 11);
  const std::string cr = seen["[DCPS.PROJECT.021A.KITGEN.KITVAX.C]IGNORE-A-SIZE.PS;1"];
  EXPECT_EQ(cr.find('\r'), std::string::npos);
  EXPECT_GT(std::count(cr.begin(), cr.end(), '\n'), 10);
  const std::string stream = seen["[FABRITIUS.ESW.SWITCH]BUILD.COM;1"];
  EXPECT_EQ(stream.find('\r'), std::string::npos);
  EXPECT_GT(std::count(stream.begin(), stream.end(), '\n'), 10);
  // Variable records without carriage control that end in CR LF themselves: clean text.
  const std::string notes = seen["[SYSMGR.SEAS$WORK_000004F2]VAXFMS024.RELEASE_NOTES;1"];
  EXPECT_EQ(notes.substr(0, 4), "\r\n\r\n");
  EXPECT_EQ(notes.find('\0'), std::string::npos);
  EXPECT_EQ(notes.find("\x02"), std::string::npos);
  EXPECT_EQ(notes.find("\r\r"), std::string::npos);
  const std::string obj = seen["[RAMBUILD.BUILD.V23.VAX52]MDDRIVER.OBJ;7"];
  EXPECT_EQ(obj.size(), 4320u);  // its bytes, no line ends added
}

// A fixed-length file with carriage control: none in the corpus is sequential, so one is made.
TEST_F(RestoreCorpusTest, FixedWithCarriageControl) {
  tw::SaveSet set("FIX.BCK", 4096);
  tw::File f;
  f.vmsname = "[A]CARDS.DAT;1";
  f.rat.fmt = 1;
  f.rat.att = 2;
  f.rat.rec = 5;
  f.data = std::make_shared<const tw::Bytes>(tw::Text(std::string("ONE  \0TWO  \0", 12)));
  set.Add(f);
  const std::string image = (dir_.Path() / "fix.bck").string();
  set.WriteRaw(image);
  const CliRun r = RunCli({"restore", "-C", (dir_.Path() / "o").string(), image});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadWhole(dir_.Path() / "o/A/CARDS.DAT"), "ONE  \nTWO  \n");
}

}  // namespace

// cat of every file of every set gives the restored file's bytes, in both modes: the file
// asked for by its full stored name, version included.
TEST_F(RestoreCorpusTest, CatGivesTheRestoredFile) {
  size_t files = 0;
  for (const char* mode : {"auto", "binary"}) {
    for (const fs::path& set : SaveSets(kCorpus)) {
      SCOPED_TRACE(set.filename().string() + " " + mode);
      const fs::path out = dir_.Path() / mode / set.filename();
      const CliRun r = RunCli({"restore", "--mode", mode, "-C", out.string(), set.string()});
      ASSERT_EQ(r.status, 0) << r.err;
      std::map<std::string, bool> done;  // the first file of a name is the one cat gives
      std::istringstream in(r.out);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("restored ", 0) != 0) continue;
        const size_t arrow = line.find(" -> ");
        const std::string vmsname = line.substr(9, arrow - 9);
        if (done[vmsname]) continue;
        done[vmsname] = true;
        const std::string path = line.substr(arrow + 4, line.rfind(" (") - arrow - 4);
        SCOPED_TRACE(vmsname);
        const CliRun cat = RunCli({"cat", "--mode", mode, set.string(), vmsname});
        EXPECT_EQ(cat.status, 0) << cat.err;
        EXPECT_TRUE(cat.out == ReadWhole(out / path)) << cat.out.size() << " bytes";
        ++files;
      }
    }
  }
  EXPECT_GT(files, 0u);
}

TEST_F(RestoreCorpusTest, CatTakesTheFirstMatchAndNamesAMiss) {
  const fs::path set = kCorpus / "osk_vaxfms024_vax_backup50.a";
  if (!fs::exists(set)) GTEST_SKIP() << "no " << set;
  const CliRun wild = RunCli({"cat", set.string(), "*.RELEASE_NOTES"});
  const CliRun exact = RunCli({"cat", set.string(), "[SYSMGR.SEAS$WORK_000004F2]VAXFMS024.RELEASE_NOTES;1"});
  EXPECT_EQ(wild.status, 0);
  EXPECT_EQ(wild.out, exact.out);
  EXPECT_EQ(wild.out.substr(0, 2), "\r\n");
  const CliRun miss = RunCli({"cat", set.string(), "NONE.SUCH;7"});
  EXPECT_EQ(miss.status, 1);
  EXPECT_EQ(miss.out, "");
  EXPECT_NE(miss.err.find("no file matches NONE.SUCH;7"), std::string::npos) << miss.err;
}
