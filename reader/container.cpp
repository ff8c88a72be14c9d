// Raw save sets and SIMH tape images: recognising the kind of image from its first bytes, and
// reading the data blocks out of the two containers that are not the prefixed tape image.
#include "reader/container.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "reader/layout.h"
#include "reader/vms.h"

namespace {

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Long(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A raw save set begins with the header of its first block, which BACKUP fills in the same
// way on every save set: header size 256, data block (applic 1), block number 1, structure
// level 1.1 and a block size of at least 2048. Larger sizes than BACKUP writes are taken as
// raw too, so that RawBlockSize refuses them with a clear message.
bool LooksRaw(const TImageFile& file) {
  using namespace layout;
  uint8_t h[kBlockHeaderSize];
  if (file.Peek(0, h, sizeof h) != sizeof h) return false;
  return Word(h + kBlockHeaderSizeOffset) == kBlockHeaderSize &&
         Word(h + kBlockStructureOffset) == kBlockStructureLevel &&
         Word(h + kBlockApplicOffset) == kApplicData && Long(h + kBlockNumberOffset) == 1 &&
         Long(h + kBlockSizeOffset) >= kMinSaveSetBlock;
}

// Walks the SIMH framing from the file's start. Every record's trailing length must equal its
// leading one, and the walk must not run off the file. It succeeds at the eighth record, or
// after the record that follows the first one of more than 80 bytes, or at the end of the file
// or an end-of-medium mark on a record boundary once a record of more than 80 bytes has been
// framed. Records of 80 bytes or less alone are not enough: a tape image cut right behind its
// first label and the next prefix frames that label exactly, and must still be read as the
// cut tape image it is. Tape marks and gaps carry no trailing length, so they prove nothing
// and are only passed.
bool LooksSimh(const TImageFile& file) {
  using namespace layout;
  constexpr int kMaxRecords = 8;
  constexpr int kMaxEntries = 32;  // records and marks: a run of tape marks decides nothing
  uint64_t at = 0;
  int records = 0;
  bool lastToCheck = false;
  for (int entry = 0; entry < kMaxEntries; ++entry) {
    uint8_t b[kSimhLengthSize];
    const size_t got = file.Peek(at, b, sizeof b);
    if (got == 0) return lastToCheck;
    if (got != sizeof b) return false;
    const uint32_t value = Long(b);
    at += kSimhLengthSize;
    if (value == kSimhEndOfMedium) return lastToCheck;
    if (value == kSimhTapeMark || value == kSimhGap) continue;
    const uint64_t n = value & kSimhLengthMask;
    const uint64_t trailer = at + n + (n & 1);
    if (file.Peek(trailer, b, sizeof b) != sizeof b || Long(b) != value) return false;
    at = trailer + kSimhLengthSize;
    ++records;
    if (lastToCheck || records == kMaxRecords) return true;
    if (n > kLabelSize) lastToCheck = true;
  }
  return lastToCheck;
}

}  // namespace

// Why the three cannot be mistaken for one another on real files:
//
// - Raw is tested first and needs five header fields at fixed places. A tape image begins with
//   a prefix whose first word is the first record's length: 80 for a label, 52 for a lead
//   record, 0 for a tape mark, the block size (2048 or more) for a data block, never 256. A
//   SIMH image begins with a 32-bit record length, 80 or the block size just the same. Even a
//   real block header placed behind a 4-byte prefix or length fails: its applic word (1) then
//   lands in the high half of the long at offset 8, which must be exactly 1.
// - A tape image read as SIMH frames its first record whenever the next record has the same
//   length (the prefix's high word is 0 on real images), which is why one record is not
//   enough. Read as SIMH, the tape image's second record length is then taken from the body of
//   its second record: label text ("HDR1" gives 0x31524448) or a block header (256 plus the
//   system word times 65536: 0x04000100 from a VAX), a length whose trailing copy lies far
//   behind the end of any such file, or holds other bytes there. So a labelled tape image
//   fails at its second record, and one of data blocks only at the record after its first.
// - A SIMH image read as a tape image would be taken whole, but the SIMH test comes first and
//   a real SIMH image passes it, its framing being exact by construction.
// Anything that passes neither test is read as a tape image, as before these containers were
// known: a file that is none of the three gives the same results as it always did.
TContainer DetectContainer(const TImageFile& file) {
  if (LooksRaw(file)) return TContainer::Raw;
  if (LooksSimh(file)) return TContainer::Simh;
  return TContainer::Tape;
}

const char* ContainerName(TContainer container) {
  switch (container) {
    case TContainer::Auto: return "auto";
    case TContainer::Tape: return "tape";
    case TContainer::Raw: return "raw";
    case TContainer::Simh: return "simh";
  }
  return "auto";
}

std::optional<TContainer> ContainerFromName(std::string_view name) {
  for (const TContainer c : {TContainer::Auto, TContainer::Tape, TContainer::Raw, TContainer::Simh})
    if (name == ContainerName(c)) return c;
  return std::nullopt;
}

uint32_t RawBlockSize(const TImageFile& file) {
  using namespace layout;
  uint8_t b[4] = {};
  file.Peek(kBlockSizeOffset, b, sizeof b);  // a shorter file leaves zeros: no header
  const uint32_t size = Long(b);
  if (size < kMinSaveSetBlock || size > kMaxSaveSetBlock)
    throw TIOError(0, "Save-set block size " + std::to_string(size) + " is outside 2048 to 65535");
  return size;
}

// A raw save set has no labels and no tape marks: every whole block of the block size is a
// data block, counted in blockno. The bytes behind the last whole block are what the disk
// or the copy left there (zeros, or junk of a former file) and are passed over.
//
// The walk walks a block only if the image is not at its end once the block is read. A tape
// image always has tape marks or labels behind its last block, so that block is walked and
// the ReadBlock after it runs to the file's end. A raw save set ends right behind its last
// block, so its end is not the file's end: it is met by the ReadBlock that finds no whole
// block left, which reads nothing (as a tape mark reads nothing) and calls DoBlock once more.
// The last block is then walked, as the same blocks on a tape image are; this end is the
// normal one and draws no "Bad block size".
uint32_t Tvms::ReadRawBlock() {
  if (ended_) RaiseReadBeyondEnd();
  const uint64_t left = tape.Size() - std::min(tape.Position(), tape.Size());
  if (left < rawBlockSize_) {
    if (blockno == 0) RaiseReadBeyondEnd();  // the first block itself is cut short
    ended_ = true;
    if (left > 0) DoMessage("Ignored " + std::to_string(left) + " bytes after the last whole block");
    return 0;
  }
  ++blockno;
  ix = 0;
  ReadRecord(rawBlockSize_);
  return rawBlockSize_;
}

// The trailing length of the SIMH record whose leading length, of the given value, was read at
// byte position at: a copy that differs means the framing is lost, and no later byte can be
// trusted to be where it should, so the read ends.
void Tvms::CheckSimhTrailer(uint64_t at, uint32_t value) {
  uint8_t b[layout::kSimhLengthSize];
  ReadAside(b, sizeof b);
  const uint32_t trailer = Long(b);
  if (trailer != value)
    throw TIOError(0, "Bad SIMH record at byte " + std::to_string(at) + ": length " +
                          std::to_string(value) + " in front of it but " + std::to_string(trailer) +
                          " behind it");
}

// Records, tape marks and labels as in the tape image, taken from SIMH framing; a record is
// counted in blockno, as is a tape mark. A record flagged with an error and an erase gap are
// passed over with a diagnostic; a record flagged with an error still counts, a gap does not.
// There is no lead record in SIMH: a first record of 52 bytes is a record like any other. The
// end-of-medium mark ends the image: nothing behind it is read. A record longer than buf is
// kept in its first 65535 bytes and the rest passed over; its length, compared whole, draws
// "Bad block size" as any length other than the labels' block length does.
uint32_t Tvms::ReadSimhRecords() {
  using namespace layout;
  if (ended_) RaiseReadBeyondEnd();
  uint32_t length = 0;
  for (;;) {
    const uint64_t at = tape.Position();
    uint8_t b[kSimhLengthSize];
    ReadAside(b, sizeof b);
    const uint32_t value = Long(b);
    if (value == kSimhEndOfMedium) {
      ended_ = true;
      break;
    }
    if (value == kSimhGap) {
      DoMessage("Erase gap passed over");
    } else if (value == kSimhTapeMark) {
      ++blockno;
      length = 0;
    } else {
      ++blockno;
      const uint32_t n = value & kSimhLengthMask;
      const uint32_t pad = n & 1;
      if (value & kSimhErrorFlag) {
        SkipAside(uint64_t{n} + pad);
        CheckSimhTrailer(at, value);
        DoMessage("Record of " + std::to_string(n) + " bytes flagged with an error passed over");
      } else {
        const uint32_t keep = std::min(n, TRecordBuffer::kCapacity);
        ix = 0;
        ReadRecord(keep);
        SkipAside(uint64_t{n - keep} + pad);
        CheckSimhTrailer(at, value);
        length = n;
        if (n > keep)
          DoMessage("Record of " + std::to_string(n) + " bytes: only its first 65535 bytes read");
        if (length == kLabelSize) ReadLabel();
      }
    }
    if (tape.AtEnd() || length > kLabelSize) break;
  }
  return length;
}

bool Tvms::AtImageEnd() const {
  switch (container_) {
    case TContainer::Raw: return ended_;
    case TContainer::Simh: return ended_ || tape.AtEnd();
    default: return tape.AtEnd();
  }
}
