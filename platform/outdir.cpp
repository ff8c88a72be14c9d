// The buffering of restore's output files, the same on every system: the system's own part
// (platform/<system>/outdir.cpp) writes, seeks, finishes and closes.
#include "platform/outdir.h"

#include <cstring>

namespace {

// Writes are gathered to this size: a file of many short records costs one write per 64 KiB.
// Small enough for the allocator to hand the same memory to the next file (a buffer that came
// from the system for each file would cost its page faults every time).
constexpr size_t kBuffer = size_t{64} << 10;

}  // namespace

TOutputFile::TOutputFile(int handle, std::string path, unsigned mode)
    : handle_(handle), path_(std::move(path)), buffer_(std::make_unique_for_overwrite<char[]>(kBuffer)), mode_(mode) {}

void TOutputFile::Flush() {
  const size_t n = used_;
  used_ = 0;
  WriteAll(buffer_.get(), n);
}

void TOutputFile::Write(const char* data, size_t n) {
  if (n == 0) return;
  holeAtEnd_ = false;
  written_ += n;
  if (n >= kBuffer) {  // a large piece goes out as it is, behind what was gathered
    Flush();
    WriteAll(data, n);
    return;
  }
  while (n > 0) {
    const size_t room = kBuffer - used_;
    const size_t take = n < room ? n : room;
    std::memcpy(buffer_.get() + used_, data, take);
    used_ += take;
    data += take;
    n -= take;
    if (used_ == kBuffer) Flush();
  }
}
