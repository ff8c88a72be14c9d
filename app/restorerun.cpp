#include "app/restorerun.h"

#include <utility>

#include "platform/errors.h"
#include "platform/outdir.h"
#include "reader/blocks.h"

TRestoreLine RestoreLine(const TRestoreOutcome& o, const std::string& existsHint) {
  using What = TRestoreOutcome::What;
  const std::string kind = std::to_string(o.bytes) + " bytes, " + (o.text ? "text" : "binary");
  const std::string why = o.exists ? "exists (" + existsHint + ")" : o.why;
  switch (o.what) {
    case What::Restored: return {"restored ", o.vmsname, " -> " + o.path + " (" + kind + ")"};
    case What::Folder: return {"folder   ", o.vmsname, " -> " + o.path + "/"};
    case What::Skipped: return {"skipped  ", o.vmsname, " -> " + o.path + ": " + why};
    case What::Damaged: return {"damaged  ", o.vmsname, " -> " + o.path + " (" + kind + "): " + why};
  }
  return {};
}

void TRestoreTotals::Count(const TRestoreOutcome& o) {
  using What = TRestoreOutcome::What;
  ++files;
  switch (o.what) {
    case What::Restored:
      ++restored;
      ++(o.text ? text : binary);
      break;
    case What::Folder: ++folders; break;
    case What::Skipped: ++skipped; break;
    case What::Damaged: ++damaged; break;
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
  return Run(dir, [&](std::string& image) -> std::unique_ptr<Tvms> {
    if (at == images.size()) return nullptr;
    image = images[at++];
    return open(image);
  });
}

bool TRestoreRun::Run(const std::string& dir, const Next& next) {
  current_.clear();
  TOutputDir out(dir);
  TRestoreSink sink(out, settings_, [this](const TRestoreOutcome& o) {
    totals_.Count(o);
    report_(o);
  });
  Tfil last;  // the file the previous image ended in
  bool haveLast = false;
  for (;;) {
    std::unique_ptr<Tvms> reader = next(current_);
    if (!reader) break;
    sink.Attach(*reader);
    TWalkOptions options{TWalkMode::Data, &sink};
    options.repair = true;
    options.resync = true;
    if (haveLast) options.resume = &last;
    reader->Walk(options);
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
