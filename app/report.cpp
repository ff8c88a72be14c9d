/*
 * Joins fields of the reader's records, or a run's two counts, into one line of text without a
 * line end.
 */
#include "app/report.h"

std::string SummaryLine(const Tsum& sum) { return sum.ssname + " | " + sum.command; }

std::string FileLine(const Tfil& fil) {
  // Braces let only a widening conversion compile, so no value is lost.
  return fil.vmsname + " | " + std::to_string(fil.size) + " | blocks=" + std::to_string(fil.blocks) +
         ", fmt=" + std::to_string(unsigned{fil.fmt}) + ", att=" + std::to_string(unsigned{fil.att}) +
         ", rec=" + std::to_string(unsigned{fil.rec});
}

std::string RunSummaryText(bool extract, int64_t listed, int64_t written) {
  const auto files = [](int64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
  if (!extract) return files(listed) + " listed";
  // listed includes the written ones: 5 and 1 give "1 file written, 4 listed only".
  return files(written) + " written, " + std::to_string(listed - written) + " listed only";
}
