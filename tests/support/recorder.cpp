/*
 * Turns the reader's callbacks into a list of reports, each a copy of the reader's state taken
 * when the callback came, so later changes don't reach it.
 */
#include "recorder.h"

void TRecorder::Record(TReport::Kind kind, const std::string& text) {
  reports.push_back({kind, text, blockno, fileblockno, ix, sum, fil});
  // The callback gets a reference into the vector, which stays valid only while no further report
  // is added.
  if (after) after(*this, reports.back());
}

void TRecorder::DoMessage(const std::string& text) { Record(TReport::kMessage, text); }
void TRecorder::DoFile() { Record(TReport::kFile, fil.vmsname); }
void TRecorder::DoSummary() { Record(TReport::kSummary, sum.ssname); }
void TRecorder::DoBlock() { Record(TReport::kBlock, std::to_string(blockno)); }

std::vector<std::string> TRecorder::Log() const {
  // In the order of TReport::Kind, whose value is the index.
  static const char kTag[] = {'M', 'F', 'S', 'B'};
  std::vector<std::string> lines;
  for (const TReport& r : reports) lines.push_back(std::string(1, kTag[r.kind]) + " " + r.text);
  return lines;
}

std::vector<TReport> TRecorder::Of(TReport::Kind kind) const {
  std::vector<TReport> out;
  for (const TReport& r : reports)
    if (r.kind == kind) out.push_back(r);
  return out;
}

size_t TRecorder::Count(TReport::Kind kind) const { return Of(kind).size(); }
