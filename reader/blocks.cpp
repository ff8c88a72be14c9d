// Block checks: header fields, numbers, CRC.
//
// What the checks take for damage, and why:
// - The header's fixed fields (size 256 at offset 0, structure level 0x0101 at 32, the set's
//   block size at 40) are the same in every block BACKUP writes; any other value is damage.
// - The CRC (offset 36) covers the whole block with its own field and the header checksum
//   (254..255) as zeros. Flag bit 0 at offset 44 says the set was written without CRCs; the
//   first good block decides which the set is, so that a flipped flag bit in a later block
//   cannot switch the check off.
// - Numbers run 1, 2, 3, ... over data and XOR blocks alike. A number ahead of the one due
//   means the blocks between are missing (lost on the medium, or passed over on the way back
//   after lost bytes); a number behind it is a repeat or a misplaced block, and bad.
// - A block is known by its set name, its number and its CRC together. A bad block's own
//   number is never believed: it takes the number due. A sound block's number counts only
//   within the reach of the one due (no more blocks than the image can hold). A sound block
//   whose header names another save set is passed over, never walked; so is one that repeats
//   the last good block's number and bytes (a copy: nothing is lost).
#include "reader/blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/crc32.h"
#include "reader/format/le.h"
#include "reader/format/layout.h"

namespace {

using namespace layout;


// An XOR block's header from offset 32 on is the XOR of its group's headers, as its body is
// of their bodies: behind an even group its structure level, block size and flags read 0. So
// for an XOR block only those two values are taken, and its CRC (over its own bytes) decides.
bool XorFieldsOk(const uint8_t* p, uint32_t blocksize) {
  const uint16_t level = le::U16(p + kBlockStructureOffset);
  const uint32_t size = le::U32(p + kBlockSizeOffset);
  return (level == kBlockStructureLevel || level == 0) && (size == blocksize || size == 0);
}

bool HeaderFieldsOk(const uint8_t* p, uint32_t blocksize) {
  if (le::U16(p + kBlockHeaderSizeOffset) != kBlockHeaderSize) return false;
  if (le::U16(p + kBlockApplicOffset) == kApplicXor) return XorFieldsOk(p, blocksize);
  return le::U16(p + kBlockStructureOffset) == kBlockStructureLevel &&
         le::U32(p + kBlockSizeOffset) == blocksize;
}

std::string Hex4(uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
  return s;
}

}  // namespace

uint32_t BlockCrc(const uint8_t* block, size_t n) {
  // Three pieces around the two fields taken as zeros.
  static constexpr std::array<uint8_t, 4> kZeros{};
  if (n < kBlockHeaderSize) return Crc32(0, block, n);
  uint32_t crc = Crc32(0, block, kBlockCrcOffset);
  crc = Crc32(crc, kZeros.data(), 4);
  crc = Crc32(crc, block + kBlockCrcOffset + 4, kBlockChecksumOffset - kBlockCrcOffset - 4);
  crc = Crc32(crc, kZeros.data(), 2);
  return Crc32(crc, block + kBlockHeaderSize, n - kBlockHeaderSize);
}

// The CRC of the block's bytes as they are comes from `crc`; the two fields taken as zeros are
// then taken out of it: the CRC is linear in the bytes, so a block with the fields as zeros has
// the CRC of the block as it is, plus that of each field's bytes followed by as many zeros as
// the block has bytes behind the field (less what the same number of zero bytes gives).
uint32_t BlockCrc(const uint8_t* block, size_t n, const TByteCrc& crc) {
  if (!crc || n < kBlockHeaderSize) return BlockCrc(block, n);
  static const std::array<uint8_t, 4> kZeros{};
  static const uint32_t kZeroCrc4 = Crc32(0, kZeros.data(), 4), kZeroCrc2 = Crc32(0, kZeros.data(), 2);
  const uint32_t field = Crc32(0, block + kBlockCrcOffset, 4) ^ kZeroCrc4;
  const uint32_t checksum = Crc32(0, block + kBlockChecksumOffset, 2) ^ kZeroCrc2;
  return crc(block, n) ^ Crc32Join(field, 0, n - kBlockCrcOffset - 4) ^ Crc32Join(checksum, 0, n - kBlockHeaderSize);
}

void StoreBlockCrc(uint8_t* block, size_t n) {
  const uint32_t crc = BlockCrc(block, n);
  for (int i = 0; i < 4; ++i) block[kBlockCrcOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
}

namespace {

// The value of summary entry `type` in the summary record that block 1 begins with, its size,
// and how many bytes of the record are left from it; null when the block holds no summary or
// the summary no such entry.
const uint8_t* FindSummaryValue(const uint8_t* block, size_t n, uint16_t type, uint16_t& valueSizeOut, size_t& left) {
  const size_t at = kBlockHeaderSize;
  if (n < at + kRecordHeaderSize) return nullptr;
  const uint16_t size = le::U16(block + at + kRecordSizeOffset);
  if (le::U16(block + at + kRecordTypeOffset) != kRecordSummary) return nullptr;
  const size_t body = at + kRecordHeaderSize;
  const size_t end = std::min(n, body + size);
  size_t p = body + kStructureLevelSize;
  while (p + kEntryHeaderSize <= end) {
    const uint16_t valueSize = le::U16(block + p);
    const uint16_t t = le::U16(block + p + 2);
    p += kEntryHeaderSize;
    if (t == kSumEnd) break;
    if (t == type) {
      valueSizeOut = valueSize;
      left = end - p;
      return block + p;
    }
    p += valueSize;
  }
  return nullptr;
}

}  // namespace

std::optional<uint16_t> SummaryGroupSize(const uint8_t* block, size_t n) {
  uint16_t size = 0;
  size_t left = 0;
  const uint8_t* v = FindSummaryValue(block, n, kSumXorsize, size, left);
  if (!v || left < 2) return std::nullopt;
  return le::U16(v);
}

std::optional<uint32_t> SummaryBlockSize(const uint8_t* block, size_t n) {
  uint16_t size = 0;
  size_t left = 0;
  const uint8_t* v = FindSummaryValue(block, n, kSumBlocksize, size, left);
  if (!v || size < 2 || left < size) return std::nullopt;
  return size >= 4 ? le::U32(v) : le::U16(v);
}

bool IsBlockOfSet(const uint8_t* p, size_t n, const TSetShape& shape, uint32_t reach) {
  if (n < kBlockHeaderSize || shape.blocksize == 0 || !HeaderFieldsOk(p, shape.blocksize)) return false;
  const uint32_t number = le::U32(p + kBlockNumberOffset);
  if (number <= shape.lastNumber || number - shape.lastNumber > reach) return false;
  const bool xorBlock = le::U16(p + kBlockApplicOffset) == kApplicXor;
  if (shape.hasCrc.value_or(true) && (xorBlock || (le::U32(p + kBlockFlagsOffset) & kBlockFlagNoCrc) == 0)) {
    if (n < shape.blocksize) return false;
    return BlockCrc(p, shape.blocksize) == le::U32(p + kBlockCrcOffset);
  }
  return !shape.hasCrc.value_or(false);
}

namespace {

// The set name a block carries must be the set's. An XOR block's header is its own as a rule,
// but where it holds the XOR of its group's names (zeros behind an even group) it names none.
bool NameOk(const uint8_t* p, const TSetShape& shape, bool xorBlock) {
  if (shape.name.empty()) return true;
  const std::string name = BlockSetName(p);
  return name == shape.name || (xorBlock && name.empty());
}

// In a set without CRCs nothing but its records vouches for a block: they must walk from the
// header to the block's end, each record of a known type (0 to 7) and none running past it.
bool RecordsWalk(const uint8_t* p, uint32_t length) {
  uint32_t ix = kBlockHeaderSize;
  while (ix + kRecordHeaderSize <= length) {
    const uint16_t size = le::U16(p + ix + kRecordSizeOffset);
    const uint16_t type = le::U16(p + ix + kRecordTypeOffset);
    if (type > 7) return false;
    ix += kRecordHeaderSize + (type == kRecordEmpty ? 0 : size);
  }
  return ix <= length;
}

}  // namespace

std::string SetName(const TSetShape& shape) {
  if (!shape.name.empty()) return shape.name;
  if (!shape.label.empty()) return shape.label;
  return "set " + std::to_string(shape.position);
}

void TBlockCounts::Add(const TBlockCounts& c) {
  blocks += c.blocks;
  crcGood += c.crcGood;
  withoutCrc += c.withoutCrc;
  bad += c.bad;
  missing += c.missing;
  rebuilt += c.rebuilt;
  lostBytes += c.lostBytes;
  repeated += c.repeated;
  foreign += c.foreign;
  unproved += c.unproved;
}

TBlockCounts TBlockCounts::Minus(const TBlockCounts& c) const {
  TBlockCounts d;
  d.blocks = blocks - c.blocks;
  d.crcGood = crcGood - c.crcGood;
  d.withoutCrc = withoutCrc - c.withoutCrc;
  d.bad = bad - c.bad;
  d.missing = missing - c.missing;
  d.rebuilt = rebuilt - c.rebuilt;
  d.lostBytes = lostBytes - c.lostBytes;
  d.repeated = repeated - c.repeated;
  d.foreign = foreign - c.foreign;
  d.unproved = unproved - c.unproved;
  return d;
}

void TBlockChecks::NewSet(TSetShape shape) {
  done_.push_back({shape_, counts_.Minus(setStart_)});
  setStart_ = counts_;
  const uint32_t position = shape_.position + 1;
  shape_ = std::move(shape);
  shape_.position = position;
  last_.clear();
}

std::vector<TSetTally> TBlockChecks::Sets() const {
  std::vector<TSetTally> sets = done_;
  sets.push_back({shape_, counts_.Minus(setStart_)});
  return sets;
}

bool TBlockChecks::Sound(const uint8_t* p, uint32_t length) const {
  const uint32_t size = shape_.blocksize;
  if (size == 0 || length != size || length < kBlockHeaderSize || !HeaderFieldsOk(p, size)) return false;
  const bool xorBlock = le::U16(p + kBlockApplicOffset) == kApplicXor;
  const bool noCrcFlag = !xorBlock && (le::U32(p + kBlockFlagsOffset) & kBlockFlagNoCrc) != 0;
  if (shape_.hasCrc.value_or(!noCrcFlag) && BlockCrc(p, length) != le::U32(p + kBlockCrcOffset)) return false;
  return NameOk(p, shape_, xorBlock);
}

void TBlockChecks::PutBack(uint32_t number) {
  ++counts_.blocks;
  ++(shape_.hasCrc.value_or(false) ? counts_.crcGood : counts_.withoutCrc);
  if (counts_.missing > 0) --counts_.missing;
  for (size_t i = problems_.size(); i-- > 0;) {
    const TBlockProblem& p = problems_[i];
    if (p.missing && number >= p.first && number <= p.last) {
      int after = -1;
      problems_[static_cast<size_t>(Single(static_cast<int>(i), number, after))].repair = TBlockProblem::kPutBack;
      break;
    }
  }
}

int TBlockChecks::Single(int problem, uint32_t number, int& after) {
  after = -1;
  TBlockProblem& run = problems_[static_cast<size_t>(problem)];
  if (run.first == run.last || number < run.first || number > run.last) return problem;
  TBlockProblem one = run, behind = run;
  one.first = one.last = number;
  behind.first = number + 1;
  if (number == run.first) {  // the run goes on behind it
    run.first = number + 1;
  } else {
    run.last = number - 1;
    if (number < behind.last) {
      problems_.push_back(std::move(behind));
      after = static_cast<int>(problems_.size() - 1);
    }
  }
  problems_.push_back(std::move(one));
  return static_cast<int>(problems_.size() - 1);
}

TBlockVerdict TBlockChecks::Check(const uint8_t* p, uint32_t length, uint32_t blocksize, bool misplaced) {
  TBlockVerdict v;
  const uint32_t due = shape_.lastNumber + 1;
  if (shape_.blocksize == 0) {
    shape_.blocksize = blocksize;
    // Where nothing states the block size, the first block's sound header does; where its
    // field disagrees with the record's length and the summary record's entry 13 gives the
    // length, one bad field costs that block only.
    if (shape_.blocksize == 0 && length >= kBlockHeaderSize &&
        le::U16(p + kBlockHeaderSizeOffset) == kBlockHeaderSize &&
        le::U16(p + kBlockStructureOffset) == kBlockStructureLevel) {
      shape_.blocksize = le::U32(p + kBlockSizeOffset);
      if (shape_.blocksize != length && SummaryBlockSize(p, length) == length) shape_.blocksize = length;
    }
  }
  const uint32_t size = shape_.blocksize;
  const uint32_t own = length >= kBlockHeaderSize ? le::U32(p + kBlockNumberOffset) : 0;
  v.xorBlock = length >= kBlockHeaderSize && le::U16(p + kBlockApplicOffset) == kApplicXor;
  bool sound = false;  // header, length and CRC as the set writes them: the block came through

  if (length < kBlockHeaderSize) {
    v.what = "only " + std::to_string(length) + " bytes";
  } else if (le::U16(p + kBlockHeaderSizeOffset) != kBlockHeaderSize) {
    v.what = "header size " + std::to_string(le::U16(p + kBlockHeaderSizeOffset)) + ", not 256";
  } else if (v.xorBlock && !XorFieldsOk(p, size)) {
    v.what = "XOR block header damaged";
  } else if (!v.xorBlock && le::U16(p + kBlockStructureOffset) != kBlockStructureLevel) {
    v.what = "structure level " + Hex4(le::U16(p + kBlockStructureOffset)) + ", not 0x0101";
  } else if (!v.xorBlock && le::U32(p + kBlockSizeOffset) != size) {
    v.what = "block size " + std::to_string(le::U32(p + kBlockSizeOffset)) + ", not " + std::to_string(size);
  } else if (length != size) {
    v.what = "record of " + std::to_string(length) + " bytes, not " + std::to_string(size);
  } else {
    // An XOR block's flags are the XOR of its group's: they say nothing of the set.
    const bool noCrcFlag = !v.xorBlock && (le::U32(p + kBlockFlagsOffset) & kBlockFlagNoCrc) != 0;
    const bool checkCrc = shape_.hasCrc.value_or(!noCrcFlag);
    if (checkCrc && BlockCrc(p, length, crc_) != le::U32(p + kBlockCrcOffset)) {
      v.what = "CRC does not match";
    } else {
      sound = true;
      if (!NameOk(p, shape_, v.xorBlock)) {
        // A block of another save set: its files are not this set's.
        ++counts_.blocks;
        ++counts_.bad;
        ++counts_.foreign;
        v.skip = true;
        v.number = own;
        v.what = "a block of save set " + BlockSetName(p) + ", passed over";
        TBlockProblem foreign;
        foreign.first = foreign.last = due;
        foreign.what = v.what;
        foreign.repair = TBlockProblem::kForeign;
        foreign.set = shape_.position;
        problems_.push_back(foreign);
        return v;
      }
      if (own != 0 && own == shape_.lastNumber && IsCopy(p, length)) {
        ++counts_.repeated;
        v.skip = true;
        v.number = own;
        v.what = "a copy of the block before it, passed over";
        return v;
      }
      if (!shape_.hasCrc) shape_.hasCrc = checkCrc;
    }
    if (v.what.empty() && own < due) v.what = "number " + std::to_string(own) + " out of order";
    if (v.what.empty() && own - due >= reach_)
      v.what = "number " + std::to_string(own) + " beyond what the image can hold";
    // A number ahead in a set without CRCs counts only from a block whose records walk.
    if (v.what.empty() && own > due && !checkCrc && !v.xorBlock && !RecordsWalk(p, length)) {
      v.what = "its records do not walk to its end";
      sound = false;
    }
    if (v.what.empty() && misplaced) v.what = "the next block does not begin behind it";
    if (v.what.empty()) v.good = true;
  }

  v.sound = sound;
  ++counts_.blocks;
  if (v.good) {
    v.number = own;
    ++(shape_.hasCrc.value_or(false) ? counts_.crcGood : counts_.withoutCrc);
    if (shape_.name.empty() && !v.xorBlock) shape_.name = BlockSetName(p);
    Remember(p, length);
  } else {
    ++counts_.bad;
    // A bad block's own number is never believed: it takes the number due. A sound block
    // whose number is behind is a repeat or a misplaced block and takes no place.
    v.number = sound && own < due ? own : due;
  }
  if (v.number > due) {
    v.missingFrom = due;
    v.missingTo = v.number - 1;
    TBlockProblem gap;
    gap.first = due;
    gap.last = v.number - 1;
    gap.missing = true;
    gap.what = "missing";
    gap.set = shape_.position;
    problems_.push_back(gap);
    counts_.missing += v.number - due;
  }
  if (!v.good) {
    TBlockProblem bad;
    bad.first = bad.last = v.number;
    bad.what = v.what;
    bad.set = shape_.position;
    if (v.xorBlock) bad.repair = TBlockProblem::kXorBlock;
    problems_.push_back(bad);
  }
  if (v.number >= due) shape_.lastNumber = v.number;
  return v;
}

// A copy is told by its number and its bytes: in a set with CRCs the CRC stands for the bytes.
bool TBlockChecks::IsCopy(const uint8_t* p, uint32_t length) const {
  if (last_.size() != length) return false;
  if (shape_.hasCrc.value_or(false)) return std::memcmp(last_.data() + kBlockCrcOffset, p + kBlockCrcOffset, 4) == 0;
  return std::memcmp(last_.data(), p, length) == 0;
}

void TBlockChecks::Remember(const uint8_t* p, uint32_t length) {
  if (shape_.hasCrc.value_or(false)) {
    last_.resize(length);  // the CRC field alone is compared
    std::memcpy(last_.data() + kBlockCrcOffset, p + kBlockCrcOffset, 4);
  } else {
    last_.assign(p, p + length);
  }
}

std::string BlockSetName(const uint8_t* header) {
  const uint8_t* p = header + kBlockSetNameOffset;
  const size_t n = std::min<size_t>(p[0], kBlockSetNameSize - 1);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

TBlockProblem* TBlockChecks::ProblemOf(uint32_t number) {
  for (auto it = problems_.rbegin(); it != problems_.rend(); ++it)
    if (number >= it->first && number <= it->last) return &*it;
  return nullptr;
}

std::string ProblemText(const TBlockProblem& p) {
  if (p.group != 0)
    return "group " + std::to_string(p.group) + " (blocks " + std::to_string(p.first) + " to " + std::to_string(p.last) +
           ") " + p.what;
  if (p.missing)
    return p.first == p.last ? "block " + std::to_string(p.first) + " missing"
                             : "blocks " + std::to_string(p.first) + " to " + std::to_string(p.last) + " missing";
  return "block " + std::to_string(p.first) + ": " + p.what;
}

bool NothingLost(const TBlockProblem& p) {
  return p.repair == TBlockProblem::kXorBlock || p.repair == TBlockProblem::kPutBack ||
         p.repair == TBlockProblem::kForeign;
}

bool ProblemRecovered(const TBlockProblem& p) { return p.repair == TBlockProblem::kRebuilt || NothingLost(p); }
