// quelmoray-cli: lists or extracts the files of a save set on a tape image, from the command
// line. Data on standard output, one line per summary and per file in the window's log
// formats; errors on standard error; exit 0 when the walk completed, 1 on an error that ended
// it, 2 on a usage error.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "reader/container.h"
#include "reader/report.h"
#include "reader/vms.h"

namespace {

constexpr const char* kProgram = "quelmoray-cli";

constexpr const char* kUsage =
    "usage: quelmoray-cli list    [--raw] [--diagnostics] [--format tape|raw|simh] IMAGE\n"
    "       quelmoray-cli extract [--raw] [--diagnostics] [--format tape|raw|simh] IMAGE\n"
    "       quelmoray-cli --help | --version\n";

constexpr const char* kHelp =
    "Lists or extracts the files of an OpenVMS BACKUP save set: on a tape image, a raw\n"
    "save set as BACKUP writes it to disk, or a SIMH tape image.\n"
    "\n"
    "  list      print the save-set summary and one line per file\n"
    "  extract   the same, and write each text file next to IMAGE: variable-length\n"
    "            records become CR LF lines, stream files are copied without zero\n"
    "            bytes; output files are appended to, never overwritten\n"
    "\n"
    "  --raw          print names as the stored bytes (Windows-1252), unescaped\n"
    "  --diagnostics  report damage the walk passes over (\"Bad block size\", ...)\n"
    "  --format KIND  read IMAGE as KIND: tape (4-byte record prefixes), raw (the\n"
    "                 save set's blocks back to back) or simh (SIMH .tap); auto,\n"
    "                 the default, recognises the kind from the file's first bytes\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when the walk completed, 1 when an error ended it, 2 for a usage error.\n";

struct Options {
  bool extract = false;
  bool raw = false;
  bool diagnostics = false;
  TContainer format = TContainer::Auto;
  std::string image;
};

// Windows-1252 bytes as UTF-8 for a terminal. Control characters (C0, DEL, and the C1
// range that 0x81, 0x8D, 0x8F, 0x90, 0x9D stand for) are shown as \xHH, so that no stored
// name can send a control sequence to the terminal; a backslash is doubled so that the
// escapes stay unambiguous.
std::string ForTerminal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;  // start of the bytes not yet converted
  auto flush = [&](size_t end) {
    if (end > run) out += Windows1252ToUtf8(text.substr(run, end - run));
    run = end + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    const char32_t cp = Windows1252ToUnicode(b);
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      flush(i);
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else if (cp == '\\') {
      flush(i);
      out += "\\\\";
    }
  }
  flush(text.size());
  return out;
}

// A UTF-8 text (a path as the file system holds it, or a message naming one) for a terminal:
// its bytes kept, but control characters shown as \xHH.
std::string PathForTerminal(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out;
}

class CliReader : public Tvms {
 public:
  CliReader(const Options& options)
      : Tvms(options.image, options.format),
        options_(options),
        progress_(ErrorIsTerminal()) {}

  void DoMessage(const std::string& text) override {
    if (!options_.diagnostics) return;
    ClearProgress();
    std::fflush(stdout);  // keep the diagnostic in its place among the lines
    std::fprintf(stderr, "%s: record %lld: %s\n", kProgram, static_cast<long long>(blockno),
                 ForTerminal(text).c_str());
  }
  void DoWarning(const std::string& text) override {
    ClearProgress();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, PathForTerminal(text).c_str());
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
    ClearProgressLine();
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

int CliMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::puts("quelmoray-cli " QUELMORAY_VERSION);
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
    } else if (!endOfOptions && (a == "--format" || a.rfind("--format=", 0) == 0)) {
      std::string value;
      if (a == "--format") {
        if (i + 1 == args.size()) return Usage("option '--format' needs a value");
        value = args[++i];
      } else {
        value = a.substr(sizeof "--format=" - 1);
      }
      const std::optional<TContainer> format = ContainerFromName(value);
      if (!format) return Usage(("unknown format '" + ForTerminal(value) + "'").c_str());
      options.format = *format;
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

  // A file-size limit must end the run with its write error ("I/O error 27."), not kill the
  // program and lose what standard output still holds.
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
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
    // The file the error is about: an output file, or else the image.
    std::fprintf(stderr, "%s: file: %s\n", kProgram,
                 PathForTerminal(e.path.empty() ? options.image : e.path).c_str());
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
