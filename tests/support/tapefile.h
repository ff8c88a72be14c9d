// A tape image written into a scratch folder, and a recording reader opened on it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

// Writes `image` as `name` into `dir` and opens a TRecorder on it, read as a tape image of
// prefixed records, so that a tiny fixture is never taken for another kind of image.
inline std::unique_ptr<TRecorder> OpenTape(const TScratchDir& dir, const tw::Bytes& image,
                                           const std::string& name = "image.mtd") {
  const std::string path = (dir.Path() / name).string();
  tw::WriteFile(path, image);
  return std::make_unique<TRecorder>(path, TContainer::Tape);
}

// Makes a walk that never ends fail instead of hanging: more than `max` reports throw.
inline void LimitReports(TRecorder& r, size_t max = 10000) {
  r.after = [max](TRecorder& self, const TReport&) {
    if (self.reports.size() > max) throw std::runtime_error("the walk does not end");
  };
}
