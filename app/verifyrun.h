// Verify as both front ends run it: each image walked through the block checks with repair and
// the way back after lost bytes on, as restore reads it; its problems as lines of text, and
// the counts of every image in one totals line. The front ends print the lines.
#pragma once

#include <string>
#include <vector>

#include "reader/blocks.h"
#include "reader/vms.h"

// The account of damage of one image after its walk, as verify prints it and restore tells
// it: one line per bad block, run of missing blocks or unproved group, with the files found
// in it and what became of it ("block 12: CRC does not match; files: [U]A.TXT;1; rebuilt
// from its XOR group"), then the other damage in its order (bytes lost, files cut short),
// then "the image ends inside a block: the save set is cut short" when cut. On an image of
// several save sets only the chosen sets' problems are told, each line beginning with "set
// NAME: ". Windows-1252: the lines hold stored names.
std::vector<std::string> DamageLines(const Tvms& reader, bool cut, const TSetChoice& sets);

// Whether a problem of the chosen sets may have cost file data: a block neither rebuilt nor
// an XOR block, or a group that nothing proves good.
bool DataAtRisk(const Tvms& reader, const TSetChoice& sets);

// The verify of one image: Walk reads the whole image and Lines tells what was found.
class TVerifyWalk {
 public:

  // Walks the whole image (Walk with repair and resync). An image that ends inside a block or
  // a record is a finding, not an error: what came before has been checked. Every other
  // error (TError) is raised.
  void Walk(Tvms& reader);

  // The image's DamageLines; on an image of several save sets a totals line of each set ends
  // the lines.
  std::vector<std::string> Lines(const Tvms& reader) const;
  // Whether anything at all was found.
  bool Damaged(const Tvms& reader) const;
  // The image ended inside a block or a record.
  bool Cut() const { return cut_; }

  // Of an image of several save sets, only the chosen ones' problems and counts are told.
  void Choose(const TSetChoice& sets) { sets_ = sets; }
  // The counts of the chosen sets (every set's without a choice).
  TBlockCounts Counts(const Tvms& reader) const;

 private:
  TSetChoice sets_;
  bool cut_ = false;
};

// "367 blocks: 289 CRC good, 78 without CRC, 0 bad, 0 missing", and ", N rebuilt",
// ", N bytes lost", ", N repeated", ", N of another save set" where there are.
std::string CountsLine(const TBlockCounts& c);

// The counts of the images verified.
struct TVerifyTotals {
  TBlockCounts counts;

  void Add(const TBlockCounts& c);
  // "367 blocks: 289 CRC good, 78 without CRC, 0 bad, 0 missing", and ", N rebuilt",
  // ", N bytes lost" where there are.
  std::string Line() const;
};
