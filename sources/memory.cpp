/*
 * Moves one position through a byte vector; pos_ never passes the size, so the count of bytes left
 * cannot wrap below zero. A read or skip past the end first uses up what is left, then raises the
 * error.
 */
#include "sources/memory.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"

void TMemorySource::ReadExact(uint8_t* dst, size_t n) {
  const size_t take = std::min(n, bytes_.size() - pos_);
  if (take > 0) std::memcpy(dst, bytes_.data() + pos_, take);
  pos_ += take;
  if (take < n) RaiseReadBeyondEnd();
}

void TMemorySource::Skip(uint64_t n) {
  const size_t left = bytes_.size() - pos_;
  if (n > left) {
    pos_ = bytes_.size();
    RaiseReadBeyondEnd();
  }
  pos_ += static_cast<size_t>(n);
}

const uint8_t* TMemorySource::ReadView(size_t n) {
  // Null leaves the position where it was, so the same bytes can still be read with ReadExact.
  if (n > kMaxView || n > bytes_.size() - pos_) return nullptr;
  const uint8_t* view = bytes_.data() + pos_;
  pos_ += n;
  return view;
}

size_t TMemorySource::Peek(uint64_t at, uint8_t* dst, size_t n) const {
  if (at >= bytes_.size()) return 0;
  const size_t take = std::min<uint64_t>(n, bytes_.size() - at);
  std::memcpy(dst, bytes_.data() + at, take);
  return take;
}
