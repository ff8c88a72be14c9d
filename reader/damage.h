// A damage record: what the reader found wrong with a save set while the walk went on. Front
// ends print `text`; code that sorts or counts damage decides on `kind` and the ranges, never
// on the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TDamage {
  enum class Kind {
    BadBlock,      // a block that failed its checks: first = last = its number (the one due
                   // where its own cannot be trusted)
    Missing,       // a run of missing blocks, first to last
    BytesLost,     // bytes passed over on the way back to the next block: `bytes` at byte `at`
    RefusedData,   // data behind a refused file attribute record, not written to files[0]
    DataMisplaced, // a data record that does not continue files[0]: the file is cut short there
    DataOwed,      // files[0]'s data end before its end of file
    DataPlaced,    // after lost blocks, files[0]'s data go on at the address of a later record
    Unproved,      // a group of a set without CRCs that nothing proves good: blocks first to last
    Repeated,      // a copy of the block before it (first = last = its number), passed over
  };
  Kind kind = Kind::BadBlock;
  uint32_t first = 0, last = 0;  // block numbers; 0, 0 where no block is meant
  uint64_t at = 0, bytes = 0;    // BytesLost: the position in the image file and the count
  // The files the damage touches as far as known when it is reported. A block problem learns
  // its files only as the walk goes on: they are in TBlockChecks::Problems() at the end.
  std::vector<std::string> files;
  std::string text;  // one line, e.g. "block 12: CRC does not match"

  // A bad block or a run of missing ones: one of the problems TBlockChecks keeps.
  bool IsBlockProblem() const { return kind == Kind::BadBlock || kind == Kind::Missing || kind == Kind::Unproved; }
};
