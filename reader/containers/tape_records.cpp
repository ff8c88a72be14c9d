// The tape image: every record behind a 4-byte prefix whose low word is its length; a length
// of 0 is a tape mark.
#include "platform/errors.h"
#include "reader/blocks.h"
#include "reader/format/layout.h"
#include "reader/format/le.h"
#include "reader/containers/records.h"
#include "reader/vms.h"

namespace {

class TapeRecords final : public TRecordSource {
 public:
  explicit TapeRecords(TImageSource& file) : file_(file) {}

  // Every record is read whole, up to the 65535 bytes its length can announce, so save sets
  // written with large blocks are read completely. A prefix of 52 in front of the first
  // counted record announces the lead record some tape copies begin with: its 48 bytes are
  // read and not counted (so a second 52 straight behind it is a lead record too).
  //
  // With resync on, once the set's block size is known, a prefix that cannot be right (not a
  // label, not a tape mark, not the block size, or running past the file's end) is passed
  // over to the next block of the set: right behind the prefix (only the prefix was damaged),
  // right at it (the previous prefix was damaged into a tape mark), or else the next prefix of
  // the block size followed by such a block, looked for from the byte behind the previous
  // block's prefix on. What lies between is reported as lost; with no block left the rest of
  // the file is, and the image ends there.
  TRecordEntry Next(TRecordBuffer& buf, int64_t counted) override {
    using namespace layout;
    if (ended_) RaiseReadBeyondEnd();
    const uint64_t at = file_.Position();
    uint8_t* const prefix = prefix_;
    ReadAside(file_, buf, prefix, kPrefixSize);
    uint16_t length = le::U16(prefix);
    if (counted > 0 && Resyncing() && !Sound(length, at)) return Resync(buf, at);
    if (length == 0) {
      wasMark_ = true;
      return {TRecordEntry::kTapeMark, 0, true};
    }
    wasMark_ = false;
    const bool lead = counted == 0 && length == kLeadRecordPrefix;
    if (lead) length = kLeadRecordBody;
    ReadRecordInto(file_, buf, length);
    TRecordEntry entry{TRecordEntry::kRecord, length, !lead};
    if (length > kLabelSize) {
      previous_ = at;
      const bool noCrc = (le::U32(buf.Data() + kBlockFlagsOffset) & kBlockFlagNoCrc) != 0;
      // The first block of the next set on the tape: its own flag and size hold.
      const bool first = Resyncing() && resync_.shape->lastNumber > 0 && FirstBlockOfSet(buf.Data(), length, length);
      const bool hasCrc = first ? !noCrc : Resyncing() && resync_.shape->hasCrc.value_or(!noCrc);
      // Where the set's block size is not known yet (no labels), this block's length stands in.
      const bool own = first || (Resyncing() && resync_.shape->blocksize == 0);
      entry.misplaced = Resyncing() && !hasCrc &&
                        !NextInPlace(at + kPrefixSize + length, own ? length : 0, le::U32(buf.Data() + kBlockNumberOffset));
    }
    return entry;
  }

  bool AtEnd() const override { return ended_ || file_.AtEnd(); }

 private:
  // What follows a block at byte position at, in a set without CRCs: a tape mark, a label, or
  // the prefix of a block whose header is of this set.
  // With size, for a block whose set's size is not known yet (the first block of a tape, or of
  // the next set on it): blocks of that size numbered behind `number`.
  bool NextInPlace(uint64_t at, uint32_t size = 0, uint32_t number = 0) const {
    using namespace layout;
    uint8_t b[kPrefixSize + kBlockHeaderSize + kRecordHeaderSize];
    const size_t got = file_.Peek(at, b, sizeof b);
    if (got == 0) return true;  // the file's end
    if (got < kPrefixSize) return false;
    const uint16_t length = le::U16(b);
    if (length == 0 || length == kLabelSize) return true;
    TSetShape shape = *resync_.shape;
    // The header alone, with no CRC to check: before the set's first block has decided
    // whether it has CRCs, an XOR block behind it would otherwise have to show one.
    shape.hasCrc = false;
    if (size != 0) {
      shape.blocksize = size;
      shape.lastNumber = number;
    }
    if (FirstBlockOfSet(b + kPrefixSize, got - kPrefixSize, length)) return true;  // the next set
    return length == shape.blocksize && got >= kPrefixSize + kBlockHeaderSize &&
           IsBlockOfSet(b + kPrefixSize, kBlockHeaderSize, shape, 1u << 20);
  }

  // The first block of the next save set on the tape, whose block size may differ: a sound
  // header numbered 1 that gives the prefix's length, and a summary record behind it.
  bool NewSetAt(uint16_t length, uint64_t at) const {
    using namespace layout;
    uint8_t h[kBlockHeaderSize + kRecordHeaderSize];
    if (BytesLeft(file_, at, kPrefixSize + uint64_t{length}) < kPrefixSize + uint64_t{length} ||
        file_.Peek(at + kPrefixSize, h, sizeof h) != sizeof h)
      return false;
    return FirstBlockOfSet(h, sizeof h, length);
  }

  // A prefix of the block size must also have a header of the set behind it, or a block in
  // place behind the one it announces (this one damaged where it lies): header bytes read as a
  // prefix can hold the block size too (the system word 0x0800 is 2048).
  bool Sound(uint16_t length, uint64_t at) const {
    using namespace layout;
    const uint32_t size = resync_.shape->blocksize;
    if (size == 0 || length == 0 || length == kLabelSize) return true;
    if (NewSetAt(length, at)) return true;
    if (length != size || BytesLeft(file_, at, kPrefixSize + size) < kPrefixSize + size) return false;
    uint8_t h[kBlockHeaderSize];
    TSetShape shape = *resync_.shape;
    shape.hasCrc = false;  // the header alone
    return (file_.Peek(at + kPrefixSize, h, sizeof h) == sizeof h && IsBlockOfSet(h, sizeof h, shape, 1u << 20)) ||
           NextInPlace(at + kPrefixSize + size);
  }

  TRecordEntry Block(TRecordBuffer& buf, uint64_t prefixAt, uint64_t blockAt) {
    const uint32_t size = resync_.shape->blocksize;
    ReadBlockAt(file_, buf, blockAt, size);
    previous_ = prefixAt;
    wasMark_ = false;
    return {TRecordEntry::kRecord, size, true};
  }

  TRecordEntry Resync(TRecordBuffer& buf, uint64_t at) {
    using namespace layout;
    const uint32_t size = resync_.shape->blocksize;
    if (wasMark_ && at >= kPrefixSize && !BlockAt(file_, at + kPrefixSize) && BlockAt(file_, at)) {
      resync_.lost(at - kPrefixSize, kPrefixSize);
      return Block(buf, at - kPrefixSize, at);
    }
    // A block begins behind the previous one's header at the earliest: the walk stays linear.
    const uint64_t from = previous_ ? previous_ + kBlockHeaderSize : at + 1;
    const auto found =
        WayBack(file_, at, from, kPrefixSize, [size](const uint8_t* p) { return le::U16(p) == size; });
    if (!found) {
      // A block that runs past the file's end is a cut image, as without resync.
      if (le::U16(prefix_) == size) RaiseReadBeyondEnd();
      resync_.lost(at, file_.Size() - at);
      ended_ = true;
      return {TRecordEntry::kMediumEnd, 0, false};
    }
    return Block(buf, *found, *found + kPrefixSize);
  }

  TImageSource& file_;
  bool ended_ = false;
  bool wasMark_ = false;   // the last entry was a tape mark
  uint8_t prefix_[layout::kPrefixSize] = {};  // the last prefix read
  uint64_t previous_ = 0;  // where the prefix of the last data block began
};

}  // namespace

std::unique_ptr<TRecordSource> MakeTapeRecords(TImageSource& file) {
  return std::make_unique<TapeRecords>(file);
}
