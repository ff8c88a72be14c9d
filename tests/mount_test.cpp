// The mount: its index against restore's own output on every corpus set and on damaged sets
// built with the project's writer (no FUSE needed), then quelmoray-cli mount for real through
// FUSE: diff -r and stat against restore's tree in both modes, the VMS attributes through
// getfattr, a damaged set, and the ways a mount can end (unmounted while a file is open,
// the process killed). The FUSE tests skip with a message where /dev/fuse cannot be used.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/restorerun.h"
#include "mount/index.h"
#include "support/child.h"
#include "support/corpus.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = QUELMORAY_CORPUS_DIR;

struct stat Lstat(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st;
}

// Restores image into out; returns the totals line.
std::string Restore(const std::string& image, const fs::path& out, TRestoreMode mode, bool lowercase = false) {
  TRestoreSettings settings;
  settings.mode = mode;
  settings.lowercase = lowercase;
  TRestoreRun run(settings, [](const TRestoreOutcome&) {});
  run.Run(out.string(), {image}, [](const std::string& i) { return std::make_unique<Tvms>(i); });
  return run.Totals().Line();
}

// A node's bytes through the index, read in pieces of `chunk` bytes from position `from`.
std::string ReadNode(const TMountIndex& index, uint32_t node, size_t chunk, uint64_t from, bool& lost,
                     TMountIndex::TCursor* cursor = nullptr) {
  TMountIndex::TCursorPtr own;
  if (!cursor) {
    own = index.OpenCursor(node);
    cursor = own.get();
  }
  std::string out;
  std::vector<char> buf(chunk);
  lost = false;
  for (uint64_t at = from;;) {
    bool touched = false;
    const size_t got = index.Read(*cursor, at, buf.data(), chunk, touched);
    lost = lost || touched;
    if (got == 0) break;
    out.append(buf.data(), got);
    at += got;
  }
  return out;
}

// Every node of the index against the file or folder restore made at the same path, and
// every entry restore made against the index.
void CompareWithRestore(const TMountIndex& index, const fs::path& restored) {
  const auto& nodes = index.Nodes();
  size_t entries = 0;
  std::vector<std::pair<uint32_t, fs::path>> todo{{TMountIndex::kRoot, restored}};
  while (!todo.empty()) {
    const auto [id, path] = todo.back();
    todo.pop_back();
    for (const uint32_t c : nodes[id].children) {
      const TMountNode& n = nodes[c];
      if (id == TMountIndex::kRoot && n.name == TMountIndex::kReportName) continue;  // the index's own
      const fs::path p = path / n.name;
      SCOPED_TRACE(p.string());
      ++entries;
      const struct stat st = Lstat(p);
      ASSERT_EQ(n.folder, S_ISDIR(st.st_mode));
      if (n.folder) {
        todo.emplace_back(c, p);
        if (n.file >= 0) {
          EXPECT_EQ(n.seconds, st.st_mtim.tv_sec);  // a directory file's date
        }
        continue;
      }
      ASSERT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(n.mode, st.st_mode & 07777);
      EXPECT_EQ(index.Size(c), static_cast<uint64_t>(st.st_size));
      const Tfil& f = index.Files()[static_cast<size_t>(n.file)].file;
      // Without a date, restore leaves the time it wrote the file; a damaged date far in the
      // future is clamped by the disk's file system (ext4's last second is in 2446).
      if ((f.revised || f.created) && n.seconds < 15032385535) {
        EXPECT_EQ(n.seconds, st.st_mtim.tv_sec);
        EXPECT_EQ(n.nanoseconds, static_cast<uint64_t>(st.st_mtim.tv_nsec));
      }
      const std::string want = ReadWhole(p);
      bool lost = false;
      EXPECT_EQ(ReadNode(index, c, 4093, 0, lost), want);
      EXPECT_EQ(lost, !index.Files()[static_cast<size_t>(n.file)].lost.empty());
      // One open file read from its middle on, then from its start again.
      if (want.size() > 3) {
        const TMountIndex::TCursorPtr cursor = index.OpenCursor(c);
        EXPECT_EQ(ReadNode(index, c, 1000, want.size() / 2, lost, cursor.get()), want.substr(want.size() / 2));
        EXPECT_EQ(ReadNode(index, c, 65536, 0, lost, cursor.get()), want);
      }
    }
  }
  size_t onDisk = 0;
  for (auto it = fs::recursive_directory_iterator(restored); it != fs::recursive_directory_iterator(); ++it) ++onDisk;
  EXPECT_EQ(entries, onDisk);
}

std::string Attribute(const TMountIndex& index, uint32_t node, const std::string& name) {
  for (const auto& [k, v] : index.Attributes(node))
    if (k == name) return v;
  return "(none)";
}

std::optional<uint32_t> Find(const TMountIndex& index, const std::string& path) {
  uint32_t at = TMountIndex::kRoot;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const auto found = index.Lookup(at, part);
    if (!found) return std::nullopt;
    at = *found;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return at;
}

// A tape image of one data block: the summary of save set ssname, then these records.
std::string OneBlock(const fs::path& dir, const std::string& name, const std::string& ssname,
                     const std::vector<tw::Bytes>& records) {
  tw::Block block(4096);
  block.Add(tw::SummaryRecord(tw::StandardSummary(ssname, 4096)));
  for (const tw::Bytes& r : records) block.Add(r);
  const std::string path = (dir / name).string();
  tw::WriteFile(path, tw::Tape().Hdr2(4096).Mark().Data(block).Mark().Image());
  return path;
}

// Data records whose addresses skip blocks: a binary file with zeros where blocks 2-3 were
// lost, a text file without the lines of its lost first block.
std::string LostBlocks(const fs::path& dir) {
  tw::RecordAttributes bin;
  bin.fmt = 0;
  bin.att = 0;
  bin.blocks = 3;
  bin.ffb = 512;
  tw::RecordAttributes text;
  const tw::Bytes lines = tw::VariableRecords({std::string(508, 'x'), "second block"});
  text.blocks = 2;
  text.ffb = static_cast<uint16_t>(lines.size() - 512);
  return OneBlock(dir, "lost.mtd", "LOST.BCK",
                  {tw::FileRecord(tw::StandardFile("[A]B.BIN;1", bin)), tw::DataRecord(tw::Bytes(512, 'a'), 1),
                   tw::DataRecord(tw::Bytes(512, 'c'), 3), tw::FileRecord(tw::StandardFile("[A]T.TXT;1", text)),
                   tw::DataRecord(tw::Bytes(lines.begin() + 512, lines.end()), 2)});
}

// ---------------------------------------------------------------------------------------------
// The index, without FUSE.

TEST(MountIndex, EveryCorpusSetAsRestoreWritesIt) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus folder at " << kCorpus;
  for (const fs::path& set : SaveSets(kCorpus)) {
    for (const TRestoreMode mode : {TRestoreMode::Auto, TRestoreMode::Binary}) {
      SCOPED_TRACE(set.filename().string() + (mode == TRestoreMode::Auto ? " auto" : " binary"));
      const TScratchDir out;
      const std::string totals = Restore(set.string(), out.Path(), mode);
      TMountOptions options;
      options.mode = mode;
      const TMountIndex index(set.string(), options);
      CompareWithRestore(index, out.Path());
      EXPECT_EQ(index.Totals(), totals);
      EXPECT_FALSE(index.Lookup(TMountIndex::kRoot, TMountIndex::kReportName));
    }
  }
}

// Corpus sets with one block damaged in each of the ways a medium damages them, as a tape, a
// raw set and a SIMH image: whatever restore makes of them, the index gives the same.
TEST(MountIndex, DamagedCorpusSetsAsRestoreWritesThem) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus folder at " << kCorpus;
  const std::pair<tw::Damage, tw::Framing> cases[] = {
      {tw::Damage::ZeroBlock, tw::Framing::Raw},  {tw::Damage::DropBlock, tw::Framing::Raw},
      {tw::Damage::CutBytes, tw::Framing::Tape},  {tw::Damage::InsertBytes, tw::Framing::Raw},
      {tw::Damage::BadPrefix, tw::Framing::Simh}, {tw::Damage::FlipByte, tw::Framing::Tape},
  };
  const TScratchDir dir;
  const std::string image = (dir.Path() / "image").string();
  for (const std::string set : {"osk_bccvva034_8192_idxvar.c", "fw8_netlib_src_8192_nocrc.bck",
                                "fw8_libimaging_ods5_junktail.bck"}) {
    const tw::Bytes raw = tw::ReadFile((kCorpus / set).string());
    if (raw.empty()) continue;
    const uint32_t bs = tw::RawBlockSize(raw);
    for (const auto& [damage, framing] : cases) {
      tw::Bytes framed = raw;
      if (framing == tw::Framing::Tape) framed = tw::WrapSaveSet(raw, bs);
      if (framing == tw::Framing::Simh) framed = tw::SimhImage(raw, bs);
      if (framing == tw::Framing::Raw) framed.resize(raw.size() / bs * bs);
      for (const size_t block : {size_t{1}, size_t{5}, size_t{11}}) {
        SCOPED_TRACE(set + " " + tw::DamageName(damage) + " block " + std::to_string(block));
        tw::WriteFile(image, tw::Damaged(framed, framing, bs, block, damage));
        const TScratchDir out;
        std::string totals;
        try {
          totals = Restore(image, out.Path(), TRestoreMode::Auto);
        } catch (const TError&) {
          EXPECT_THROW(TMountIndex(image, TMountOptions{}), TError);  // restore's error is the mount's
          continue;
        }
        const TMountIndex index(image, TMountOptions{});
        CompareWithRestore(index, out.Path());
        EXPECT_EQ(index.Totals(), totals);
      }
    }
  }
  // The zeroed block 12 of a set with XOR groups is rebuilt: its files read whole, and say so.
  tw::WriteFile(image, tw::Damaged(tw::ReadFile((kCorpus / "osk_bccvva034_8192_idxvar.c").string()), tw::Framing::Raw,
                                   8192, 11, tw::Damage::ZeroBlock));
  const TMountIndex index(image, TMountOptions{});
  const auto rebuilt = Find(index, "KIT_C/BCC_CLEANUP_ELEMENTS_V32.EXE");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(Attribute(index, *rebuilt, "user.vms.state"), "rebuilt");
}

TEST(MountIndex, AttributesOptionsAndSets) {
  const TScratchDir dir;
  tw::SaveSet kit("KIT.A", 4096);
  tw::File f;
  f.vmsname = "[KIT]README.TXT;2";
  f.rat.fmt = 2;
  f.rat.att = 2;
  f.data = std::make_shared<const tw::Bytes>(tw::VariableRecords({"Hello", "World"}));
  f.extra.LongEntry(47, (uint32_t{0350} << 16) | 1).WordEntry(48, 0xAA00);
  kit.Add(f);
  const std::string image = (dir.Path() / "kit.bck").string();
  kit.WriteRaw(image);

  TMountOptions options;
  options.lowercase = true;
  const TScratchDir out;
  Restore(image, out.Path(), TRestoreMode::Auto, true);
  const TMountIndex index(image, options);
  CompareWithRestore(index, out.Path());
  const auto node = Find(index, "kit/readme.txt");
  ASSERT_TRUE(node);
  EXPECT_EQ(Attribute(index, *node, "user.vms.name"), "[KIT]README.TXT;2");
  EXPECT_EQ(Attribute(index, *node, "user.vms.rfm"), "VAR");
  EXPECT_EQ(Attribute(index, *node, "user.vms.rat"), "CR");
  EXPECT_EQ(Attribute(index, *node, "user.vms.uic"), "[350,1]");
  EXPECT_EQ(Attribute(index, *node, "user.vms.protection"), "(S:RWED,O:RWED,G:RE,W:RE)");
  EXPECT_EQ(Attribute(index, *node, "user.vms.state"), "whole");
  EXPECT_TRUE(index.Attributes(*Find(index, "kit")).empty());  // a folder no directory file made

  // --set by name (any case) and by position; a set that is not there is an error.
  options.lowercase = false;
  for (const std::string set : {"quelmoray.bck", "1"}) {
    options.sets.wanted = {set};
    EXPECT_TRUE(Find(TMountIndex(QUELMORAY_SAMPLE, options), "QUELMORAY/LOGIN.COM")) << set;
  }
  options.sets.wanted = {"2"};
  EXPECT_THROW(TMountIndex(QUELMORAY_SAMPLE, options), std::runtime_error);
}

TEST(MountIndex, DamagedFilesHoleStateAndReport) {
  const TScratchDir dir;
  const std::string image = LostBlocks(dir.Path());
  const TScratchDir out;
  Restore(image, out.Path(), TRestoreMode::Auto);
  const TMountIndex index(image, TMountOptions{});
  // The report is the index's own; everything else is restore's.
  const auto report = index.Lookup(TMountIndex::kRoot, TMountIndex::kReportName);
  ASSERT_TRUE(report);
  bool lost = false;
  const std::string text = ReadNode(index, *report, 100, 0, lost);
  EXPECT_NE(text.find("damaged  [A]B.BIN;1 -> A/B.BIN (1536 bytes, binary): blocks 2-3 lost"), std::string::npos)
      << text;
  EXPECT_NE(text.find("damaged  [A]T.TXT;1 -> A/T.TXT"), std::string::npos);
  fs::remove(out.Path() / TMountIndex::kReportName);

  const uint32_t bin = *Find(index, "A/B.BIN");
  EXPECT_EQ(ReadNode(index, bin, 4096, 0, lost), ReadWhole(out.Path() / "A/B.BIN"));
  EXPECT_TRUE(lost);
  EXPECT_EQ(ReadNode(index, bin, 512, 0, lost).substr(0, 512), std::string(512, 'a'));
  {
    const TMountIndex::TCursorPtr c = index.OpenCursor(bin);
    char b[512];
    bool touched = true;
    EXPECT_EQ(index.Read(*c, 0, b, sizeof b, touched), 512u);
    EXPECT_FALSE(touched);  // the first block came whole
    EXPECT_EQ(index.Read(*c, 600, b, 10, touched), 10u);
    EXPECT_TRUE(touched);
  }
  EXPECT_EQ(Attribute(index, bin, "user.vms.state"), "damaged");
  EXPECT_EQ(Attribute(index, *Find(index, "A/T.TXT"), "user.vms.state"), "damaged");
  EXPECT_EQ(ReadNode(index, *Find(index, "A/T.TXT"), 7, 0, lost), ReadWhole(out.Path() / "A/T.TXT"));
  EXPECT_FALSE(lost);  // a text file loses lines, and has no hole
}

// ---------------------------------------------------------------------------------------------
// quelmoray-cli mount through FUSE.

bool Mounted(const fs::path& dir) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string want = " " + dir.string() + " ";
  for (std::string line; std::getline(in, line);)
    if (line.find(want) != std::string::npos) return true;
  return false;
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Why FUSE cannot be used here, or empty: /dev/fuse, fusermount3 and a trial mount of the
// sample (a build without libfuse3 says it has no mount; a container may refuse the mount).
std::string FuseMissing() {
  static const std::string missing = [] {
    const int fd = open("/dev/fuse", O_RDWR);
    if (fd < 0) return std::string("/dev/fuse cannot be opened");
    close(fd);
    if (Shell("command -v fusermount3") != 0) return std::string("fusermount3 is not installed");
    const TScratchDir dir;
    const fs::path mnt = dir.Path() / "trial";
    fs::create_directories(mnt);
    const CliRun r = RunCli({"mount", QUELMORAY_SAMPLE, mnt.string()});
    if (r.status != 0) return "the trial mount failed: " + r.err;
    if (Shell("fusermount3 -u " + mnt.string()) != 0) return std::string("fusermount3 -u failed");
    return std::string();
  }();
  return missing;
}

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = FuseMissing();
    if (!missing.empty()) GTEST_SKIP() << "FUSE unusable here: " << missing;
    fs::create_directories(mnt_);
  }
  void TearDown() override {
    if (Mounted(mnt_)) Shell("fusermount3 -u -z " + mnt_.string());
  }
  CliRun Mount(std::vector<std::string> args) {
    args.insert(args.begin(), "mount");
    args.push_back(mnt_.string());
    return RunCli(args);
  }
  // `quelmoray-cli mount -f IMAGE DIR` in a child process, once mounted.
  pid_t MountInForeground(const std::string& image) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(QUELMORAY_CLI, QUELMORAY_CLI, "mount", "-f", image.c_str(), mnt_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !Mounted(mnt_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pid;
  }
  // The child's end within a few seconds: true when it exited.
  static bool Ends(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }
  TScratchDir dir_;
  fs::path mnt_ = dir_.Path() / "mnt";
};

TEST_F(MountTest, EveryCorpusSetInBothModesAsRestoreWritesIt) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus folder at " << kCorpus;
  for (const fs::path& set : SaveSets(kCorpus)) {
    for (const std::string mode : {"auto", "binary"}) {
      SCOPED_TRACE(set.filename().string() + " " + mode);
      const fs::path out = dir_.Path() / ("restored-" + mode + "-" + set.filename().string());
      const CliRun r = RunCli({"restore", "--quiet", "--mode", mode, "-C", out.string(), set.string()});
      ASSERT_EQ(r.status, 0);
      const CliRun m = Mount({"--mode", mode, set.string()});
      ASSERT_EQ(m.status, 0) << m.err;
      EXPECT_EQ(m.out.substr(0, m.out.find('\n') + 1), r.out);  // the same totals
      ASSERT_TRUE(Mounted(mnt_));
      EXPECT_EQ(Output("diff -r " + out.string() + " " + mnt_.string() + " 2>&1"), "");
      size_t files = 0;
      for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path there = mnt_ / fs::relative(it->path(), out);
        const struct stat a = Lstat(it->path()), b = Lstat(there);
        EXPECT_EQ(a.st_mode & S_IFMT, b.st_mode & S_IFMT) << there;
        if (!S_ISREG(a.st_mode)) continue;
        ++files;
        EXPECT_EQ(a.st_size, b.st_size) << there;
        EXPECT_EQ(a.st_mode, b.st_mode) << there;
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << there;
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << there;
        if (files == 1) {
          const std::string attrs = Output("getfattr -d '" + there.string() + "' 2>&1");
          EXPECT_NE(attrs.find("user.vms.name=\"["), std::string::npos) << attrs;
          EXPECT_NE(attrs.find("user.vms.protection=\"(S:"), std::string::npos) << attrs;
          EXPECT_NE(attrs.find("user.vms.created="), std::string::npos) << attrs;
          EXPECT_NE(attrs.find("user.vms.state=\"whole\""), std::string::npos) << attrs;
          // No security labels or access lists on this file system (ls -l then asks no more
          // files for them); other user attributes are simply absent.
          char value[64];
          for (const auto& [name, error] : {std::pair{"security.selinux", ENOTSUP},
                                            {"system.posix_acl_access", ENOTSUP}, {"user.other", ENODATA}}) {
            errno = 0;
            EXPECT_EQ(lgetxattr(there.c_str(), name, value, sizeof value), -1) << name;
            EXPECT_EQ(errno, error) << name;
          }
        }
      }
      EXPECT_GT(files, 0u);
      ASSERT_EQ(Shell("fusermount3 -u " + mnt_.string()), 0);
      EXPECT_FALSE(Mounted(mnt_));
    }
  }
}

// A tree walked the way tar, cp -r and grep -r walk it: every file read once from its start,
// folder by folder, while the mount hands the kernel the files ahead of the one read (decoded
// on several threads) and works out the sizes of the folder listed next. Folders of many small
// text files with folders between them, larger text files in and beyond the stored window's
// reach, binary files in place, empty files: the copy tar makes is restore's tree.
TEST_F(MountTest, WalkedTreeReadsAsRestoreWritesIt) {
  tw::SaveSet set("WALK.BCK", 8192);
  set.XorGroup(4);
  const auto lines = [](size_t n, size_t seed) {
    std::vector<std::string> out;
    for (size_t k = 0; k < n; ++k) out.push_back("line " + std::to_string(k) + std::string((k * 7 + seed) % 90, 'a' + static_cast<char>(seed % 26)));
    return out;
  };
  size_t seed = 0;
  for (const std::string folder : {"[A]", "[A.B]", "[A.B.C]", "[A.D]", "[E]"}) {
    for (size_t k = 0; k < 300; ++k, ++seed) {
      const std::string name = folder + "F" + std::to_string(1000 + k);
      if (k % 97 == 5) {
        set.AddRecords(name + ".TXT;1", lines(6000 + 3000 * (k % 3), seed));  // a few hundred KiB
      } else if (k % 50 == 7) {
        set.Add(tw::BinaryFile(name + ".BIN;1", tw::Bytes(512 * (1 + k % 5), static_cast<uint8_t>(k))));
      } else if (k % 60 == 11) {
        set.AddRecords(name + ".TXT;1", {});
      } else {
        set.AddRecords(name + ".TXT;1", lines(1 + k % 40, seed));
      }
    }
  }
  const std::string image = (dir_.Path() / "walk.bck").string();
  set.WriteTape(image);
  const fs::path out = dir_.Path() / "restored", copy = dir_.Path() / "copy";
  ASSERT_EQ(RunCli({"restore", "--quiet", "-C", out.string(), image}).status, 0);
  const pid_t pid = MountInForeground(image);
  ASSERT_TRUE(Mounted(mnt_));
  fs::create_directories(copy);
  EXPECT_EQ(Shell("tar -cf - -C " + mnt_.string() + " . | tar -xf - -C " + copy.string()), 0);
  EXPECT_EQ(Output("diff -rq " + out.string() + " " + copy.string() + " 2>&1"), "");
  ASSERT_EQ(Shell("fusermount3 -u " + mnt_.string()), 0);
  EXPECT_TRUE(Ends(pid));
}

TEST_F(MountTest, DamagedSetReadsWithHoles) {
  const std::string image = LostBlocks(dir_.Path());
  const fs::path out = dir_.Path() / "restored";
  const CliRun r = RunCli({"restore", "-C", out.string(), image});
  EXPECT_EQ(r.status, 3);
  for (const bool zeros : {false, true}) {
    SCOPED_TRACE(zeros ? "--zeros" : "EIO");
    std::vector<std::string> args{image};
    if (zeros) args.insert(args.begin(), "--zeros");
    const CliRun m = Mount(args);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("damage: see"), std::string::npos) << m.out;
    const std::string report = ReadWhole(mnt_ / ".quelmoray-report");
    // Restore's damaged lines and totals, after the reader's own damage lines.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("restored", 0) != 0) {
        EXPECT_NE(report.find(line + "\n"), std::string::npos) << line;
      }
    EXPECT_EQ(ReadWhole(mnt_ / "A/T.TXT"), ReadWhole(out / "A/T.TXT"));
    const int fd = open((mnt_ / "A/B.BIN").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char b[1536];
    EXPECT_EQ(pread(fd, b, 512, 0), 512);  // the block that came
    EXPECT_EQ(std::string(b, 512), std::string(512, 'a'));
    const ssize_t got = pread(fd, b, sizeof b, 0);
    if (zeros) {
      EXPECT_EQ(got, 1536);
      EXPECT_EQ(std::string(b, 1536), ReadWhole(out / "A/B.BIN"));
    } else {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(errno, EIO);
    }
    close(fd);
    EXPECT_EQ(Output("getfattr --only-values -n user.vms.state " + (mnt_ / "A/B.BIN").string() + " 2>/dev/null"), "damaged");
    ASSERT_EQ(Shell("fusermount3 -u " + mnt_.string()), 0);
  }
}

TEST_F(MountTest, EndsCleanly) {
  const std::string image = QUELMORAY_SAMPLE;
  const fs::path file = mnt_ / "QUELMORAY/LOGIN.COM";
  {
    SCOPED_TRACE("unmounted while a file is open");
    const pid_t pid = MountInForeground(image);
    ASSERT_TRUE(Mounted(mnt_));
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(Shell("fusermount3 -u " + mnt_.string()), 0);  // busy: the mount stays and serves
    char b[4];
    EXPECT_EQ(pread(fd, b, 4, 0), 4);
    close(fd);
    EXPECT_EQ(Shell("fusermount3 -u " + mnt_.string()), 0);
    EXPECT_TRUE(Ends(pid));
    EXPECT_FALSE(Mounted(mnt_));
  }
  {
    SCOPED_TRACE("detached while a file is open");
    const pid_t pid = MountInForeground(image);
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Shell("fusermount3 -u -z " + mnt_.string()), 0);
    EXPECT_FALSE(Mounted(mnt_));
    char b[4];
    EXPECT_EQ(pread(fd, b, 4, 0), 4);  // the open file is still served
    close(fd);
    EXPECT_TRUE(Ends(pid));
  }
  {
    SCOPED_TRACE("the mount process killed");
    const pid_t pid = MountInForeground(image);
    ASSERT_TRUE(Mounted(mnt_));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(Shell("fusermount3 -u " + mnt_.string()), 0);
    EXPECT_FALSE(Mounted(mnt_));
    EXPECT_TRUE(fs::is_directory(mnt_));
    EXPECT_TRUE(fs::is_empty(mnt_));
  }
  {
    SCOPED_TRACE("SIGTERM");
    const pid_t pid = MountInForeground(image);
    ASSERT_TRUE(Mounted(mnt_));
    kill(pid, SIGTERM);
    EXPECT_TRUE(Ends(pid));
    EXPECT_FALSE(Mounted(mnt_));
  }
}

TEST_F(MountTest, Errors) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string image = QUELMORAY_SAMPLE;
  const Row rows[] = {
      {{"mount", image}, 2, "mount needs IMAGE and DIR"},
      {{"mount", "--mode", "text", image, mnt_.string()}, 2, "unknown mode 'text'"},
      {{"mount", "--set", "NOSUCH", image, mnt_.string()}, 1, "no files in save set 'NOSUCH' on the image"},
      {{"mount", (dir_.Path() / "missing.mtd").string(), mnt_.string()}, 1, "File not found."},
      {{"mount", image, (dir_.Path() / "nofolder").string()}, 1, "cannot mount on"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    const CliRun r = RunCli(row.args);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    EXPECT_FALSE(Mounted(mnt_));
  }
}

}  // namespace
