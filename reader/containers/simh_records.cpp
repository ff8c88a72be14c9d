// The SIMH tape image: each record framed by its 32-bit length before and after it, odd
// lengths padded to even; some lengths are marks with no bytes and no trailing length.
#include <algorithm>

#include "platform/errors.h"
#include "reader/blocks.h"
#include "reader/format/layout.h"
#include "reader/format/le.h"
#include "reader/containers/records.h"
#include "reader/vms.h"

namespace {

class SimhRecords final : public TRecordSource {
 public:
  SimhRecords(TImageSource& file, TContainerMessage message)
      : file_(file), message_(std::move(message)) {}

  // Records, tape marks and labels as in the tape image. A record flagged with an error and
  // an erase gap are passed over with a
  // diagnostic; a flagged record still counts, a gap does not. There is no lead record in SIMH:
  // a first record of 52 bytes is a record like any other. The end-of-medium mark ends the
  // image: nothing behind it is read. A record longer than the buffer is kept in its first
  // 65535 bytes and the rest passed over; its length, compared whole, draws "Bad block size"
  // as any length other than the labels' block length does.
  //
  // With resync on, once the set's block size is known, a length whose copy behind the record
  // differs (or lies past the file's end) is passed over to the next block of the set: right
  // behind the length (only the length was damaged), or else the next length of the block size
  // followed by such a block, looked for from the byte behind the previous block's length on.
  // What lies between is reported as lost; with no block left the rest of the file is.
  TRecordEntry Next(TRecordBuffer& buf, int64_t counted) override {
    using namespace layout;
    if (ended_) RaiseReadBeyondEnd();
    uint64_t at = file_.Position();
    uint8_t b[kSimhLengthSize];
    ReadAside(file_, buf, b, sizeof b);
    uint32_t value = le::U32(b);
    // SIMH marks a gap that an erase left on half a length as a half gap: the framing goes on
    // 2 bytes behind the marker's start, so the next length is the marker's upper half and the
    // two bytes that follow it (a half gap is as a rule followed by the rest of a gap).
    while (value == kSimhHalfGap) {
      uint8_t half[2];
      ReadAside(file_, buf, half, sizeof half);
      value = (value >> 16) | (uint32_t{le::U16(half)} << 16);
      at += 2;
    }
    if (counted > 0 && Resyncing() && resync_.shape->blocksize != 0 && !Framed(value, at)) return Resync(buf, at);
    if (value == kSimhEndOfMedium) {
      ended_ = true;
      return {TRecordEntry::kMediumEnd, 0, false};
    }
    if (value == kSimhGap) {
      message_("Erase gap passed over");
      return {TRecordEntry::kPassed, 0, false};
    }
    if (value == kSimhTapeMark) return {TRecordEntry::kTapeMark, 0, true};
    const uint32_t n = value & kSimhLengthMask;
    const uint32_t pad = n & 1;
    if (value & kSimhErrorFlag) {
      SkipAside(file_, buf, uint64_t{n} + pad);
      CheckTrailer(buf, at, value);
      message_("Record of " + std::to_string(n) + " bytes flagged with an error passed over");
      return {TRecordEntry::kFlagged, 0, true};
    }
    const uint32_t keep = std::min(n, TRecordBuffer::kCapacity);
    ReadRecordInto(file_, buf, keep);
    SkipAside(file_, buf, uint64_t{n - keep} + pad);
    CheckTrailer(buf, at, value);
    if (n > kLabelSize) previous_ = at;
    if (n > keep) message_("Record of " + std::to_string(n) + " bytes: only its first 65535 bytes read");
    return {TRecordEntry::kRecord, n, true};
  }

  bool AtEnd() const override { return ended_ || file_.AtEnd(); }

 private:
  bool Framed(uint32_t value, uint64_t at) const {
    using namespace layout;
    if (value == kSimhTapeMark || value == kSimhGap || value == kSimhEndOfMedium) return true;
    const uint64_t n = value & kSimhLengthMask;
    uint8_t b[kSimhLengthSize];
    return file_.Peek(at + kSimhLengthSize + n + (n & 1), b, sizeof b) == sizeof b && le::U32(b) == value;
  }

  TRecordEntry Block(TRecordBuffer& buf, uint64_t lengthAt) {
    using namespace layout;
    const uint32_t size = resync_.shape->blocksize;
    ReadBlockAt(file_, buf, lengthAt + kSimhLengthSize, size);
    const uint64_t trailer = kSimhLengthSize + (size & 1);
    if (BytesLeft(file_, file_.Position(), trailer) == trailer) SkipAside(file_, buf, trailer);
    previous_ = lengthAt;
    return {TRecordEntry::kRecord, size, true};
  }

  TRecordEntry Resync(TRecordBuffer& buf, uint64_t at) {
    using namespace layout;
    const uint32_t size = resync_.shape->blocksize;
    // A block begins behind the previous one's header at the earliest: the walk stays linear.
    const uint64_t from = previous_ ? previous_ + kBlockHeaderSize : at + 1;
    const auto found =
        WayBack(file_, at, from, kSimhLengthSize, [size](const uint8_t* p) { return le::U32(p) == size; });
    if (!found) {
      resync_.lost(at, file_.Size() - at);
      ended_ = true;
      return {TRecordEntry::kMediumEnd, 0, false};
    }
    return Block(buf, *found);
  }

  // The trailing length of the record whose leading length, of the given value, was read at
  // byte position at: a copy that differs means the framing is lost, and no later byte can be
  // trusted to be where it should, so the read ends.
  void CheckTrailer(TRecordBuffer& buf, uint64_t at, uint32_t value) {
    uint8_t b[layout::kSimhLengthSize];
    ReadAside(file_, buf, b, sizeof b);
    const uint32_t trailer = le::U32(b);
    if (trailer != value)
      throw TIOError(TIOError::Kind::Framing, "Bad SIMH record at byte " + std::to_string(at) + ": length " +
                            std::to_string(value) + " in front of it but " + std::to_string(trailer) +
                            " behind it");
  }

  TImageSource& file_;
  TContainerMessage message_;
  bool ended_ = false;
  uint64_t previous_ = 0;  // where the length of the last data block began
};

}  // namespace

std::unique_ptr<TRecordSource> MakeSimhRecords(TImageSource& file, TContainerMessage message) {
  return std::make_unique<SimhRecords>(file, std::move(message));
}
