// Where the real save sets are: the folder the build names (QUELMORAY_CORPUS_DIR, by default
// ../shared/corpus beside the checkout). A clone without it runs every other test; the tests
// that read real sets skip with one message that names the folder.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

inline const std::filesystem::path& CorpusDir() {
  static const std::filesystem::path dir = QUELMORAY_CORPUS_DIR;
  return dir;
}

inline bool HaveCorpus() {
  std::error_code error;
  return std::filesystem::is_directory(CorpusDir(), error);
}

inline std::string NoCorpusMessage() {
  return "the real save sets are not at " + CorpusDir().string() +
         " (../shared/corpus beside the checkout): test skipped";
}

// Skips the running test when the corpus folder is absent.
#define SKIP_WITHOUT_CORPUS()                           \
  do {                                                  \
    if (!HaveCorpus()) GTEST_SKIP() << NoCorpusMessage(); \
  } while (0)
