// Verify as both front ends run it: each image walked through the block checks with repair and
// the way back after lost bytes on, as restore reads it; its problems as lines of text, and
// the counts of every image in one totals line. The front ends print the lines.
#pragma once

#include <string>
#include <vector>

#include "reader/blocks.h"
#include "reader/vms.h"

// The verify of one image. The reader's DoDamage hands each damage record to Damage; Walk then
// reads the whole image and Lines tells what was found.
class TVerifyWalk {
 public:
  // A damage record of Tvms::DoDamage. Block problems are kept by the checks and come out at
  // the end with the files found in them; the rest (bytes lost, files cut short) in their
  // order.
  void Damage(const TDamage& damage);

  // Walks the whole image (Walk with repair and resync). An image that ends inside a block or
  // a record is a finding, not an error: what came before has been checked. Every other
  // error (TError) is raised.
  void Walk(Tvms& reader);

  // The problem lines, Windows-1252 (they hold stored names): one per bad block or run of
  // missing blocks ("block 12: CRC does not match; files: [U]A.TXT;1; rebuilt from its XOR
  // group"), then the other damage, then the cut end. On an image of several save sets each
  // problem line begins with "set NAME: " and a totals line of each set ends the lines.
  std::vector<std::string> Lines(const Tvms& reader) const;
  // Whether anything at all was found.
  bool Damaged(const Tvms& reader) const;

  // Of an image of several save sets, only the chosen ones' problems and counts are told.
  void Choose(const TSetChoice& sets) { sets_ = sets; }
  // The counts of the chosen sets (every set's without a choice).
  TBlockCounts Counts(const Tvms& reader) const;

 private:
  TSetChoice sets_;
  std::vector<std::string> others_;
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
