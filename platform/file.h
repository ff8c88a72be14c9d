// The file layer: the tape image opened read-only and read in exact byte counts through a
// read-ahead buffer of its own, and output files appended to and closed within one call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A file on its device: two paths that name the same file give the same id.
struct TFileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const TFileId&) const = default;
};

class TImageFile {
 public:
  // The read-ahead buffer: the image is read in pieces of this size.
  static constexpr size_t kReadAhead = size_t{1} << 20;
  // An image no larger than this is mapped into memory whole instead, where the system allows
  // (Linux): no copy, no fresh buffers to fault in, no threads, and no more memory than the
  // read-ahead's own buffers take.
  static constexpr uint64_t kMapLimit = 4 * kReadAhead;

  TImageFile() = default;
  ~TImageFile();  // closes quietly; Close() reports a failed close
  TImageFile(const TImageFile&) = delete;
  TImageFile& operator=(const TImageFile&) = delete;

  // Opens an existing file read-only. A missing file fails with "File not found", a missing
  // folder on the way (or a part of the path that is not a folder) with "Invalid filename",
  // a folder, a file that may not be read, or anything but a regular file (a FIFO, a device)
  // with "File access denied". An empty name is not opened at all.
  void Open(const std::string& name);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The open file's identity, so that no output file can be the image itself.
  TFileId Id() const { return id_; }

  // True when the read position has reached the file's size (taken when it was opened).
  bool AtEnd() const { return pos_ >= size_; }
  uint64_t Position() const { return pos_; }
  uint64_t Size() const { return size_; }

  // Reads exactly n bytes into dst, or fails with "Read beyond end of file" when the file
  // ends first; dst then holds what there was.
  void ReadExact(uint8_t* dst, size_t n);

  // Moves the read position n bytes on without copying them, or fails with "Read beyond end
  // of file" when the file ends first.
  void Skip(uint64_t n);

  // Hands out the next n bytes (n at most kMaxView) where they lie in the read-ahead buffer,
  // without copying them, and moves the read position past them. The bytes stay valid until
  // the next read, skip or view. When the file holds fewer than n bytes from the read
  // position on, nothing moves and the result is null: ReadExact then reports the end.
  static constexpr size_t kMaxView = 65535;
  const uint8_t* ReadView(size_t n);

  // The bytes the next reads take from the read-ahead buffer without refilling it: a read,
  // skip or view of no more than this leaves earlier views valid.
  size_t Buffered() const { return aheadEnd_ - aheadStart_; }

  // Copies up to n bytes from byte position at of the file into dst, without moving the read
  // position; returns the number of bytes copied, fewer at the file's end and 0 where the
  // file cannot be read there (a pipe, a read error: the ordinary reads then report it).
  size_t Peek(uint64_t at, uint8_t* dst, size_t n) const;

  // The CRC-32 (lib/crc32.h) of the n bytes at p. Where they lie in the read-ahead buffer, the
  // CRCs that the read-ahead worked out as it read them give it, for the few bytes at either end
  // of the run; elsewhere it is worked out from the bytes.
  uint32_t Crc32Of(const uint8_t* p, size_t n) const;

 private:
  // Gives the read-ahead buffers to a newly opened file and starts reading ahead; StopReading
  // ends the reading ahead, and must come before the file is closed (platform/file.cpp).
  void StartReading(uint64_t size);
  void StopReading();
  // Reads up to n bytes at byte position `at` of the open file into dst: what the system gives
  // in one call, 0 at the file's end. A failed read raises the input/output error. Written for
  // each system in platform/<system>/file.cpp.
  size_t ReadAt(uint64_t at, uint8_t* dst, size_t n);
  bool Fill(size_t n);
  size_t Available(uint64_t n);

  int fd_ = -1;  // a file descriptor (on Windows, the C library's for the file's handle)
  TFileId id_;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;  // position of the next byte handed out
  // The read that runs ahead on a thread of its own, into the buffer not being read from.
  class TPrefetch;
  struct TPrefetchEnd {
    void operator()(TPrefetch* p) const;
  };
  std::unique_ptr<TPrefetch, TPrefetchEnd> prefetch_;
  std::unique_ptr<uint8_t[]> ahead_;  // the read-ahead buffers
  // Or the whole image mapped into memory (a small image on Linux, platform/posix/file.cpp):
  // base_ is the mapping, every byte of it read ahead already. `cut_` turns true where the
  // file shrank under the mapping; the reads then end as at the file's end.
  uint8_t* map_ = nullptr;
  const std::atomic<bool>* cut_ = nullptr;
  uint8_t* base_ = nullptr;  // the buffer being read from, on a page boundary
  size_t current_ = ~size_t{0};  // its piece of the read-ahead, none before the first read
  size_t aheadStart_ = 0;    // next unread byte, from base_
  size_t aheadEnd_ = 0;      // end of the valid bytes, from base_
  size_t validFrom_ = 0;     // the first byte the buffer holds, from base_
};

// The folder that output files are appended to, held open while it stays the same, so that each
// output name is opened relative to it: the length of the folder's own path never matters, and
// a name always stands for a file directly in it.
class TOutputFolder {
 public:
  TOutputFolder() = default;
  ~TOutputFolder();
  TOutputFolder(const TOutputFolder&) = delete;
  TOutputFolder& operator=(const TOutputFolder&) = delete;

  // Appends n bytes to the file `name` in `folder` (a path, "" for the current folder),
  // creating it when missing and never truncating it; the file is closed before the call
  // returns. The file is opened without following a symlink and without waiting, and must be a
  // regular file: a symlink, FIFO, socket, device or folder of that name fails with "File
  // access denied". When the file is `avoid` (the image being read), nothing is written and
  // the result is false. Failures raise the input/output error, its path the file's.
  bool Append(const std::string& folder, const std::string& name, const void* data, size_t n,
              const TFileId* avoid = nullptr);

 private:
  void OpenFolder(const std::string& folder, const std::string& path);

  std::string folder_;
  int fd_ = -1;
};

// Appends n bytes to the file at path (its folder up to the last "/"), as TOutputFolder::Append
// does.
void AppendToFile(const std::string& path, const void* data, size_t n);
