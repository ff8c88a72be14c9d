// Block checks: every block of a save set carries the means to tell whether it came through
// whole (its header fields, its number in the run 1, 2, 3, ... and a CRC), and every group of
// data blocks an XOR block that can rebuild one of them. This layer sits between the record
// sources and the walk; it judges each block, counts, and keeps the problems it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The CRC a block carries at offset 36: zlib's crc32 over the whole block with the CRC field
// (36..39) and the header checksum (254..255) taken as zeros.
uint32_t BlockCrc(const uint8_t* block, size_t n);

// The plain CRC-32 (lib/crc32.h) of n bytes, from where it is known ahead: the image source's
// read-ahead works it out off the walk's thread (TImageSource::Crc32Of).
using TByteCrc = std::function<uint32_t(const uint8_t* p, size_t n)>;

// BlockCrc, from the CRC of the block's bytes as `crc` gives it (empty: worked out here).
uint32_t BlockCrc(const uint8_t* block, size_t n, const TByteCrc& crc);

// Writes BlockCrc into the block's CRC field.
void StoreBlockCrc(uint8_t* block, size_t n);

// The group size (summary entry 14) from the summary record that block 1 begins with;
// nothing when the block holds no summary or the summary no such entry.
std::optional<uint16_t> SummaryGroupSize(const uint8_t* block, size_t n);
// The block size (summary entry 13) from the summary record that block 1 begins with.
std::optional<uint32_t> SummaryBlockSize(const uint8_t* block, size_t n);

// What the reader knows of the save set being read, for telling its blocks from anything
// else and for rebuilding them: one value that belongs to the set, so that a new set begins
// with a new one.
struct TSetShape {
  uint32_t blocksize = 0;       // 0: not yet known
  uint32_t lastNumber = 0;      // number of the last good block, 0 before the first
  std::optional<bool> hasCrc;   // decided by the first good block
  std::optional<uint16_t> groupSize;  // XOR group size (summary entry 14; 0: no XOR blocks)
  std::string name;             // the set name of the first good block's header (offset 48)
  std::string label;            // the file identifier of the set's HDR1 label, where it has one
  uint32_t position = 1;        // the set's place on the image, from 1
};

// The name a save set goes by in lines and in --set: its blocks' set name, else its HDR1
// label's file identifier, else "set N".
std::string SetName(const TSetShape& shape);

// The save-set name a block header holds at offset 48: a count byte, then the name.
std::string BlockSetName(const uint8_t* header);

// True when the n bytes at p begin a block of this set: header size 256, structure level
// 0x0101, the set's block size, a number ahead of the last good one and at most `reach` ahead,
// and, when the set has CRCs, a CRC that matches over the block's blocksize bytes (n must hold
// them). Used to find the way back after lost or added bytes.
bool IsBlockOfSet(const uint8_t* p, size_t n, const TSetShape& shape, uint32_t reach);

// One problem found in a save set: a bad block, or a run of missing ones.
struct TBlockProblem {
  // kPutBack: a missing block that came later within its group and was put back in place;
  // kForeign: a block of another save set, passed over; kUnproved: a group of a set without
  // CRCs whose XOR block does not add up or was lost, so that nothing proves its blocks good.
  enum Repair { kNotTried, kRebuilt, kTooMany, kNoGroup, kXorBlock, kPutBack, kForeign, kUnproved };
  uint32_t first = 0;  // block number (as due where the block's own cannot be trusted)
  uint32_t last = 0;   // equal to first but for a run of missing blocks and a group
  bool missing = false;
  uint32_t group = 0;  // a group's problem: the group's number, from 1; else 0
  std::string what;                 // "CRC does not match", ...
  std::vector<std::string> files;   // files with data in the block(s), as far as known
  Repair repair = kNotTried;
  uint32_t set = 1;                 // the save set's position on the image (TSetShape)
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
  uint64_t repeated = 0;    // copies of the block before them, passed over (not in blocks)
  uint64_t foreign = 0;     // blocks of another save set, passed over (in blocks and bad)

  void Add(const TBlockCounts& c);
  TBlockCounts Minus(const TBlockCounts& c) const;
};

// A save set read so far: its shape and its counts.
struct TSetTally {
  TSetShape shape;
  TBlockCounts counts;
};

// The verdict on one block.
struct TBlockVerdict {
  bool good = false;
  // A block that is not this set's to walk: a copy of the block before it, or a block of
  // another save set. Passed over; it takes no number.
  bool skip = false;
  bool xorBlock = false;   // applic 2; for a bad block as far as its header says
  // Header, length and CRC as the set writes them, whatever else is wrong (its number): what
  // its header says it is, it is.
  bool sound = false;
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
  //
  // A block is known by its set name, its number and its CRC together: a sound block whose
  // header names another save set is passed over (skip); so is a sound block that repeats the
  // last good block's number and bytes. A number counts only from a sound block and only
  // within the reach (SetReach) of the one due; a bad block takes the number due.
  TBlockVerdict Check(const uint8_t* p, uint32_t length, uint32_t blocksize, bool misplaced = false);

  // Where the block checks take the CRC of a block's bytes from (TByteCrc); none: they work
  // it out themselves.
  void SetByteCrc(TByteCrc crc) { crc_ = std::move(crc); }

  // True when the block passes every check that does not depend on its number: for a block
  // that comes behind its place within a held group (TBlockSource puts it back).
  bool Sound(const uint8_t* p, uint32_t length) const;
  // Counts a missing block found behind its place and put back.
  void PutBack(uint32_t number);
  // The problem of block `number` alone, out of the problem `problem` of a run of missing
  // blocks: one block of a run that is rebuilt or put back while the others stay lost must not
  // make the whole run whole. The run is split where it holds more than that block; the parts
  // keep what the run had. Returns the block's own problem, and in `after` the part behind it
  // (-1 where there is none).
  int Single(int problem, uint32_t number, int& after);

  // How far ahead of the one due a sound block's number is believed: no more blocks than the
  // image can hold.
  void SetReach(uint32_t blocks) { reach_ = blocks; }

  // A new save set begins: the current one's tally is closed and `shape` replaces its shape
  // (in place: pointers to Shape() stay valid). Its position is set here.
  void NewSet(TSetShape shape);
  // Every save set begun, the current one last with its counts so far.
  std::vector<TSetTally> Sets() const;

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
  bool IsCopy(const uint8_t* p, uint32_t length) const;
  void Remember(const uint8_t* p, uint32_t length);

  std::vector<TSetTally> done_;  // the sets before the current one
  TBlockCounts setStart_;        // counts_ when the current set began
  uint32_t reach_ = 1u << 20;
  TByteCrc crc_;
  std::vector<uint8_t> last_;    // the last good block, for telling a copy of it
};

// The text of a problem, e.g. "block 12: CRC does not match", "blocks 12 to 14 missing" or
// "group 2 (blocks 12 to 22) does not add up".
std::string ProblemText(const TBlockProblem& p);

// Whether the problem cost the set no data at all: an XOR block (it holds no file data), a
// missing block that came later in its group and was put back, or another set's block passed
// over.
bool NothingLost(const TBlockProblem& p);

// Whether what the block(s) of the problem held came through whole all the same: rebuilt from
// the XOR group, or NothingLost.
bool ProblemRecovered(const TBlockProblem& p);
