/*
 * Describes a small save set as plain lines of text and turns that description into a writer's
 * save set. Files holds the names, formats and lines; SaveSet encodes the lines of each file as
 * its format asks and fills in the matching record attributes. The result is only a description
 * too: its blocks are made when one of the writer's output methods is called.
 */
#include "support/sample.h"

#include <algorithm>
#include <memory>

namespace sample {

const std::vector<SampleFile>& Files() {
  // Built once, on the first call. The control bytes of REPORT.LIS stand in literals of their own,
  // because a hex escape takes in all hex digits behind it: the D of "Directory" would become part
  // of \x8D.
  static const std::vector<SampleFile> files = {
      {"[QUELMORAY]LOGIN.COM;3", 2,
       {
           "$ ! LOGIN.COM: run at every login",
           "$ SET NOVERIFY",
           "$ SET PROMPT=\"Quelmoray> \"",
           "$ DIR :== DIRECTORY/SIZE/DATE",
           "$ EXIT",
       }},
      {"[QUELMORAY.DOC]README.TXT;1", 2,
       {
           "Quelmoray sample save set",
           "=========================",
           "",
           "This save set was written by Quelmoray's own save-set writer, so that",
           "the tool can be tried without a tape from a real system. It holds",
           "five files, one of each kind that a save set commonly carries:",
           "",
           "  LOGIN.COM    variable-length records (a DCL command procedure)",
           "  README.TXT   variable-length records (this file)",
           "  REPORT.LIS   variable-length records with a 2-byte fixed control",
           "               area, as print files have them",
           "  HELLO.C      stream with line feeds (a C source file)",
           "  TABLE.DAT    fixed-length records of 32 bytes",
           "",
           "Extracting the image writes four text files next to it. Variable-length",
           "records become lines ending in CR LF; the two control bytes of each",
           "print-file record stay at the start of its line. Stream files are copied",
           "as they are, without their zero bytes. Fixed-length files are listed",
           "but not extracted, so TABLE.DAT gives no output file.",
           "",
           "The blocks of the save set are 2048 bytes long, the smallest size",
           "BACKUP writes. This file does not fit in what is left of the first",
           "block, so its records continue in the data record of the second block:",
           "one of these lines begins in one data record and ends in the next.",
           "",
           "Extracting the image a second time appends a second copy of every text:",
           "output files are never emptied first.",
       }},
      {"[QUELMORAY]REPORT.LIS;2", 3,
       {
           "\x01\x8D" "QUELMORAY DISK USAGE REPORT",
           "\x01\x8D",
           "\x01\x8D" "Directory          Files   Blocks",
           "\x01\x8D" "[QUELMORAY]            3       14",
           "\x01\x8D" "[QUELMORAY.DOC]        1        4",
           "\x01\x8D" "[QUELMORAY.SRC]        1        1",
           "\x01\x8D" "Total                  5       19",
       }},
      {"[QUELMORAY.SRC]HELLO.C;1", 5,
       {
           "#include <stdio.h>",
           "",
           "int main(void)",
           "{",
           "    printf(\"Hello from OpenVMS\\n\");",
           "    return 0;",
           "}",
       }},
      {"[QUELMORAY]TABLE.DAT;1", 1,
       {
           "ALPHA   0001 0000000100 ACTIVE  ",
           "BRAVO   0002 0000000250 ACTIVE  ",
           "CHARLIE 0003 0000000075 RETIRED ",
           "DELTA   0004 0000001200 ACTIVE  ",
       }},
  };
  return files;
}

tw::SaveSet SaveSet() {
  tw::SaveSet set("QUELMORAY.BCK", 2048);
  for (const SampleFile& f : Files()) {
    tw::File file;
    file.vmsname = f.vmsname;
    file.rat.fmt = f.fmt;
    file.rat.att = f.fmt == 3 ? 4 : 2;  // print-file or carriage-return carriage control
    std::string data;
    for (const std::string& l : f.lines) {
      // Format 1 joins the lines with nothing between them, so they must all have the record
      // length: four lines of 32 bytes give 128. Format 5 ends each line with a line feed. For the
      // other formats data stays empty, as VariableRecords encodes the lines below.
      data += f.fmt == 1 ? l : f.fmt == 5 ? l + "\n" : "";
      // The line feed of a stream file is not counted here, but the two control bytes of a
      // print-file record are.
      file.rat.maxrec = std::max<uint16_t>(file.rat.maxrec, static_cast<uint16_t>(l.size()));
    }
    file.rat.rec = file.rat.maxrec;  // RMS keeps the longest record here
    // The first two bytes of each line are the control area, so an empty print line still has a
    // record of 2 bytes.
    if (f.fmt == 3) file.rat.vfcsize = 2;
    file.data = std::make_shared<const tw::Bytes>(f.fmt == 2 || f.fmt == 3 ? tw::VariableRecords(f.lines)
                                                                         : tw::Text(data));
    // Add works out the block counts and the end of the file from the data, so they are not set
    // here.
    set.Add(std::move(file));
  }
  return set;
}

}  // namespace sample
