// quelmoray-cli: lists or extracts the files of a save set on a tape image, from the command
// line. Data on standard output, one line per summary and per file in the window's log
// formats; errors on standard error; exit 0 when the walk completed, 1 on an error that ended
// it, 2 on a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "reader/report.h"
#include "reader/vms.h"

namespace {

constexpr const char* kProgram = "quelmoray-cli";

constexpr const char* kUsage =
    "usage: quelmoray-cli list    [--raw] [--diagnostics] IMAGE\n"
    "       quelmoray-cli extract [--raw] [--diagnostics] IMAGE\n"
    "       quelmoray-cli --help | --version\n";

constexpr const char* kHelp =
    "Lists or extracts the files of an OpenVMS BACKUP save set on a tape image.\n"
    "\n"
    "  list      print the save-set summary and one line per file\n"
    "  extract   the same, and write each text file next to IMAGE: variable-length\n"
    "            records become CR LF lines, stream files are copied without zero\n"
    "            bytes; output files are appended to, never overwritten\n"
    "\n"
    "  --raw          print names as the stored bytes (Windows-1252), unescaped\n"
    "  --diagnostics  report damage the walk passes over (\"Bad block size\", ...)\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when the walk completed, 1 when an error ended it, 2 for a usage error.\n";

struct Options {
  bool extract = false;
  bool raw = false;
  bool diagnostics = false;
  std::string image;
};

// Windows-1252 bytes as UTF-8 for a terminal. Control characters (C0, DEL, and the C1
// range that 0x81, 0x8D, 0x8F, 0x90, 0x9D stand for) are shown as \xHH, so that no stored
// name can send a control sequence to the terminal; a backslash is doubled so that the
// escapes stay unambiguous.
std::string ForTerminal(const std::string& text) {
  static const char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t cp = b;
    if (b >= 0x80 && b < 0xA0) cp = kHigh[b - 0x80];
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

class CliReader : public Tvms {
 public:
  CliReader(const Options& options)
      : Tvms(options.image), options_(options), progress_(isatty(STDERR_FILENO) == 1) {}

  void DoMessage(const std::string& text) override {
    if (!options_.diagnostics) return;
    ClearProgress();
    std::fflush(stdout);  // keep the diagnostic in its place among the lines
    std::fprintf(stderr, "%s: record %d: %s\n", kProgram, blockno, ForTerminal(text).c_str());
  }
  void DoFile() override { Line(FileLine(fil)); }
  void DoSummary() override { Line(SummaryLine(sum)); }
  void DoBlock() override {
    if (!progress_ || tape.Size() == 0) return;
    const int percent = static_cast<int>(tape.Position() * 100 / tape.Size());
    if (percent == shown_) return;
    std::fflush(stdout);
    std::fprintf(stderr, "\r%3d%%", percent);
    shown_ = percent;
  }

  void ClearProgress() {
    if (shown_ < 0) return;
    std::fputs("\r\033[K", stderr);
    shown_ = -1;
  }

 private:
  void Line(const std::string& line) {
    ClearProgress();
    const std::string out = options_.raw ? line : ForTerminal(line);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
  }

  const Options& options_;
  const bool progress_;
  int shown_ = -1;
};

int Usage(const char* problem) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::puts("quelmoray-cli 0.2.0.2");
    return 0;
  }
  if (args.empty()) return Usage("no command given");

  Options options;
  if (args[0] == "list") {
    options.extract = false;
  } else if (args[0] == "extract") {
    options.extract = true;
  } else {
    return Usage(("unknown command '" + ForTerminal(args[0]) + "'").c_str());
  }
  bool haveImage = false;
  bool endOfOptions = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!endOfOptions && a == "--") {
      endOfOptions = true;
    } else if (!endOfOptions && a == "--raw") {
      options.raw = true;
    } else if (!endOfOptions && a == "--diagnostics") {
      options.diagnostics = true;
    } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
      return Usage(("unknown option '" + ForTerminal(a) + "'").c_str());
    } else if (haveImage) {
      return Usage("more than one image given");
    } else {
      options.image = a;
      haveImage = true;
    }
  }
  if (!haveImage) return Usage("no image given");

  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  try {
    CliReader reader(options);
    try {
      if (options.extract) {
        reader.Extract();
      } else {
        reader.List();
      }
    } catch (...) {
      reader.ClearProgress();
      throw;
    }
    reader.ClearProgress();
    reader.Destroy();
  } catch (const TError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, ForTerminal(WithFullStop(e.what())).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: cannot write the output: %s\n", kProgram, std::strerror(errno));
    return 1;
  }
  return 0;
}
