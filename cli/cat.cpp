// cat: one file of a save set to standard output, decoded as restore decodes it (--mode
// auto: text files as text; binary: the bytes as stored). The file is the first whose stored
// name matches NAME (VMS wildcards; ";N" for one version). It is restored by restore's own
// sink into a private folder under the system's temporary folder, sent on, and the folder
// removed: so nothing but restore's rules decide what comes out. A damaged file still goes
// out as far as it came, with its damage on standard error and exit status 3.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/restorerun.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "platform/errors.h"

namespace fs = std::filesystem;

namespace {

// The first file whose name matches, found by listing: the walk stops at the next block.
class FindReader : public Tvms {
 public:
  FindReader(const std::string& image, TContainer format, const std::string& name)
      : Tvms(image, format), pattern_(name) {}
  void DoFile() override {
    if (!found.empty() || !pattern_.Matches(fil.vmsname)) return;
    found = fil.vmsname;
    stop = true;
  }
  std::string found;

 private:
  TPattern pattern_;
};

// Restore's reader: damage on standard error, with the image's name. While it lives, walking
// points to it (the file's outcome may come after it is gone, when the restore ends).
class CatReader : public Tvms {
 public:
  CatReader(const std::string& image, TContainer format, bool diagnostics, Tvms*& walking)
      : Tvms(image, format), diagnostics_(diagnostics), walking_(walking) {
    walking_ = this;
  }
  ~CatReader() override { walking_ = nullptr; }
  void DoDamage(const TDamage& damage) override {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, PathForTerminal(tapename).c_str(),
                 ForTerminal(damage.text).c_str());
  }
  void DoMessage(const std::string& text) override {
    if (!diagnostics_) return;
    std::fprintf(stderr, "%s: %s: record %lld: %s\n", kProgram, PathForTerminal(tapename).c_str(),
                 static_cast<long long>(blockno), ForTerminal(text).c_str());
  }

 private:
  const bool diagnostics_;
  Tvms*& walking_;
};

// A folder of its own under the temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      path_ = fs::temp_directory_path() / ("quelmoray-cat-" + std::to_string(random()));
      std::error_code error;
      if (fs::create_directory(path_, error)) return;
      if (attempt == 100) throw TIOError(error.value(), "Cannot make a temporary folder");
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

struct CatCommand {
  TContainer format = TContainer::Auto;
  TRestoreMode mode = TRestoreMode::Auto;
  bool diagnostics = false;
  std::string image, name;
};

int RunCat(const CatCommand& command) {
  std::string vmsname;
  {
    FindReader finder(command.image, command.format, command.name);
    try {
      finder.List();
    } catch (const TError&) {
      if (finder.found.empty()) throw;  // found before the error: the file is read below
    }
    vmsname = finder.found;
  }
  if (vmsname.empty()) {
    std::fprintf(stderr, "%s: %s: no file matches %s\n", kProgram, PathForTerminal(command.image).c_str(),
                 ForTerminal(command.name).c_str());
    return 1;
  }
  TempFolder folder;
  TRestoreSettings settings;
  settings.mode = command.mode;
  settings.dates = false;
  // The file by its stored name, compared as stored: no pattern rules in between.
  settings.keep = [&](const Tfil& f) { return f.vmsname == vmsname; };
  bool have = false;
  TRestoreOutcome outcome;
  Tvms* reader = nullptr;
  TRestoreRun run(settings, [&](const TRestoreOutcome& o) {
    if (have || o.vmsname != vmsname) return;
    outcome = o;
    have = true;
    if (reader) reader->stop = true;  // the rest of the image is not needed
  });
  run.Run(folder.Path().string(), {command.image}, [&](const std::string& image) {
    return std::make_unique<CatReader>(image, command.format, command.diagnostics, reader);
  });
  if (!have || (outcome.what != TRestoreOutcome::What::Restored && outcome.what != TRestoreOutcome::What::Damaged)) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, ForTerminal(vmsname).c_str(),
                 have && !outcome.why.empty() ? PathForTerminal(outcome.why).c_str() : "not a file");
    return 1;
  }
  const std::u8string path(outcome.path.begin(), outcome.path.end());  // UTF-8 already
  std::ifstream in(folder.Path() / fs::path(path), std::ios::binary);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n && std::fwrite(buffer.data(), 1, n, stdout) != n) break;
  }
  if (outcome.what == TRestoreOutcome::What::Damaged) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: damaged: %s\n", kProgram, ForTerminal(vmsname).c_str(),
                 PathForTerminal(outcome.why).c_str());
    return 3;
  }
  return 0;
}

}  // namespace

void AddCatCommand(CLI::App& app, int& status) {
  struct Args {
    TImageArgs image;
    std::string mode = "auto";
    std::string name;
    bool diagnostics = false;
  };
  auto args = std::make_shared<Args>();
  CLI::App* command = app.add_subcommand("cat", "write one file of IMAGE to standard output, decoded as restore does");
  SetSynopsis(command, "[--mode auto|binary] [--diagnostics] [--format tape|raw|simh|auto] IMAGE NAME");
  command->set_help_flag("-h,--help", "show this command's options");
  AddFormatOption(command, args->image);
  command->add_option("--mode", args->mode, "auto: a text file as text, any other as stored; binary: as stored")
      ->type_name("auto|binary");
  command->add_flag("--diagnostics", args->diagnostics, "report damage the walk passes over");
  command->add_option("IMAGE", args->image.images, "the image file, then NAME: the stored name of the file (VMS "
                                                    "wildcards; the first match is taken; ;N for one version)");
  command->allow_extras();
  command->callback([command, args, &status] {
    if ((status = TakeImages(command, args->image, false)) != 0) return;
    std::vector<std::string>& given = args->image.images;
    if (given.size() != 2) {
      status = Usage(given.size() == 1 ? "no file name given" : "cat takes one image and one file name");
      return;
    }
    args->name = given.back();
    given.pop_back();
    CatCommand cat;
    if (args->mode == "binary") {
      cat.mode = TRestoreMode::Binary;
    } else if (args->mode != "auto") {
      status = Usage("unknown mode '" + ForTerminal(args->mode) + "'");
      return;
    }
    PrepareOutput();
    cat.format = args->image.container;
    cat.image = given[0];
    cat.name = args->name;
    cat.diagnostics = args->diagnostics;
    status = Guarded([&] { return RunCat(cat); }, cat.image);
  });
}
