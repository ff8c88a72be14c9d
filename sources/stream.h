// An image read as a stream: standard input, a pipe, a decompressor, an archive's member. The
// bytes come in order from a pull function, on a thread of its own one piece ahead of the
// reader (as the file layer's read-ahead does for a file), into a window that keeps a bounded
// stretch behind the read position and reaches a bounded stretch ahead of it: enough for the
// detection of the container at the image's start and for the way back after damage, whatever
// the image's size. Nothing is copied to a temporary file; memory stays flat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "sources/source.h"

// How far a stream's Peek reaches behind the read position and ahead of it. The way back after
// lost bytes looks for the next block this far ahead at most on a stream (on a file, to the
// file's end).
constexpr size_t kStreamLookBehind = size_t{256} << 10;
constexpr size_t kStreamLookAhead = size_t{4} << 20;

class TStreamSource : public TImageSource {
 public:
  // Reads up to n bytes into dst: what the stream gives in one call, 0 at its end. A failure
  // raises the error (TIOError) that the reads then report, after every byte before it. Called
  // on the read-ahead thread, one call at a time.
  using TPull = std::function<size_t(uint8_t* dst, size_t n)>;

  explicit TStreamSource(TPull pull);
  ~TStreamSource() override;

  bool AtEnd() const override;
  uint64_t Position() const override { return start_ + pos_; }
  uint64_t SizeUpTo(uint64_t limit) const override;
  void ReadExact(uint8_t* dst, size_t n) override;
  void Skip(uint64_t n) override;
  const uint8_t* ReadView(size_t n) override;
  size_t Buffered() const override { return end_ - pos_; }
  size_t Peek(uint64_t at, uint8_t* dst, size_t n) const override;
  uint64_t KnownSize() const override { return 0; }
  // Progress of a stream of unknown size: none. Sources that know better say so.
  TProgress Progress() const override { return {}; }

 protected:
  // Ends the read-ahead thread; a subclass whose pull uses its own members calls it first in
  // its destructor.
  void Stop();

 private:
  class TPump;
  // Takes what the read-ahead thread has read into the window, until it holds the stream's
  // bytes up to position `want` or the window is full, the stream at its end or failed: false
  // then. With `drop`, the bytes more than kStreamLookBehind behind the read position go first
  // (views move: only for the reads that refill).
  bool Extend(uint64_t want, bool drop) const;
  [[noreturn]] void RaiseEnd() const;

  std::unique_ptr<TPump> pump_;
  std::unique_ptr<uint8_t[]> window_;
  size_t capacity_ = 0;
  mutable uint64_t start_ = 0;  // the stream position of window_[0]
  mutable size_t pos_ = 0;      // the read position, from window_
  mutable size_t end_ = 0;      // the end of the bytes held, from window_
  mutable bool ended_ = false;  // the stream's end is in the window (or was drained)
  mutable std::exception_ptr error_;  // the stream failed behind the bytes held
};
