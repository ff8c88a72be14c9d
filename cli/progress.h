// The progress line of a long walk: on a terminal, the share of the image read so far on
// standard error, cleared before other output and at the end; nothing when standard error is
// not a terminal.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "platform/file.h"

class TProgress {
 public:
  TProgress() : on_(isatty(STDERR_FILENO) == 1) {}

  void Show(const TImageFile& image) {
    if (!on_ || image.Size() == 0) return;
    const int percent = static_cast<int>(image.Position() * 100 / image.Size());
    if (percent == shown_) return;
    std::fflush(stdout);
    std::fprintf(stderr, "\r%3d%%", percent);
    shown_ = percent;
  }

  void Clear() {
    if (shown_ < 0) return;
    std::fputs("\r\033[K", stderr);
    shown_ = -1;
  }

 private:
  const bool on_;
  int shown_ = -1;
};
