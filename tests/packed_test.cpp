// Packed images: save sets compressed, in archives and on standard input read as the files
// themselves are, byte for byte; a damaged compressed stream named as such; and every file that
// holds no image named for what it is. The fixtures are compressed and packed with libarchive's
// writers, so no tool beyond the build's own libraries is needed.
#if __has_include(<archive.h>) && !defined(_WIN32)

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ondemand.h"
#include "sources/gzip.h"
#include "sources/zip.h"
#include "support/child.h"
#include "support/recorder.h"
#include "support/corpus.h"
#include "support/corpusdir.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

using tw::Bytes;

struct Member {
  std::string name;
  Bytes bytes;
};

// The members packed in the archive format (ARCHIVE_FORMAT_RAW: one member, compressed
// alone) through the filter (ARCHIVE_FILTER_NONE for none).
Bytes Pack(int format, int filter, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_set_format(a, format);
  if (filter != ARCHIVE_FILTER_NONE) archive_write_add_filter(a, filter);
  archive_write_set_bytes_in_last_block(a, 1);
  std::vector<uint8_t> out(64 << 20);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK) << archive_error_string(a);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    EXPECT_EQ(archive_write_data(a, m.bytes.data(), m.bytes.size()), static_cast<la_ssize_t>(m.bytes.size()));
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

Bytes Compress(int filter, const Bytes& bytes) { return Pack(ARCHIVE_FORMAT_RAW, filter, {{"data", bytes}}); }

// quelmoray-cli with standard input read from the file `input`.
CliRun RunCliOn(const std::string& input, const std::vector<std::string>& args) {
  return RunCli(args, false, 0, 0, input);
}

// Every file under the folder, by its path from there, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) tree[fs::relative(e.path(), dir).string()] = ReadWhole(e.path());
  return tree;
}

// What list, verify and restore give for an image: their standard output and exit status, and
// the files restored.
struct Results {
  std::string list, verify, restore;
  int listStatus = -1, verifyStatus = -1, restoreStatus = -1;
  std::map<std::string, std::string> files;
  bool operator==(const Results&) const = default;
};

Results ResultsOf(const std::string& image, const fs::path& out, bool fromInput) {
  const auto run = [&](std::vector<std::string> args) {
    if (!fromInput) return RunCli(args);
    for (std::string& a : args)
      if (a == image) a = "-";
    return RunCliOn(image, args);
  };
  Results r;
  fs::remove_all(out);
  const CliRun list = run({"list", image});
  const CliRun verify = run({"verify", image});
  const CliRun restore = run({"restore", "--quiet", "-C", out.string(), image});
  r.list = list.out;
  r.listStatus = list.status;
  r.verify = verify.out;
  r.verifyStatus = verify.status;
  r.restore = restore.out;
  r.restoreStatus = restore.status;
  if (fs::exists(out)) r.files = Tree(out);
  return r;
}

// Each regular member of an archive in turn, unpacked by libarchive, as the reference.
class TArchiveReaderForTest {
 public:
  explicit TArchiveReaderForTest(const std::string& path) : a_(archive_read_new()) {
    archive_read_support_format_zip(a_);
    archive_read_open_filename(a_, path.c_str(), 16384);
  }
  ~TArchiveReaderForTest() { archive_read_free(a_); }
  Bytes Next(std::string& name) {
    archive_entry* e = nullptr;
    while (archive_read_next_header(a_, &e) == ARCHIVE_OK) {
      if (archive_entry_filetype(e) != AE_IFREG) continue;
      name = archive_entry_pathname(e);
      Bytes bytes;
      uint8_t buf[65536];
      for (la_ssize_t n; (n = archive_read_data(a_, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
      return bytes;
    }
    name.clear();
    return {};
  }

 private:
  archive* a_;
};

}  // namespace

// Every set of the corpus, compressed with each filter (or not at all) and read from a file and
// from standard input: the same listing, verdict and restored files as the set itself.
struct Filter {
  const char* ext;
  int code;
};
void PrintTo(const Filter& f, std::ostream* os) { *os << f.ext; }

class PackedCorpus : public testing::TestWithParam<Filter> {};

TEST_P(PackedCorpus, ReadAsTheSetItself) {
  SKIP_WITHOUT_CORPUS();
  TScratchDir dir;
  int compared = 0;
  for (const fs::path& set : SaveSets(CorpusDir())) {
    SCOPED_TRACE(set.filename().string());
    const Results plain = ResultsOf(set.string(), dir.Path() / "out", false);
    ASSERT_EQ(plain.listStatus, 0);
    ASSERT_FALSE(plain.files.empty());
    std::string packed = set.string();
    if (GetParam().code != ARCHIVE_FILTER_NONE) {
      packed = (dir.Path() / ("image." + std::string(GetParam().ext))).string();
      tw::WriteFile(packed, Compress(GetParam().code, tw::ReadFile(set.string())));
      EXPECT_EQ(ResultsOf(packed, dir.Path() / "out", false), plain) << "from the file";
    }
    EXPECT_EQ(ResultsOf(packed, dir.Path() / "out", true), plain) << "from standard input";
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Filters, PackedCorpus,
                         testing::Values(Filter{"none", ARCHIVE_FILTER_NONE}, Filter{"gz", ARCHIVE_FILTER_GZIP},
                                         Filter{"bz2", ARCHIVE_FILTER_BZIP2}, Filter{"xz", ARCHIVE_FILTER_XZ},
                                         Filter{"zst", ARCHIVE_FILTER_ZSTD}),
                         [](const testing::TestParamInfo<Filter>& info) { return std::string(info.param.ext); });

// The two ZIP files of the corpus each hold one save set: listed after the member's name, and
// restored to the same files as the set itself.
TEST(PackedImages, CorpusZipsReadAsTheirMembers) {
  SKIP_WITHOUT_CORPUS();
  TScratchDir dir;
  const struct {
    const char* zip;
    const char* member;
  } rows[] = {{"fw8_to-v520.zip", "to-v520.bck"}, {"fw8_libimaging-1_1_5_src.zip", "libimaging-1_1_5.bck"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.zip);
    const std::string zip = (CorpusDir() / row.zip).string();
    // The member itself, unpacked by libarchive here, as the reference.
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    ASSERT_EQ(archive_read_open_filename(a, zip.c_str(), 16384), ARCHIVE_OK);
    archive_entry* e = nullptr;
    Bytes member;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      if (archive_entry_pathname(e) != std::string(row.member)) continue;
      uint8_t buf[65536];
      for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) member.insert(member.end(), buf, buf + n);
    }
    archive_read_free(a);
    ASSERT_FALSE(member.empty());
    const std::string unpacked = (dir.Path() / row.member).string();
    tw::WriteFile(unpacked, member);
    const Results plain = ResultsOf(unpacked, dir.Path() / "out", false);
    Results zipped = ResultsOf(zip, dir.Path() / "out", false);
    EXPECT_EQ(zipped.list, std::string(row.member) + ":\n" + plain.list);
    zipped.list = plain.list;
    EXPECT_EQ(zipped, plain);
  }
}

// A tar (and a gzipped tar, a ZIP, a 7z and an ISO 9660 image) of three save sets and a note: three sets, each after its
// member's name; --member picks by a glob; an archive without an image says so.
TEST(PackedImages, ArchiveMembersInTurn) {
  TScratchDir dir;
  std::vector<Member> members;
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    tw::SaveSet set("SET" + std::to_string(i) + ".BCK", 2048);
    set.AddRecords("[A]F" + std::to_string(i) + ".TXT;1", {"line " + std::to_string(i)});
    const std::string name = "tapes/set" + std::to_string(i) + (i == 1 ? ".tap" : ".bck");
    members.push_back({name, i == 1 ? set.TapeImage() : set.Raw()});
    tw::WriteFile((dir.Path() / "one").string(), members.back().bytes);
    expected += name + ":\n" + RunCli({"list", (dir.Path() / "one").string()}).out;
    if (i == 0) members.push_back({"README.txt", tw::Text("not a save set\n")});
  }
  const struct {
    const char* name;
    int format, filter;
  } rows[] = {{"sets.tar", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_NONE},
              {"sets.tar.gz", ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_GZIP},
              {"sets.zip", ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE},
              {"sets.7z", ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE},
              // Told by its volume descriptor at byte 32769, far behind the other signatures.
              {"sets.iso", ARCHIVE_FORMAT_ISO9660, ARCHIVE_FILTER_NONE}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = (dir.Path() / row.name).string();
    tw::WriteFile(path, Pack(row.format, row.filter, members));
    const CliRun all = RunCli({"list", path});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, expected);
    const CliRun one = RunCli({"list", "--member", "*set1.t?p", path});
    EXPECT_EQ(one.out, expected.substr(expected.find("tapes/set1"), expected.find("tapes/set2") - expected.find("tapes/set1")));
    const CliRun none = RunCli({"list", "--member", "*.nothing", path});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("No member of the archive that matches '*.nothing'"), std::string::npos) << none.err;
    const CliRun verify = RunCli({"verify", path});
    EXPECT_EQ(verify.status, 0) << verify.err;
  }
  const std::string notes = (dir.Path() / "notes.zip").string();
  tw::WriteFile(notes, Pack(ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, {{"README.txt", tw::Text("hello\n")}}));
  const CliRun r = RunCli({"list", notes});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quelmoray-cli: " + notes + ": No save set or tape image among the archive's members.\n");
}

// A gzip stream cut part way (as a download or a copy cuts it): the files before the damage are
// listed, then the damage is named with where it lies in the compressed file, and the exit is
// 1. (Bytes changed inside a deflate stream that still decodes come out as damaged blocks: the
// block checks name them.)
TEST(PackedImages, DamagedCompressedStream) {
  TScratchDir dir;
  tw::SaveSet set("DAMAGE.BCK", 8192);
  uint64_t x = 88172645463325252u;  // lines that hardly compress, so the stream is long
  for (int i = 0; i < 60; ++i) {
    std::vector<std::string> lines;
    for (int j = 0; j < 400; ++j) {
      std::string line;
      for (int k = 0; k < 6; ++k) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        line += std::to_string(x);
      }
      lines.push_back(line);
    }
    set.AddRecords("[D]F" + std::to_string(i) + ".TXT;1", lines);
  }
  const Bytes image = set.TapeImage();
  const std::string plain = (dir.Path() / "plain.tap").string();
  tw::WriteFile(plain, image);
  const std::string whole = RunCli({"list", plain}).out;
  Bytes gz = Compress(ARCHIVE_FILTER_GZIP, image);
  const size_t at = gz.size() * 3 / 4;
  gz.resize(at);
  const std::string damaged = (dir.Path() / "image.tap.gz").string();
  tw::WriteFile(damaged, gz);
  const CliRun r = RunCli({"list", damaged});
  EXPECT_EQ(r.status, 1);
  EXPECT_GT(r.out.size(), whole.size() / 3);
  EXPECT_EQ(whole.compare(0, r.out.size(), r.out), 0) << "the lines before the damage as they are";
  const std::string head = "quelmoray-cli: " + damaged + ": gzip data damaged at byte ";
  ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
  const uint64_t byte = std::stoull(r.err.substr(head.size()));
  EXPECT_GE(byte + 65536, at);
  EXPECT_LE(byte, gz.size());
  EXPECT_NE(r.err.find(" of the compressed file"), std::string::npos) << r.err;
}

// Files that hold no image, and names that are no file: each its own message, exit 1.
TEST(PackedImages, EverythingElseNamedForWhatItIs) {
  TScratchDir dir;
  const auto put = [&](const std::string& name, const std::string& bytes) {
    WriteWhole(dir.Path() / name, bytes);
    return (dir.Path() / name).string();
  };
  const struct {
    std::string image;
    std::string message;
  } rows[] = {
      {put("doc.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"), "A PDF document, not a save set or tape image"},
      {put("notes.txt", "Dear reader,\nthis is not a save set.\n"), ", not a save set or tape image"},
      {put("empty.bck", ""), "Empty file"},
      {dir.Path().string(), "A folder, not a file"},
      {"/dev/null", "Not a regular file or tape device"},
  };
  for (const auto& row : rows) {
    for (const char* command : {"list", "verify"}) {
      SCOPED_TRACE(row.image + ", " + command);
      const CliRun r = RunCli({command, row.image});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
  }
  // An image with labels and tape marks but no save set: list keeps its classic exit, verify
  // and restore say so.
  const std::string labels = (dir.Path() / "labels.tap").string();
  tw::WriteFile(labels, tw::Tape().Mark().Mark().Image());
  EXPECT_EQ(RunCli({"list", labels}).status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"verify", labels}, std::vector<std::string>{"restore", "-C", (dir.Path() / "o").string(), labels}}) {
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("No save set on the image"), std::string::npos) << r.err;
  }
  // extract writes next to the image, which standard input has not.
  const CliRun r = RunCliOn(labels, {"extract", "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
}

// Every byte of a source, read to its end.
Bytes ReadAll(TImageSource& source) {
  Bytes all;
  uint8_t b[4096];
  while (!source.AtEnd()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof b, source.SizeUpTo(source.Position() + sizeof b) - source.Position()));
    source.ReadExact(b, n);
    all.insert(all.end(), b, b + n);
  }
  return all;
}

// zlib's reading of ZIP, which builds without libarchive take: stored and deflated members
// give their bytes; the corpus ZIPs give the members libarchive gives.
TEST(PackedImages, ZipThroughZlib) {
  TScratchDir dir;
  Bytes big;
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<uint8_t>(i * 7 % 251));
  const std::vector<Member> members = {{"a/one.bck", big}, {"b.txt", tw::Text("hello\n")}, {"empty", {}}};
  for (const char* method : {"store", "deflate"}) {
    SCOPED_TRACE(method);
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_format_option(a, "zip", "compression", method);
    std::vector<uint8_t> out(8 << 20);
    size_t used = 0;
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const Member& m : members) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, m.name.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
      archive_write_header(a, e);
      archive_write_data(a, m.bytes.data(), m.bytes.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    const std::string path = (dir.Path() / "m.zip").string();
    tw::WriteFile(path, out);
    TZipMembers zip(path);
    std::string name;
    for (const Member& m : members) {
      std::unique_ptr<TImageSource> source = zip.Next(name);
      ASSERT_TRUE(source);
      EXPECT_EQ(name, m.name);
      EXPECT_EQ(ReadAll(*source), m.bytes) << name;
    }
    EXPECT_FALSE(zip.Next(name));
    // Cut inside the first member: named as damaged.
    out.resize(out.size() / 2);
    tw::WriteFile(path, out);
    EXPECT_THROW(TZipMembers{path}, TIOError);
  }
  if (!HaveCorpus()) return;
  for (const char* z : {"fw8_to-v520.zip", "fw8_libimaging-1_1_5_src.zip"}) {
    SCOPED_TRACE(z);
    const std::string path = (CorpusDir() / z).string();
    TZipMembers zip(path);
    TArchiveReaderForTest reference(path);
    std::string name, want;
    while (std::unique_ptr<TImageSource> source = zip.Next(name)) {
      const Bytes expected = reference.Next(want);
      EXPECT_EQ(name, want);
      EXPECT_EQ(ReadAll(*source), expected) << name;
    }
  }
}

// zlib's reading of gzip, which builds without libarchive (Windows) take: the same walk as the
// file, and a cut stream named as damaged after the records before it.
TEST(PackedImages, GzipThroughZlib) {
  TScratchDir dir;
  tw::SaveSet set("ZLIB.BCK", 4096);
  for (int i = 0; i < 30; ++i) set.AddRecords("[Z]F" + std::to_string(i) + ".TXT;1", std::vector<std::string>(300, "line " + std::to_string(i)));
  const Bytes image = set.TapeImage();
  const std::string plain = (dir.Path() / "plain.tap").string(), gz = (dir.Path() / "image.tap.gz").string();
  tw::WriteFile(plain, image);
  tw::WriteFile(gz, Compress(ARCHIVE_FILTER_GZIP, image));
  TRecorder file(plain);
  file.List();
  TRecorder zipped(OpenGzip(gz), gz);
  zipped.List();
  EXPECT_EQ(zipped.Log(), file.Log());
  Bytes cut = Compress(ARCHIVE_FILTER_GZIP, image);
  cut.resize(cut.size() / 2);
  tw::WriteFile(gz, cut);
  TRecorder broken(OpenGzip(gz), gz);
  try {
    broken.List();
    ADD_FAILURE() << "a cut stream read whole";
  } catch (const TIOError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("gzip data damaged at byte ", 0), 0u) << e.what();
  }
}

#if defined(QUELMORAY_LOAD_ON_DEMAND)
// The file the dynamic loader takes for the library; "" where it finds none.
std::string LoaderPath(TLibrary library) {
  void* handle = dlopen(LibraryFile(library), RTLD_LAZY);
  if (!handle) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = fs::canonical(map->l_name).string();
  dlclose(handle);
  return path;
}

// RunCli on a system without these libraries: in a child with a mount namespace of its own, an
// empty file is bound over each library's file. Status 77 where the system gives no namespace.
CliRun RunCliWithout(const std::vector<TLibrary>& libraries, const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  for (const TLibrary library : libraries) paths.push_back(LoaderPath(library));
  const TScratchDir dir;
  const fs::path out = dir.Path() / "out", err = dir.Path() / "err";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string uid = "0 " + std::to_string(getuid()) + " 1", gid = "0 " + std::to_string(getgid()) + " 1";
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    WriteWhole("/proc/self/setgroups", "deny");
    WriteWhole("/proc/self/uid_map", uid);
    WriteWhole("/proc/self/gid_map", gid);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    for (const std::string& path : paths)
      if (path.empty() || mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
    const CliRun r = RunCli(args);
    WriteWhole(out, r.out);
    WriteWhole(err, r.err);
    _exit(r.status < 0 ? 255 : r.status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CliRun r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (r.status != 77) {
    r.out = ReadWhole(out);
    r.err = ReadWhole(err);
  }
  return r;
}

// libarchive, libmagic and libfuse3 are loaded on their first use: a plain image needs none of
// them; without libarchive, gzip and ZIP are read by zlib (the same listing) and the other
// packings are refused with the command that unpacks them; without libmagic a file that holds
// no image is still named; without libfuse3 mount says what is missing. None of it crashes.
TEST(PackedImages, WithoutTheLibrariesLoadedOnDemand) {
  TScratchDir dir;
  tw::SaveSet set("DEMAND.BCK", 4096);
  for (int i = 0; i < 5; ++i) set.AddRecords("[D]F" + std::to_string(i) + ".TXT;1", {"line " + std::to_string(i)});
  const Bytes image = set.TapeImage();
  const auto put = [&](const std::string& name, const Bytes& bytes) {
    tw::WriteFile((dir.Path() / name).string(), bytes);
    return (dir.Path() / name).string();
  };
  const std::string plain = put("plain.tap", image), gz = put("image.tap.gz", Compress(ARCHIVE_FILTER_GZIP, image));
  const std::string zip = put("sets.zip", Pack(ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, {{"a.tap", image}}));
  const std::string bz2 = put("image.tap.bz2", Compress(ARCHIVE_FILTER_BZIP2, image));
  const std::string pdf = put("doc.pdf", tw::Text("%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"));
  const std::string all = RunCli({"list", plain}).out;
  const std::string archive = LibraryFile(TLibrary::Archive);
  const struct {
    std::vector<TLibrary> hidden;
    std::vector<std::string> args;
    int status;
    std::string out;      // the whole standard output, where given
    std::string message;  // a part of standard error
  } rows[] = {
      {{TLibrary::Archive, TLibrary::Magic, TLibrary::Fuse}, {"list", plain}, 0, all, ""},
      {{TLibrary::Archive}, {"list", gz}, 0, RunCli({"list", gz}).out, ""},
      {{TLibrary::Archive}, {"list", zip}, 0, RunCli({"list", zip}).out, ""},
      {{TLibrary::Archive}, {"list", bz2}, 1, "",
       "Packed as bzip2, which needs libarchive (" + archive + " is not installed): unpack it first (bzip2 -dk FILE)"},
      {{TLibrary::Magic}, {"list", pdf}, 1, "", "A PDF document, not a save set or tape image"},
#if defined(QUELMORAY_HAVE_FUSE)
      {{TLibrary::Fuse}, {"mount", plain, dir.Path().string()}, 1, "",
       "mount needs libfuse3 (" + std::string(LibraryFile(TLibrary::Fuse)) + " is not installed)"},
#endif
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    const CliRun r = RunCliWithout(row.hidden, row.args);
    if (r.status == 77) GTEST_SKIP() << "no mount namespace of its own for a child here";
    EXPECT_EQ(r.status, row.status) << r.err;
    if (!row.out.empty()) {
      EXPECT_EQ(r.out, row.out);
    }
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
  }
}
#endif

#endif
