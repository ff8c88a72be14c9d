// The log lines of a walk, shared by the window and the command line. Texts stay
// Windows-1252 bytes; the caller converts them for display.
#pragma once

#include <string>

#include "reader/vms.h"

// "%s | %s" from ssname and command.
std::string SummaryLine(const Tsum& sum);

// "%s | %d | blocks=%d, fmt=%d, att=%d, rec=%d" from vmsname, size, blocks, fmt, att, rec:
// size and blocks as signed 32-bit numbers, fmt, att and rec widened without sign.
std::string FileLine(const Tfil& fil);

// The end of a run's last log line: "342 files listed"; for Extract "294 files written, 48
// listed only", where a file is written when extraction put text into its output file, and
// listed only otherwise (a format that gives no text, an empty file, a file without an
// output name).
std::string RunSummaryText(bool extract, int64_t listed, int64_t written);
