/*
 * Joins summary or file fields into one text, leaving the stored Windows-1252 bytes unconverted.
 */
#include "reader/report.h"

std::string SummaryLine(const Tsum& sum) { return sum.ssname + " | " + sum.command; }

std::string FileLine(const Tfil& fil) {
  // Both size and blocks are signed, so blocks of 0xFFFFFFFF prints as -1.
  return fil.vmsname + " | " + std::to_string(fil.size) + " | blocks=" + std::to_string(fil.blocks) +
         ", fmt=" + std::to_string(unsigned{fil.fmt}) + ", att=" + std::to_string(unsigned{fil.att}) +
         ", rec=" + std::to_string(unsigned{fil.rec});
}
