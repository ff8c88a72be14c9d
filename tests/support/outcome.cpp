/*
 * Walks an image with a recording reader, calls Destroy, then sorts the reports into log lines and
 * messages, and last reads the folder. Block reports are left out.
 */
#include "outcome.h"

#include "app/report.h"
#include "recorder.h"
#include "scratch.h"

TOutcome WalkImage(const std::filesystem::path& image, bool extract, TContainer container) {
  TRecorder r(image.string(), container);
  if (extract) {
    r.Extract();
  } else {
    r.List();
  }
  r.Destroy();
  TOutcome out;
  out.container = r.Container();
  for (const TReport& rep : r.reports) {
    switch (rep.kind) {
      case TReport::kSummary:
        out.log.push_back(SummaryLine(rep.sum));
        break;
      case TReport::kFile:
        out.log.push_back(FileLine(rep.fil));
        break;
      case TReport::kMessage:
        out.messages.push_back(rep.text);
        break;
      case TReport::kBlock:
        break;
    }
  }
  // Whatever else lies in the folder counts as output, so the image needs a folder of its own.
  for (const auto& entry : std::filesystem::directory_iterator(image.parent_path())) {
    if (entry.path().filename() == image.filename()) continue;
    out.files[entry.path().filename().string()] = ReadWhole(entry.path());
  }
  return out;
}
