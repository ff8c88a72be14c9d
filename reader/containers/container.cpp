// Recognising the kind of image from its first bytes.
#include "reader/containers/container.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "reader/format/layout.h"
#include "reader/format/le.h"
#include "reader/vms.h"
#include "sources/packing.h"

namespace {

using le::U16;
using le::U32;

// A raw save set begins with the header of its first block, which BACKUP fills in the same
// way on every save set: header size 256, data block (applic 1), block number 1, structure
// level 1.1 and a block size of at least 2048. Larger sizes than BACKUP writes are taken as
// raw too, so that RawBlockSize refuses them with a clear message.
bool LooksRaw(const TImageSource& file) {
  using namespace layout;
  uint8_t h[kBlockHeaderSize];
  if (file.Peek(0, h, sizeof h) != sizeof h) return false;
  return U16(h + kBlockHeaderSizeOffset) == kBlockHeaderSize &&
         U16(h + kBlockStructureOffset) == kBlockStructureLevel &&
         U16(h + kBlockApplicOffset) == kApplicData && U32(h + kBlockNumberOffset) == 1 &&
         U32(h + kBlockSizeOffset) >= kMinSaveSetBlock;
}

// Walks the SIMH framing from the file's start. Every record's trailing length must equal its
// leading one, and the walk must not run off the file. It succeeds at the eighth record, or
// after the record that follows the first one of more than 80 bytes, or at the end of the file
// or an end-of-medium mark on a record boundary once a record of more than 80 bytes has been
// framed. Records of 80 bytes or less alone are not enough: a tape image cut right behind its
// first label and the next prefix frames that label exactly, and must still be read as the
// cut tape image it is. Tape marks and gaps carry no trailing length, so they prove nothing
// and are only passed.
bool LooksSimh(const TImageSource& file) {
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
    const uint32_t value = U32(b);
    at += kSimhLengthSize;
    if (value == kSimhHalfGap) {
      at -= kSimhLengthSize / 2;  // the framing goes on half a length behind the marker's start
      continue;
    }
    if (value == kSimhEndOfMedium) return lastToCheck;
    if (value == kSimhTapeMark || value == kSimhGap) continue;
    const uint64_t n = value & kSimhLengthMask;
    const uint64_t trailer = at + n + (n & 1);
    if (file.Peek(trailer, b, sizeof b) != sizeof b || U32(b) != value) return false;
    at = trailer + kSimhLengthSize;
    ++records;
    if (lastToCheck || records == kMaxRecords) return true;
    if (n > kLabelSize) lastToCheck = true;
  }
  return lastToCheck;
}

// Where the first block's header is damaged, the second block's tells the size: it begins at
// the offset that its own block size field gives, with number 2. 0 where there is none.
uint32_t SecondBlockSize(const TImageSource& file);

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
// - A raw save set whose first block is damaged is told by its second: a sound header numbered
//   2 at the very offset its own block size field gives. On a tape or SIMH image every block
//   lies behind framing, so no header sits at the offset of its own size.
// Anything that passes none of the tests is read as a tape image, as before these containers
// were known: a file that is none of the three gives the same results as it always did.
TContainer DetectContainer(const TImageSource& file) {
  if (LooksRaw(file)) return TContainer::Raw;
  if (LooksSimh(file)) return TContainer::Simh;
  if (SecondBlockSize(file) != 0) return TContainer::Raw;
  return TContainer::Tape;
}

namespace {

bool LabelOrHeaderAt(const uint8_t* p, size_t left) {
  using namespace layout;
  if (left >= 8 && U16(p) == kLabelSize && U16(p + 2) == 0 &&
      (std::memcmp(p + 4, "VOL1", 4) == 0 || std::memcmp(p + 4, "HDR1", 4) == 0 || std::memcmp(p + 4, "EOF1", 4) == 0))
    return true;
  return left >= kBlockHeaderSize && U16(p + kBlockHeaderSizeOffset) == kBlockHeaderSize &&
         U16(p + kBlockStructureOffset) == kBlockStructureLevel && U32(p + kBlockSizeOffset) >= kMinSaveSetBlock &&
         U32(p + kBlockSizeOffset) <= kMaxSaveSetBlock;
}

}  // namespace

bool HoldsImage(const TImageSource& file) {
  if (LooksRaw(file) || LooksSimh(file)) return true;
  // The first prefix of a tape image: a tape mark, a lead record, a label or a block, its high
  // word 0; a tape image cut inside it still shows its first bytes.
  uint8_t b[4] = {};
  const size_t first = file.Peek(0, b, sizeof b);
  const uint16_t length = U16(b);
  if (first > 0 && U16(b + 2) == 0 &&
      (length == 0 || length == layout::kLeadRecordPrefix || length == layout::kLabelSize ||
       (first == sizeof b && length >= layout::kMinSaveSetBlock)))
    return true;
  constexpr size_t kLook = size_t{1} << 20;
  std::vector<uint8_t> head(kLook + layout::kBlockHeaderSize);
  const size_t got = file.Peek(0, head.data(), head.size());
  for (size_t i = 0; i < std::min(got, kLook); ++i)
    if (LabelOrHeaderAt(head.data() + i, got - i)) return true;
  return false;
}

std::string NotAnImageText(const TImageSource& file) {
  if (file.SizeUpTo(1) == 0) return "Empty file";
  if (HoldsImage(file)) return "";
  uint8_t head[4096];
  const size_t got = file.Peek(0, head, sizeof head);
  std::string what = DescribeContent(head, got);
  if (!what.empty() && what[0] >= 'a' && what[0] <= 'z') what[0] = static_cast<char>(what[0] - 'a' + 'A');
  return what + ", not a save set or tape image";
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

namespace {

uint32_t SecondBlockSize(const TImageSource& file) {
  using namespace layout;
  std::vector<uint8_t> head(kMaxSaveSetBlock + kBlockHeaderSize);
  const size_t got = file.Peek(0, head.data(), head.size());
  for (size_t at = kMinSaveSetBlock; at + kBlockHeaderSize <= got; ++at) {
    const uint8_t* h = head.data() + at;
    if (U16(h + kBlockHeaderSizeOffset) == kBlockHeaderSize && U32(h + kBlockSizeOffset) == at &&
        U16(h + kBlockStructureOffset) == kBlockStructureLevel && U32(h + kBlockNumberOffset) == 2)
      return static_cast<uint32_t>(at);
  }
  return 0;
}

}  // namespace

uint32_t RawBlockSize(const TImageSource& file) {
  using namespace layout;
  uint8_t b[4] = {};
  file.Peek(kBlockSizeOffset, b, sizeof b);  // a shorter file leaves zeros: no header
  uint32_t size = U32(b);
  uint8_t h[kBlockHeaderSize] = {};
  file.Peek(0, h, sizeof h);
  // The first header's size holds where the second block lies there; one bad field in the
  // first block costs that block only, the second block's header telling the size then.
  uint8_t second[kBlockHeaderSize] = {};
  const bool confirmed = size >= kMinSaveSetBlock && size <= kMaxSaveSetBlock &&
                         file.Peek(size, second, sizeof second) == sizeof second &&
                         U16(second + kBlockHeaderSizeOffset) == kBlockHeaderSize &&
                         U32(second + kBlockSizeOffset) == size && U32(second + kBlockNumberOffset) == 2;
  const bool sound =
      U16(h + kBlockHeaderSizeOffset) == kBlockHeaderSize && U16(h + kBlockStructureOffset) == kBlockStructureLevel;
  if (!sound || !confirmed) {
    if (const uint32_t found = SecondBlockSize(file)) size = found;
  }
  if (size < kMinSaveSetBlock || size > kMaxSaveSetBlock)
    throw TIOError(TIOError::Kind::BlockSize, "Save-set block size " + std::to_string(size) + " is outside 2048 to 65535");
  return size;
}
