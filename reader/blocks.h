// Block checks: every block of a save set carries the means to tell whether it came through
// whole (its header fields, its number in the run 1, 2, 3, ... and a CRC), and every group of
// data blocks an XOR block that can rebuild one of them. This layer sits between the record
// sources and the walk; it judges each block, counts, and keeps the problems it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The CRC a block carries at offset 36: zlib's crc32 over the whole block with the CRC field
// (36..39) and the header checksum (254..255) taken as zeros.
uint32_t BlockCrc(const uint8_t* block, size_t n);

// Writes BlockCrc into the block's CRC field.
void StoreBlockCrc(uint8_t* block, size_t n);

// The group size (summary entry 14) from the summary record that block 1 begins with;
// nothing when the block holds no summary or the summary no such entry.
std::optional<uint16_t> SummaryGroupSize(const uint8_t* block, size_t n);

// What the reader knows of the save set being read, for telling its blocks from anything
// else and for rebuilding them: one value that belongs to the set, so that a new set begins
// with a new one.
struct TSetShape {
  uint32_t blocksize = 0;       // 0: not yet known
  uint32_t lastNumber = 0;      // number of the last good block, 0 before the first
  std::optional<bool> hasCrc;   // decided by the first good block
  std::optional<uint16_t> groupSize;  // XOR group size (summary entry 14; 0: no XOR blocks)
  std::string name;             // the set name of the first good block's header (offset 48)
};

// The save-set name a block header holds at offset 48: a count byte, then the name.
std::string BlockSetName(const uint8_t* header);

// True when the n bytes at p begin a block of this set: header size 256, structure level
// 0x0101, the set's block size, a number ahead of the last good one and at most `reach` ahead,
// and, when the set has CRCs, a CRC that matches over the block's blocksize bytes (n must hold
// them). Used to find the way back after lost or added bytes.
bool IsBlockOfSet(const uint8_t* p, size_t n, const TSetShape& shape, uint32_t reach);

// One problem found in a save set: a bad block, or a run of missing ones.
struct TBlockProblem {
  // kUnproved: a group of a set without CRCs whose XOR block does not add up or was lost, so
  // that nothing proves its blocks good.
  enum Repair { kNotTried, kRebuilt, kTooMany, kNoGroup, kXorBlock, kUnproved };
  uint32_t first = 0;  // block number (as due where the block's own cannot be trusted)
  uint32_t last = 0;   // equal to first but for a run of missing blocks and a group
  bool missing = false;
  uint32_t group = 0;  // a group's problem: the group's number, from 1; else 0
  std::string what;                 // "CRC does not match", ...
  std::vector<std::string> files;   // files with data in the block(s), as far as known
  Repair repair = kNotTried;
};

// Counts over the blocks read.
struct TBlockCounts {
  uint64_t blocks = 0;      // blocks read, good and bad
  uint64_t crcGood = 0;     // good, CRC checked
  uint64_t withoutCrc = 0;  // good, in a set written without CRCs
  uint64_t bad = 0;
  uint64_t missing = 0;
  uint64_t rebuilt = 0;
  uint64_t lostBytes = 0;   // bytes passed over on the way back to the next block
  uint64_t unproved = 0;    // groups of a set without CRCs that nothing proves good
};

// The verdict on one block.
struct TBlockVerdict {
  bool good = false;
  bool xorBlock = false;   // applic 2; for a bad block as far as its header says
  uint32_t number = 0;     // its own number when good, else the number due
  uint32_t missingFrom = 0, missingTo = 0;  // blocks missing before it (from <= to), or 0, 0
  std::string what;        // why it is bad
};

class TBlockChecks {
 public:
  // Judges the data block of `length` bytes at p (a record longer than a label), given the
  // block size the container or the labels state (0 where unknown: the first good block's
  // own then holds). Counts it, records the problems and returns the verdict.
  //
  // A block is bad when its header size is not 256, its structure level not 0x0101, its block
  // size field not the set's, or its CRC does not match (unless the set has none: flag bit 0
  // at offset 44). A good block whose number is ahead of the one due shows the blocks between
  // missing; one whose number is behind is bad (a repeat or a misplaced block).
  //
  // misplaced: the next block does not begin right behind this one (TRecordEntry::misplaced),
  // which makes a block that passes the checks bad all the same.
  TBlockVerdict Check(const uint8_t* p, uint32_t length, uint32_t blocksize, bool misplaced = false);

  // The block size that the labels or the container state, before any block is read.
  void KnowBlockSize(uint32_t size) {
    if (shape_.blocksize == 0) shape_.blocksize = size;
  }
  const TSetShape& Shape() const { return shape_; }
  TSetShape& Shape() { return shape_; }
  const TBlockCounts& Counts() const { return counts_; }
  TBlockCounts& Counts() { return counts_; }
  std::vector<TBlockProblem>& Problems() { return problems_; }
  const std::vector<TBlockProblem>& Problems() const { return problems_; }

  // The problem recorded for block `number`, or null.
  TBlockProblem* ProblemOf(uint32_t number);

 private:
  TSetShape shape_;
  TBlockCounts counts_;
  std::vector<TBlockProblem> problems_;
};

// The text of a problem, e.g. "block 12: CRC does not match", "blocks 12 to 14 missing" or
// "group 2 (blocks 12 to 22) does not add up".
std::string ProblemText(const TBlockProblem& p);

// Whether what the block(s) of the problem held came through whole all the same: rebuilt from
// the XOR group, or an XOR block, which holds no file data.
bool ProblemRecovered(const TBlockProblem& p);
