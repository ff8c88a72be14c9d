// quelmoray-cli restore where its output could go wrong: an image cut short, an output file
// that cannot be written or not at the size claimed, and names and places no restore may
// write (the image itself, hidden names, names too long, a file and a folder of one name,
// bidirectional controls), modes under the umask, and few file handles.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

tw::Bytes Pattern(size_t n, uint8_t seed = 1) {
  tw::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

tw::File Binary(const std::string& vmsname, const tw::Bytes& data) { return tw::BinaryFile(vmsname, data); }

std::string Read(const fs::path& p) {
  const tw::Bytes b = tw::ReadFile(p.string());
  return std::string(b.begin(), b.end());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RestoreOutputTest : public ::testing::Test {
 protected:
  std::string Raw(const tw::SaveSet& set, const std::string& name = "set.bck") {
    const std::string path = (dir_.Path() / name).string();
    set.WriteRaw(path);
    return path;
  }
  CliRun Restore(std::vector<std::string> args, uint64_t fileLimit = 0, uint64_t openLimit = 0) {
    args.insert(args.begin(), {"restore", "-C", out_.string()});
    return RunCli(args, false, fileLimit, openLimit);
  }
  TScratchDir dir_;
  fs::path out_ = dir_.Path() / "out";
};

// An image cut inside a block: the file it ends in is damaged, cut short where its data
// stopped (no zeros stand for the rest), the totals follow and the exit is 3, as verify
// finds the set cut short. The files before it are whole.
TEST_F(RestoreOutputTest, CutImage) {
  tw::SaveSet set("CUT.BCK", 4096);
  set.Add(Binary("[A]FIRST.BIN;1", Pattern(1000)));
  set.Add(Binary("[A]LONG.BIN;1", Pattern(20 * 512, 3)));
  const tw::Bytes whole = set.TapeImage();
  const tw::BlockPlace third = tw::PlaceOfBlock(whole, tw::Framing::Tape, 4096, 2);
  const std::string image = (dir_.Path() / "cut.mtd").string();
  tw::WriteFile(image, tw::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(third.block + 2000)));

  const CliRun r = Restore({image});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Has(r.out, "restored [A]FIRST.BIN;1 -> A/FIRST.BIN (1000 bytes, binary)\n")) << r.out;
  const std::string line = "damaged  [A]LONG.BIN;1 -> A/LONG.BIN (";
  ASSERT_TRUE(Has(r.out, line)) << r.out;
  EXPECT_TRUE(Has(r.out, " of 10240: the image ends there\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "2 files: 1 restored (0 text, 1 binary), 0 folders, 0 skipped, 1 damaged\n")) << r.out;
  EXPECT_TRUE(Has(r.err, "the image ends inside a block: the save set is cut short")) << r.err;
  // What came is the file's own, up to where it stopped.
  const std::string got = Read(out_ / "A/LONG.BIN");
  const tw::Bytes want = Pattern(20 * 512, 3);
  ASSERT_GT(got.size(), 0u);
  ASSERT_LT(got.size(), want.size());
  EXPECT_EQ(got, std::string(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(got.size())));
  EXPECT_TRUE(Has(r.out, "(" + std::to_string(got.size()) + " bytes, binary): cut short at byte " +
                             std::to_string(got.size()) + " of 10240"));

  const CliRun v = RunCli({"verify", image});
  EXPECT_EQ(v.status, 3);
  EXPECT_TRUE(Has(v.out, "the save set is cut short")) << v.out;
}

// Output files that cannot be written as asked, under a file size limit (ulimit -f, whose
// signal restore takes as the error it is): a file larger than the limit is named damaged
// with the error, the totals follow, exit 1; a file whose attributes claim terabytes over a
// few bytes of data is cut where its data end, and the restore goes on.
TEST_F(RestoreOutputTest, FileSizeLimit) {
  struct Row {
    const char* what;
    std::vector<tw::File> files;
    int status;
    std::vector<std::string> lines;  // each somewhere in standard output
    std::string err;
  };
  tw::File huge = Binary("[A]CLAIMS.BIN;1", Pattern(1024));
  huge.keepSize = true;
  huge.rat.blocks = 0xFFFFFFFF;  // about 2 TiB
  huge.rat.ffb = 512;
  const Row rows[] = {
      {"a file over the limit",
       {Binary("[A]SMALL.BIN;1", Pattern(100)), Binary("[A]BIG.BIN;1", Pattern(40000)),
        Binary("[A]NEVER.BIN;1", Pattern(10))},
       1,
       {"restored [A]SMALL.BIN;1 -> A/SMALL.BIN (100 bytes, binary)\n",
        "damaged  [A]BIG.BIN;1 -> A/BIG.BIN (", " of 40000: File too large\n",
        "2 files: 1 restored (0 text, 1 binary), 0 folders, 0 skipped, 1 damaged\n"},
       "quelmoray-cli: A/BIG.BIN: I/O error 27.\n"},
      {"a claimed size no file can have here",
       {huge, Binary("[A]AFTER.BIN;1", Pattern(10))},
       3,
       {"damaged  [A]CLAIMS.BIN;1 -> A/CLAIMS.BIN (1024 bytes, binary): ",
        "; cut at byte 1024 where its data end: no file of 2199023255040 bytes can be written here\n",
        "restored [A]AFTER.BIN;1 -> A/AFTER.BIN (10 bytes, binary)\n",
        "2 files: 1 restored (0 text, 1 binary), 0 folders, 0 skipped, 1 damaged\n"},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(out_);
    tw::SaveSet set("LIMIT.BCK", 8192);
    for (const tw::File& f : row.files) set.Add(f);
    const std::string image = Raw(set);
    const CliRun r = Restore({image}, 32768);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    for (const std::string& line : row.lines) EXPECT_TRUE(Has(r.out, line)) << line << "\nin\n" << r.out;
    EXPECT_TRUE(Has(r.err, row.err)) << r.err;
  }
  EXPECT_EQ(fs::file_size(out_ / "A/CLAIMS.BIN"), 1024u);
}

// A data record whose size runs past the records behind it, or past its block, costs its own
// file only: the walk finds the next record, and the file behind it is restored whole. verify
// names the same file.
TEST_F(RestoreOutputTest, RecordsThatOverrun) {
  tw::RecordAttributes rat;
  rat.fmt = 0;
  rat.att = 0;
  tw::SetFileSize(rat, 512);
  const tw::Bytes a(512, 'a'), b(512, 'b');
  auto data = [](const tw::Bytes& bytes, uint16_t size) {
    tw::Bytes rest(12, 0);
    rest[4] = 1;  // the address: block 1
    return tw::Record(tw::kRecData, bytes, size, rest);
  };
  struct Row {
    const char* what;
    std::vector<tw::Bytes> records;
    const char* diagnostic;
  } rows[] = {
      {"into the records behind",
       {tw::FileRecord(tw::StandardFile("[A]A.BIN;1", rat)), data(a, 1536),
        tw::FileRecord(tw::StandardFile("[A]B.BIN;1", rat)), data(b, 512)},
       "claims 1536 bytes, more than the file holds"},
      {"a size no data record has",
       {tw::FileRecord(tw::StandardFile("[A]A.BIN;1", rat)), data(a, 700),
        tw::FileRecord(tw::StandardFile("[A]B.BIN;1", rat)), data(b, 512)},
       "claims 700 bytes"},
      {"past its block",
       {tw::FileRecord(tw::StandardFile("[A]B.BIN;1", rat)), data(b, 512),
        tw::FileRecord(tw::StandardFile("[A]A.BIN;1", rat)), data(a, 8192)},
       "claims 8192 bytes, past the end of its block"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(out_);
    tw::Block block(4096);
    block.Add(tw::SummaryRecord(tw::StandardSummary("OVER.BCK", 4096)));
    for (const tw::Bytes& r : row.records) block.Add(r);
    const std::string image = (dir_.Path() / "over.mtd").string();
    tw::WriteFile(image, tw::Tape().Hdr2(4096).Mark().Data(block).Mark().Image());
    const CliRun r = Restore({"--diagnostics", image});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "restored [A]B.BIN;1 -> A/B.BIN (512 bytes, binary)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "damaged  [A]A.BIN;1 -> A/A.BIN")) << r.out;
    EXPECT_TRUE(Has(r.out, "2 files: 1 restored (0 text, 1 binary), 0 folders, 0 skipped, 1 damaged\n")) << r.out;
    EXPECT_EQ(Read(out_ / "A/B.BIN"), std::string(512, 'b'));
    EXPECT_EQ(Read(out_ / "A/A.BIN").find('b'), std::string::npos);  // never another file's bytes
    const CliRun v = RunCli({"verify", image});
    EXPECT_EQ(v.status, 3);
    EXPECT_TRUE(Has(v.out, "File [A]A.BIN;1 cut short: the data record for its block 1 " + std::string(row.diagnostic)))
        << v.out;
  }
}

// What restore may not write, --overwrite or not, and the names it makes safe.
TEST_F(RestoreOutputTest, SafeOutput) {
  const std::string longName(300, 'L');
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> names;     // stored names of binary files of 10 bytes, in order
    std::vector<std::string> files;     // what the output folder then holds (files)
    std::vector<std::string> lines;     // each somewhere in standard output
  } rows[] = {
      {"hidden names", {}, {"[^.SSH]AUTHORIZED_KEYS.;1", "[000000].BASH_PROFILE;1"},
       {"_SSH/AUTHORIZED_KEYS", "_BASH_PROFILE"}, {}},
      {"hidden names, lower-cased", {"--lowercase"}, {"[^.SSH]AUTHORIZED_KEYS.;1", "[000000].BASH_PROFILE;1"},
       {"_ssh/authorized_keys", "_bash_profile"}, {}},
      // The type and version kept, the name cut and marked with the hash of the whole name.
      {"a name too long", {}, {"[A]" + longName + ".TXT;1"}, {}, {"restored [A]" + longName + ".TXT;1 -> A/LLL"}},
      // Legal on VMS, one path on disk: the file gets its version, whichever comes first.
      {"a file, then a folder of its name", {}, {"[Y]SAME.;1", "[Y.SAME]INSIDE.TXT;1"},
       {"Y/SAME;1", "Y/SAME/INSIDE.TXT"}, {"moved    Y/SAME -> Y/SAME;1: a folder of its name came later\n"}},
      {"a folder, then a file of its name", {}, {"[Y.SAME]INSIDE.TXT;1", "[Y]SAME.;1"},
       {"Y/SAME/INSIDE.TXT", "Y/SAME;1"}, {"restored [Y]SAME.;1 -> Y/SAME;1 (10 bytes, binary)\n"}},
      // Shown escaped; the file keeps its name.
      {"a right-to-left override", {}, {"[A]X^U202ETXT.EXE;1"}, {"A/X\xE2\x80\xAETXT.EXE"},
       {"-> A/X\\u202ETXT.EXE (10 bytes"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(out_);
    tw::SaveSet set("SAFE.BCK", 4096);
    for (const std::string& n : row.names) set.Add(Binary(n, Pattern(10)));
    std::vector<std::string> args = row.args;
    args.push_back(Raw(set));
    const CliRun r = Restore(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& f : row.files) EXPECT_TRUE(fs::is_regular_file(out_ / f)) << f << "\n" << r.out;
    for (const std::string& line : row.lines) EXPECT_TRUE(Has(r.out, line)) << line << "\nin\n" << r.out;
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
      const std::string name = e.path().filename().string();
      EXPECT_LE(name.size(), 255u);
      EXPECT_NE(name[0], '.');
      if (e.is_regular_file()) all.push_back(name);
    }
    EXPECT_EQ(all.size(), row.names.size()) << r.out;
  }
}

// The image being read is never an output file: not in its own folder, not through a hard
// link, not with --overwrite.
TEST_F(RestoreOutputTest, NeverTheImage) {
  tw::SaveSet set("KIT.BCK", 4096);
  set.Add(Binary("[000000]KIT.BCK;1", Pattern(19)));
  set.Add(Binary("[000000]LINK.BCK;1", Pattern(19)));
  const std::string image = Raw(set, "KIT.BCK");
  const tw::Bytes before = tw::ReadFile(image);
  fs::create_hard_link(image, dir_.Path() / "LINK.BCK");
  const CliRun r = RunCli({"restore", "--overwrite", "-C", dir_.Path().string(), image});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Has(r.out, "skipped  [000000]KIT.BCK;1 -> KIT.BCK: KIT.BCK: the image being read\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "skipped  [000000]LINK.BCK;1 -> LINK.BCK: LINK.BCK: the image being read\n")) << r.out;
  EXPECT_EQ(tw::ReadFile(image), before);
}

// A file of the folder's path that the restore did not make (it was there before) is never
// moved for the folder: the user's file stays as it was, and the folder's files are refused.
TEST_F(RestoreOutputTest, NeverMovesAFileItDidNotMake) {
  tw::SaveSet set("MINE.BCK", 4096);
  set.Add(Binary("[Y]SAME.;1", Pattern(10)));
  set.Add(Binary("[Y.SAME]INSIDE.TXT;1", Pattern(10)));
  fs::create_directories(out_ / "Y");
  tw::WriteFile((out_ / "Y/SAME").string(), tw::Text("mine"));
  const CliRun r = Restore({Raw(set)});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(Has(r.out, "skipped  [Y]SAME.;1 -> Y/SAME: exists")) << r.out;
  EXPECT_FALSE(Has(r.out, "moved")) << r.out;
  EXPECT_EQ(Read(out_ / "Y/SAME"), "mine");
  EXPECT_FALSE(fs::exists(out_ / "Y/SAME;1"));
}

// Modes through the umask: a world-writable protection gives no world write under umask 077.
TEST_F(RestoreOutputTest, ModesThroughTheUmask) {
  tw::SaveSet set("MODE.BCK", 4096);
  tw::File f = Binary("[A]OPEN.BIN;1", Pattern(10));
  f.extra.WordEntry(48, 0x0000);  // everything allowed to everyone
  set.Add(f);
  const std::string image = Raw(set);
  const mode_t saved = umask(077);
  const CliRun r = Restore({image});
  umask(saved);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(lstat((out_ / "A/OPEN.BIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat((out_ / "A").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// Folder handles are few: 300 files in 150 folders restore under a limit of 64 open files.
TEST_F(RestoreOutputTest, FewFileHandles) {
  tw::SaveSet set("MANY.BCK", 8192);
  for (int i = 0; i < 300; ++i)
    set.Add(Binary("[TOP.D" + std::to_string(i % 150) + ".SUB]F" + std::to_string(i) + ".BIN;1", Pattern(10)));
  const CliRun r = Restore({Raw(set)}, 0, 64);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "300 files: 300 restored (0 text, 300 binary), 0 folders, 0 skipped, 0 damaged\n"))
      << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
}

}  // namespace
