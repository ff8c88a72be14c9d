// quelmoray-cli: lists, extracts, restores or verifies the files of save sets on tape images,
// from the command line. Each command registers its options and its callback in a file of its
// own (cli/options.h); this file holds the usage, the help and the parse. Data on standard output, one line per summary and per file in the
// window's log formats; errors on standard error; exit 0 when the walk completed, 1 on an
// error that ended it, 2 on a usage error, 3 (restore, verify) when something was skipped or
// damaged.
//
// The arguments are parsed by CLI11, whose own error texts are mapped onto the program's:
// "no command given", "unknown option '--fast'", "option '--format' needs a value" and the
// others, each followed by the usage.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/options.h"
#include "platform/outdir.h"

namespace {

constexpr const char* kHelp =
    "Lists, extracts, restores or verifies the files of OpenVMS BACKUP save sets: on a tape\n"
    "image, a raw save set as BACKUP writes it to disk, or a SIMH tape image.\n"
    "\n"
    "  list      print the save-set summary and one line per file; --long adds sizes,\n"
    "            dates, owner, protection and record format in columns, --full every\n"
    "            field of the save set and its files as BACKUP/LIST/FULL shows them,\n"
    "            --json one JSON object per save set and per file, --csv one CSV row\n"
    "            per file\n"
    "  extract   the same, and write each text file next to IMAGE: variable-length\n"
    "            records become CR LF lines, stream files are copied without zero\n"
    "            bytes; output files are appended to, never overwritten\n"
    "  restore   every file into a folder (-C DIR) with its folders, its name, its\n"
    "            dates and permissions; text files as text, the others as stored;\n"
    "            --latest only each file's highest version, --versions ;N in every name\n"
    "  verify    check every block of the images and report what is damaged\n"
    "  cat       one file to standard output, decoded as restore decodes it\n"
    "  mount     the files restore would write, as a read-only file system on DIR\n"
    "            (FUSE, Linux); fusermount3 -u DIR ends it\n"
    "\n"
    "Options before the command are the command's own: quelmoray-cli --diagnostics list X\n"
    "is quelmoray-cli list --diagnostics X. Options that several commands take:\n"
    "  --raw          print names as the stored bytes (Windows-1252), unescaped (list,\n"
    "                 extract)\n"
    "  --diagnostics  report what the walk passes over (\"Bad block size\", ...) (list,\n"
    "                 extract, restore, cat)\n"
    "  --format KIND  read IMAGE as KIND: tape (4-byte record prefixes), raw (the\n"
    "                 save set's blocks back to back) or simh (SIMH .tap); auto,\n"
    "                 the default, recognises the kind from the file's first bytes\n"
    "  --set NAME|N   list, restore, verify: only the save set of that name or\n"
    "                 position from 1 on an image of several (repeatable)\n"
    "  --member GLOB  of an archive, read only the members whose name matches GLOB\n"
    "  --rewind       rewind a tape drive before reading it (never done otherwise)\n"
    "\n"
    "IMAGE may be compressed (gzip, bzip2, xz, zstd, lz4, compress) or an archive (ZIP,\n"
    "tar, 7z, ISO 9660) whose members that hold save sets are read in turn; - reads\n"
    "standard input (not for extract); a tape drive (/dev/nst0) is read record by record.\n"
    "  --help         show this text; COMMAND --help shows a command's options\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when the walk completed, 1 when an error ended it, 2 for a usage error,\n"
    "3 when restore, verify or cat skipped a file or found damage, or when restore's\n"
    "selection matched no file.\n";

// The options in front of the command word moved behind it, each with its value where it
// takes one: "--diagnostics list X" is "list --diagnostics X". Nothing moves when no command
// word comes.
std::vector<std::string> CommandFirst(const CLI::App& app, std::vector<std::string> args) {
  auto takesValue = [&](const std::string& arg) {
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
      for (const CLI::Option* option : command->get_options())
        if (!option->get_positional() && option->get_expected_min() > 0 && option->check_name(arg)) return true;
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      if (i == 0 || app.get_subcommands([&](const CLI::App* c) { return c->get_name() == arg; }).empty())
        return args;
      std::rotate(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return args;
    }
    if (arg == "--") return args;
    if (arg.find('=') == std::string::npos && takesValue(arg)) ++i;
  }
  return args;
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
  std::fprintf(stderr, "%s: %s\n%s", kProgram, problem.c_str(), UsageText().c_str());
  return 2;
}

int CliMain(int argc, char** argv) {
  PinLocalZone();
  CLI::App app{"quelmoray-cli"};
  app.formatter(HelpFormatter());
  app.set_help_flag();
  app.require_subcommand(1);
  int status = 0;  // left by the command's callback
  // A run whose first argument is its command sets up that command alone: the other commands'
  // options take longer to set up than a list of a small save set. Options in front of the
  // command word need every command's (CommandFirst); the usage makes its own (UsageText).
  AddCommands(app, status, argc > 1 && IsCommand(argv[1]) ? argv[1] : "");

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(UsageText().c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::puts("quelmoray-cli " QUELMORAY_VERSION);
    return 0;
  }
  if (args.empty()) return Usage("no command given");
  args = CommandFirst(app, std::move(args));
  if (std::as_const(app).get_subcommands([&](const CLI::App* c) { return c->get_name() == args[0]; }).empty())
    return Usage("unknown command '" + ForTerminal(args[0]) + "'");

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
  return status;
}
