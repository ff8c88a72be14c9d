// What one walk of an image yields, gathered so that walks of the same blocks in different
// containers can be compared whole: the log lines, the diagnostics and every output file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reader/vms.h"

struct TOutcome {
  TContainer container = TContainer::Auto;  // the kind the reader took the image for
  std::vector<std::string> log;       // one line per summary and per file, as the window logs them
  std::vector<std::string> messages;  // DoMessage texts, in order
  std::map<std::string, std::string> files;  // every file of the image's folder but the image
};

// Runs List (or Extract) on the image with a fresh reader, then reads the image's folder. An
// error that ends the walk is not caught.
TOutcome WalkImage(const std::filesystem::path& image, bool extract,
                   TContainer container = TContainer::Auto);
