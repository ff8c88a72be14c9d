// quelmoray-cli restore end to end, on save sets built with the project's writer: folders and
// contents, dates and permissions, existing files, a symbolic link on the way, several images,
// selection, lost blocks, the report and the exit status; and list --long and --json.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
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

// 19-JUL-1993 09:21:32.54 and 29-APR-1993 15:41:48.51 as VMS stores them.
constexpr uint64_t Vms(int64_t days, int h, int m, int s, int cs) {
  return static_cast<uint64_t>(((days * 86400 + h * 3600 + m * 60 + s) * 100 + cs) * 100000);
}
constexpr uint64_t kRevised = Vms(49187, 9, 21, 32, 54);
constexpr uint64_t kCreated = Vms(49106, 15, 41, 48, 51);

tw::Bytes Long64(uint64_t v) {
  tw::Bytes b;
  tw::PutLong(b, static_cast<uint32_t>(v));
  tw::PutLong(b, static_cast<uint32_t>(v >> 32));
  return b;
}

// The entries every real file record carries: owner, protection, characteristics, dates.
tw::Attributes Extra(uint16_t protection, uint64_t revised, uint32_t characteristics = 0) {
  tw::Attributes a;
  a.LongEntry(47, (uint32_t{0350} << 16) | 1)
      .WordEntry(48, protection)
      .LongEntry(51, characteristics)
      .Entry(54, Long64(kCreated))
      .Entry(55, Long64(revised));
  return a;
}

tw::File MakeFile(const std::string& name, uint8_t fmt, uint8_t att, const tw::Bytes& data, uint16_t protection,
                  uint64_t revised = kRevised, uint16_t rec = 0, uint32_t characteristics = 0) {
  tw::File f;
  f.vmsname = name;
  f.rat.fmt = fmt;
  f.rat.att = att;
  f.rat.rec = rec;
  f.data = std::make_shared<const tw::Bytes>(data);
  f.extra = Extra(protection, revised, characteristics);
  return f;
}

tw::Bytes Bin(size_t n) {
  tw::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  b[3] = 0;
  return b;
}

// A kit: a text file, a binary file denied to the world, a directory file, a file with no
// revision date, two versions of one name.
tw::SaveSet Kit() {
  tw::SaveSet set("KIT.A", 4096);
  set.Add(MakeFile("[KIT]README.TXT;2", 2, 2, tw::VariableRecords({"Hello", "", "World"}), 0xAA00));
  set.Add(MakeFile("[KIT]README.TXT;1", 2, 2, tw::VariableRecords({"Old"}), 0xAA00));
  set.Add(MakeFile("[KIT.BIN]PROG.EXE;1", 0, 0, Bin(1300), 0xFF00, kRevised, 512));
  set.Add(MakeFile("[KIT]SUB.DIR;1", 2, 8, tw::Bytes(512, 0), 0xAA00, kRevised, 512, 0x2000));
  set.Add(MakeFile("[KIT.SUB]NOTES.LIS;1", 5, 2, tw::Text("a\nb\n"), 0xAA00, 0));
  return set;
}

// The record attributes of an undefined-format file of `blocks` whole 512-byte blocks.
tw::RecordAttributes Blocks(uint32_t blocks) {
  tw::RecordAttributes rat;
  rat.fmt = 0;
  rat.att = 0;
  rat.blocks = blocks;
  rat.ffb = 512;
  return rat;
}

time_t LocalSeconds(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct stat Stat(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st;
}

class RestoreCliTest : public ::testing::Test {
 protected:
  std::string Image(const tw::SaveSet& set, const std::string& name = "kit.bck") {
    const std::string path = (dir_.Path() / name).string();
    set.WriteRaw(path);
    return path;
  }
  // A tape image of one data block: the summary of save set ssname, then these records.
  std::string OneBlock(const std::string& name, const std::string& ssname, const std::vector<tw::Bytes>& records) {
    tw::Block block(4096);
    block.Add(tw::SummaryRecord(tw::StandardSummary(ssname, 4096)));
    for (const tw::Bytes& r : records) block.Add(r);
    const std::string path = (dir_.Path() / name).string();
    tw::WriteFile(path, tw::Tape().Hdr2(4096).Mark().Data(block).Mark().Image());
    return path;
  }
  // r restored one binary file whole, of these bytes.
  void ExpectOneFile(const CliRun& r, const std::string& vmsname, const std::string& path, const std::string& bytes) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "restored " + vmsname + " -> " + path + " (" + std::to_string(bytes.size()) +
                         " bytes, binary)\n1 file: 1 restored (0 text, 1 binary), 0 folders, 0 skipped, 0 damaged\n");
    EXPECT_EQ(ReadWhole(out_ / path), bytes);
  }
  CliRun Restore(std::vector<std::string> args) {
    args.insert(args.begin(), {"restore", "-C", out_.string()});
    return RunCli(args);
  }
  TScratchDir dir_;
  fs::path out_ = dir_.Path() / "out";
};

TEST_F(RestoreCliTest, FoldersContentsDatesAndPermissions) {
  const std::string image = Image(Kit());
  const CliRun r = Restore({image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "restored [KIT]README.TXT;2 -> KIT/README.TXT (13 bytes, text)\n"
            "restored [KIT]README.TXT;1 -> KIT/README.TXT;1 (4 bytes, text)\n"
            "restored [KIT.BIN]PROG.EXE;1 -> KIT/BIN/PROG.EXE (1300 bytes, binary)\n"
            "folder   [KIT]SUB.DIR;1 -> KIT/SUB/\n"
            "restored [KIT.SUB]NOTES.LIS;1 -> KIT/SUB/NOTES.LIS (4 bytes, text)\n"
            "5 files: 4 restored (3 text, 1 binary), 1 folders, 0 skipped, 0 damaged\n");
  const struct stat text = Stat(out_ / "KIT/README.TXT");  // before a read moves its access time
  EXPECT_EQ(ReadWhole(out_ / "KIT/README.TXT"), "Hello\n\nWorld\n");
  EXPECT_EQ(ReadWhole(out_ / "KIT/README.TXT;1"), "Old\n");
  const tw::Bytes bin = Bin(1300);
  EXPECT_EQ(ReadWhole(out_ / "KIT/BIN/PROG.EXE"), std::string(bin.begin(), bin.end()));
  EXPECT_EQ(ReadWhole(out_ / "KIT/SUB/NOTES.LIS"), "a\nb\n");
  EXPECT_TRUE(fs::is_directory(out_ / "KIT/SUB"));
  EXPECT_FALSE(fs::exists(out_ / "KIT/SUB.DIR"));

  // The revision date as local time; the creation date where there is no revision date.
  EXPECT_EQ(text.st_mtim.tv_sec, LocalSeconds(1993, 7, 19, 9, 21, 32));
  EXPECT_EQ(text.st_mtim.tv_nsec, 540000000);
  EXPECT_EQ(text.st_atim.tv_sec, text.st_mtim.tv_sec);
  EXPECT_EQ(Stat(out_ / "KIT/SUB/NOTES.LIS").st_mtim.tv_sec, LocalSeconds(1993, 4, 29, 15, 41, 48));
  EXPECT_EQ(Stat(out_ / "KIT/SUB").st_mtim.tv_sec, LocalSeconds(1993, 7, 19, 9, 21, 32));
  // Permissions from the protection, never executable; the folder rwx for its owner.
  EXPECT_EQ(text.st_mode & 07777, 0644u);
  EXPECT_EQ(Stat(out_ / "KIT/BIN/PROG.EXE").st_mode & 07777, 0600u);
  EXPECT_EQ(Stat(out_ / "KIT/SUB").st_mode & 07777, 0755u);
}

TEST_F(RestoreCliTest, Options) {
  const std::string image = Image(Kit());
  struct Row {
    std::vector<std::string> args;
    const char* file;
    std::string content;
  } rows[] = {
      {{"--crlf"}, "KIT/README.TXT", "Hello\r\n\r\nWorld\r\n"},
      {{"--mode", "binary"}, "KIT/SUB/NOTES.LIS", "a\nb\n"},
      {{"--mode=binary"}, "KIT/README.TXT", [] {
         const tw::Bytes b = tw::VariableRecords({"Hello", "", "World"});
         return std::string(b.begin(), b.end());
       }()},
      {{"--lowercase"}, "kit/readme.txt", "Hello\n\nWorld\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    fs::remove_all(out_);
    std::vector<std::string> args = row.args;
    args.push_back(image);
    const CliRun r = Restore(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWhole(out_ / row.file), row.content);
  }
  fs::remove_all(out_);
  const time_t before = time(nullptr);
  ASSERT_EQ(Restore({"--no-dates", image}).status, 0);
  EXPECT_GE(Stat(out_ / "KIT/README.TXT").st_mtim.tv_sec, before);

  // --quiet: the problems and the totals only.
  const CliRun quiet = Restore({"--quiet", image});
  EXPECT_EQ(quiet.status, 3);
  EXPECT_EQ(quiet.out.find("restored ["), std::string::npos);
  EXPECT_NE(quiet.out.find("skipped  [KIT]README.TXT;2 -> KIT/README.TXT: exists (--overwrite replaces it)\n"),
            std::string::npos);
  EXPECT_NE(quiet.out.find("5 files: 0 restored (0 text, 0 binary), 1 folders, 4 skipped, 0 damaged\n"),
            std::string::npos);
}

// An existing file is never appended to: left alone and reported, or replaced with --overwrite.
TEST_F(RestoreCliTest, ExistingFiles) {
  const std::string image = Image(Kit());
  fs::create_directories(out_ / "KIT");
  WriteWhole(out_ / "KIT/README.TXT", "mine");
  // A link where a file goes: replaced by --overwrite, never written through.
  const fs::path outside = dir_.Path() / "outside.txt";
  WriteWhole(outside, "outside");
  fs::create_directories(out_ / "KIT/BIN");
  fs::create_symlink(outside, out_ / "KIT/BIN/PROG.EXE");

  const CliRun kept = Restore({image});
  EXPECT_EQ(kept.status, 3);
  EXPECT_NE(kept.out.find("skipped  [KIT]README.TXT;2 -> KIT/README.TXT: exists"), std::string::npos);
  EXPECT_NE(kept.out.find("skipped  [KIT.BIN]PROG.EXE;1 -> KIT/BIN/PROG.EXE: exists"), std::string::npos);
  EXPECT_NE(kept.out.find("2 skipped"), std::string::npos);
  EXPECT_EQ(ReadWhole(out_ / "KIT/README.TXT"), "mine");
  EXPECT_EQ(ReadWhole(outside), "outside");

  const CliRun replaced = Restore({"--overwrite", image});
  EXPECT_EQ(replaced.status, 0) << replaced.out;
  EXPECT_EQ(ReadWhole(out_ / "KIT/README.TXT"), "Hello\n\nWorld\n");
  EXPECT_FALSE(fs::is_symlink(out_ / "KIT/BIN/PROG.EXE"));
  EXPECT_EQ(ReadWhole(outside), "outside");
}

// A symbolic link among the folders on the way is refused, at the top as deeper down, and
// nothing is written outside the output folder.
TEST_F(RestoreCliTest, SymbolicLinkOnTheWay) {
  const std::string image = Image(Kit());
  const fs::path outside = dir_.Path() / "elsewhere";
  fs::create_directories(outside);
  for (const char* link : {"KIT", "KIT/BIN"}) {
    SCOPED_TRACE(link);
    fs::remove_all(out_);
    fs::create_directories((out_ / link).parent_path());
    fs::create_directory_symlink(outside, out_ / link);
    const CliRun r = Restore({image});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find(std::string(": a symbolic link or no folder")), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

TEST_F(RestoreCliTest, SeveralImagesAndSelection) {
  tw::SaveSet a("KIT.A", 4096), b("KIT.B", 4096);
  a.Add(MakeFile("[KIT]A.COM;1", 2, 2, tw::VariableRecords({"$ a"}), 0));
  a.Add(MakeFile("[KIT.X]A.OBJ;1", 2, 0, tw::VariableRecords({"obj"}), 0));
  b.Add(MakeFile("[KIT]B.COM;1", 2, 2, tw::VariableRecords({"$ b"}), 0));
  b.Add(MakeFile("[KIT]A.COM;1", 2, 2, tw::VariableRecords({"$ a again"}), 0));
  b.Add(MakeFile("[OTHER]C.COM;1", 2, 2, tw::VariableRecords({"$ c"}), 0));
  const std::string ia = Image(a, "kit.a"), ib = Image(b, "kit.b");

  const CliRun all = Restore({ia, ib});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(ReadWhole(out_ / "KIT/A.COM"), "$ a\n");
  EXPECT_EQ(ReadWhole(out_ / "KIT/A.COM;1"), "$ a again\n");  // the same name in the second image
  EXPECT_EQ(ReadWhole(out_ / "KIT/B.COM"), "$ b\n");
  EXPECT_NE(all.out.find("5 files: 5 restored"), std::string::npos);

  fs::remove_all(out_);
  const CliRun some = Restore({"--select", "[KIT...]*", "--exclude", "*.OBJ", "--exclude", "B.*", ia, ib});
  EXPECT_EQ(some.status, 0) << some.err;
  EXPECT_NE(some.out.find("2 files: 2 restored"), std::string::npos) << some.out;
  EXPECT_TRUE(fs::exists(out_ / "KIT/A.COM"));
  EXPECT_FALSE(fs::exists(out_ / "KIT/X"));
  EXPECT_FALSE(fs::exists(out_ / "OTHER"));

  const CliRun list = RunCli({"list", "--select", "*.COM", "--exclude", "[OTHER]", ib});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out.substr(list.out.find('\n') + 1),
            "[KIT]B.COM;1 | 6 | blocks=1, fmt=2, att=2, rec=0\n"
            "[KIT]A.COM;1 | 12 | blocks=1, fmt=2, att=2, rec=0\n");
}

// Data records whose addresses skip blocks: the binary file gets zeros in their place, the
// text file loses their lines; both are reported as damaged and the exit status is 3.
TEST_F(RestoreCliTest, LostBlocks) {
  const tw::RecordAttributes bin = Blocks(3);
  tw::RecordAttributes text;
  tw::Bytes third(512, 'c');
  tw::Bytes lines = tw::VariableRecords({std::string(508, 'x'), "second block"});
  text.blocks = 2;
  text.ffb = static_cast<uint16_t>(lines.size() - 512);
  const std::string path = OneBlock("lost.mtd", "LOST.BCK",
                                    {tw::FileRecord(tw::StandardFile("[A]B.BIN;1", bin)),
                                     tw::DataRecord(tw::Bytes(512, 'a'), 1),
                                     // Block 2 never came: block 3 cannot be told from another
                                     // file's data, so it is lost too.
                                     tw::DataRecord(third, 3),
                                     tw::FileRecord(tw::StandardFile("[A]T.TXT;1", text)),
                                     tw::DataRecord(tw::Bytes(lines.begin() + 512, lines.end()), 2)});
  const CliRun r = Restore({path});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("damaged  [A]B.BIN;1 -> A/B.BIN (1536 bytes, binary): blocks 2-3 lost, zeros in their place"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("damaged  [A]T.TXT;1 -> A/T.TXT"), std::string::npos);
  EXPECT_NE(r.out.find("0 restored (0 text, 0 binary), 0 folders, 0 skipped, 2 damaged"), std::string::npos);
  EXPECT_EQ(ReadWhole(out_ / "A/B.BIN"), std::string(512, 'a') + std::string(1024, '\0'));
  const std::string t = ReadWhole(out_ / "A/T.TXT");
  EXPECT_EQ(t.find('x'), std::string::npos);  // the lost line is gone
  // cat gives the damaged file as restore wrote it, the damage on standard error, exit 3.
  const CliRun cat = RunCli({"cat", path, "B.BIN"});
  EXPECT_EQ(cat.status, 3);
  EXPECT_EQ(cat.out, std::string(512, 'a') + std::string(1024, '\0'));
  EXPECT_NE(cat.err.find("quelmoray-cli: [A]B.BIN;1: damaged: blocks 2-3 lost, zeros in their place"),
            std::string::npos)
      << cat.err;
}

// A file whose end of file lies far behind its data (2 GB for one block): the zeros of the
// lost blocks are a hole, which costs no disk space.
TEST_F(RestoreCliTest, LostBlocksCostNoSpace) {
  const tw::RecordAttributes rat = Blocks(4000000);
  const std::string path = OneBlock("huge.mtd", "HUGE.BCK",
                                    {tw::FileRecord(tw::StandardFile("[A]HUGE.BIN;1", rat)),
                                     tw::DataRecord(tw::Bytes(512, 'h'), 1)});
  const CliRun r = Restore({path});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("damaged  [A]HUGE.BIN;1 -> A/HUGE.BIN (2048000000 bytes, binary): blocks 2-4000000 lost"),
            std::string::npos)
      << r.out;
  const struct stat st = Stat(out_ / "A/HUGE.BIN");
  EXPECT_EQ(st.st_size, 2048000000);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

TEST_F(RestoreCliTest, Errors) {
  const std::string image = Image(Kit());
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {{"restore"}, 2, "no image given"},
      {{"restore", "--mode", "text", image}, 2, "unknown mode 'text'"},
      {{"restore", "--fast", image}, 2, "unknown option '--fast'"},
      {{"restore", "-C"}, 2, "option '--directory' needs a value"},
      {{"restore", "-C", (dir_.Path() / "o").string(), image, (dir_.Path() / "missing.bck").string()}, 1,
       "quelmoray-cli: " + (dir_.Path() / "missing.bck").string() + ": File not found.\n"},
      // A file as the folder.
      {{"restore", "-C", image, image}, 1, "quelmoray-cli: " + image + ": Invalid filename.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    const CliRun r = RunCli(row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
  }
  // Files of the images before the missing one are restored.
  EXPECT_TRUE(fs::exists(dir_.Path() / "o/KIT/README.TXT"));
  const CliRun help = RunCli({"restore", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--overwrite"), std::string::npos);
  EXPECT_NE(help.out.find("--select"), std::string::npos);
}

TEST_F(RestoreCliTest, LongAndJsonListings) {
  const std::string image = Image(Kit());
  const CliRun l = RunCli({"list", "--long", "--select", "[KIT]README.TXT;2", image});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out.substr(l.out.find('\n') + 1),
            "[KIT]README.TXT;2  1/1  29-APR-1993 15:41:48.51  19-JUL-1993 09:21:32.54  [350,1]  "
            "(S:RWED,O:RWED,G:RE,W:RE)  Variable, CR\n"
            "Total of 1 file, 1/1 blocks.\n");
  const CliRun j = RunCli({"list", "--json", "--select", "PROG.EXE", image});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out.rfind("{\"type\":\"saveset\",\"name\":\"KIT.A\"", 0), 0u) << j.out;
  const std::string file = j.out.substr(j.out.find('\n') + 1);
  for (const char* field :
       {"\"type\":\"file\"", "\"name\":\"[KIT.BIN]PROG.EXE;1\"", "\"size\":1300", "\"blocks_used\":3",
        "\"blocks_allocated\":3", "\"record_format\":\"Undefined\"", "\"owner\":\"[350,1]\"",
        "\"protection\":\"(S:RWED,O:RWED,G:,W:)\"", "\"created\":\"1993-04-29T15:41:48.51\"",
        "\"revised\":\"1993-07-19T09:21:32.54\"", "\"expires\":null", "\"directory\":false"})
    EXPECT_NE(file.find(field), std::string::npos) << field << "\n" << file;
  EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 2);
  EXPECT_EQ(RunCli({"list", "--long", "--json", image}).status, 2);
}

// A file attribute record that the walk refuses (its structure level is no good) hands the walk
// back the file before it: that file's data go on in the same output file, reported once.
TEST_F(RestoreCliTest, RefusedAttributeRecordInBetween) {
  const tw::RecordAttributes rat = Blocks(2);
  const std::string path =
      OneBlock("r.mtd", "R.BCK",
               {tw::FileRecord(tw::StandardFile("[A]B.BIN;1", rat)), tw::DataRecord(tw::Bytes(512, 'a'), 1),
                // 16 bytes, which the walk then takes for an empty record
                tw::FileRecord(tw::Attributes(0, 0).End().Raw(tw::Bytes(10, 0))),
                tw::DataRecord(tw::Bytes(512, 'b'), 2)});
  // The data behind a refused attribute record are the refused file's, never the file before
  // it: B keeps its first block and is reported with its second lost.
  const CliRun r = Restore({path});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("damaged  [A]B.BIN;1 -> A/B.BIN (1024 bytes, binary): block 2 lost"), std::string::npos) << r.out;
  EXPECT_EQ(ReadWhole(out_ / "A/B.BIN").substr(0, 512), std::string(512, 'a'));
}

// A file that one volume of a kit ends in goes on in the next volume, which begins with its
// attribute record again: restored in one call, it is one file.
TEST_F(RestoreCliTest, FileGoesOnInTheNextVolume) {
  const tw::RecordAttributes rat = Blocks(2);
  const tw::Bytes attributes = tw::FileRecord(tw::StandardFile("[A]SPLIT.BIN;1", rat));
  auto volume = [&](const char* name, uint32_t vbn, char fill) {
    return OneBlock(name, "SPLIT.BCK", {attributes, tw::DataRecord(tw::Bytes(512, static_cast<uint8_t>(fill)), vbn)});
  };
  const std::string a = volume("split.a", 1, 'a'), b = volume("split.b", 2, 'b');
  ExpectOneFile(Restore({a, b}), "[A]SPLIT.BIN;1", "A/SPLIT.BIN", std::string(512, 'a') + std::string(512, 'b'));
  // The first volume alone: the second block is lost.
  fs::remove_all(out_);
  EXPECT_EQ(Restore({a}).status, 3);
}

}  // namespace

// Versions: by default the first version met gets the plain name and the others ";N";
// --latest restores only each name's highest version, --versions gives every name its ";N".
TEST_F(RestoreCliTest, LatestAndVersions) {
  tw::SaveSet set("V.A", 4096);
  set.Add(MakeFile("[A]X.TXT;2", 2, 2, tw::VariableRecords({"two"}), 0xAA00));
  set.Add(MakeFile("[A]X.TXT;10", 2, 2, tw::VariableRecords({"ten"}), 0xAA00));
  set.Add(MakeFile("[A]X.TXT;9", 2, 2, tw::VariableRecords({"nine"}), 0xAA00));
  set.Add(MakeFile("[A]Y.TXT;1", 2, 2, tw::VariableRecords({"y"}), 0xAA00));
  const std::string image = Image(set);
  struct Row {
    const char* option;
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    const char* totals;
  } rows[] = {
      {nullptr, {{"A/X.TXT", "two\n"}, {"A/X.TXT;10", "ten\n"}, {"A/X.TXT;9", "nine\n"}, {"A/Y.TXT", "y\n"}},
       "4 files: 4 restored"},
      {"--latest", {{"A/X.TXT", "ten\n"}, {"A/Y.TXT", "y\n"}}, "2 files: 2 restored"},
      {"--versions", {{"A/X.TXT;2", "two\n"}, {"A/X.TXT;10", "ten\n"}, {"A/X.TXT;9", "nine\n"}, {"A/Y.TXT;1", "y\n"}},
       "4 files: 4 restored"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option ? row.option : "default");
    const fs::path out = dir_.Path() / ("out" + std::to_string(n++));
    std::vector<std::string> args = {"restore", "-C", out.string()};
    if (row.option) args.push_back(row.option);
    args.push_back(image);
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(row.totals), std::string::npos) << r.out;
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) files += entry.is_regular_file();
    EXPECT_EQ(files, row.files.size());
    for (const auto& [path, content] : row.files) EXPECT_EQ(ReadWhole(out / path), content) << path;
  }
  EXPECT_EQ(RunCli({"restore", "--latest", "--versions", image}).status, 2);
}

// --select takes commas as the window's field does; a selection that matches nothing is a
// warning and exit 3.
TEST_F(RestoreCliTest, SelectionWithCommasAndNoMatch) {
  const std::string image = Image(Kit());
  const fs::path out = dir_.Path() / "o";
  const CliRun r = RunCli({"restore", "-C", out.string(), "--select", "*.EXE, [KIT]README.TXT;1", image});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 files: 2 restored"), std::string::npos) << r.out;
  const CliRun none = RunCli({"restore", "-C", out.string(), "--select", "*.NONE", image});
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.out.find("0 files: 0 restored"), std::string::npos) << none.out;
  EXPECT_EQ(none.err, "quelmoray-cli: warning: no file matches the selection\n");
  const CliRun list = RunCli({"list", "--select", "*.EXE,*.LIS", image});
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 3) << list.out;
}
