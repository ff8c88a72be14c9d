// The tape image: records behind 4-byte length prefixes, ANSI labels, tape marks and data
// blocks; the buffer accessors.
#include <cstring>

#include "platform/errors.h"
#include "reader/blocks.h"
#include "reader/blocksource.h"
#include "reader/containers/container.h"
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
  BeforeRefill();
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
      text_(std::make_unique_for_overwrite<char[]>(TRecordBuffer::kCapacity + 2)) {
  Open(container);
}

void Tvms::Open(TContainer container) {
  container_ = container == TContainer::Auto ? DetectContainer(*tape) : container;
  TBlockEvents events;
  events.label = [this]() -> std::optional<uint32_t> {
    ix = 0;
    ReadLabel();
    if (!labelled) return std::nullopt;
    return hdrblocksize;
  };
  events.damage = [this](const TDamage& d) { Tell(d); };
  events.message = [this](const std::string& text) { DoMessage(text); };
  blocks_ = std::make_unique<TBlockSource>(
      MakeRecordSource(container_, *tape, [this](const std::string& text) { DoMessage(text); }), std::move(events));
  // A container without labels fixes the block length itself, so that "Bad block size" keeps
  // its meaning.
  if (const uint32_t size = blocks_->FixedBlockSize()) hdrblocksize = static_cast<uint16_t>(size);
  blocks_->SetImageSize(tape->KnownSize());
  // The block CRCs from the image source, whose read-ahead may have them ready.
  blocks_->Checks().SetByteCrc([source = tape.get()](const uint8_t* p, size_t n) { return source->Crc32Of(p, n); });
}

Tvms::~Tvms() = default;

const TBlockChecks& Tvms::Blocks() const { return blocks_->Checks(); }

void Tvms::Destroy() { tape->Close(); }

void Tvms::DoMessage(const std::string&) {}
void Tvms::DoWarning(const std::string&) {}
void Tvms::DoFile() {}
void Tvms::DoSummary() {}
void Tvms::DoBlock() {}
void Tvms::DoDamage(const TDamage&) {}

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

// Takes the next block from the block source (reader/blocksource.h), which reads the
// container's entries up to it, hands the labels to ReadLabel, and checks the block, its
// problems going to DoDamage. With repair on (a walk's TWalkOptions::repair) blocks are held
// back by XOR group and handed out one per call. When the image ends before another data
// block, the header copy and DoBlock still happen on what buf holds; the walk then sees the
// end and stops.
void Tvms::ReadBlock() {
  const TSourceBlock block = blocks_->Next(buf, blockno);
  if (block.fresh) ix = 0;
  damaged_ = block.problem;
  faulted_ = -1;
  if (block.state != TSourceBlock::kEnd) walkNumber_ = block.number;
  setPosition_ = block.setPosition;
  handed_ = block.counted;
  NoteFile(block.gap, true);
  NoteFile(damaged_, true);
  FinishBlock(block.length, block.checkSize);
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

bool Tvms::AtImageEnd() const { return blocks_->AtEnd(); }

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
