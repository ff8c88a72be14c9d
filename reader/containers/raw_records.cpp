// The raw save set: the save set's blocks back to back, as BACKUP writes them to disk. No
// labels and no tape marks: every whole block of the first header's block size is a data block.
#include <algorithm>
#include <optional>

#include "platform/errors.h"
#include "reader/format/le.h"
#include "reader/blocks.h"
#include "reader/format/layout.h"
#include "reader/containers/container.h"
#include "reader/containers/records.h"
#include "reader/vms.h"

namespace {

class RawRecords final : public TRecordSource {
 public:
  RawRecords(TImageSource& file, TContainerMessage message)
      : file_(file), message_(std::move(message)), blockSize_(RawBlockSize(file)) {}

  // The bytes behind the last whole block are what the disk or the copy left there (zeros, or
  // junk of a former file) and are passed over.
  //
  // The walk walks a block only if the image is not at its end once the block is read. A tape
  // image always has tape marks or labels behind its last block, so that block is walked and
  // the ReadBlock after it runs to the file's end. A raw save set ends right behind its last
  // block, so its end is not the file's end: it is met by the read that finds no whole block
  // left, which reads nothing (as a tape mark reads nothing) and gives kSetEnd. The last block
  // is then walked, as the same blocks on a tape image are; this end is the normal one.
  //
  // A set cut short is no normal end: when the bytes behind the last whole block begin with the
  // header of the block due next (header size 256, structure level 0x0101, this block size, the
  // next number), the read that finds them fails with "Read beyond end of file", after the last
  // whole block has been walked, as on a cut tape image. Padding and junk do not look so.
  //
  // With resync on, a block whose header is not sound where the previous block ends is looked
  // for from the byte behind the previous block's start on (lost bytes put the next header
  // before that place, added bytes behind it), unless the block behind it is in place: this
  // one was damaged where it lies. What lies between is reported as lost. Where none is found
  // the block is read where it lies, and no later block is looked for (none with a number
  // ahead lies anywhere behind), so the walk stays linear in the image's size. Behind the last
  // whole block lies padding or junk, unless lost bytes moved the last block into the one
  // before it: only a block found there counts. A cut last block is walked as far as it goes
  // before the end is raised.
  TRecordEntry Next(TRecordBuffer& buf, int64_t counted) override {
    if (ended_) RaiseReadBeyondEnd();
    uint64_t at = file_.Position();
    const bool whole = BytesLeft(file_, at, blockSize_) == blockSize_;
    if (counted > 0 && Resyncing() && !searchedOut_ &&
        (whole ? !InPlace(at) && !InPlace(at + blockSize_) && !BehindItsPlace(at)
               : BytesLeft(file_, at, 1) > 0 && !NextHeaderAt(at))) {
      const std::optional<uint64_t> found = FindBlock(file_, previous_ + layout::kBlockHeaderSize, 0, {});
      searchedOut_ = !found;
      if (found && *found >= at) {
        if (*found > at) resync_.lost(at, *found - at);
        SkipAside(file_, buf, *found - at);
        at = *found;
      } else if (found) {
        // The block begins inside the previous one, which was short: read it again from there.
        ReadBlockAt(file_, buf, *found, blockSize_);
        return Took(buf, *found);
      }
    }
    const uint64_t left = BytesLeft(file_, at, blockSize_);
    if (left < blockSize_) {
      if (counted == 0 || cut_) RaiseReadBeyondEnd();  // the first block itself is cut short
      ended_ = true;
      if (left > 0 && NextHeaderAt(at)) {
        if (!Resyncing()) RaiseReadBeyondEnd();
        cut_ = true;
        ended_ = false;
        buf.BeforeRefill();
        file_.ReadExact(buf.Prepare(static_cast<uint32_t>(left)), static_cast<size_t>(left));
        TRecordEntry entry = Took(buf, at);
        entry.length = static_cast<uint32_t>(left);
        return entry;
      }
      if (left > 0) message_("Ignored " + std::to_string(left) + " bytes after the last whole block");
      return {TRecordEntry::kSetEnd, 0, false};
    }
    ReadRecordInto(file_, buf, blockSize_);
    TRecordEntry entry = Took(buf, at);
    const uint64_t next = at + blockSize_;
    // The block's own flag stands in while the first block has not decided the set's.
    const bool noCrc = (le::U32(buf.Data() + layout::kBlockFlagsOffset) & layout::kBlockFlagNoCrc) != 0;
    // The first block of the next set: its own flag holds, and its numbers begin again.
    const bool first = Resyncing() && resync_.shape->lastNumber > 0 && FirstBlockOfSet(buf.Data(), buf.Length(), blockSize_);
    const bool hasCrc = first ? !noCrc : Resyncing() && resync_.shape->hasCrc.value_or(!noCrc);
    if (Resyncing() && !hasCrc && BytesLeft(file_, next, 1) > 0) {
      const bool whole = BytesLeft(file_, next, blockSize_) == blockSize_;
      entry.misplaced = (whole ? !InPlace(next, first) && !InPlace(next + blockSize_, first) : !NextHeaderAt(next)) &&
                        BlockAhead(at + 1);
    }
    return entry;
  }

  bool AtEnd() const override { return ended_; }
  uint32_t FixedBlockSize() const override { return blockSize_; }

 private:
  TRecordEntry Took(const TRecordBuffer& buf, uint64_t at) {
    previous_ = at;
    number_ = le::U32(buf.Data() + layout::kBlockNumberOffset);
    return {TRecordEntry::kRecord, blockSize_, true};
  }

  // Whether a block of the set lies anywhere from byte position from on. What a search found,
  // or that it found nothing, is kept, so that a run of damaged blocks costs one search.
  bool BlockAhead(uint64_t from) {
    if (searchedOut_) return false;
    if (ahead_ && *ahead_ >= from) return true;
    ahead_ = FindBlock(file_, from, 0, {});
    searchedOut_ = !ahead_;
    return ahead_.has_value();
  }

  // A header of this set with a number ahead of the last block's at byte position at, or the
  // first block of the next set (a set whose first block was `first`: from number 2 on).
  bool InPlace(uint64_t at, bool first = false) const {
    uint8_t h[layout::kBlockHeaderSize + layout::kRecordHeaderSize];
    const size_t got = file_.Peek(at, h, sizeof h);
    if (got < layout::kBlockHeaderSize) return false;
    if (FirstBlockOfSet(h, got, blockSize_)) return true;
    TSetShape shape = *resync_.shape;
    shape.hasCrc = false;  // the header alone: a block damaged in place is still in place
    if (first) shape.lastNumber = 1;
    return IsBlockOfSet(h, layout::kBlockHeaderSize, shape, 1u << 20);
  }

  // A block of the set at byte position at that its CRC proves, with a number behind the last
  // block's: a block out of its place (blocks swapped), not bytes lost. It is read where it
  // lies, and the checks judge it. Only a set with CRCs can tell it from junk.
  bool BehindItsPlace(uint64_t at) const {
    return resync_.shape->hasCrc.value_or(false) && BlockAt(file_, at, true);
  }

  // The header of the block due next, at byte position at.
  bool NextHeaderAt(uint64_t at) const {
    using namespace layout;
    uint8_t h[kBlockHeaderSize];
    if (file_.Peek(at, h, sizeof h) != sizeof h) return false;
    return le::U16(h + kBlockHeaderSizeOffset) == kBlockHeaderSize &&
           le::U16(h + kBlockStructureOffset) == kBlockStructureLevel &&
           le::U32(h + kBlockSizeOffset) == blockSize_ && le::U32(h + kBlockNumberOffset) == number_ + 1;
  }

  TImageSource& file_;
  TContainerMessage message_;
  const uint32_t blockSize_;
  bool ended_ = false;
  bool cut_ = false;       // the set's last block was cut short and has been handed out
  bool searchedOut_ = false;  // a search for the next block found none: no more searches
  std::optional<uint64_t> ahead_;  // where the last search found a block
  uint64_t previous_ = 0;  // where the last block read began
  uint32_t number_ = 0;    // the number in its header
};

}  // namespace

std::unique_ptr<TRecordSource> MakeRawRecords(TImageSource& file, TContainerMessage message) {
  return std::make_unique<RawRecords>(file, std::move(message));
}
