// The tape image: records behind 4-byte length prefixes, ANSI labels, tape marks and data
// blocks; the buffer accessors.
#include <cstring>

#include "platform/errors.h"
#include "reader/blocks.h"
#include "reader/containers/container.h"
#include "reader/hold.h"
#include "reader/format/layout.h"
#include "reader/format/le.h"
#include "reader/containers/records.h"
#include "reader/vms.h"
#include "sources/open.h"

void TRecordBuffer::CopyEdge(int64_t pos, uint8_t* dst, uint32_t n) const {
  const int64_t end = pos + n;
  const int64_t from = pos < 0 ? 0 : pos;
  const int64_t to = end > static_cast<int64_t>(length_) ? static_cast<int64_t>(length_) : end;
  if (from >= to) {
    std::memset(dst, 0, n);
    return;
  }
  // Zeros only where the range lies outside the record.
  std::memset(dst, 0, static_cast<size_t>(from - pos));
  std::memcpy(dst + (from - pos), data_ + from, static_cast<size_t>(to - from));
  std::memset(dst + (to - pos), 0, static_cast<size_t>(end - to));
}

void TRecordBuffer::Keep() {
  if (data_ == store_.get()) return;
  std::memcpy(store_.get(), data_, length_);
  data_ = store_.get();
}

// Of an archive, the first member that holds an image.
Tvms::Tvms(const std::string& name, TContainer container)
    : Tvms(OpenImageSource(name, [](const TImageSource& s) { return HoldsImage(s); }), name, container) {}

Tvms::Tvms(std::unique_ptr<TImageSource> source, const std::string& name, TContainer container)
    : tape(std::move(source)),
      tapename(name),
      text_(std::make_unique<char[]>(TRecordBuffer::kCapacity + 2)),
      checks_(std::make_unique<TBlockChecks>()) {
  Open(container);
}

void Tvms::Open(TContainer container) {
  container_ = container == TContainer::Auto ? DetectContainer(*tape) : container;
  records_ = MakeRecordSource(container_, *tape, [this](const std::string& text) { DoMessage(text); });
  // A container without labels fixes the block length itself, so that "Bad block size" keeps
  // its meaning.
  if (const uint32_t size = records_->FixedBlockSize()) {
    hdrblocksize = static_cast<uint16_t>(size);
    checks_->KnowBlockSize(size);
  }
}

Tvms::~Tvms() = default;

void Tvms::Destroy() { tape->Close(); }

void Tvms::DoMessage(const std::string&) {}
void Tvms::DoWarning(const std::string&) {}
void Tvms::DoFile() {}
void Tvms::DoSummary() {}
void Tvms::DoBlock() {}
void Tvms::DoDamage(const std::string&) {}

namespace {

// Trimming of label texts: every leading and trailing character of code 32 or less goes.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

}  // namespace

void Tvms::ReadLabel() {
  using namespace layout;
  const std::string id = GetLabelId();
  if (id == "VOL1") {
    volname = Trim(GetText(kVol1NameOffset, kVol1NameSize));
  } else if (id == "HDR1") {
    hdrname = Trim(GetText(kHdr1NameOffset, kHdr1NameSize));
    hdrseq = static_cast<int16_t>(StrToInt(GetText(kHdr1SeqOffset, kHdr1SeqSize)));
  } else if (id == "HDR2") {
    hdrblocksize = static_cast<uint16_t>(StrToInt(GetText(kHdr2BlockOffset, kHdr2BlockSize)));
    labelled = true;
  }
}

// Reads the container's entries until a record longer than a label: the data block, or at
// the image's end whatever came last. Each record and tape mark counts in blockno (a raw save
// set has only blocks; a SIMH image also counts records flagged with an error, not its gaps).
// A label (a record of 80 bytes) is noted; a tape mark reads nothing and leaves buf and ix as
// they were. When the image ends before another data block, the header copy and DoBlock still
// happen on what buf holds; the walk then sees the end and stops.
//
// Every data block read is checked (reader/blocks.h); its problems go to DoDamage. With repair
// on (a walk's TWalkOptions::repair), blocks are held back by XOR group and handed out one per
// call (reader/repair.cpp).
void Tvms::ReadBlock() {
  using namespace layout;
  if (repair_) {
    ReadHeld();
    return;
  }
  bool checkSize = true;
  const uint32_t length = NextRecord(checkSize);
  damaged_ = -1;
  if (length > kLabelSize) {
    TBlockVerdict verdict;
    int gap = -1;
    damaged_ = CheckBlock(verdict, gap);
    NoteFile(gap, true);
    NoteFile(damaged_, true);
  }
  FinishBlock(length, checkSize);
}

// checkSize becomes false at the normal end of a save set without labels: no block.
uint32_t Tvms::NextRecord(bool& checkSize) {
  using namespace layout;
  uint32_t length = 0;
  for (;;) {
    const TRecordEntry entry = records_->Next(buf, blockno);
    switch (entry.kind) {
      case TRecordEntry::kRecord:
        if (entry.counted) ++blockno;
        ix = 0;
        length = entry.length;
        misplaced_ = entry.misplaced;
        if (length == kLabelSize) {
          ReadLabel();
          if (labelled) checks_->KnowBlockSize(hdrblocksize);
        }
        break;
      case TRecordEntry::kTapeMark:
        ++blockno;
        length = 0;
        break;
      case TRecordEntry::kFlagged:
        ++blockno;
        break;
      case TRecordEntry::kPassed:
        break;
      case TRecordEntry::kMediumEnd:
        break;
      case TRecordEntry::kSetEnd:
        checkSize = false;
        break;
    }
    if (entry.kind == TRecordEntry::kMediumEnd || entry.kind == TRecordEntry::kSetEnd ||
        records_->AtEnd() || length > kLabelSize)
      return length;
  }
}

void Tvms::FinishBlock(uint32_t length, bool checkSize) {
  using namespace layout;
  // A label or a tape mark met last (at the image's end) is no data block: its length is not
  // the block's to check.
  const bool noBlock = length == 0 || length == kLabelSize;
  if (checkSize && !noBlock && length != hdrblocksize) DoMessage("Bad block size");
  blockhdr.fill(0);
  rechdr.fill(0);
  GetBlockHeader(0, blockhdr);
  DoBlock();
}

bool Tvms::AtImageEnd() const { return records_->AtEnd() && !HoldsBlock(); }

void Tvms::Consume(int32_t offset, uint32_t n) {
  if (offset == 0) ix = static_cast<uint16_t>(ix + n);
}

// Positions are ix + offset as a signed 64-bit number, so that a negative or far offset
// reads the zeros outside the record rather than wrapping into it.
uint8_t Tvms::GetByte(int32_t offset) {
  const int64_t pos = int64_t{ix} + offset;
  Consume(offset, 1);
  return buf.At(pos);
}

uint16_t Tvms::GetWord(int32_t offset) {
  const int64_t pos = int64_t{ix} + offset;
  Consume(offset, 2);
  return static_cast<uint16_t>(buf.At(pos) | (buf.At(pos + 1) << 8));
}

int32_t Tvms::GetLong(int32_t offset) {
  const int64_t pos = int64_t{ix} + offset;
  Consume(offset, 4);
  const uint32_t v = uint32_t{buf.At(pos)} | (uint32_t{buf.At(pos + 1)} << 8) |
                     (uint32_t{buf.At(pos + 2)} << 16) | (uint32_t{buf.At(pos + 3)} << 24);
  return static_cast<int32_t>(v);
}

int32_t Tvms::GetWordPair(int32_t offset) {
  // The word at the position in the low half, the word 2 bytes further in the high half:
  // the same value as GetLong on the same four bytes.
  return GetLong(offset);
}

std::string Tvms::GetText(int32_t offset, int32_t count) {
  const int64_t pos = int64_t{ix} + offset;
  std::string text;
  if (count > 0) {
    text.resize(static_cast<size_t>(count));
    buf.Copy(pos, reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(count));
  } else if (count == 0 && pos >= 0) {
    // Up to the first NUL; behind the record everything is NUL.
    const int64_t len = buf.Length();
    if (pos < len) {
      const auto* start = buf.Data() + pos;
      const void* nul = std::memchr(start, 0, static_cast<size_t>(len - pos));
      const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start)
                           : static_cast<size_t>(len - pos);
      text.assign(reinterpret_cast<const char*>(start), n);
    }
  }
  Consume(offset, count != 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(text.size()));
  return text;
}

std::string Tvms::GetLabelId() {
  std::string id(layout::kLabelIdSize, '\0');
  buf.Copy(ix, reinterpret_cast<uint8_t*>(id.data()), layout::kLabelIdSize);
  return id;
}

void Tvms::GetBlockHeader(int32_t offset, std::array<uint8_t, 256>& dest) {
  buf.Copy(int64_t{ix} + offset, dest.data(), static_cast<uint32_t>(dest.size()));
  Consume(offset, static_cast<uint32_t>(dest.size()));
}

void Tvms::GetRecordHeader(int32_t offset, std::array<uint8_t, 16>& dest) {
  buf.Copy(int64_t{ix} + offset, dest.data(), static_cast<uint32_t>(dest.size()));
  Consume(offset, static_cast<uint32_t>(dest.size()));
}

uint32_t Tvms::RecordAddress() const { return le::U32(rechdr.data() + layout::kRecordAddressOffset); }
