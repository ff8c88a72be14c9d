// The image as a file on disk, read through the file layer's read-ahead (platform/file.h):
// positional reads on a thread of their own, so Peek reaches every byte of the file.
#pragma once

#include <string>

#include "platform/file.h"
#include "sources/source.h"

class TFileSource final : public TImageSource {
 public:
  // Opens the file read-only, with the file layer's errors (TImageFile::Open).
  explicit TFileSource(const std::string& name) { file_.Open(name); }

  void Close() override { file_.Close(); }
  TFileId Id() const override { return file_.Id(); }
  bool AtEnd() const override { return file_.AtEnd(); }
  uint64_t Position() const override { return file_.Position(); }
  uint64_t SizeUpTo(uint64_t limit) const override { return file_.Size() < limit ? file_.Size() : limit; }
  void ReadExact(uint8_t* dst, size_t n) override { file_.ReadExact(dst, n); }
  void Skip(uint64_t n) override { file_.Skip(n); }
  const uint8_t* ReadView(size_t n) override { return file_.ReadView(n); }
  size_t Buffered() const override { return file_.Buffered(); }
  size_t Peek(uint64_t at, uint8_t* dst, size_t n) const override { return file_.Peek(at, dst, n); }
  uint32_t Crc32Of(const uint8_t* p, size_t n) const override { return file_.Crc32Of(p, n); }
  TProgress Progress() const override { return {file_.Position(), file_.Size()}; }

 private:
  TImageFile file_;
};
