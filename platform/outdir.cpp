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

TOutputFile::TOutputFile(int handle, std::string path, unsigned mode, unsigned umask)
    : handle_(handle),
      path_(std::move(path)),
      buffer_(std::make_unique_for_overwrite<char[]>(kBuffer)),
      mode_(mode),
      umask_(umask) {}

void TOutputFile::Flush() {
  const size_t n = used_;
  used_ = 0;
  WriteAll(buffer_.get(), n);
}

void TOutputFile::Zeros(uint64_t n) {
  if (n == 0) return;
  Flush();
  zeros_ += n;
  written_ += n;
}

void TOutputFile::Write(const char* data, size_t n) {
  if (n == 0) return;
  if (zeros_ > 0) {
    Skip(zeros_);
    zeros_ = 0;
  }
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

void TOutputDir::Protect(const TFileId& id) {
  if (id == TFileId{}) return;
  const std::lock_guard<std::mutex> lock(lock_);
  protected_.push_back(id);
}

bool TOutputDir::IsProtected(const TFileId& id) const {
  const std::lock_guard<std::mutex> lock(lock_);
  for (const TFileId& p : protected_)
    if (p == id) return true;
  return false;
}

TOutputDir::TFolderRef TOutputDir::Reach(const std::vector<std::string>& folders, TMakeResult& result) {
  const std::lock_guard<std::mutex> lock(lock_);
  return Open(folders, result);
}

TOutputDir::TFolderRef TOutputDir::Held(const std::string& key) {
  const auto found = byKey_.find(key);
  if (found == byKey_.end()) return nullptr;
  held_.splice(held_.begin(), held_, found->second);
  return found->second->folder;
}

TOutputDir::TFolderRef TOutputDir::Hold(const std::string& key, int handle) {
  if (held_.size() >= handles_) {
    byKey_.erase(held_.back().key);
    held_.pop_back();  // closed here, or by the call still using it
  }
  held_.push_front(THandle{key, std::make_shared<const TFolder>(handle)});
  byKey_[key] = held_.begin();
  return held_.front().folder;
}
