// The block source: between a container's record source and the walk. It reads the records,
// hands labels to the reader, checks every data block (reader/blocks.h), holds blocks back by
// XOR group and rebuilds a bad or missing one (repair), has the record source find the way back
// after lost or added bytes (resync), and hands the walk one block at a time with what is
// known of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reader/blocks.h"
#include "reader/damage.h"

class TRecordBuffer;
class TRecordSource;
struct TGroupHold;

// What the block source tells its reader as it goes.
struct TBlockEvents {
  // The buffer holds a record of a label's size: the reader notes it. Returns the block
  // length the labels state once an HDR2 label has been read (every later block is checked
  // against it), nothing before.
  std::function<std::optional<uint32_t>()> label;
  // A damage record: a bad or missing block, bytes lost on the way back (reader/damage.h).
  std::function<void(const TDamage&)> damage;
  // A diagnostic: what a container passed over, a block rebuilt.
  std::function<void(const std::string&)> message;
};

// One block handed to the walk, or the image's end.
struct TSourceBlock {
  enum State {
    kGood,     // passed every check (in a set without CRCs: problem is set where its group's
               // XOR block does not prove it good)
    kRebuilt,  // rebuilt from its XOR group; walked as a good block
    kBad,      // failed a check (problem tells which); walked as read
    kEnd,      // no block: the image ended (buf holds what came last: a label, or nothing new)
  };
  State state = kEnd;
  uint32_t length = 0;     // the record's length as the container states it
  // False at the normal end of a save set without labels, where there is no length to check.
  bool checkSize = true;
  // A record went into buf since the last Next: the walk reads it from its start.
  bool fresh = false;
  uint32_t number = 0;         // its own number when good, the number due when bad
  uint64_t missingBefore = 0;  // blocks found missing right before it
  int problem = -1;  // index in Checks().Problems() of its own problem, or -1
  int gap = -1;      // index of the run of missing blocks before it, or -1
  const TSetShape* set = nullptr;  // the current save set's shape
  uint32_t setPosition = 1;        // the save set it belongs to: its place on the image, from 1
  // Tvms::blockno once this block was read; under repair, where the source reads a whole XOR
  // group before it hands out its blocks, less than blockno now.
  int64_t counted = 0;
};

class TBlockSource {
 public:
  // Takes the container's records; events must stay callable for the source's life.
  TBlockSource(std::unique_ptr<TRecordSource> records, TBlockEvents events);
  ~TBlockSource();
  TBlockSource(const TBlockSource&) = delete;
  TBlockSource& operator=(const TBlockSource&) = delete;

  // A walk begins: with repair, blocks are held by XOR group (at most the group size times the
  // block size) and a group with exactly one bad or missing data block has it rebuilt; with
  // resync, the record source looks for the next block of the set after lost or added bytes.
  void Begin(bool repair, bool resync);

  // Reads up to the next data block and leaves it in buf, counting the container's entries in
  // counted (Tvms::blockno). Every block is checked and its problems reported as damage; a
  // copy of the block before it and a block of another save set are passed over (reported,
  // never handed out). A new save set (an HDR1 label, or a block 1 with a summary behind a
  // tape mark or naming another set) gets a shape of its own. At the image's end returns kEnd. Fails with the image's input/output error; where blocks
  // were held when it came, they are handed out first and the error raised by the Next after
  // the last of them.
  TSourceBlock Next(TRecordBuffer& buf, int64_t& counted);

  // True once nothing is left: the record source is at its end and nothing is held.
  bool AtEnd() const;

  // The image's size in bytes, so that no block number is believed that lies further ahead
  // than the image can hold blocks; 0 (the default) where it is not known.
  void SetImageSize(uint64_t bytes) { imageSize_ = bytes; }

  // The block length the container itself fixes (a raw save set's), or 0.
  uint32_t FixedBlockSize() const;

  const TBlockChecks& Checks() const { return *checks_; }
  TBlockChecks& Checks() { return *checks_; }

 private:
  // The container's entries up to the next record longer than a label; checkSize as in
  // TSourceBlock.
  uint32_t NextRecord(TRecordBuffer& buf, int64_t& counted, bool& checkSize, bool& fresh);
  // Checks the block in buf and reports its problems; returns the index of the block's own
  // problem or -1, and in gap the index of a run of missing blocks before it or -1.
  int CheckBlock(const TRecordBuffer& buf, TBlockVerdict& verdict, int& gap);
  TSourceBlock NextHeld(TRecordBuffer& buf, int64_t& counted);
  // Holds the block in buf; false when it was passed over (a copy, another set's block).
  bool HoldBlock(const TRecordBuffer& buf, uint32_t length, bool checkSize);
  // A data block numbered 1 that begins with a summary record, behind a tape mark or naming
  // another set than the current one, begins a new save set.
  void NewSetAt(const TRecordBuffer& buf);
  void BeginSet(std::string label);
  void SetReach();
  // A block that came behind its place within the held group fills its slot.
  bool PutBack(const TRecordBuffer& buf, uint32_t length, bool checkSize);
  void ReleaseGroup();
  void RebuildGroup();
  // In a set without CRCs: whether the bodies of the group held add up to its XOR block's, and
  // one problem for the data blocks of the group held when nothing proves them good.
  void CheckParity();
  void UnprovedGroup(const std::string& what);

  std::unique_ptr<TRecordSource> records_;
  TBlockEvents events_;
  std::unique_ptr<TBlockChecks> checks_;
  std::unique_ptr<TGroupHold> hold_;  // with repair on: the blocks held back
  uint32_t stated_ = 0;     // the block length the container or the labels state, 0 unknown
  uint64_t imageSize_ = 0;
  int64_t counted_ = 0;  // the count after the record NextHeld read last
  bool afterMark_ = false;  // a tape mark came since the last data block
  bool repair_ = false;
  bool misplaced_ = false;  // the last block's entry was misplaced (TRecordEntry)
};
