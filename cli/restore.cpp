// restore: the files of one or more save sets under a folder, with their folders, names,
// contents, dates and permissions (reader/restoresink.h), one report line for each.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace {

class RestoreReader : public Tvms {
 public:
  RestoreReader(const std::string& image, const TRestoreCommand& command, TProgress& progress)
      : Tvms(image, command.format), command_(command), progress_(progress) {}

  void DoMessage(const std::string& text) override {
    if (!command_.diagnostics) return;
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

struct Totals {
  uint64_t files = 0, restored = 0, text = 0, binary = 0, folders = 0, skipped = 0, damaged = 0;
};

// Output paths are UTF-8 already, with no control characters left in them.
std::string Line(const TRestoreOutcome& o) {
  using What = TRestoreOutcome::What;
  const std::string name = ForTerminal(o.vmsname);
  const std::string kind = std::to_string(o.bytes) + " bytes, " + (o.text ? "text" : "binary");
  switch (o.what) {
    case What::Restored: return "restored " + name + " -> " + o.path + " (" + kind + ")";
    case What::Folder: return "folder   " + name + " -> " + o.path + "/";
    case What::Skipped: return "skipped  " + name + " -> " + o.path + ": " + o.why;
    case What::Damaged: return "damaged  " + name + " -> " + o.path + " (" + kind + "): " + o.why;
  }
  return {};
}

}  // namespace

int RunRestore(const TRestoreCommand& command) {
  TProgress progress;
  Totals totals;
  auto report = [&](const TRestoreOutcome& o) {
    using What = TRestoreOutcome::What;
    ++totals.files;
    switch (o.what) {
      case What::Restored:
        ++totals.restored;
        ++(o.text ? totals.text : totals.binary);
        break;
      case What::Folder: ++totals.folders; break;
      case What::Skipped: ++totals.skipped; break;
      case What::Damaged: ++totals.damaged; break;
    }
    const bool problem = o.what == What::Skipped || o.what == What::Damaged;
    if (command.quiet && !problem) return;
    progress.Clear();
    const std::string line = Line(o) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  std::string current;  // the image an error is about (the output folder's errors name it)
  try {
    TOutputDir dir(command.dir);
    TRestoreSink sink(dir, command.settings, report);
    Tfil last;  // the file the previous image ended in
    bool haveLast = false;
    for (const std::string& image : command.images) {
      current = image;
      RestoreReader reader(image, command, progress);
      sink.Attach(reader);
      TWalkOptions options{TWalkMode::Data, &sink};
      options.repair = true;
      options.resync = true;
      if (haveLast) options.resume = &last;
      reader.Walk(options);
      last = reader.fil;
      haveLast = true;
      progress.Clear();
      reader.Destroy();
    }
    // Only now: a file that one volume of a kit ends in goes on in the next, which begins with
    // the same file's attribute record again.
    sink.End();
    sink.FinishFolders();
  } catch (const TError& e) {
    progress.Clear();
    std::fflush(stdout);
    PrintError(e, current);
    return 1;
  }
  std::printf("%llu %s: %llu restored (%llu text, %llu binary), %llu folders, %llu skipped, %llu damaged\n",
              static_cast<unsigned long long>(totals.files), totals.files == 1 ? "file" : "files",
              static_cast<unsigned long long>(totals.restored),
              static_cast<unsigned long long>(totals.text), static_cast<unsigned long long>(totals.binary),
              static_cast<unsigned long long>(totals.folders), static_cast<unsigned long long>(totals.skipped),
              static_cast<unsigned long long>(totals.damaged));
  return totals.skipped || totals.damaged ? 3 : 0;
}
