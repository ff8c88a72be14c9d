// restore: the files of one or more save sets under a folder, with their folders, names,
// contents, dates and permissions (app/restorerun.h), one report line for each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/images.h"
#include "cli/options.h"
#include "platform/errors.h"
#include "app/restorerun.h"

namespace {

// Reads one image for the restore run and passes its messages and progress to the terminal. It
// keeps references to the command and the progress line, so both must outlive it; RunRestore
// declares the progress line before the run for this.
class RestoreReader : public Tvms {
 public:
  RestoreReader(std::unique_ptr<TImageSource> source, const std::string& image, const TRestoreCommand& command,
                TProgress& progress)
      : Tvms(std::move(source), image, command.format), command_(command), progress_(progress) {}

  void DoMessage(const std::string& text) override {
    if (!command_.diagnostics) return;
    // The progress line is wiped and the buffered report lines are written out first, so that the
    // message stands on a line of its own after the files reported before it.
    progress_.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: record %lld: %s\n", kProgram, PathForTerminal(tapename).c_str(),
                 static_cast<long long>(blockno),
                 ForTerminal(text).c_str());
  }
  void DoBlock() override { progress_.Show(*this); }

 private:
  const TRestoreCommand& command_;
  TProgress& progress_;
};

// Each name's highest version among the selected files of the images, from a listing of
// each: names without their version, as the output names are made, by a hash of each.
struct THighest {
  THashTable versions;
  uint64_t seed = NewHashSeed(this);
  // Filling and looking up must both go through this method of the same object, because a key made
  // with another seed would not be found.
  uint64_t Key(const std::string& unversioned) const { return HashOf(unversioned, seed); }
};

// Lists an image only to note versions in the shared THighest; it writes no files.
class VersionReader : public Tvms {
 public:
  VersionReader(const std::string& image, const TRestoreCommand& command, THighest& highest)
      : Tvms(image, command.format), command_(command), highest_(highest) {}
  void DoFile() override {
    // Unselected files must not count: if the selection leaves out version 7 but takes version 5,
    // then 5 is the highest, and counting 7 would drop both.
    if (!command_.settings.selection.Selected(fil.vmsname)) return;
    // A new name starts at 0 and then only rises, so versions met as 3, 7, 5 leave 7 whatever
    // their order.
    uint32_t& v = *highest_.versions.Emplace(highest_.Key(Unversioned(fil.vmsname)), 0).first;
    v = std::max(v, Version(fil.vmsname));
  }
  void DoBlock() override { progress_.Show(*this); }
  void ClearProgress() { progress_.Clear(); }

  static std::string Unversioned(const std::string& vmsname) {
    const TVmsName n = SplitVmsName(vmsname);
    std::string key;
    // Folders KIT and SUB with the file A.COM give "KIT.SUB.]A.COM". The bracket keeps folders
    // apart from the name, and the dot is added only if the name had one, so "A" and "A." stay
    // different.
    for (const std::string& f : n.folders) key += f + ".";
    return key + "]" + n.name + (n.dot ? "." : "") + n.type;
  }
  static uint32_t Version(const std::string& vmsname) {
    const unsigned long v = std::strtoul(SplitVmsName(vmsname).version.c_str(), nullptr, 10);
    // A missing version parses as 0. Larger numbers are capped, since a plain cast of 4294967296
    // would wrap to 0 and make the highest version look like the lowest.
    return v < UINT32_MAX ? static_cast<uint32_t>(v) : UINT32_MAX;
  }

 private:
  const TRestoreCommand& command_;
  THighest& highest_;
  TProgress progress_;
};

}  // namespace

// Restores all images and returns the exit status: 0 when everything is whole, 1 after a TError, 3
// when a selection or --set matched nothing or the run is not whole. With --latest the images are
// listed first, to learn which versions to keep.
int RunRestore(const TRestoreCommand& command) {
  // A copy, because the command is const and --latest adds its keep filter below. That filter
  // refers to highest, which is therefore declared out here and not inside the if.
  TRestoreSettings settings = command.settings;
  THighest highest;
  if (command.latest) {
    for (const std::string& image : command.images) {
      // An image that cannot be read to its end keeps the versions met before the error: the
      // restore's own walk meets the error again, after the files before it, and reports it.
      try {
        // Each image gets its own lister but all share highest, so versions compare across
        // volumes: with ;2 on the first and ;3 on the second, only ;3 is kept.
        VersionReader lister(image, command, highest);
        try {
          lister.List();
        } catch (...) {
          // The lister is gone by the time the outer handler runs, so its progress line has to be
          // cleared here. Exceptions other than TError pass on out of RunRestore.
          lister.ClearProgress();
          throw;
        }
        lister.ClearProgress();
      } catch (const TError&) {
      }
    }
    // A file the listing did not meet (one the restore's repair brings back) is kept.
    settings.keep = [&](const Tfil& f) {
      const uint32_t* most = highest.versions.Find(highest.Key(VersionReader::Unversioned(f.vmsname)));
      // Equal versions pass, so the same version present on two volumes is not filtered out here.
      return most == nullptr || VersionReader::Version(f.vmsname) >= *most;
    };
  }
  TProgress progress;
  auto report = [&](const TRestoreOutcome& o) {
    const bool problem = o.what == TRestoreOutcome::What::Skipped || o.what == TRestoreOutcome::What::Damaged;
    // Returns before the progress line is cleared, so a quiet run leaves it standing until there
    // is something to print.
    if (command.quiet && !problem) return;
    progress.Clear();
    // Output paths are UTF-8 already, with no control characters left in them.
    const TRestoreLine parts = RestoreLine(o, "--overwrite replaces it");
    const std::string line = parts.head + ForTerminal(parts.name) + parts.tail + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  // Created outside the try block so that the handler can still ask it for the current image and
  // the totals.
  TRestoreRun run(settings, report);
  // The damage found, in verify's lines, on standard error.
  run.TellFindings([&](const std::string& image, const std::string& line) {
    progress.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", PathForTerminal(image).c_str(), ForTerminal(line).c_str());
  });
  try {
    // Built inside the try block, so a TError from setting up the walk is reported like one from
    // reading an image.
    TImageWalk images(command.images, command.member, command.rewind);
    // RunEach gets its readers one at a time from this function, which opens the next image on
    // each call and returns null once the walk has no more. The label is set on every path, errors
    // included, so that messages can name the image.
    run.RunEach(command.dir, command.images, [&](std::string& label) -> std::unique_ptr<Tvms> {
      progress.Clear();
      std::string name, member;
      std::unique_ptr<TImageSource> source;
      try {
        source = images.Next(name, member);
      } catch (...) {
        label = ImageLabel(name, member);  // the image the error is about
        throw;
      }
      label = ImageLabel(name, member);
      if (!source) return nullptr;
      return std::make_unique<RestoreReader>(std::move(source), label, command, progress);
    });
    progress.Clear();
  } catch (const TError& e) {
    // The files written so far, the one that failed among them, are counted all the same.
    progress.Clear();
    std::fflush(stdout);
    PrintError(e, run.Current());
    std::printf("%s\n", run.Totals().Line().c_str());
    return 1;
  }
  std::printf("%s\n", run.Totals().Line().c_str());
  // Tested before --set, so when both were given and no file came out, only this warning appears.
  if (command.selected && run.Totals().files == 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: warning: no file matches the selection\n", kProgram);
    return 3;
  }
  if (!settings.sets.wanted.empty() && run.Totals().files == 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: warning: no file in the save sets that --set chooses\n", kProgram);
    return 3;
  }
  return run.Whole() ? 0 : 3;
}

void AddRestoreCommand(CLI::App& app, int& status) {
  struct Args {
    TImageArgs image;
    TSelectionArgs selection;
    TRestoreCommand restore;
    std::string mode = "auto";
    bool noDates = false;
  };
  // The options are bound to fields of this object and are filled in after this function has
  // returned. The callback's copy of the pointer keeps the object alive until then.
  auto args = std::make_shared<Args>();
  TRestoreCommand& restore = args->restore;
  CLI::App* command = app.add_subcommand("restore", "restore every file of the images into a folder");
  SetSynopsis(command,
              "[-C DIR] [--mode auto|binary] [--crlf] [--lowercase] [--no-dates] [--overwrite]\n"
              "[--latest | --versions] [--select PATTERN]... [--exclude PATTERN]... [--quiet]\n"
              "[--set NAME|N]... [--diagnostics] [--format tape|raw|simh|auto] IMAGE...");
  AddImageOptions(command, args->image, "the image files, restored in turn into one folder (the volumes of a kit)");
  command->add_option("-C,--directory", restore.dir, "the folder to restore into (created if missing)")
      ->type_name("DIR");
  command->add_option("--mode", args->mode, "auto: text files as text, the rest as stored; binary: every file as stored")
      ->type_name("auto|binary");
  command->add_flag("--crlf", restore.settings.crlf, "end text lines in CR LF instead of LF");
  command->add_flag("--lowercase", restore.settings.lowercase, "lower-case the names");
  command->add_flag("--no-dates", args->noDates, "leave the files' dates as the restore made them");
  command->add_flag("--overwrite", restore.settings.overwrite, "replace existing files instead of skipping them");
  command->add_flag("--quiet", restore.quiet, "print only skipped and damaged files, and the totals");
  CLI::Option* latest =
      command->add_flag("--latest", restore.latest, "only the highest version of each file (read twice for it)");
  command->add_flag("--versions", restore.settings.versions, "every name keeps its version: NAME.TYPE;N")
      ->excludes(latest);
  command->add_flag("--diagnostics", restore.diagnostics, "report damage the walk passes over");
  AddSelectionOptions(command, args->selection);
  AddSetOption(command, restore.settings.sets);
  command->callback([command, args, &status] {
    // A usage error has already been printed here, and its status stays as the command's result.
    if ((status = TakeImages(command, args->image, false)) != 0) return;
    PrepareOutput();
    TRestoreCommand& restore = args->restore;
    // "auto" leaves the mode the settings started with; any other word is refused before an image
    // is opened.
    if (args->mode == "binary") {
      restore.settings.mode = TRestoreMode::Binary;
    } else if (args->mode != "auto") {
      status = Usage("unknown mode '" + ForTerminal(args->mode) + "'");
      return;
    }
    restore.settings.dates = !args->noDates;
    // The selection, the container and the image list are final only after the parse and
    // TakeImages, so they are copied into the command here, not at registration.
    restore.settings.selection = args->selection.Selection();
    restore.selected = args->selection.Given();
    restore.format = args->image.container;
    restore.images = args->image.images;
    restore.member = args->image.member;
    restore.rewind = args->image.rewind;
    status = Guarded([&] { return RunRestore(restore); });
  });
}
