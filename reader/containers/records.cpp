// What the three record sources share: reading a record into the buffer, reads and skips
// between records, and the choice of source for a container.
#include "reader/containers/records.h"

#include <algorithm>
#include <vector>

#include "platform/errors.h"
#include "reader/format/le.h"
#include "reader/blocks.h"
#include "reader/format/layout.h"
#include "reader/vms.h"

bool FirstBlockOfSet(const uint8_t* h, size_t n, uint32_t size) {
  using namespace layout;
  if (n < kBlockHeaderSize + kRecordHeaderSize) return false;
  return le::U16(h + kBlockHeaderSizeOffset) == kBlockHeaderSize &&
         le::U16(h + kBlockStructureOffset) == kBlockStructureLevel &&
         le::U16(h + kBlockApplicOffset) == kApplicData && le::U32(h + kBlockNumberOffset) == 1 &&
         (size == 0 || le::U32(h + kBlockSizeOffset) == size) &&
         le::U16(h + kBlockHeaderSize + kRecordTypeOffset) == kRecordSummary;
}

void ReadRecordInto(TImageSource& file, TRecordBuffer& buf, uint32_t n) {
  const uint64_t at = file.Position();
  if (file.Buffered() < n) buf.BeforeRefill();
  if (const uint8_t* view = file.ReadView(n)) {
    buf.View(view, n);
  } else {
    file.ReadExact(buf.Prepare(n), n);
  }
  buf.SetOrigin(at);
}

// A tape mark or a length changes nothing in buf: when the read-ahead buffer must be refilled
// for it, the record viewed is kept first.
void ReadAside(TImageSource& file, TRecordBuffer& buf, uint8_t* dst, size_t n) {
  if (file.Buffered() < n) buf.Keep();
  file.ReadExact(dst, n);
}

void SkipAside(TImageSource& file, TRecordBuffer& buf, uint64_t n) {
  if (file.Buffered() < n) buf.Keep();
  file.Skip(n);
}

void ReadBlockAt(TImageSource& file, TRecordBuffer& buf, uint64_t at, uint32_t n) {
  const uint64_t pos = file.Position();
  if (at >= pos) {
    SkipAside(file, buf, at - pos);
    ReadRecordInto(file, buf, n);
    return;
  }
  if (file.Peek(at, buf.Prepare(n), n) != n) RaiseReadBeyondEnd();
  buf.SetOrigin(at);
  SkipAside(file, buf, at + n - pos);
}

std::unique_ptr<TRecordSource> MakeRecordSource(TContainer kind, TImageSource& file,
                                                TContainerMessage message) {
  switch (kind) {
    case TContainer::Raw: return MakeRawRecords(file, std::move(message));
    case TContainer::Simh: return MakeSimhRecords(file, std::move(message));
    default: return MakeTapeRecords(file);
  }
}

std::optional<uint64_t> TRecordSource::FindBlock(const TImageSource& file, uint64_t from, uint32_t prefix,
                                                 const std::function<bool(const uint8_t*)>& framing) const {
  const TSetShape& shape = *resync_.shape;
  // A block size no save set has (a damaged header stated it) is looked for nowhere.
  if (shape.blocksize == 0 || shape.blocksize > layout::kMaxSaveSetBlock) return std::nullopt;
  // Numbers far ahead of the last good one are taken for another set's blocks (a save set
  // stored as a file inside this one).
  constexpr uint32_t kReach = 1u << 20;
  constexpr size_t kWindow = size_t{1} << 20;
  const size_t need = prefix + std::max<size_t>(shape.blocksize, layout::kBlockHeaderSize);
  std::vector<uint8_t>& window = window_;
  window.resize(kWindow + need);
  for (uint64_t at = from; BytesLeft(file, at, 1) > 0; at += kWindow) {
    const size_t got = file.Peek(at, window.data(), window.size());
    for (size_t i = 0; i < std::min(got, kWindow); ++i) {
      const size_t left = got - i;
      if (left < need) break;
      const uint8_t* p = window.data() + i;
      if (le::U16(p + prefix) != layout::kBlockHeaderSize) continue;  // the quick test first
      if (framing && !framing(p)) continue;
      if (IsBlockOfSet(p + prefix, left - prefix, shape, kReach)) return at + i;
    }
    if (got < window.size()) break;
  }
  return std::nullopt;
}

bool TRecordSource::BlockAt(const TImageSource& file, uint64_t at, bool anyNumber) const {
  TSetShape shape = *resync_.shape;
  if (anyNumber) shape.lastNumber = 0;
  if (shape.blocksize == 0 || shape.blocksize > layout::kMaxSaveSetBlock) return false;
  std::vector<uint8_t> block(shape.blocksize);
  if (file.Peek(at, block.data(), block.size()) != block.size()) return false;
  return IsBlockOfSet(block.data(), block.size(), shape, 1u << 20);
}

std::optional<uint64_t> TRecordSource::WayBack(const TImageSource& file, uint64_t at, uint64_t from, uint32_t frame,
                                               const std::function<bool(const uint8_t*)>& framing) const {
  if (BlockAt(file, at + frame)) {
    resync_.lost(at, frame);
    return at;
  }
  const std::optional<uint64_t> found = FindBlock(file, from, frame, framing);
  if (found && *found > at) resync_.lost(at, *found - at);
  return found;
}
