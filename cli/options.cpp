/*
 * Turns the command line into checked settings for the commands. A fixed table drives
 * registration: AddCommands lets each chosen command add itself to the CLI11 application, and
 * commands record their usage through SetSynopsis in one process-wide list, which both UsageText
 * and the help formatter read. The option helpers only bind options to argument structs, so their
 * values count after the parse. A command's callback then calls TakeImages, which collects what
 * CLI11 left over and checks it, and PrepareOutput before anything is printed.
 */
#include "cli/options.h"

#include <csignal>
#include <cstdio>
#include <iterator>
#include <optional>

#include "cli/cli.h"
#include "reader/blocks.h"

namespace {

constexpr const char* kPatternHelp =
    "VMS wildcards against the stored name, case-insensitive: * any characters, % one, ... in "
    "the folder any depth ([KIT...]*.COM); without a version every version";

struct Synopsis {
  std::string name, text;
};
std::vector<Synopsis>& Synopses() {
  static std::vector<Synopsis> synopses;
  return synopses;
}

// "quelmoray-cli NAME    " and the synopsis, its later lines indented to where it began.
std::string UsageLines(const std::string& name, const std::string& text, const std::string& indent) {
  std::string head = "quelmoray-cli " + name;
  // The longest command names, such as "extract", bring the head to exactly 21 characters and
  // shorter ones are padded to it, so every synopsis starts in column 22, counted from 0. After a
  // seven-character indent, continuation lines start in column 29.
  if (head.size() < 21) head.append(21 - head.size(), ' ');
  std::string out = head + " ";
  for (const char c : text) out += c == '\n' ? "\n" + indent + std::string(head.size() + 1, ' ') : std::string(1, c);
  return out + "\n";
}

// Looks the synopsis up by the command's name. An application without one, such as the top-level
// one, gets an empty line in place of a usage.
class THelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string) const override {
    for (const Synopsis& s : Synopses())
      if (s.name == app->get_name()) return "\nusage: " + UsageLines(s.name, s.text, "       ");
    return "\n";
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    // Positionals, flags (type size 0) and options without a type name show no value after their
    // name.
    if (opt->get_positional() || opt->get_type_size() == 0 || opt->get_type_name().empty()) return "";
    return " " + opt->get_type_name();
  }
};

struct TCommand {
  const char* name;
  void (*add)(CLI::App&, int&);
};
// In the order of the usage's lines.
constexpr TCommand kCommands[] = {
    {"list", AddListCommand},       {"extract", AddExtractCommand}, {"restore", AddRestoreCommand},
    {"verify", AddVerifyCommand},   {"cat", AddCatCommand},         {"mount", AddMountCommand},
};

}  // namespace

void AddCommands(CLI::App& app, int& status, const std::string& only) {
  for (const TCommand& c : kCommands)
    if (only.empty() || only == c.name) c.add(app, status);
}

bool IsCommand(const std::string& name) {
  for (const TCommand& c : kCommands)
    if (name == c.name) return true;
  return false;
}

void SetSynopsis(CLI::App* command, const std::string& synopsis) {
  // The name is read from the command, so it must be set already, as add_subcommand does.
  Synopses().push_back({command->get_name(), synopsis});
}

std::string UsageText() {
  // A run that set up its own command alone has one synopsis: every command's are made here,
  // on an application of their own that is never parsed.
  if (Synopses().size() < std::size(kCommands)) {
    static CLI::App all;
    static int status = 0;
    // Without this, a command registered before would appear twice: a run that set up restore
    // alone would end with seven entries instead of six. Once the list is full, later calls skip
    // the rebuild.
    Synopses().clear();
    AddCommands(all, status);
  }
  std::string out;
  for (const Synopsis& s : Synopses()) out += (out.empty() ? "usage: " : "       ") + UsageLines(s.name, s.text, "       ");
  return out + "       quelmoray-cli --help | --version | COMMAND --help\n";
}

std::shared_ptr<CLI::Formatter> HelpFormatter() {
  auto formatter = std::make_shared<THelpFormatter>();
  formatter->column_width(24);
  return formatter;
}

void AddImageOptions(CLI::App* command, TImageArgs& args, const std::string& images) {
  command->set_help_flag("-h,--help", "show this command's options");
  AddFormatOption(command, args);
  command->add_option("--member", args.member,
                      "of an archive (ZIP, tar, 7z, ISO 9660), read only the members whose name matches GLOB (* and ?)")
      ->type_name("GLOB");
  command->add_flag("--rewind", args.rewind, "rewind a tape drive (/dev/nst0, \\\\.\\TAPE0) before reading it");
  command->add_option("IMAGE", args.images, images);
  // Unknown options then stay in remaining() instead of making CLI11 throw, which is what
  // TakeLeftOver relies on.
  command->allow_extras();
}

void AddFormatOption(CLI::App* command, TImageArgs& args) {
  // With TakeLast a repeated --format is no error: the last one wins.
  command->add_option("--format", args.format, "read IMAGE as tape, raw or simh; auto, the default, recognises the kind")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->type_name("tape|raw|simh|auto");
}

int TakeLeftOver(CLI::App* command, std::vector<std::string>& arguments) {
  for (const std::string& extra : command->remaining()) {
    if (extra == "--") continue;
    // A lone "-" is one character long and passes as an argument.
    if (extra.size() > 1 && extra[0] == '-') return Usage("unknown option '" + ForTerminal(extra) + "'");
    arguments.push_back(extra);
  }
  return 0;
}

int TakeImages(CLI::App* command, TImageArgs& args, bool single) {
  if (const int status = TakeLeftOver(command, args.images)) return status;
  const std::optional<TContainer> container = ContainerFromName(args.format);
  if (!container) return Usage("unknown format '" + ForTerminal(args.format) + "'");
  if (single && args.images.size() > 1) return Usage("more than one image given");
  if (args.images.empty()) return Usage("no image given");
  // Written only once every check has passed, so after a usage error the container keeps its
  // earlier value.
  args.container = *container;
  return 0;
}

TSelection TSelectionArgs::Selection() const {
  // The values "*.COM,*.TXT" and "A.*" of two --select options become one list of three patterns.
  auto split = [](const std::vector<std::string>& values) {
    std::vector<std::string> patterns;
    for (const std::string& v : values)
      for (std::string& p : SplitPatterns(v)) patterns.push_back(std::move(p));
    return patterns;
  };
  return TSelection(split(select), split(exclude));
}

void AddSelectionOptions(CLI::App* command, TSelectionArgs& args) {
  // The option fills a vector, so without allow_extra_args(false) it would also swallow the IMAGE
  // arguments after its pattern. Repeating the option still adds values.
  command->add_option("--select", args.select,
                      std::string("restrict to files matching PATTERN (several separated by commas); ") + kPatternHelp)
      ->allow_extra_args(false)
      ->type_name("PATTERN");
  command->add_option("--exclude", args.exclude, "leave out files matching PATTERN")
      ->allow_extra_args(false)
      ->type_name("PATTERN");
}

void AddSetOption(CLI::App* command, TSetChoice& sets) {
  command->add_option("--set", sets.wanted,
                      "only the save set of this name (its blocks' set name or its HDR1 label, "
                      "case-insensitive) or of this position on the image from 1")
      ->allow_extra_args(false)
      ->type_name("NAME|N");
}

bool AnyChosen(const Tvms& reader, const TSetChoice& sets) {
  for (const TSetTally& t : reader.Blocks().Sets())
    if (sets.Chosen(t.shape)) return true;
  return false;
}

void PrepareOutput() {
  // A file-size limit must end the run with its write error ("I/O error 27."), not kill the
  // program and lose what standard output still holds.
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // This has to come before the first output on the stream. As standard output is now written
  // late, code that prints to standard error flushes it first to keep the lines in order.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}
