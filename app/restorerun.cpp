#include "app/restorerun.h"

#include <utility>

#include "app/verifyrun.h"
#include "platform/errors.h"
#include "platform/outdir.h"
#include "reader/blocks.h"

TRestoreLine RestoreLine(const TRestoreOutcome& o, const std::string& existsHint) {
  using What = TRestoreOutcome::What;
  const std::string kind = std::to_string(o.bytes) + " bytes, " + (o.text ? "text" : "binary");
  const std::string why = BidiEscaped(o.exists ? "exists (" + existsHint + ")" : o.why);
  const std::string path = BidiEscaped(o.path);
  switch (o.what) {
    case What::Restored: return {"restored ", o.vmsname, " -> " + path + " (" + kind + ")"};
    case What::Folder: return {"folder   ", o.vmsname, " -> " + path + "/"};
    case What::Skipped: return {"skipped  ", o.vmsname, " -> " + path + ": " + why};
    case What::Damaged: return {"damaged  ", o.vmsname, " -> " + path + " (" + kind + "): " + why};
    case What::Moved:
      return {"moved    ", "", BidiEscaped(o.from) + " -> " + path + ": a folder of its name came later" +
                                 (o.why.empty() ? "" : "; not moved: " + why)};
  }
  return {};
}

void TRestoreTotals::Count(const TRestoreOutcome& o) {
  using What = TRestoreOutcome::What;
  if (o.what == What::Moved) return;  // counted where it was restored
  ++files;
  switch (o.what) {
    case What::Restored:
      ++restored;
      ++(o.text ? text : binary);
      break;
    case What::Folder: ++folders; break;
    case What::Skipped: ++skipped; break;
    case What::Damaged: ++damaged; break;
    case What::Moved: break;
  }
}

std::string TRestoreTotals::Line() const {
  return std::to_string(files) + (files == 1 ? " file: " : " files: ") + std::to_string(restored) + " restored (" +
         std::to_string(text) + " text, " + std::to_string(binary) + " binary), " + std::to_string(folders) +
         " folders, " + std::to_string(skipped) + " skipped, " + std::to_string(damaged) + " damaged";
}

TRestoreRun::TRestoreRun(const TRestoreSettings& settings, TRestoreSink::Report report)
    : settings_(settings), report_(std::move(report)) {}

bool TRestoreRun::Run(const std::string& dir, const std::vector<std::string>& images, const Open& open) {
  size_t at = 0;
  return RunEach(dir, images, [&](std::string& image) -> std::unique_ptr<Tvms> {
    if (at == images.size()) return nullptr;
    image = images[at++];
    return open(image);
  });
}

bool TRestoreRun::RunEach(const std::string& dir, const std::vector<std::string>& images, const Next& next) {
  current_.clear();
  TOutputDir out(dir);
  // No output replaces an image of the restore, one still to be read included.
  for (const std::string& image : images) out.ProtectPath(image);
  TRestoreSink sink(out, settings_, [this](const TRestoreOutcome& o) {
    totals_.Count(o);
    report_(o);
  });
  Tfil last;  // the file the previous image ended in
  bool haveLast = false;
  for (;;) {
    std::unique_ptr<Tvms> reader = next(current_);
    if (!reader) break;
    out.Protect(reader->tape->Id());
    sink.Attach(*reader);
    TWalkOptions options{TWalkMode::Data, &sink};
    options.repair = true;
    options.resync = true;
    options.sets = &settings_.sets;
    if (haveLast) options.resume = &last;
    // The image's account of damage comes out however its walk ended, as verify gives it.
    auto tell = [&](bool cut) {
      atRisk_ = atRisk_ || cut || DataAtRisk(*reader, settings_.sets);
      if (findings_)
        for (const std::string& line : DamageLines(*reader, cut, settings_.sets)) findings_(current_, line);
    };
    bool cut = false;
    try {
      reader->Walk(options);
    } catch (const TIOError& e) {
      // The image ends inside a block (error 0, about no output file): what came is kept, the
      // file it ends in is cut short there, and the images behind it are still read.
      if (e.error != 0 || !e.path.empty()) {
        tell(false);
        throw;
      }
      sink.Cut();
      totals_.cut = true;
      cut = true;
    } catch (const TError&) {
      tell(false);
      throw;
    }
    tell(cut);
    // The walk tests stop only where the image goes on: a stop at its very end is no stop.
    if (reader->stop && !reader->AtImageEnd()) {
      sink.Stopped();
      sink.FinishFolders();
      reader->Destroy();
      return false;
    }
    if (reader->Blocks().Counts().blocks == 0) throw TIOError(0, "No save set on the image");
    last = reader->fil;
    haveLast = true;
    reader->Destroy();
  }
  // Only now: a file that one volume of a kit ends in goes on in the next, which begins with
  // the same file's attribute record again.
  sink.End();
  sink.FinishFolders();
  return true;
}
