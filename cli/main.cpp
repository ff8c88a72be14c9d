// quelmoray-cli: lists, extracts, restores or verifies the files of save sets on tape images,
// from the command line. Data on standard output, one line per summary and per file in the
// window's log formats; errors on standard error; exit 0 when the walk completed, 1 on an
// error that ended it, 2 on a usage error, 3 (restore, verify) when something was skipped or
// damaged.
//
// The arguments are parsed by CLI11, whose own error texts are mapped onto the program's:
// "no command given", "unknown option '--fast'", "option '--format' needs a value" and the
// others, each followed by the usage.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/commands.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "reader/containers/container.h"
#include "app/report.h"
#include "output/restore.h"
#include "reader/vms.h"

namespace {

constexpr const char* kUsage =
    "usage: quelmoray-cli list    [--raw] [--diagnostics] [--format tape|raw|simh] [--long | --json]\n"
    "                             [--select PATTERN]... [--exclude PATTERN]... IMAGE\n"
    "       quelmoray-cli extract [--raw] [--diagnostics] [--format tape|raw|simh] IMAGE\n"
    "       quelmoray-cli restore [options] IMAGE...\n"
    "       quelmoray-cli verify  [--format tape|raw|simh] IMAGE...\n"
    "       quelmoray-cli mount   [--mode auto|binary] [--set NAME|N] [--lowercase] [--zeros] [-f] IMAGE DIR\n"
    "       quelmoray-cli --help | --version | COMMAND --help\n";

constexpr const char* kHelp =
    "Lists, extracts or restores the files of an OpenVMS BACKUP save set: on a tape image,\n"
    "a raw save set as BACKUP writes it to disk, or a SIMH tape image.\n"
    "\n"
    "  list      print the save-set summary and one line per file; --long adds sizes,\n"
    "            dates, owner, protection and record format, --json one JSON object\n"
    "            per save set and per file\n"
    "  extract   the same, and write each text file next to IMAGE: variable-length\n"
    "            records become CR LF lines, stream files are copied without zero\n"
    "            bytes; output files are appended to, never overwritten\n"
    "  restore   every file into a folder (-C DIR) with its folders, its name, its\n"
    "            dates and permissions; text files as text, the others as stored\n"
    "  verify    check every block of the images and report what is damaged\n"
    "  mount     show the files restore would write as a read-only file system on DIR\n"
    "            (FUSE); fusermount3 -u DIR ends it\n"
    "\n"
    "  --raw          print names as the stored bytes (Windows-1252), unescaped\n"
    "  --diagnostics  report damage the walk passes over (\"Bad block size\", ...)\n"
    "  --format KIND  read IMAGE as KIND: tape (4-byte record prefixes), raw (the\n"
    "                 save set's blocks back to back) or simh (SIMH .tap); auto,\n"
    "                 the default, recognises the kind from the file's first bytes\n"
    "  --help         show this text; COMMAND --help shows a command's options\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when the walk completed, 1 when an error ended it, 2 for a usage error,\n"
    "3 when restore or verify skipped a file or found damage.\n";

constexpr const char* kPatternHelp =
    "VMS wildcards against the stored name, case-insensitive: * any characters, % one, ... in "
    "the folder any depth ([KIT...]*.COM); without a version every version";

struct ListOptions {
  bool extract = false;
  bool raw = false;
  bool diagnostics = false;
  bool longList = false;
  bool json = false;
  TContainer format = TContainer::Auto;
  std::string image;
  TSelection selection;
};

class CliReader : public Tvms {
 public:
  explicit CliReader(const ListOptions& options) : Tvms(options.image, options.format), options_(options) {}

  void DoMessage(const std::string& text) override {
    if (!options_.diagnostics) return;
    progress_.Clear();
    std::fflush(stdout);  // keep the diagnostic in its place among the lines
    std::fprintf(stderr, "%s: record %lld: %s\n", kProgram, static_cast<long long>(blockno),
                 ForTerminal(text).c_str());
  }
  // Damage is always shown: a bad block, bytes lost, a file cut short.
  void DoDamage(const std::string& text) override {
    progress_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, ForTerminal(text).c_str());
  }
  void DoWarning(const std::string& text) override {
    progress_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, PathForTerminal(text).c_str());
  }
  void DoFile() override {
    if (!options_.selection.Selected(fil.vmsname)) return;
    if (options_.json) return Json(FileJson(fil));
    if (!options_.longList) return Line(FileLine(fil));
    ++files_;
    used_ += BlocksUsed(fil);
    allocated_ += fil.allocated;
    Line(fil.vmsname + "  " + std::to_string(BlocksUsed(fil)) + "/" + std::to_string(fil.allocated) + "  " +
         VmsDateText(fil.created) + "  " + VmsDateText(fil.revised) + "  " + OwnerText(fil.uic) + "  " +
         ProtectionText(fil.protection) + "  " + RecordFormatText(fil));
  }
  void DoSummary() override {
    if (options_.json) return Json(SummaryJson(sum));
    Line(SummaryLine(sum));
  }
  void DoBlock() override { progress_.Show(*this); }

  void Done() {
    progress_.Clear();
    if (options_.longList)
      Line("Total of " + std::to_string(files_) + (files_ == 1 ? " file, " : " files, ") + std::to_string(used_) +
           "/" + std::to_string(allocated_) + " blocks.");
  }
  void ClearProgress() { progress_.Clear(); }

 private:
  static std::string Utf8(const std::string& text) { return Windows1252ToUtf8(text); }

  static nlohmann::ordered_json SummaryJson(const Tsum& s) {
    return {{"type", "saveset"},      {"name", Utf8(s.ssname)},   {"command", Utf8(s.command)},
            {"user", Utf8(s.username)}, {"system", Utf8(s.sysver)}, {"node", Utf8(s.nodename)},
            {"device", Utf8(s.driveid)}, {"backup_version", Utf8(s.backver)}, {"block_size", s.blocksize},
            {"group_size", s.xorsize},  {"buffers", s.buffers}};
  }

  static nlohmann::ordered_json FileJson(const Tfil& f) {
    nlohmann::ordered_json j = {
        {"type", "file"},
        {"name", Utf8(f.vmsname)},
        {"size", f.size},
        {"blocks_used", BlocksUsed(f)},
        {"blocks_allocated", f.allocated},
        {"eof_block", static_cast<uint32_t>(f.blocks)},
        {"first_free_byte", f.ffb},
        {"record_format", RecordFormatText(f)},
        {"format", f.fmt & 0xF},
        {"organization", f.fmt >> 4},
        {"record_attributes", f.att},
        {"record_size", f.rec},
        {"maximum_record_size", f.maxrec},
        {"vfc_size", f.vfcsize},
        {"owner", OwnerText(f.uic)},
        {"owner_group", f.uic >> 16},
        {"owner_member", f.uic & 0xFFFF},
        {"protection", ProtectionText(f.protection)},
        {"protection_value", f.protection},
        {"characteristics", f.characteristics},
        {"directory", (f.characteristics & kDirectoryFile) != 0},
        {"structure_level", f.structure},
        {"file_id", f.fid},
        {"directory_id", f.did},
        {"revision", f.revision},
    };
    const std::pair<const char*, uint64_t> dates[] = {
        {"created", f.created},   {"revised", f.revised},   {"expires", f.expires},
        {"backed_up", f.backedup}, {"accessed", f.accessed}, {"attributes_changed", f.attrchanged}};
    for (const auto& [key, value] : dates) j[key] = value ? nlohmann::ordered_json(IsoDateText(value)) : nlohmann::ordered_json();
    return j;
  }

  void Json(const nlohmann::ordered_json& j) {
    progress_.Clear();
    const std::string out = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }

  void Line(const std::string& line) {
    progress_.Clear();
    const std::string out = options_.raw ? line : ForTerminal(line);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
  }

  const ListOptions& options_;
  TProgress progress_;
  uint64_t files_ = 0, used_ = 0, allocated_ = 0;
};

int RunList(const ListOptions& options) {
  return Guarded([&] {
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
    reader.Done();
    reader.Destroy();
    return 0;
  }, options.image);
}

// CLI11 takes "--format=" for an option waiting for its value in the next argument; the
// program has always read it as the empty value. So "--name=" is passed on as "--name", "".
std::vector<std::string> SplitEmptyValues(std::vector<std::string> args) {
  std::vector<std::string> out;
  bool options = true;
  for (std::string& a : args) {
    if (a == "--") options = false;
    if (options && a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=' &&
        a.find('=') == a.size() - 1) {
      out.push_back(a.substr(0, a.size() - 1));
      out.emplace_back();
    } else {
      out.push_back(std::move(a));
    }
  }
  return out;
}

// The usage problem in what CLI11 left over or refused, in the program's words.
std::string Problem(const CLI::ParseError& e) {
  const std::string what = e.what();
  if (e.get_name() == "ArgumentMismatch") {
    const size_t colon = what.find(':');
    const std::string option = colon == std::string::npos ? what : what.substr(0, colon);
    if (what.find("required") != std::string::npos && what.find("missing") != std::string::npos)
      return "option '" + option + "' needs a value";
    return "option '" + option + "' given wrongly";
  }
  if (e.get_name() == "ConversionError" || e.get_name() == "ValidationError") return what;
  return what;
}

}  // namespace

int Usage(const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, problem.c_str(), kUsage);
  return 2;
}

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
  static const char* const kCommands[] = {"list", "extract", "restore", "verify", "mount"};
  if (std::none_of(std::begin(kCommands), std::end(kCommands), [&](const char* c) { return args[0] == c; }))
    return Usage("unknown command '" + ForTerminal(args[0]) + "'");

  CLI::App app{"quelmoray-cli"};
  app.set_help_flag();
  app.require_subcommand(1);

  std::string format = "auto";
  std::vector<std::string> images;
  std::vector<std::string> select, exclude;
  ListOptions list;
  TRestoreCommand restore;
  std::string mode = "auto";
  bool noDates = false;

  auto common = [&](CLI::App* sub, bool single) {
    sub->set_help_flag("-h,--help", "show this command's options");
    sub->add_option("--format", format, "read IMAGE as tape, raw or simh; auto recognises the kind")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    sub->add_option("IMAGE", images, single ? "the image file" : "the image files, restored in turn");
    sub->allow_extras();
  };
  auto selection = [&](CLI::App* sub) {
    sub->add_option("--select", select, std::string("restrict to files matching PATTERN; ") + kPatternHelp)
        ->allow_extra_args(false)
        ->type_name("PATTERN");
    sub->add_option("--exclude", exclude, "leave out files matching PATTERN")
        ->allow_extra_args(false)
        ->type_name("PATTERN");
  };

  CLI::App* listCmd = app.add_subcommand("list", "print the save-set summary and one line per file");
  common(listCmd, true);
  listCmd->add_flag("--raw", list.raw, "print names as the stored bytes (Windows-1252), unescaped");
  listCmd->add_flag("--diagnostics", list.diagnostics, "report damage the walk passes over");
  CLI::Option* longOpt = listCmd->add_flag("--long", list.longList,
                                           "sizes, dates, owner, protection and record format of each file");
  listCmd->add_flag("--json", list.json, "one JSON object per line for each save set and each file")
      ->excludes(longOpt);
  selection(listCmd);

  CLI::App* extractCmd = app.add_subcommand("extract", "write each text file next to IMAGE");
  common(extractCmd, true);
  extractCmd->add_flag("--raw", list.raw, "print names as the stored bytes (Windows-1252), unescaped");
  extractCmd->add_flag("--diagnostics", list.diagnostics, "report damage the walk passes over");

  CLI::App* restoreCmd = app.add_subcommand("restore", "restore every file of the images into a folder");
  common(restoreCmd, false);
  restoreCmd->add_option("-C,--directory", restore.dir, "the folder to restore into (created if missing)")
      ->type_name("DIR");
  restoreCmd->add_option("--mode", mode, "auto: text files as text, the rest as stored; binary: every file as stored")
      ->type_name("auto|binary");
  restoreCmd->add_flag("--crlf", restore.settings.crlf, "end text lines in CR LF instead of LF");
  restoreCmd->add_flag("--lowercase", restore.settings.lowercase, "lower-case the names");
  restoreCmd->add_flag("--no-dates", noDates, "leave the files' dates as the restore made them");
  restoreCmd->add_flag("--overwrite", restore.settings.overwrite, "replace existing files instead of skipping them");
  restoreCmd->add_flag("--quiet", restore.quiet, "print only skipped and damaged files, and the totals");
  restoreCmd->add_flag("--diagnostics", restore.diagnostics, "report damage the walk passes over");
  selection(restoreCmd);

  CLI::App* verifyCmd = app.add_subcommand("verify", "check every block of the images");
  common(verifyCmd, false);

  TMountCommand mount;
  CLI::App* mountCmd = app.add_subcommand("mount", "the files restore would write, as a read-only file system on DIR");
  mountCmd->set_help_flag("-h,--help", "show this command's options");
  mountCmd->add_option("--format", format, "read IMAGE as tape, raw or simh; auto recognises the kind")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  mountCmd->add_option("--mode", mount.mode, "auto: text files as text, the rest as stored; binary: every file as stored")
      ->type_name("auto|binary");
  mountCmd->add_option("--set", mount.set, "only the save set of this name, or at this position on the image from 1")
      ->type_name("NAME|N");
  mountCmd->add_flag("--lowercase", mount.lowercase, "lower-case the names");
  mountCmd->add_flag("--zeros", mount.zeros, "read blocks that were lost as zeros instead of failing with EIO");
  mountCmd->add_flag("-f,--foreground", mount.foreground, "stay in the foreground until unmounted");
  mountCmd->add_option("IMAGE", images, "the image file, then the folder to mount on (DIR)");
  mountCmd->allow_extras();

  try {
    std::vector<std::string> reversed = SplitEmptyValues(args);
    std::reverse(reversed.begin(), reversed.end());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // COMMAND --help: the selected command's help
      const std::vector<CLI::App*> selected = app.get_subcommands();
      std::fputs((selected.empty() ? app.help() : selected[0]->help(kProgram)).c_str(), stdout);
      return 0;
    }
    return Usage(Problem(e));
  }
  CLI::App* sub = app.get_subcommands()[0];

  for (const std::string& extra : sub->remaining()) {
    if (extra == "--") continue;
    if (extra.size() > 1 && extra[0] == '-') return Usage("unknown option '" + ForTerminal(extra) + "'");
    images.push_back(extra);
  }
  const bool single = sub == listCmd || sub == extractCmd;
  // The order of the checks is that of the arguments' old parser: the format, then the images.
  const std::optional<TContainer> container = ContainerFromName(format);
  if (!container) return Usage("unknown format '" + ForTerminal(format) + "'");
  if (single && images.size() > 1) return Usage("more than one image given");
  if (images.empty()) return Usage("no image given");

  // A file-size limit must end the run with its write error ("I/O error 27."), not kill the
  // program and lose what standard output still holds.
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  if (sub == verifyCmd) return Guarded([&] { return RunVerify(*container, images); });
  if (sub == mountCmd) {
    if (images.size() != 2) return Usage(images.size() < 2 ? "mount needs IMAGE and DIR" : "more than one image given");
    mount.format = *container;
    mount.image = images[0];
    mount.dir = images[1];
    return RunMount(mount);
  }
  if (sub == restoreCmd) {
    if (mode == "binary") {
      restore.settings.mode = TRestoreMode::Binary;
    } else if (mode != "auto") {
      return Usage("unknown mode '" + ForTerminal(mode) + "'");
    }
    restore.settings.dates = !noDates;
    restore.settings.selection = TSelection(select, exclude);
    restore.format = *container;
    restore.images = images;
    return Guarded([&] { return RunRestore(restore); });
  }
  list.extract = sub == extractCmd;
  list.format = *container;
  list.image = images[0];
  list.selection = TSelection(select, exclude);
  return RunList(list);
}
