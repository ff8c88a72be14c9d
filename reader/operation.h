// One operation of a window: a reader made on the image file name, kept in the window's slot
// while it walks (its reports read it there), and freed however the walk ends. The Qt window
// (ui/) and the Win32 window (win/) run their buttons through it.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "reader/vms.h"

// Runs `operation` (Tvms::List or Tvms::Extract) on a new R for `image`, with `slot` pointing at
// it during the walk and null again afterwards. Returns the message of the error that ended the
// operation, or nothing when it completed. A close that fails after a completed walk is an error
// of its own; after a failed walk the reader closes quietly, so the walk's error stands.
template <typename R>
std::optional<std::string> RunOperation(R*& slot, const std::string& image, void (Tvms::*operation)()) {
  try {
    R reader(image);
    slot = &reader;
    try {
      (reader.*operation)();
    } catch (...) {
      slot = nullptr;
      throw;
    }
    slot = nullptr;
    reader.Destroy();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}
