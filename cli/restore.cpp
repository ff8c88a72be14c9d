// restore: the files of one or more save sets under a folder, with their folders, names,
// contents, dates and permissions (app/restorerun.h), one report line for each.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/commands.h"
#include "platform/errors.h"
#include "app/restorerun.h"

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

}  // namespace

int RunRestore(const TRestoreCommand& command) {
  TProgress progress;
  auto report = [&](const TRestoreOutcome& o) {
    const bool problem = o.what == TRestoreOutcome::What::Skipped || o.what == TRestoreOutcome::What::Damaged;
    if (command.quiet && !problem) return;
    progress.Clear();
    // Output paths are UTF-8 already, with no control characters left in them.
    const TRestoreLine parts = RestoreLine(o, "--overwrite replaces it");
    const std::string line = parts.head + ForTerminal(parts.name) + parts.tail + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  TRestoreRun run(command.settings, report);
  // The damage found, in verify's lines, on standard error.
  run.TellFindings([&](const std::string& image, const std::string& line) {
    progress.Clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", PathForTerminal(image).c_str(), ForTerminal(line).c_str());
  });
  try {
    run.Run(command.dir, command.images, [&](const std::string& image) {
      progress.Clear();
      return std::make_unique<RestoreReader>(image, command, progress);
    });
    progress.Clear();
  } catch (const TError& e) {
    progress.Clear();
    std::fflush(stdout);
    PrintError(e, run.Current());
    return 1;
  }
  std::printf("%s\n", run.Totals().Line().c_str());
  return run.Whole() ? 0 : 3;
}
