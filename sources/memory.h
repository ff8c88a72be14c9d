// An image held in memory: every byte is buffered, so views never move and Peek reaches
// everything. For tests and the fuzz target, which walk many images without a file each, and
// for any front end that already holds the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "sources/source.h"

class TMemorySource final : public TImageSource {
 public:
  explicit TMemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  TMemorySource(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

  bool AtEnd() const override { return pos_ >= bytes_.size(); }
  uint64_t Position() const override { return pos_; }
  uint64_t SizeUpTo(uint64_t limit) const override { return bytes_.size() < limit ? bytes_.size() : limit; }
  void ReadExact(uint8_t* dst, size_t n) override;
  void Skip(uint64_t n) override;
  const uint8_t* ReadView(size_t n) override;
  size_t Buffered() const override { return bytes_.size() - pos_; }
  size_t Peek(uint64_t at, uint8_t* dst, size_t n) const override;

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};
