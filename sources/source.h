// The image source: where the bytes of an image come from. The containers read through it
// alone, so that an image on disk, in memory, on standard input or behind a decompressor is
// read the same way: a record source never knows which one it has.
//
// Adding a source: one class here in sources/ that implements the operations below, and its
// place in OpenImageSource (sources/open.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "lib/crc32.h"
#include "platform/file.h"

class TImageSource {
 public:
  // The most bytes one ReadView hands out: a whole record of the largest length a prefix can
  // announce.
  static constexpr size_t kMaxView = TImageFile::kMaxView;
  static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

  TImageSource() = default;
  virtual ~TImageSource() = default;
  TImageSource(const TImageSource&) = delete;
  TImageSource& operator=(const TImageSource&) = delete;

  // Ends the reading; a close that fails raises the input/output error. The destructor closes
  // quietly.
  virtual void Close() {}
  // The file on disk that the bytes come from, so that no output file can be it; none (all
  // zero) where they come from memory, a pipe or a decompressor.
  virtual TFileId Id() const { return {}; }

  // True when the read position has reached the image's end.
  virtual bool AtEnd() const = 0;
  // The position of the next byte handed out, counted from the image's first byte.
  virtual uint64_t Position() const = 0;
  // The image's size where it is no more than `limit`, else `limit`: "are there n bytes from
  // p on" is SizeUpTo(p + n) - p >= n. A stream reads ahead to answer, as far as its look-ahead
  // reaches (StreamLookAhead); further ahead it answers as if the stream ended there.
  virtual uint64_t SizeUpTo(uint64_t limit) const = 0;
  // The whole size. A stream knows it only once read to its end, and reads there for it: the
  // bytes beyond its look-ahead are then passed over, so this is for the end of a walk alone.
  uint64_t Size() const { return SizeUpTo(kNoLimit); }
  // The size where it is known without reading ahead (a file's, an image in memory's); 0 for a
  // stream, which Size would read to its end.
  virtual uint64_t KnownSize() const { return Size(); }

  // Reads exactly n bytes into dst, or fails with "Read beyond end of file" when the image
  // ends first; dst then holds what there was.
  virtual void ReadExact(uint8_t* dst, size_t n) = 0;
  // Moves the read position n bytes on without copying them, or fails with "Read beyond end
  // of file" when the image ends first.
  virtual void Skip(uint64_t n) = 0;
  // Hands out the next n bytes (n at most kMaxView) where they lie in the source's buffer,
  // without copying them, and moves the read position past them. The bytes stay valid until
  // the next read, skip or view that needs more than Buffered(). When fewer than n bytes are
  // left, nothing moves and the result is null: ReadExact then reports the end.
  virtual const uint8_t* ReadView(size_t n) = 0;
  // The bytes the next reads take from the buffer without refilling it: a read, skip or view
  // of no more than this leaves earlier views valid.
  virtual size_t Buffered() const = 0;
  // Copies up to n bytes from byte position `at` into dst without moving the read position
  // and without invalidating a view; returns the number copied, fewer at the image's end, and
  // 0 where the source cannot go there (a stream far behind its read position or beyond its
  // look-ahead; a read error, which the ordinary reads then report).
  virtual size_t Peek(uint64_t at, uint8_t* dst, size_t n) const = 0;

  // The CRC-32 (lib/crc32.h) of the n bytes at p, where p is a view this source handed out or
  // any other bytes: a source whose read-ahead works the CRC out as it reads (a file's) gives
  // it from there, off the reader's thread; any other works it out from the bytes.
  virtual uint32_t Crc32Of(const uint8_t* p, size_t n) const { return Crc32(0, p, n); }

  // How far the reading has come, for a progress line: `done` of `total`, in whatever unit the
  // source counts (the compressed file's bytes behind a decompressor); total 0 where unknown.
  struct TProgress {
    uint64_t done = 0;
    uint64_t total = 0;
  };
  virtual TProgress Progress() const { return {Position(), Size()}; }
};
