// Speed and memory of List and Extract against a plain read and a plain copy of the same image.
//
// The parent generates a tape image with the save-set writer (thousands of variable-length text
// files of mixed sizes and some stream files, in 32256-byte blocks), reads it once so that every
// run finds it in the page cache, and then runs each measurement in a child process of its own
// (this program again, started with --child). Each child times its own work and prints the
// seconds and its own peak resident memory (VmHWM of the program it runs). wait4's maxrss is
// printed beside it: Linux counts into it the resident size of the forked copy of the parent
// at exec, so it never falls below the parent's; the image is generated in a child of its own
// to keep the parent small.
//
//   quelmoray_bench [--size MIB] [--runs N] [--dir FOLDER] [--keep] [--reuse] [--xor N] [--files N | --max-file KIB] [--image-only]
//
// A fifth run, "floor", makes the output calls of an Extract (noted beforehand) with nothing of
// the reader around them, after a plain read of the image: what the kernel alone needs for
// Extract's work. Extract/floor says how much of Extract's time is the reader's own.
//
// "zcat" decompresses a gzip copy of the image (made once, untimed) to /dev/null, and "listgz"
// lists that gzip image as it streams: List/zcat says how far reading a compressed image falls
// behind decompressing it alone.
//
// Two more runs: "restore" restores the image (text files as text, dates and permissions set)
// into a folder beside it, and "untar" extracts with tar -x a tar archive made (untimed) of
// restore's own output, into another folder on the same disk: Restore/untar says how restore
// compares with writing the same files, folders, dates and permissions from the simplest format.
//
// "verify" walks with the block checks, repair and the way back, as verify does; "restore1"
// restores with no writer threads beside the walk, so that the two restores show what the
// writers give.
//
// Then the ratios of the table that restore and list are held to, each against its reference
// (list and verify against the plain read, restore against tar -x of its own output), once on
// every processor and once on two (the children bound to processors 0 and 1, as taskset -c 0,1
// does). With --small SET (a real save set of about 1 MB), list of it against cat of it, both
// whole processes from fork to exit: start-up is most of the time there. With --corners, the
// quadratic corners: 100,000 files of one name restored, and VMS wildcards with many "..." and
// "*" against a 1,000-deep name.
//
// --xor N writes the image with XOR groups of N blocks, as real save sets have them;
// --max-file KIB keeps the files' sizes below KIB (512 unless given: more, smaller files below);
// --files N writes exactly N files, small ones drawn more often, to fill about --size MiB (--size 256
// --files 49158 --xor 10 is the many-small-files set the project's targets are measured on);
// --image-only writes the image (kept) and measures nothing. --keep leaves the folder and its image; --reuse measures an image that an earlier --keep
// run left in FOLDER instead of generating one (to compare two builds on the same image).
//   quelmoray_bench --child read|copy|list|verify|extract|floor|restore|restore1|untar IMAGE
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "output/restore.h"
#include "output/restoresink.h"
#include "reader/vms.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlockSize = 32256;
constexpr size_t kChunk = size_t{1} << 20;  // the plain read's and copy's buffer

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "quelmoray_bench: %s\n", what.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// The image.

// Text lines of 0 to 132 printable characters.
std::vector<std::string> TextLines(std::mt19937& rng, size_t bytes) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:$_-()";
  std::uniform_int_distribution<int> len(0, 132), ch(0, sizeof kChars - 2);
  std::vector<std::string> lines;
  size_t total = 0;
  while (total < bytes) {
    std::string line(static_cast<size_t>(len(rng)), ' ');
    for (char& c : line) c = kChars[ch(rng)];
    total += line.size() + 2;
    lines.push_back(std::move(line));
  }
  return lines;
}

struct Template {
  uint8_t fmt;
  std::shared_ptr<const tw::Bytes> data;
};

struct ImageInfo {
  uint64_t bytes = 0;
  size_t files = 0, stream = 0;
};

// What a file costs in the image: its 512-byte blocks and about 140 bytes of attribute record
// and record headers.
double FileCost(const Template& t) { return static_cast<double>((t.data->size() + 511) / 512 * 512 + 140); }

// The weights of the size classes: the i-th drawn in proportion to 1 / (i + 1)^power.
std::vector<double> ClassWeights(size_t classes, double power) {
  std::vector<double> weights;
  for (size_t i = 0; i < classes; ++i)
    weights.push_back(power == 1 ? 1.0 / static_cast<double>(i + 1) : std::pow(static_cast<double>(i + 1), -power));
  return weights;
}

// The mean cost of a file drawn as Generate draws them: six kinds per class, of which the two
// stream kinds are drawn one time in ten.
double MeanCost(const std::vector<Template>& templates, const std::vector<double>& weights) {
  const double plain = 1.0 / 6 + 2.0 / 6 * 0.9 / 4, stream = 1.0 / 60;
  double sum = 0, total = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    double cost = 0;
    for (size_t k = 0; k < 6; ++k) cost += (k < 4 ? plain : stream) * FileCost(templates[i * 6 + k]);
    sum += weights[i] * cost;
    total += weights[i];
  }
  return sum / total;
}

// Files cycle through a few dozen contents of sizes from 256 bytes to 512 KiB, small ones more
// often, so that the set holds thousands of files while the generator holds little memory.
// With a count of files, exactly that many are written, and the weights of the sizes are set so
// that they fill about `target` bytes; otherwise files are added until `target` bytes are filled.
ImageInfo Generate(const std::string& path, uint64_t target, uint64_t count, uint16_t xorGroup, size_t maxFile) {
  std::mt19937 rng(20261222);
  std::vector<Template> templates;
  for (size_t size = 256; size <= maxFile; size = size * 3 / 2) {
    for (const uint8_t fmt : {uint8_t{2}, uint8_t{2}, uint8_t{2}, uint8_t{3}})
      templates.push_back({fmt, std::make_shared<const tw::Bytes>(tw::VariableRecords(TextLines(rng, size)))});
    // Stream files: bare line feeds, and CR LF line ends.
    for (const uint8_t fmt : {uint8_t{5}, uint8_t{4}}) {
      std::string text;
      for (const std::string& l : TextLines(rng, size)) text += l + (fmt == 5 ? "\n" : "\r\n");
      templates.push_back({fmt, std::make_shared<const tw::Bytes>(text.begin(), text.end())});
    }
  }
  const size_t classes = templates.size() / 6;
  double power = 1;
  if (count != 0) {
    // XOR blocks take one block in every group on top of the data. The mean falls as the power
    // grows: halve the interval until it matches.
    const double want = static_cast<double>(xorGroup != 0 ? target * xorGroup / (xorGroup + 1) : target) /
                        static_cast<double>(count);
    double low = 0, high = 16;
    for (int step = 0; step < 60; ++step) {
      power = (low + high) / 2;
      (MeanCost(templates, ClassWeights(classes, power)) > want ? low : high) = power;
    }
  }
  const std::vector<double> weights = ClassWeights(classes, power);
  std::discrete_distribution<size_t> pickClass(weights.begin(), weights.end());
  std::uniform_int_distribution<size_t> pickKind(0, 5);
  std::uniform_int_distribution<int> streamShare(0, 9);

  tw::SaveSet set("BENCH.BCK", kBlockSize);
  if (xorGroup != 0) set.XorGroup(xorGroup);
  ImageInfo info;
  uint64_t data = 0;
  while (count != 0 ? info.files < count : data < target) {
    size_t kind = pickKind(rng);
    if (kind >= 4 && streamShare(rng) != 0) kind = pickKind(rng) % 4;  // about 1 in 15 is a stream file
    const Template& t = templates[pickClass(rng) * 6 + kind];
    char name[64];
    std::snprintf(name, sizeof name, "[BENCH.D%02zu]FILE%05zu.%s;1", info.files % 37, info.files,
                  t.fmt >= 4 ? "LIS" : "TXT");
    set.AddFile(name, t.fmt, t.data);
    if (t.fmt >= 4) ++info.stream;
    ++info.files;
    data += (t.data->size() + 511) / 512 * 512 + 16;
  }
  set.WriteTape(path);
  info.bytes = fs::file_size(path);
  return info;
}

// ---------------------------------------------------------------------------------------------
// The children.

class Quiet : public Tvms {
 public:
  using Tvms::Tvms;
};

// The output calls of an Extract: each one an open, a write and a close of one output file.
// The "floor" run first notes the calls of an Extract through a sink that makes none of them,
// and then makes the same calls with nothing of the reader around them: the time the kernel
// alone needs for Extract's output.
struct TAppend {
  std::string path;
  size_t bytes;
};

class NotingSink final : public TOutputSink {
 public:
  explicit NotingSink(std::vector<TAppend>& noted) : noted_(noted) {}
  void Write(const Tfil& file, std::string_view bytes) override {
    noted_.push_back({file.winname, bytes.size()});
  }

 private:
  std::vector<TAppend>& noted_;
};

}  // namespace

namespace {

// The peak resident memory of this process since its exec, in KiB.
long PeakResidentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}

// The floor run: the calls of an Extract noted untimed, then made alone, on a plain read of
// the image as Extract reads it. Returns the seconds of the calls and the read.
double Floor(const std::string& image) {
  std::vector<TAppend> noted;
  try {
    NotingSink sink(noted);
    Quiet vms(image, TContainer::Tape);
    vms.Walk(TWalkOptions{TWalkMode::Extract, &sink});
  } catch (const TError& e) {
    Fail(e.what());
  }
  size_t most = 0;
  for (const TAppend& a : noted) most = std::max(most, a.bytes);
  const std::vector<char> text(most, 'x');
  const std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::aligned_alloc(4096, kChunk)), &std::free);

  const auto start = std::chrono::steady_clock::now();
  const int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail("cannot open " + image);
  while (read(in, buf.get(), kChunk) > 0) {
  }
  close(in);
  for (const TAppend& a : noted) {
    const int fd = open(a.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) Fail("cannot open " + a.path);
    if (write(fd, text.data(), a.bytes) != static_cast<ssize_t>(a.bytes)) Fail("write failed");
    if (close(fd) != 0) Fail("close failed");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Child(const std::string& mode, const std::string& image) {
  if (mode == "floor") {
    const double seconds = Floor(image);
    std::printf("%.9f %ld\n", seconds, PeakResidentKiB());
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  if (mode == "read" || mode == "copy") {
    const int in = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) Fail("cannot open " + image);
    int out = -1;
    if (mode == "copy") {
      const std::string copy = fs::path(image).parent_path() / "copy.bin";
      out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0) Fail("cannot create " + copy);
    }
    // Page-aligned, as cat and dd have it: the kernel copies into a buffer a few bytes off a
    // page boundary several times slower.
    const std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::aligned_alloc(4096, kChunk)), &std::free);
    for (;;) {
      const ssize_t got = read(in, buf.get(), kChunk);
      if (got < 0) Fail("read failed");
      if (got == 0) break;
      if (out >= 0) {
        for (ssize_t done = 0; done < got;) {
          const ssize_t put = write(out, buf.get() + done, static_cast<size_t>(got - done));
          if (put <= 0) Fail("write failed");
          done += put;
        }
      }
    }
    close(in);
    if (out >= 0 && close(out) != 0) Fail("close failed");
  } else if (mode == "zcat") {
    const std::string command = "zcat '" + image + ".gz' > /dev/null";
    if (std::system(command.c_str()) != 0) Fail("zcat failed");
  } else if (mode == "list" || mode == "extract" || mode == "verify" || mode == "listgz") {
    try {
      Quiet vms(mode == "listgz" ? image + ".gz" : image, TContainer::Auto);
      if (mode == "verify") {
        TWalkOptions options;
        options.repair = options.resync = true;
        vms.Walk(options);
      } else {
        mode == "extract" ? vms.Extract() : vms.List();
      }
      vms.Destroy();
    } catch (const TError& e) {
      Fail(e.what());
    }
  } else if (mode == "restore" || mode == "restore1") {
    try {
      TOutputDir out((fs::path(image).parent_path() / "restored").string());
      TRestoreSettings settings;
      if (mode == "restore1") settings.writers = 0;
      TRestoreSink sink(out, settings, [](const TRestoreOutcome& o) {
        if (o.what != TRestoreOutcome::What::Restored) Fail("not restored whole: " + o.vmsname + ": " + o.why);
      });
      Quiet vms(image, TContainer::Auto);
      sink.Attach(vms);
      TWalkOptions options{TWalkMode::Data, &sink};
      options.repair = options.resync = true;
      vms.Walk(options);
      sink.End();
      sink.FinishFolders();
      vms.Destroy();
    } catch (const TError& e) {
      Fail(e.what());
    }
  } else if (mode == "untar") {
    const fs::path dir = fs::path(image).parent_path();
    fs::create_directories(dir / "untarred");
    const std::string command = "tar -xf '" + (dir / "restored.tar").string() + "' -C '" + (dir / "untarred").string() + "'";
    if (std::system(command.c_str()) != 0) Fail("tar -x failed");
  } else {
    Fail("unknown mode " + mode);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.9f %ld\n", seconds, PeakResidentKiB());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent.

struct Result {
  double seconds;
  long hwmKiB;     // the child's own peak
  long maxrssKiB;  // wait4's figure
};

// Binds the calling process (and what it starts) to processors 0 and 1, as taskset -c 0,1.
void TwoCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  CPU_SET(1, &set);
  sched_setaffinity(0, sizeof set, &set);
}

Result RunChild(const std::string& self, const std::string& mode, const std::string& image, bool twoCores = false) {
  int fds[2];
  if (pipe(fds) != 0) Fail("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    if (twoCores) TwoCores();
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(self.c_str(), self.c_str(), "--child", mode.c_str(), image.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char b[256];
  for (ssize_t n; (n = read(fds[0], b, sizeof b)) > 0;) text.append(b, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("the " + mode + " run failed");
  char* rest = nullptr;
  const double seconds = std::strtod(text.c_str(), &rest);
  return {seconds, std::strtol(rest, nullptr, 10), ru.ru_maxrss};
}

// Everything in the folder but the image and the tar archive goes before each run: Extract
// only ever appends, restore leaves existing files alone. Returns the bytes of the files gone.
uint64_t ClearOutputs(const fs::path& dir, const fs::path& image) {
  uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path() == image || e.path().filename() == "restored.tar" || e.path() == image.string() + ".gz") continue;
    if (e.is_directory()) {
      for (const auto& f : fs::recursive_directory_iterator(e.path()))
        if (f.is_regular_file()) bytes += f.file_size();
      fs::remove_all(e.path());
    } else {
      bytes += e.file_size();
      fs::remove(e.path());
    }
  }
  return bytes;
}

void Warm(const std::string& image) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(kChunk);
  while (read(fd, buf.data(), buf.size()) > 0) {
  }
  close(fd);
}

int Parent(int argc, char** argv) {
  uint64_t mib = 256, files = 0;
  int runs = 5;
  std::string dirArg;
  bool keep = false, reuse = false, corners = false, imageOnly = false;
  std::string small;
  uint16_t xorGroup = 0;
  size_t maxFile = 512 * 1024;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) mib = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) dirArg = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--reuse") reuse = keep = true;
    else if (a == "--xor" && i + 1 < argc) xorGroup = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--image-only") imageOnly = keep = true;
    else if (a == "--files" && i + 1 < argc) files = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--max-file" && i + 1 < argc) maxFile = std::strtoull(argv[++i], nullptr, 10) * 1024;
    else if (a == "--small" && i + 1 < argc) small = argv[++i];
    else if (a == "--corners") corners = true;
    else Fail("usage: quelmoray_bench [--size MIB] [--runs N] [--dir FOLDER] [--keep] [--reuse] [--small SET] [--corners] [--xor N] [--files N | --max-file KIB] [--image-only]");
  }
  const std::string self = fs::read_symlink("/proc/self/exe");
  const fs::path dir = dirArg.empty() ? fs::temp_directory_path() / ("quelmoray-bench-" + std::to_string(getpid()))
                                      : fs::path(dirArg);
  fs::create_directories(dir);
  const fs::path image = dir / "bench.mtd";

  ImageInfo info;
  if (reuse && fs::exists(image)) {
    info.bytes = fs::file_size(image);
    std::printf("image: %s, %.1f MiB, as an earlier run left it\n", image.c_str(),
                static_cast<double>(info.bytes) / (1 << 20));
  } else {
    std::printf("generating %llu MiB tape image in %s ...\n", static_cast<unsigned long long>(mib), dir.c_str());
    std::fflush(stdout);
    // In a child, so that the generator's memory never shows in the parent.
    int fds[2];
    if (pipe(fds) != 0) Fail("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const ImageInfo made = Generate(image, mib << 20, files, xorGroup, maxFile);
      const bool ok = write(fds[1], &made, sizeof made) == static_cast<ssize_t>(sizeof made);
      _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    const bool got = read(fds[0], &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("generating the image failed");
    std::printf("image: %.1f MiB, %zu files (%zu stream), %u-byte blocks%s\n",
                static_cast<double>(info.bytes) / (1 << 20), info.files, info.stream, kBlockSize,
                xorGroup != 0 ? (", XOR groups of " + std::to_string(xorGroup)).c_str() : "");
  }
  if (imageOnly) return 0;
  // The gzip image for listgz and zcat, made once (untimed).
  const std::string gz = image.string() + ".gz";
  if (!fs::exists(gz)) {
    const std::string command = "gzip -c '" + image.string() + "' > '" + gz + "'";
    if (std::system(command.c_str()) != 0) Fail("gzip failed");
  }
  Warm(image);
  Warm(gz);

  const char* modes[] = {"read", "copy", "list", "extract", "floor", "restore", "untar", "verify", "restore1", "zcat",
                         "listgz"};
  constexpr int kModes = 11;
  constexpr int kUntar = 6;
  Result best[kModes];
  uint64_t extracted = 0, restored = 0;
  // The untar runs need restore's output: restore, then untar, then the rest.
  auto measure = [&](int m, bool twoCores) {
    Result b{1e30, 0, 0};
    for (int r = 0; r < runs; ++r) {
      if (m == kUntar && r == 0 && !fs::exists(dir / "restored.tar")) {  // the archive of restore's output
        const std::string tar = "tar -cf '" + (dir / "restored.tar").string() + "' -C '" + (dir / "restored").string() + "' .";
        if (std::system(tar.c_str()) != 0) Fail("tar -c failed");
      }
      const uint64_t out = ClearOutputs(dir, image);
      if (m == 3 && r > 0) extracted = out;
      if (m == kUntar && r == 0) restored = out;
      sync();  // the writeback of an earlier run's output does not fall into this one
      const Result res = RunChild(self, modes[m], image, twoCores);
      b.seconds = std::min(b.seconds, res.seconds);
      b.hwmKiB = std::max(b.hwmKiB, res.hwmKiB);
      b.maxrssKiB = std::max(b.maxrssKiB, res.maxrssKiB);
    }
    return b;
  };
  fs::remove(dir / "restored.tar");
  for (int m = 0; m < kModes; ++m) best[m] = measure(m, false);
  extracted = std::max(extracted, ClearOutputs(dir, image));

  std::printf("%-8s %10s %10s %14s %14s\n", "run", "MB/s", "seconds", "peak RSS KiB", "wait4 maxrss");
  for (int m = 0; m < kModes; ++m)
    std::printf("%-8s %10.1f %10.4f %14ld %14ld\n", modes[m],
                static_cast<double>(info.bytes) / 1e6 / best[m].seconds, best[m].seconds, best[m].hwmKiB,
                best[m].maxrssKiB);
  std::printf("extract wrote %.1f MiB of text\n", static_cast<double>(extracted) / (1 << 20));
  std::printf("List/read    = %.2f (target >= 0.70)\n", best[0].seconds / best[2].seconds);
  std::printf("Extract/copy = %.2f (target >= 0.50)\n", best[1].seconds / best[3].seconds);
  std::printf("Extract/read = %.2f (target >= 0.30)\n", best[0].seconds / best[3].seconds);
  std::printf("Extract/floor = %.2f (floor: Extract's own open, write and close calls made alone, after a plain read)\n",
              best[4].seconds / best[3].seconds);
  std::printf("restore wrote %.1f MiB; untar extracts a tar of that output\n", static_cast<double>(restored) / (1 << 20));
  std::printf("Restore/untar = %.2f (target >= 1.00: restore at least as fast as tar -x of its own output)\n",
              best[6].seconds / best[5].seconds);
  std::printf("List of the gzip image/zcat = %.2f (target >= 0.90: list as fast as zcat IMAGE.gz > /dev/null)\n",
              best[9].seconds / best[10].seconds);

  // The table's ratios, on every processor and on two.
  const int twoModes[] = {0, 2, 7, 5, 8, 6};
  Result two[kModes];
  for (const int m : twoModes) two[m] = measure(m, true);
  ClearOutputs(dir, image);
  std::printf("\n%-36s %10s %10s\n", "ratio (reference / run; 1.00 = as fast)", "all cores", "2 cores");
  auto ratio = [&](const char* what, int ref, int run, const char* target) {
    std::printf("%-36s %10.2f %10.2f   %s\n", what, best[ref].seconds / best[run].seconds,
                two[ref].seconds / two[run].seconds, target);
  };
  ratio("list / read", 0, 2, "target >= 0.90 above 64 MiB");
  ratio("verify / read", 0, 7, "target >= 0.90 above 64 MiB");
  ratio("restore / tar -x", 6, 5, "target >= 1.00 on 2 cores, >= 1.50 on 4 or more");
  ratio("restore, no writers / tar -x", 6, 8, "the walk alone");
  std::printf("best of %d runs each; MB/s counts the image's bytes\n", runs);

  if (!small.empty()) {
    // Whole processes, fork to exit: cat, and quelmoray-cli list, of the small set.
    const std::string cli = (fs::path(self).parent_path().parent_path() / "quelmoray-cli").string();
    auto process = [&](const std::vector<std::string>& argv) {
      double bestSeconds = 1e30;
      for (int r = 0; r < std::max(runs, 7) * 3; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
          const int null = open("/dev/null", O_WRONLY);
          dup2(null, 1);
          dup2(null, 2);
          std::vector<char*> args;
          for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
          args.push_back(nullptr);
          execv(args[0], args.data());
          _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(argv[0] + " failed on " + small);
        bestSeconds = std::min(bestSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      return bestSeconds;
    };
    Warm(small);
    const double cat = process({"/bin/cat", small});
    const double list = process({cli, "list", small});
    std::printf("\nsmall set %s, %.2f MiB, whole processes:\n", small.c_str(),
                static_cast<double>(fs::file_size(small)) / (1 << 20));
    std::printf("cat %.2f ms, list %.2f ms: list / cat = %.2f (target <= 1.50)\n", cat * 1e3, list * 1e3, list / cat);
  }

  if (corners) {
    // 100,000 files of one name: the name table gives each its ";1~N".
    const fs::path same = dir / "same" / "same.mtd";
    fs::create_directories(same.parent_path());
    {
      const pid_t pid = fork();
      if (pid == 0) {
        tw::SaveSet set("SAME.BCK", kBlockSize);
        const auto data = std::make_shared<const tw::Bytes>(tw::VariableRecords({"same"}));
        for (int i = 0; i < 100000; ++i) {
          tw::File f;
          f.vmsname = "[A]SAME.TXT;1";
          f.data = data;
          // Each its own file ID, as on a disk: the same attributes twice in a row are one file
          // that a refused record handed back.
          tw::Bytes fid;
          tw::PutWord(fid, static_cast<uint16_t>(i + 1));
          tw::PutWord(fid, static_cast<uint16_t>((i + 1) >> 16));
          tw::PutWord(fid, 0);
          f.extra.Entry(44, fid);
          set.Add(std::move(f));
        }
        set.WriteTape(same.string());
        _exit(0);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("generating the one-name image failed");
    }
    for (const char* mode : {"restore", "restore1"}) {
      fs::remove_all(same.parent_path() / "restored");
      sync();
      const Result r = RunChild(self, mode, same.string());
      std::printf("\n100,000 files of one name: %s %.2f s (target < 5 s), peak RSS %ld KiB", mode, r.seconds, r.hwmKiB);
    }
    std::printf("\n");
    if (!keep) fs::remove_all(same.parent_path());

    std::string deep = "[";
    for (int i = 0; i < 1000; ++i) deep += (i ? "." : "") + std::string(i % 7 == 0 ? "D" : "E");
    const std::string name = deep + "]FILE.TXT;1";
    double worst = 0;
    std::string worstPattern;
    for (const char* p : {"[...D...D...X]", "[...D...D...D...D...D...X]*", "[...D...D...E]*", "[D...E]FILE.TXT",
                          "[...]*A*A*A*A*A*B", "[...]F*I*L*E*.*T*", "*.TXT", "[...]%%%%*.T%T;*"}) {
      const TPattern pattern(p);
      const auto start = std::chrono::steady_clock::now();
      bool any = false;
      for (int i = 0; i < 10; ++i) any ^= pattern.Matches(name);
      const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 10;
      if (each > worst) {
        worst = each;
        worstPattern = p;
      }
      (void)any;
    }
    std::printf("wildcards against a 1,000-deep name: slowest %.3f ms (%s; target < 10 ms)\n", worst * 1e3,
                worstPattern.c_str());
  }
  if (!keep) fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
    if (argc != 4) Fail("usage: quelmoray_bench --child read|copy|list|verify|extract|floor|restore|restore1|untar IMAGE");
    return Child(argv[2], argv[3]);
  }
  return Parent(argc, argv);
}
