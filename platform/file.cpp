// The read-ahead of the image file, the same on every system: the system's own part opens and
// closes the file and reads at a position (platform/<system>/file.cpp).
#include "platform/file.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/errors.h"

namespace {

constexpr size_t kReadAhead = TImageFile::kReadAhead;
constexpr size_t kPage = 4096;
// In front of each read, room for the unread bytes of the last one (fewer than a view), at the
// page offset that the file gives them; then the read, which starts at its own page offset.
constexpr size_t kFront = (TImageFile::kMaxView / kPage + 1) * kPage;
constexpr size_t kBufferSize = kFront + kPage + kReadAhead;
constexpr uint64_t kShortRest = kReadAhead / 4;
#if defined(__linux__)
constexpr size_t kHugePage = size_t{2} << 20;
constexpr uint64_t kHugeFrom = 256 << 10;  // clearing a huge page costs about as much as 40 faults
#endif

}  // namespace

// The image is read on a thread of its own, one piece ahead of the reader: while the reader
// works through one buffer (the block checks' CRCs are most of a listing's time), the system
// copies the next piece of the file into the other. The reads are positional (pread, or
// ReadFile at an offset), so they never disturb Peek.
//
// The thread starts with the second read: the first piece is read where the reader runs (it
// waits for it anyway), and an image that the first piece holds whole, as most kit files are,
// is read without a thread at all; nor does a last piece of no more than kShortRest start one
// (starting a thread costs more than such a read).
class TImageFile::TPrefetch {
 public:
  TPrefetch(TImageFile& file, uint8_t* spare) : file_(file), spare_(spare) {}
  ~TPrefetch() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();  // a read under way ends first
  }
  TPrefetch(const TPrefetch&) = delete;
  TPrefetch& operator=(const TPrefetch&) = delete;

  // Starts reading up to kReadAhead bytes of the file from byte position at into the spare
  // buffer, at the offset BufferOffset(at).
  void Start(uint64_t at) {
    if (!thread_.joinable() && (!started_ || at >= file_.size_ || file_.size_ - at <= kShortRest)) {
      // The first read, or one at or near the end of the file: made here, no thread needed.
      started_ = true;
      at_ = at;
      error_ = nullptr;
      got_ = 0;
      try {
        if (at < file_.size_) got_ = file_.ReadAt(at, spare_ + BufferOffset(at), kReadAhead);
      } catch (...) {
        error_ = std::current_exception();
      }
      done_ = true;
      pending_ = true;
      return;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      at_ = at;
      asked_ = true;
      done_ = false;
      error_ = nullptr;
    }
    pending_ = true;
    wake_.notify_all();
  }
  bool PendingAt(uint64_t at) const { return pending_ && at_ == at; }

  // Lets the read under way end, whatever it gave: its bytes are not wanted.
  void Discard() {
    if (!pending_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return done_; });
    pending_ = false;
  }

  // Waits for the read started last: the number of bytes it gave (0 at the file's end), or its
  // error raised here.
  size_t Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return done_; });
    pending_ = false;
    if (error_) std::rethrow_exception(error_);
    return got_;
  }

  // The spare buffer, read into; Swap gives it for the one read from until now.
  uint8_t* Spare() const { return spare_; }
  void Swap(uint8_t*& current) { std::swap(current, spare_); }

  static size_t BufferOffset(uint64_t at) { return kFront + static_cast<size_t>(at % kPage); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || asked_; });
      if (quit_) return;
      asked_ = false;
      const uint64_t at = at_;
      uint8_t* const dst = spare_ + BufferOffset(at);
      lock.unlock();
      size_t got = 0;
      std::exception_ptr error;
      try {
        got = file_.ReadAt(at, dst, kReadAhead);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      got_ = got;
      error_ = error;
      done_ = true;
      wake_.notify_all();
    }
  }

  TImageFile& file_;
  uint8_t* spare_;
  bool pending_ = false;  // the reader's side: a read was started and not waited for
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false, asked_ = false, done_ = false;
  bool started_ = false;  // the reader's side: the first read was made
  uint64_t at_ = 0;
  size_t got_ = 0;
  std::exception_ptr error_;
  std::thread thread_;  // from the second read on
};

void TImageFile::TPrefetchEnd::operator()(TPrefetch* p) const { delete p; }

void TImageFile::StartReading(uint64_t size) {
  StopReading();
  size_ = size;
  pos_ = 0;
  if (map_) {
    ahead_.reset();
    base_ = map_;
    aheadStart_ = 0;
    aheadEnd_ = static_cast<size_t>(size);
    return;
  }
  // Not cleared: only what a read brings is ever looked at, and an image of a few blocks
  // touches a few pages of it. The buffers start on a boundary of `align`.
  size_t align = kPage;
#if defined(__linux__)
  // The first touch of each page of a fresh buffer is a fault that allocates, clears and
  // charges the page: for a 1 MB image the 256 faults of its first read cost more than the
  // read. Where the image fills more than a few pages, the buffers lie in a transparent huge
  // page (where the system gives one), which takes a single fault.
  if (size >= kHugeFrom) align = kHugePage;
#endif
  ahead_ = std::make_unique_for_overwrite<uint8_t[]>(2 * kBufferSize + align);
  uint8_t* const first = ahead_.get() + (align - reinterpret_cast<uintptr_t>(ahead_.get()) % align) % align;
#if defined(__linux__)
  if (align == kHugePage) madvise(first, 2 * kBufferSize, MADV_HUGEPAGE);
#endif
  base_ = first;
  aheadStart_ = aheadEnd_ = 0;
  prefetch_.reset(new TPrefetch(*this, first + kBufferSize));
  prefetch_->Start(0);
}

void TImageFile::StopReading() { prefetch_.reset(); }

// Every byte of the file lies in a buffer at the page offset it has in the file, so that the
// kernel copies whole pages to whole pages: a copy whose destination stands a few bytes ahead
// of its source within the page runs several times slower on current processors.
//
// Until n bytes are buffered: takes the piece read ahead (reading it now if the one under way
// is not the one due), puts the unread bytes of the current buffer in front of it, makes it
// the current buffer and starts reading the next piece into the other. False when the file
// ends first; the unread bytes then stay as they were.
bool TImageFile::Fill(size_t n) {
  while (aheadEnd_ - aheadStart_ < n) {
    if (!prefetch_) return false;  // a mapped image: its end
    const size_t left = aheadEnd_ - aheadStart_;
    const uint64_t next = pos_ + left;
    if (!prefetch_->PendingAt(next)) {
      prefetch_->Discard();  // a read of somewhere else (a skip went past it)
      prefetch_->Start(next);
    }
    const size_t got = prefetch_->Wait();
    if (got == 0) return false;
    const size_t at = TPrefetch::BufferOffset(next);
    std::memcpy(prefetch_->Spare() + at - left, base_ + aheadStart_, left);
    prefetch_->Swap(base_);
    aheadStart_ = at - left;
    aheadEnd_ = at + got;
    prefetch_->Start(next + got);
  }
  return true;
}

const uint8_t* TImageFile::ReadView(size_t n) {
  if (!IsOpen()) RaiseClosedFile();
  if (cut_ && cut_->load(std::memory_order_relaxed)) return nullptr;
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
  if (cut_ && cut_->load(std::memory_order_relaxed)) RaiseReadBeyondEnd();
  if (aheadStart_ == aheadEnd_) {
    if (pos_ >= size_ || !Fill(1)) RaiseReadBeyondEnd();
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
