// The bundled sample image, sample/sample.mtd: a small save set of text files of the record
// formats the tool extracts, and one it lists only. tests/make_sample writes it; a test
// checks that the stored file is what the writer makes of this description.
#pragma once

#include <string>
#include <vector>

#include "support/tapewriter.h"

namespace sample {

struct SampleFile {
  std::string vmsname;
  uint8_t fmt;                     // record format byte
  std::vector<std::string> lines;  // records (formats 1 to 3) or lines (stream, ended by LF)
};

// The files, in save-set order.
const std::vector<SampleFile>& Files();

// The save set made of them: block size 2048, so that the second file's records run from one
// data record into the next.
tw::SaveSet SaveSet();

}  // namespace sample
