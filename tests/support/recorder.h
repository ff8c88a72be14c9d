// A reader that records every report it receives, for tests: the kind, the diagnostic text,
// and the reader's state at that moment.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "reader/vms.h"

struct TReport {
  enum Kind { kMessage, kFile, kSummary, kBlock };
  Kind kind;
  std::string text;  // DoMessage's text; vmsname for a file, ssname for a summary
  int64_t blockno;
  int64_t fileblockno;
  uint16_t ix;
  Tsum sum;
  Tfil fil;
};

class TRecorder : public Tvms {
 public:
  using Tvms::Tvms;

  void DoMessage(const std::string& text) override;
  void DoFile() override;
  void DoSummary() override;
  void DoBlock() override;
  void DoWarning(const std::string& text) override { warnings.push_back(text); }

  // The reports as short lines: "M <text>", "F <vmsname>", "S <ssname>", "B <blockno>".
  std::vector<std::string> Log() const;
  // The reports of one kind.
  std::vector<TReport> Of(TReport::Kind kind) const;
  size_t Count(TReport::Kind kind) const;

  std::vector<TReport> reports;
  std::vector<std::string> warnings;  // DoWarning's texts, apart from the reports
  // Called after each report is recorded, e.g. to set stop.
  std::function<void(TRecorder&, const TReport&)> after;

 private:
  void Record(TReport::Kind kind, const std::string& text);
};
