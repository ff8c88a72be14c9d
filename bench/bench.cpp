// Speed and memory of list, extract, verify and restore against a plain read, a plain copy and
// tar -x of the same image and files.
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
// does, or to the two that QUELMORAY_BENCH_CORES names, as 4,5). With --small SET (a real save
// set of about 1 MB), list of it against cat of it, both whole processes from fork to exit:
// start-up is most of the time there. With --corners, the
// quadratic corners: 100,000 files of one name restored, and VMS wildcards with many "..." and
// "*" against a 1,000-deep name.
//
// --xor N writes the image with XOR groups of N blocks, as real save sets have them;
// --max-file KIB keeps the files' sizes below KIB (512 unless given: more, smaller files below);
// --files N writes exactly N files, small ones drawn more often, to fill about --size MiB (--size 256
// --files 49158 --xor 10 is the many-small-files set the project's targets are measured on);
// --image-only writes the image (kept) and measures nothing. --keep leaves the folder and its image; --reuse measures an image that an earlier --keep
// run left in FOLDER instead of generating one (to compare two builds on the same image).
//
// --suite measures the table the project holds on each of its images in turn, in one run: the
// benchmark's own 256 MiB image, 49,158 files in XOR groups of 10 (256 MiB), their 1 GiB
// sibling of 196,632 files and, with --small SET, a real set of about 1 MB (whole processes of
// quelmoray-cli there). Each image is generated, measured (read, list, verify, restore and tar -x
// of restore's output, on every processor and on two) and deleted before the next, so the disk
// holds one image and its outputs; then one row per image with each target and whether it is met.
// --only-small measures the row of the --small SET alone; --reference CLI times that quelmoray-cli
// (another build, main's say) beside this one in the same rounds of the small row.
//
// --memory runs every command of quelmoray-cli that reads an image (list and its --long, --full,
// --json and --csv, extract, restore, restore --latest, verify, cat of the last file) on images
// of one mix of files from 64 MiB to 2 GiB (--memory-sizes) and on images of one large file
// (64 MiB and --large MiB, of variable-length records and of stream text), and prints each
// command's peak resident memory with the spread against the 4 MiB bound. The process is traced
// to its exit, where its own VmHWM is read; the files extract and restore write are deleted as
// they come, so the disk holds one image.
//   quelmoray_bench --child read|copy|list|verify|extract|floor|restore|restore1|untar|zcat|listgz IMAGE
#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

// One file of about `bytes` bytes, the whole image: variable-length text records (fmt 2) or
// stream text with bare line feeds (fmt 5), one MiB of lines repeated, in XOR groups of 10. A
// reader whose memory grows with a file's size shows it here.
ImageInfo GenerateLarge(const std::string& path, uint8_t fmt, uint64_t bytes) {
  std::mt19937 rng(20261225);
  tw::Bytes piece;
  if (fmt == 2) {
    piece = tw::VariableRecords(TextLines(rng, size_t{1} << 20));
  } else {
    for (const std::string& l : TextLines(rng, size_t{1} << 20)) {
      piece.insert(piece.end(), l.begin(), l.end());
      piece.push_back('\n');
    }
  }
  auto data = std::make_shared<tw::Bytes>();
  data->reserve(bytes + piece.size());
  while (data->size() < bytes) data->insert(data->end(), piece.begin(), piece.end());
  tw::SaveSet set("LARGE.BCK", kBlockSize);
  set.XorGroup(10);
  set.AddFile(fmt == 2 ? "[LARGE]FILE.TXT;1" : "[LARGE]FILE.LIS;1", fmt, std::shared_ptr<const tw::Bytes>(std::move(data)));
  set.WriteTape(path);
  ImageInfo info;
  info.bytes = fs::file_size(path);
  info.files = 1;
  info.stream = fmt == 5 ? 1 : 0;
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

// The peak resident memory since its exec of this process (or of the one whose status file is
// named), in KiB.
long PeakResidentKiB(const char* status = "/proc/self/status") {
  FILE* f = std::fopen(status, "r");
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
  double seconds = 1e30;
  long hwmKiB = 0;     // the child's own peak
  long maxrssKiB = 0;  // wait4's figure
};

// The two processors of the 2-core runs: 0 and 1, as taskset -c 0,1, or the two that
// QUELMORAY_BENCH_CORES names ("4,5"), so that two benchmarks on one machine can each have a
// pair of their own.
std::pair<int, int> CorePair() {
  int first = 0, second = 1;
  if (const char* cores = std::getenv("QUELMORAY_BENCH_CORES"))
    if (std::sscanf(cores, "%d,%d", &first, &second) != 2 || first < 0 || second < 0 || first >= CPU_SETSIZE ||
        second >= CPU_SETSIZE)
      Fail("QUELMORAY_BENCH_CORES must name two processors, as 0,1");
  return {first, second};
}

// Binds the calling process (and what it starts) to the two processors of CorePair.
void TwoCores() {
  const auto [first, second] = CorePair();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(first, &set);
  CPU_SET(second, &set);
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

// A whole process, from fork to exit: its seconds, its exit status (-1: a signal ended it) and,
// when asked, its peak resident memory. wait4's maxrss would count the forked copy of this
// program in it, so the process is traced to its exit instead (PTRACE_O_TRACEEXIT) and its own
// VmHWM read there, while its memory is still all there.
struct ProcessResult {
  double seconds = 0;
  long hwmKiB = 0;
  int status = 0;
};

long PeakOf(pid_t pid) { return PeakResidentKiB(("/proc/" + std::to_string(pid) + "/status").c_str()); }

ProcessResult RunProcess(const std::vector<std::string>& argv, bool peak, bool twoCores = false) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    if (twoCores) TwoCores();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (peak) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  ProcessResult r;
  int status = 0;
  if (peak) {
    // Stopped at its exec first; then only its exit stops it, and the signals it gets pass on.
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) Fail("cannot trace " + argv[0]);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
      if (waitpid(pid, &status, 0) != pid) Fail("waitpid failed");
      if (!WIFSTOPPED(status)) break;
      long signal = 0;
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) r.hwmKiB = PeakOf(pid);
      else signal = WSTOPSIG(status);
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal));
    }
  } else if (waitpid(pid, &status, 0) != pid) {
    Fail("waitpid failed");
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Everything in the folder but the image, its gzip copy and the tar archive goes: Extract only
// ever appends, restore leaves existing files alone. Returns the bytes of the files gone.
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

// Runs make in a child process, so that the generator's memory never shows in the parent.
template <typename Make>
ImageInfo InChild(const Make& make) {
  int fds[2];
  if (pipe(fds) != 0) Fail("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const ImageInfo made = make();
    const bool ok = write(fds[1], &made, sizeof made) == static_cast<ssize_t>(sizeof made);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  ImageInfo info;
  const bool got = read(fds[0], &info, sizeof info) == static_cast<ssize_t>(sizeof info);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("generating the image failed");
  return info;
}

// What a generated image is made of.
struct ImageKind {
  uint64_t mib = 256;
  uint64_t files = 0;     // 0: files until mib is filled
  uint16_t xorGroup = 0;
  size_t maxFile = 512 * 1024;
};

ImageInfo MakeImage(const fs::path& image, const ImageKind& kind) {
  return InChild([&] { return Generate(image.string(), kind.mib << 20, kind.files, kind.xorGroup, kind.maxFile); });
}

std::string Thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// The children's runs: how each is named on the command line, and its place in a table.
enum Mode { kRead, kCopy, kList, kExtract, kFloor, kRestore, kUntar, kVerify, kRestore1, kZcat, kListgz, kModes };
const char* const kModeNames[kModes] = {"read",    "copy",   "list",     "extract", "floor", "restore",
                                        "untar",   "verify", "restore1", "zcat",    "listgz"};

// The runs of the children on one image in its own folder.
class Measurer {
 public:
  Measurer(std::string self, fs::path dir, fs::path image, int runs)
      : self_(std::move(self)), dir_(std::move(dir)), image_(std::move(image)), runs_(runs) {
    fs::remove(dir_ / "restored.tar");
    ClearOutputs(dir_, image_);
  }

  // The best of the runs of a mode; the files it wrote in `wrote[mode]`. The first restore
  // leaves a tar archive of its output for the untar runs (made untimed).
  Result Measure(Mode m, bool twoCores) {
    Result b;
    for (int r = 0; r < runs_; ++r) {
      if (m == kUntar && !fs::exists(dir_ / "restored.tar")) Fail("untar runs after a restore");
      sync();  // the writeback of an earlier run's output does not fall into this one
      const Result res = RunChild(self_, kModeNames[m], image_.string(), twoCores);
      b.seconds = std::min(b.seconds, res.seconds);
      b.hwmKiB = std::max(b.hwmKiB, res.hwmKiB);
      b.maxrssKiB = std::max(b.maxrssKiB, res.maxrssKiB);
      if (m == kRestore && !fs::exists(dir_ / "restored.tar")) {
        const std::string tar = "tar -cf '" + (dir_ / "restored.tar").string() + "' -C '" + (dir_ / "restored").string() + "' .";
        if (std::system(tar.c_str()) != 0) Fail("tar -c failed");
      }
      wrote[m] = ClearOutputs(dir_, image_);
    }
    return b;
  }

  uint64_t wrote[kModes] = {};

 private:
  std::string self_;
  fs::path dir_, image_;
  int runs_;
};

// The ratios the project holds on an image, each against its reference in the same run.
struct Row {
  std::string image;
  bool large = true;  // above 64 MiB: list and verify are held to the read's speed
  bool small = false;  // whole processes: list is held to 1.5 times cat
  double list[2] = {}, verify[2] = {}, restore[2] = {};  // on all processors, on two
  double listCat = 0;  // small: list's time over cat's
  // small: tar -x over the files' making alone (quelmoray_make_floor), on all processors and
  // on two: the most that restore / tar -x can be on this disk
  double madeOnly[2] = {};
};

unsigned Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
}

const char* Met(bool yes) { return yes ? "met" : "NOT MET"; }

void PrintTargets(const Row& row) {
  std::string text = "  targets:";
  if (row.large) {
    text += std::string(" list/read >= 0.90 ") + Met(row.list[0] >= 0.9 && row.list[1] >= 0.9) + ";";
    text += std::string(" verify/read >= 0.90 ") + Met(row.verify[0] >= 0.9 && row.verify[1] >= 0.9) + ";";
  }
  if (row.small) text += std::string(" list <= 1.50 x cat ") + Met(row.listCat <= 1.5) + " (" +
                         std::to_string(row.listCat).substr(0, 4) + ");";
  const unsigned cores = Processors();
  if (cores >= 4)
    text += std::string(" restore/tar -x >= 1.50 on all ") + std::to_string(cores) + " cores " + Met(row.restore[0] >= 1.5) + ",";
  text += std::string(" restore/tar -x >= 1.00 on 2 ") + Met(row.restore[1] >= 1.0);
  if (row.small) {
    char made[160];
    std::snprintf(made, sizeof made, " (making the files alone: tar -x / it %.2f on all, %.2f on 2)", row.madeOnly[0],
                  row.madeOnly[1]);
    text += made;
  }
  std::printf("%s\n", text.c_str());
}

void PrintTable(const std::vector<Row>& rows) {
  std::printf("\n%-52s %-15s %-15s %-15s\n", "image (ratios reference / run: 1.00 = as fast)", "list / read",
              "verify / read", "restore / tar -x");
  std::printf("%-52s %-15s %-15s %-15s\n", "", "all   2 cores", "all   2 cores", "all   2 cores");
  for (const Row& r : rows) {
    std::printf("%-52s %4.2f  %4.2f      %4.2f  %4.2f      %4.2f  %4.2f\n", r.image.c_str(), r.list[0], r.list[1],
                r.verify[0], r.verify[1], r.restore[0], r.restore[1]);
    PrintTargets(r);
  }
}

// A generated image: read, list, verify, restore and tar -x of restore's output, on every
// processor and on two.
Row MeasureRow(const std::string& self, const fs::path& dir, const fs::path& image, int runs, const std::string& name,
               uint64_t bytes) {
  Measurer measurer(self, dir, image, runs);
  Row row;
  row.image = name;
  row.large = bytes > (uint64_t{64} << 20);
  for (int two = 0; two < 2; ++two) {
    Result r[kModes];
    for (const Mode m : {kRead, kList, kVerify, kRestore, kUntar}) r[m] = measurer.Measure(m, two != 0);
    row.list[two] = r[kRead].seconds / r[kList].seconds;
    row.verify[two] = r[kRead].seconds / r[kVerify].seconds;
    row.restore[two] = r[kUntar].seconds / r[kRestore].seconds;
    std::printf("  %s: read %.3f s, list %.3f s, verify %.3f s, restore %.3f s, tar -x %.3f s (restore wrote %.1f MiB)\n",
                two ? "2 cores" : "all cores", r[kRead].seconds, r[kList].seconds, r[kVerify].seconds,
                r[kRestore].seconds, r[kUntar].seconds, static_cast<double>(measurer.wrote[kRestore]) / (1 << 20));
    std::fflush(stdout);
  }
  fs::remove(dir / "restored.tar");
  return row;
}

std::string CliPath(const std::string& self) {
  return (fs::path(self).parent_path().parent_path() / "quelmoray-cli").string();
}

// The plan of quelmoray_make_floor: restore's output tree under `tree`, each folder before
// what it holds, each file with its size and date. Returns the plan's path.
fs::path WriteMakePlan(const fs::path& tree, const fs::path& plan) {
  std::string text;
  std::map<fs::path, int> folders;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    const fs::path rel = e.path().lexically_relative(tree);
    if (e.is_directory()) {
      const int index = static_cast<int>(folders.size());
      folders[rel] = index;
      text += "D " + rel.string() + "\n";
    } else if (e.is_regular_file()) {
      struct stat st {};
      if (stat(e.path().c_str(), &st) != 0) Fail("cannot stat " + e.path().string());
      const auto parent = folders.find(rel.parent_path());
      text += "F " + std::to_string(parent == folders.end() ? -1 : parent->second) + " " +
              std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
              std::to_string(st.st_mtim.tv_nsec) + " " + rel.filename().string() + "\n";
    }
  }
  std::FILE* f = std::fopen(plan.c_str(), "w");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
    Fail("cannot write " + plan.string());
  return plan;
}

// A small real set, whole processes from fork to exit (start-up is most of the time there):
// cat, list, verify, restore --quiet and tar -x of a tar of restore's output, best of many.
// With a reference quelmoray-cli (another build), its list and restore are timed in the same
// rounds, each run of it beside the same run of this build, so that noise hits both alike.
Row MeasureSmall(const std::string& self, const fs::path& dir, const std::string& set, int runs,
                 const std::string& reference) {
  const std::string cli = CliPath(self);
  const fs::path restored = dir / "small-restored", untarred = dir / "small-untarred", tar = dir / "small.tar";
  const fs::path made = dir / "small-made", plan = dir / "small.plan";
  const std::string makeFloor = (fs::path(self).parent_path() / "quelmoray_make_floor").string();
  fs::remove_all(restored);
  fs::create_directories(restored);
  if (RunProcess({cli, "restore", "--quiet", "-C", restored.string(), set}, false).status != 0)
    Fail("restore of " + set + " did not restore it whole");
  if (std::system(("tar -cf '" + tar.string() + "' -C '" + restored.string() + "' .").c_str()) != 0) Fail("tar -c failed");
  WriteMakePlan(restored, plan);
  Warm(set);
  const int times = std::max(runs, 7) * 3;
  // Each command's best over the rounds; a round runs every command once, in turn.
  struct Timed {
    std::vector<std::string> argv;
    fs::path clear;  // emptied before each run: the folder it writes into
    double best = 1e30;
  };
  auto measure = [&](std::vector<Timed>& commands, bool two) {
    for (int r = 0; r < times; ++r) {
      for (Timed& c : commands) {
        if (!c.clear.empty()) {
          fs::remove_all(c.clear);
          fs::create_directories(c.clear);
        }
        const ProcessResult p = RunProcess(c.argv, false, two);
        if (p.status != 0) Fail(c.argv[0] + " " + c.argv[1] + " failed on " + set);
        c.best = std::min(c.best, p.seconds);
      }
    }
  };
  Row row;
  row.image = std::to_string(fs::file_size(set) / 1000) + " kB, real set " + fs::path(set).filename().string();
  row.large = false;
  row.small = true;
  for (int two = 0; two < 2; ++two) {
    enum { kCat, kList, kVerify, kRestore, kUntar, kMade, kRefList, kRefRestore };
    std::vector<Timed> c = {
        {{"/bin/cat", set}, {}},
        {{cli, "list", set}, {}},
        {{cli, "verify", set}, {}},
        {{cli, "restore", "--quiet", "-C", restored.string(), set}, restored},
        {{"/bin/tar", "-xf", tar.string(), "-C", untarred.string()}, untarred},
        {{makeFloor, plan.string(), set, made.string()}, made},
    };
    if (!reference.empty()) {
      c.push_back({{reference, "list", set}, {}});
      c.push_back({{reference, "restore", "--quiet", "-C", restored.string(), set}, restored});
    }
    measure(c, two != 0);
    const double cat = c[kCat].best, list = c[kList].best, untar = c[kUntar].best, restore = c[kRestore].best;
    row.list[two] = cat / list;
    row.verify[two] = cat / c[kVerify].best;
    row.restore[two] = untar / restore;
    row.madeOnly[two] = untar / c[kMade].best;
    if (two == 0) row.listCat = list / cat;
    std::printf("  %s: cat %.2f ms, list %.2f ms, verify %.2f ms, restore %.2f ms, tar -x %.2f ms, making the files alone %.2f ms\n",
                two ? "2 cores" : "all cores", cat * 1e3, list * 1e3, c[kVerify].best * 1e3, restore * 1e3, untar * 1e3,
                c[kMade].best * 1e3);
    std::printf("    list / cat %.2f, tar -x / restore %.2f, tar -x / making the files alone %.2f\n", list / cat,
                untar / restore, row.madeOnly[two]);
    if (!reference.empty())
      std::printf("    reference %s: list %.2f ms (list / cat %.2f), restore %.2f ms (tar -x / restore %.2f)\n",
                  reference.c_str(), c[kRefList].best * 1e3, c[kRefList].best / cat, c[kRefRestore].best * 1e3,
                  untar / c[kRefRestore].best);
    std::fflush(stdout);
  }
  fs::remove_all(restored);
  fs::remove_all(untarred);
  fs::remove_all(made);
  fs::remove(tar);
  fs::remove(plan);
  return row;
}

// --suite: the table's images in turn, each generated, measured and deleted before the next.
int Suite(const std::string& self, const fs::path& dir, int runs, const std::string& small, bool onlySmall,
          const std::string& reference) {
  struct Image {
    const char* name;
    ImageKind kind;
  };
  const Image images[] = {
      {"benchmark image", {256, 0, 0, 512 * 1024}},
      {"XOR groups of 10", {256, 49158, 10, 512 * 1024}},
      {"XOR groups of 10", {1024, 196632, 10, 512 * 1024}},
  };
  std::vector<Row> rows;
  const fs::path image = dir / "bench.mtd";
  for (const Image& i : images) {
    if (onlySmall) break;
    ClearOutputs(dir, image);
    std::printf("generating %llu MiB, %s files, %s ...\n", static_cast<unsigned long long>(i.kind.mib),
                i.kind.files ? Thousands(i.kind.files).c_str() : "mixed", i.name);
    std::fflush(stdout);
    const ImageInfo info = MakeImage(image, i.kind);
    Warm(image);
    const std::string name = std::to_string((info.bytes + (1 << 19)) >> 20) + " MiB, " + Thousands(info.files) +
                             " files, " + i.name;
    std::printf("%s\n", name.c_str());
    rows.push_back(MeasureRow(self, dir, image, runs, name, info.bytes));
    fs::remove(image);
  }
  if (!small.empty()) {
    std::printf("%s\n", small.c_str());
    rows.push_back(MeasureSmall(self, dir, small, runs, reference));
  } else {
    std::printf("no --small SET: the row of a real 1 MB set is left out\n");
  }
  PrintTable(rows);
  std::printf("best of %d runs each (the small set: of %d); %u processors; \"2 cores\": bound to processors %d and %d\n",
              runs, std::max(runs, 7) * 3, Processors(), CorePair().first, CorePair().second);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// --memory: the peak resident memory of every command of quelmoray-cli that reads an image,
// on images of the same mix of files from 64 MiB to 2 GiB and on images of one large file.

// Deletes the files that a run writes into `dir` (all but `keep`) while it runs, so that the
// disk holds little more than the image: the memory of extract and restore is the same
// whether their output stays or not. The folders stay.
class Sweeper {
 public:
  Sweeper(fs::path dir, fs::path keep) : dir_(std::move(dir)), keep_(std::move(keep)), thread_([this] { Loop(); }) {}
  ~Sweeper() {
    done_ = true;
    thread_.join();
    Sweep();
  }

 private:
  void Loop() {
    while (!done_) {
      Sweep();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void Sweep() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      if (it->path() != keep_ && it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
  }
  fs::path dir_, keep_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct MemoryImage {
  std::string label;
  std::string cat;  // the stored name cat writes out: the image's last file
  std::function<ImageInfo(const fs::path&)> make;
};

int Memory(const std::string& self, const fs::path& dir, const std::vector<uint64_t>& sizes, uint64_t largeMiB) {
  const std::string cli = CliPath(self);
  const fs::path image = dir / "memory.mtd", restored = dir / "restored";
  struct Command {
    const char* label;
    std::vector<std::string> args;  // IMAGE, NAME and DIR stand for the image, cat's name and the folder
  };
  const Command commands[] = {
      {"list", {"list", "IMAGE"}},
      {"list --long", {"list", "--long", "IMAGE"}},
      {"list --full", {"list", "--full", "IMAGE"}},
      {"list --json", {"list", "--json", "IMAGE"}},
      {"list --csv", {"list", "--csv", "IMAGE"}},
      {"extract", {"extract", "IMAGE"}},
      {"restore", {"restore", "--quiet", "-C", "DIR", "IMAGE"}},
      {"restore --latest", {"restore", "--quiet", "--latest", "-C", "DIR", "IMAGE"}},
      {"verify", {"verify", "IMAGE"}},
      {"cat (the last file)", {"cat", "IMAGE", "NAME"}},
  };
  constexpr size_t kCommands = std::size(commands);

  std::vector<MemoryImage> images;
  for (const uint64_t mib : sizes)
    images.push_back({mib >= 1024 ? std::to_string(mib / 1024) + " GiB" : std::to_string(mib) + " MiB", "",
                      [mib](const fs::path& at) { return MakeImage(at, {mib, 0, 10, 512 * 1024}); }});
  const size_t mixed = images.size();
  for (const uint8_t fmt : {uint8_t{2}, uint8_t{5}})
    for (const uint64_t mib : {uint64_t{64}, largeMiB})
      images.push_back({std::string(fmt == 2 ? "var " : "stm ") +
                            (mib >= 1024 ? std::to_string(mib / 1024) + " GiB" : std::to_string(mib) + " MiB"),
                        "[LARGE]FILE.*;1", [fmt, mib](const fs::path& at) {
                          return InChild([&] { return GenerateLarge(at.string(), fmt, mib << 20); });
                        }});

  std::vector<std::vector<long>> peaks(kCommands, std::vector<long>(images.size(), 0));
  std::vector<std::string> failures;
  for (size_t i = 0; i < images.size(); ++i) {
    ClearOutputs(dir, image);
    std::printf("generating %s ...", images[i].label.c_str());
    std::fflush(stdout);
    const ImageInfo info = images[i].make(image);
    std::string name = images[i].cat;
    if (name.empty()) {
      char text[64];
      std::snprintf(text, sizeof text, "[BENCH.D%02zu]FILE%05zu.*;1", (info.files - 1) % 37, info.files - 1);
      name = text;
    }
    std::printf(" %.1f MiB, %s files\n", static_cast<double>(info.bytes) / (1 << 20), Thousands(info.files).c_str());
    std::fflush(stdout);
    Warm(image);
    for (size_t c = 0; c < kCommands; ++c) {
      std::vector<std::string> argv{cli};
      for (const std::string& a : commands[c].args)
        argv.push_back(a == "IMAGE" ? image.string() : a == "NAME" ? name : a == "DIR" ? restored.string() : a);
      ProcessResult r;
      {
        const Sweeper sweeper(dir, image);
        r = RunProcess(argv, true);
      }
      peaks[c][i] = r.hwmKiB;
      if (r.status != 0)
        failures.push_back(std::string(commands[c].label) + " on " + images[i].label + ": exit " + std::to_string(r.status));
    }
    ClearOutputs(dir, image);
    fs::remove(image);
  }

  auto spread = [&](size_t c, size_t from, size_t to) {
    long low = LONG_MAX, high = 0;
    for (size_t i = from; i < to; ++i) {
      low = std::min(low, peaks[c][i]);
      high = std::max(high, peaks[c][i]);
    }
    return high - low;
  };
  std::printf("\npeak resident memory (VmHWM at exit) of quelmoray-cli, MiB; spread: largest - smallest, held to "
              "4 MiB\n%-20s", "command");
  for (size_t i = 0; i < images.size(); ++i) {
    if (i == mixed) std::printf(" %7s", "spread");
    std::printf(" %11s", images[i].label.c_str());
  }
  std::printf(" %7s\n", "spread");
  bool flat = true;
  for (size_t c = 0; c < kCommands; ++c) {
    std::printf("%-20s", commands[c].label);
    for (size_t i = 0; i < images.size(); ++i) {
      if (i == mixed) std::printf(" %7.1f", static_cast<double>(spread(c, 0, mixed)) / 1024);
      std::printf(" %11.1f", static_cast<double>(peaks[c][i]) / 1024);
    }
    // The large files: each kind's two sizes.
    const long large = std::max(spread(c, mixed, mixed + 2), spread(c, mixed + 2, mixed + 4));
    const bool ok = spread(c, 0, mixed) <= 4096 && large <= 4096;
    flat = flat && ok;
    std::printf(" %7.1f  %s\n", static_cast<double>(large) / 1024, ok ? "flat" : "GROWS");
  }
  std::printf("the first %zu images: the same mix of files (XOR groups of 10); var/stm: one file of variable-length "
              "records / of stream text, of that size\n", mixed);
  for (const std::string& f : failures) std::printf("failed: %s\n", f.c_str());
  std::printf("peak memory flat within 4 MiB in the image's size and in the files' sizes: %s\n", Met(flat));
  return failures.empty() ? 0 : 1;
}

std::vector<uint64_t> Sizes(const std::string& list) {
  std::vector<uint64_t> sizes;
  for (size_t at = 0; at < list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    sizes.push_back(std::strtoull(list.substr(at, comma - at).c_str(), nullptr, 10));
    at = comma + 1;
  }
  return sizes;
}

// The small set's list against cat, both whole processes.
void SmallAgainstCat(const std::string& self, const std::string& small, int runs) {
  const std::string cli = CliPath(self);
  auto best = [&](const std::vector<std::string>& argv) {
    double seconds = 1e30;
    for (int r = 0; r < std::max(runs, 7) * 3; ++r) {
      const ProcessResult p = RunProcess(argv, false);
      if (p.status != 0) Fail(argv[0] + " failed on " + small);
      seconds = std::min(seconds, p.seconds);
    }
    return seconds;
  };
  Warm(small);
  const double cat = best({"/bin/cat", small});
  const double list = best({cli, "list", small});
  std::printf("\nsmall set %s, %.2f MiB, whole processes:\n", small.c_str(),
              static_cast<double>(fs::file_size(small)) / (1 << 20));
  std::printf("cat %.2f ms, list %.2f ms: list / cat = %.2f (target <= 1.50)\n", cat * 1e3, list * 1e3, list / cat);
}

void Corners(const std::string& self, const fs::path& dir, bool keep) {
  // 100,000 files of one name: the name table gives each its ";1~N".
  const fs::path same = dir / "same" / "same.mtd";
  fs::create_directories(same.parent_path());
  InChild([&] {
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
    return ImageInfo{};
  });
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

int Parent(int argc, char** argv) {
  ImageKind kind;
  int runs = 5;
  std::string dirArg, small, reference, memorySizes = "64,256,1024,2048";
  uint64_t largeMiB = 1024;
  bool keep = false, reuse = false, corners = false, imageOnly = false, suite = false, memory = false, onlySmall = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) kind.mib = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) dirArg = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--reuse") reuse = keep = true;
    else if (a == "--xor" && i + 1 < argc) kind.xorGroup = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--image-only") imageOnly = keep = true;
    else if (a == "--files" && i + 1 < argc) kind.files = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--max-file" && i + 1 < argc) kind.maxFile = std::strtoull(argv[++i], nullptr, 10) * 1024;
    else if (a == "--small" && i + 1 < argc) small = argv[++i];
    else if (a == "--only-small") suite = onlySmall = true;
    else if (a == "--reference" && i + 1 < argc) reference = argv[++i];
    else if (a == "--corners") corners = true;
    else if (a == "--suite") suite = true;
    else if (a == "--memory") memory = true;
    else if (a == "--memory-sizes" && i + 1 < argc) memorySizes = argv[++i];
    else if (a == "--large" && i + 1 < argc) largeMiB = std::strtoull(argv[++i], nullptr, 10);
    else Fail("usage: quelmoray_bench [--size MIB] [--runs N] [--dir FOLDER] [--keep] [--reuse] [--small SET] [--corners] "
              "[--xor N] [--files N | --max-file KIB] [--image-only]\n"
              "       quelmoray_bench --suite [--runs N] [--dir FOLDER] [--small SET [--only-small] [--reference CLI]]\n"
              "       quelmoray_bench --memory [--memory-sizes MIB,MIB...] [--large MIB] [--dir FOLDER]");
  }
  const std::string self = fs::read_symlink("/proc/self/exe");
  const fs::path dir = dirArg.empty() ? fs::temp_directory_path() / ("quelmoray-bench-" + std::to_string(getpid()))
                                      : fs::path(dirArg);
  fs::create_directories(dir);
  if (suite || memory) {
    const int status = suite ? Suite(self, dir, runs, small, onlySmall, reference) : Memory(self, dir, Sizes(memorySizes), largeMiB);
    if (corners) Corners(self, dir, false);
    if (dirArg.empty()) fs::remove_all(dir);
    return status;
  }
  const fs::path image = dir / "bench.mtd";

  ImageInfo info;
  if (reuse && fs::exists(image)) {
    info.bytes = fs::file_size(image);
    std::printf("image: %s, %.1f MiB, as an earlier run left it\n", image.c_str(),
                static_cast<double>(info.bytes) / (1 << 20));
  } else {
    std::printf("generating %llu MiB tape image in %s ...\n", static_cast<unsigned long long>(kind.mib), dir.c_str());
    std::fflush(stdout);
    info = MakeImage(image, kind);
    std::printf("image: %.1f MiB, %zu files (%zu stream), %u-byte blocks%s\n",
                static_cast<double>(info.bytes) / (1 << 20), info.files, info.stream, kBlockSize,
                kind.xorGroup != 0 ? (", XOR groups of " + std::to_string(kind.xorGroup)).c_str() : "");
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

  Measurer measurer(self, dir, image, runs);
  Result best[kModes];
  for (int m = 0; m < kModes; ++m) best[m] = measurer.Measure(static_cast<Mode>(m), false);

  std::printf("%-8s %10s %10s %14s %14s\n", "run", "MB/s", "seconds", "peak RSS KiB", "wait4 maxrss");
  for (int m = 0; m < kModes; ++m)
    std::printf("%-8s %10.1f %10.4f %14ld %14ld\n", kModeNames[m],
                static_cast<double>(info.bytes) / 1e6 / best[m].seconds, best[m].seconds, best[m].hwmKiB,
                best[m].maxrssKiB);
  std::printf("extract wrote %.1f MiB of text files next to the image\n",
              static_cast<double>(measurer.wrote[kExtract]) / (1 << 20));
  std::printf("List/read    = %.2f (target >= 0.90 above 64 MiB)\n", best[kRead].seconds / best[kList].seconds);
  std::printf("Extract/copy = %.2f, Extract/read = %.2f (no target: extract opens, appends to and closes its file "
              "for every record)\n", best[kCopy].seconds / best[kExtract].seconds,
              best[kRead].seconds / best[kExtract].seconds);
  std::printf("Extract/floor = %.2f (floor: Extract's own open, write and close calls made alone, after a plain read)\n",
              best[kFloor].seconds / best[kExtract].seconds);
  std::printf("restore wrote %.1f MiB of files; untar extracts a tar of that output\n",
              static_cast<double>(measurer.wrote[kRestore]) / (1 << 20));
  std::printf("Restore/untar = %.2f (target >= 1.00 on 2 cores, >= 1.50 on 4 or more: restore ahead of tar -x of "
              "its own output)\n", best[kUntar].seconds / best[kRestore].seconds);
  std::printf("List of the gzip image/zcat = %.2f (target >= 0.90: list as fast as zcat IMAGE.gz > /dev/null)\n",
              best[kZcat].seconds / best[kListgz].seconds);

  // The table's ratios, on every processor and on two.
  Result two[kModes];
  for (const Mode m : {kRead, kList, kVerify, kRestore, kRestore1, kUntar}) two[m] = measurer.Measure(m, true);
  ClearOutputs(dir, image);
  std::printf("\n%-36s %10s %10s\n", "ratio (reference / run; 1.00 = as fast)", "all cores", "2 cores");
  auto ratio = [&](const char* what, int ref, int run, const char* target) {
    std::printf("%-36s %10.2f %10.2f   %s\n", what, best[ref].seconds / best[run].seconds,
                two[ref].seconds / two[run].seconds, target);
  };
  ratio("list / read", kRead, kList, "target >= 0.90 above 64 MiB");
  ratio("verify / read", kRead, kVerify, "target >= 0.90 above 64 MiB");
  ratio("restore / tar -x", kUntar, kRestore, "target >= 1.00 on 2 cores, >= 1.50 on 4 or more");
  ratio("restore, no writers / tar -x", kUntar, kRestore1, "the walk alone");
  std::printf("best of %d runs each; MB/s counts the image's bytes\n", runs);
  fs::remove(dir / "restored.tar");

  if (!small.empty()) SmallAgainstCat(self, small, runs);
  if (corners) Corners(self, dir, keep);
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
