// The read-ahead of the image file, the same on every system: the system's own part opens and
// closes the file and reads at a position (platform/<system>/file.cpp).
#include "platform/file.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"

namespace {

constexpr size_t kReadAhead = TImageFile::kReadAhead;
constexpr size_t kPage = 4096;
// Room for a whole read, and in front of it for the unread bytes of the last one (fewer than
// a view) at the page offset that the file gives them.
constexpr size_t kAheadSize = kReadAhead + TImageFile::kMaxView + kPage;

}  // namespace

void TImageFile::StartReading(uint64_t size) {
  size_ = size;
  pos_ = 0;
  ahead_ = std::make_unique<uint8_t[]>(kAheadSize + kPage);
  base_ = ahead_.get() + (kPage - reinterpret_cast<uintptr_t>(ahead_.get()) % kPage) % kPage;
  aheadStart_ = aheadEnd_ = 0;
}

// Every byte of the file lies in the buffer at the page offset it has in the file, so that the
// kernel copies whole pages to whole pages: a copy whose destination stands a few bytes ahead
// of its source within the page runs several times slower on current processors.
void TImageFile::Refill() {
  aheadStart_ = aheadEnd_ = static_cast<size_t>(pos_ % kPage);
  aheadEnd_ += ReadAt(pos_, base_ + aheadEnd_, kReadAhead);
}

// Moves the unread bytes to the buffer's start (at their page offset) and reads behind them
// until n bytes are buffered; false when the file ends first.
bool TImageFile::Fill(size_t n) {
  const size_t left = aheadEnd_ - aheadStart_;
  const size_t start = static_cast<size_t>(pos_ % kPage);
  std::memmove(base_ + start, base_ + aheadStart_, left);
  aheadStart_ = start;
  aheadEnd_ = start + left;
  while (aheadEnd_ - aheadStart_ < n) {
    const size_t got = ReadAt(pos_ + (aheadEnd_ - aheadStart_), base_ + aheadEnd_,
                              std::min(kReadAhead, kAheadSize - aheadEnd_));
    if (got == 0) return false;
    aheadEnd_ += got;
  }
  return true;
}

const uint8_t* TImageFile::ReadView(size_t n) {
  if (!IsOpen()) RaiseClosedFile();
  if (n > kMaxView || n > size_ - std::min(pos_, size_)) return nullptr;
  if (aheadEnd_ - aheadStart_ < n && !Fill(n)) return nullptr;
  const uint8_t* view = base_ + aheadStart_;
  aheadStart_ += n;
  pos_ += n;
  return view;
}

// How many of the next n bytes the read-ahead holds, refilled first when it is empty: at
// least 1 and at most n. Nothing left before the image's size raises "Read beyond end of file".
size_t TImageFile::Available(uint64_t n) {
  if (aheadStart_ == aheadEnd_) {
    if (pos_ >= size_) RaiseReadBeyondEnd();
    Refill();
    if (aheadStart_ == aheadEnd_) RaiseReadBeyondEnd();
  }
  uint64_t take = std::min<uint64_t>(aheadEnd_ - aheadStart_, n);
  if (pos_ + take > size_) take = size_ - pos_;  // file grew: stop at the size
  if (take == 0) RaiseReadBeyondEnd();
  return static_cast<size_t>(take);
}

void TImageFile::ReadExact(uint8_t* dst, size_t n) {
  if (!IsOpen()) RaiseClosedFile();
  while (n > 0) {
    const size_t take = Available(n);
    std::memcpy(dst, base_ + aheadStart_, take);
    aheadStart_ += take;
    pos_ += take;
    dst += take;
    n -= take;
  }
}

void TImageFile::Skip(uint64_t n) {
  if (!IsOpen()) RaiseClosedFile();
  while (n > 0) {
    const size_t take = Available(n);
    aheadStart_ += take;
    pos_ += take;
    n -= take;
  }
}
