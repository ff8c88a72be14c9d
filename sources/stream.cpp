#include "sources/stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/errors.h"

namespace {

// The read-ahead thread reads the stream in pieces of this size, two at most ahead of the
// reader: the decompressor works on one while the reader takes the other.
constexpr size_t kChunk = size_t{256} << 10;

}  // namespace

// The read-ahead thread and its two pieces. Each piece is filled whole (or to the stream's
// end or failure) before the reader takes from it; a piece that ends the stream stays, so that
// every later take sees the end or the failure again.
class TStreamSource::TPump {
 public:
  explicit TPump(TPull pull) : pull_(std::move(pull)), thread_([this] { Run(); }) {}
  ~TPump() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();  // a pull under way ends first
  }
  TPump(const TPump&) = delete;
  TPump& operator=(const TPump&) = delete;

  // Copies up to n bytes of the stream, in order, into dst: 0 at the stream's end; the
  // stream's failure raised here once the bytes before it are taken.
  size_t Take(uint8_t* dst, size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return filled_ > 0; });
      Piece& p = pieces_[head_];
      if (taken_ < p.length) {
        const size_t take = std::min(n, p.length - taken_);
        std::memcpy(dst, p.bytes.get() + taken_, take);
        taken_ += take;
        return take;
      }
      if (p.error) std::rethrow_exception(p.error);
      if (p.last) return 0;
      taken_ = 0;
      head_ ^= 1;
      --filled_;
      wake_.notify_all();
    }
  }

  // True when the stream holds a byte more (or failed: the read that follows reports it).
  bool More() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return filled_ > 0; });
      Piece& p = pieces_[head_];
      if (taken_ < p.length || p.error) return true;
      if (p.last) return false;
      taken_ = 0;
      head_ ^= 1;
      --filled_;
      wake_.notify_all();
    }
  }

 private:
  struct Piece {
    std::unique_ptr<uint8_t[]> bytes = std::make_unique<uint8_t[]>(kChunk);
    size_t length = 0;
    bool last = false;
    std::exception_ptr error;
  };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (int next = 0;; next ^= 1) {
      wake_.wait(lock, [this] { return quit_ || filled_ < 2; });
      if (quit_) return;
      Piece& p = pieces_[next];
      lock.unlock();
      size_t got = 0;
      bool last = false;
      std::exception_ptr error;
      try {
        while (got < kChunk) {
          const size_t r = pull_(p.bytes.get() + got, kChunk - got);
          if (r == 0) {
            last = true;
            break;
          }
          got += r;
        }
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      p.length = got;
      p.last = last;
      p.error = error;
      ++filled_;
      wake_.notify_all();
      if (last || error) {
        wake_.wait(lock, [this] { return quit_; });
        return;
      }
    }
  }

  TPull pull_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Piece pieces_[2];
  int head_ = 0;       // the piece the reader takes from
  size_t taken_ = 0;   // bytes of it taken
  int filled_ = 0;     // pieces read and not yet all taken
  bool quit_ = false;
  std::thread thread_;  // last: it starts once everything above is there
};

TStreamSource::TStreamSource(TPull pull)
    : pump_(std::make_unique<TPump>(std::move(pull))),
      // Room behind the position, ahead of it, and for one piece taken in whole; pages never
      // written to (the look-ahead a search alone reaches) take no memory.
      window_(new uint8_t[kStreamLookBehind + kStreamLookAhead + 2 * kChunk]),
      capacity_(kStreamLookBehind + kStreamLookAhead + 2 * kChunk) {}

TStreamSource::~TStreamSource() { Stop(); }

void TStreamSource::Stop() { pump_.reset(); }

bool TStreamSource::Extend(uint64_t want, bool drop) const {
  if (drop && pos_ > kStreamLookBehind) {
    const size_t from = pos_ - kStreamLookBehind;
    std::memmove(window_.get(), window_.get() + from, end_ - from);
    start_ += from;
    pos_ -= from;
    end_ -= from;
  }
  while (start_ + end_ < want) {
    if (ended_ || error_ || end_ == capacity_ || !pump_) return false;
    try {
      const size_t got = pump_->Take(window_.get() + end_, capacity_ - end_);
      if (got == 0) ended_ = true;
      end_ += got;
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  return true;
}

void TStreamSource::RaiseEnd() const {
  if (error_) std::rethrow_exception(error_);
  RaiseReadBeyondEnd();
}

bool TStreamSource::AtEnd() const {
  if (end_ > pos_) return false;
  if (ended_ || !pump_) return true;
  if (error_) return false;
  if (pump_->More()) return false;
  ended_ = true;
  return true;
}

uint64_t TStreamSource::SizeUpTo(uint64_t limit) const {
  if (limit <= start_ + end_) return limit;
  if (limit == kNoLimit) {
    // Read to the end, keeping what the window holds: only the end of a walk asks this.
    uint64_t size = start_ + end_;
    std::vector<uint8_t> scratch(size_t{64} << 10);
    while (!ended_ && !error_ && pump_) {
      try {
        const size_t got = pump_->Take(scratch.data(), scratch.size());
        if (got == 0) ended_ = true;
        size += got;
      } catch (...) {
        error_ = std::current_exception();
      }
    }
    if (error_) std::rethrow_exception(error_);
    return size;
  }
  if (limit > start_ + capacity_ && !ended_) return limit;  // beyond the reach: taken to be there
  Extend(limit, false);
  if (start_ + end_ >= limit) return limit;
  if (error_) std::rethrow_exception(error_);
  if (ended_ || !pump_) return start_ + end_;
  return limit;  // beyond the look-ahead: taken to be there, as Peek cannot show it
}

void TStreamSource::ReadExact(uint8_t* dst, size_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      Extend(Position() + std::min(n, kChunk), true);
      if (pos_ == end_) RaiseEnd();
    }
    const size_t take = std::min(n, end_ - pos_);
    std::memcpy(dst, window_.get() + pos_, take);
    pos_ += take;
    dst += take;
    n -= take;
  }
}

void TStreamSource::Skip(uint64_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      Extend(Position() + std::min<uint64_t>(n, kChunk), true);
      if (pos_ == end_) RaiseEnd();
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
    pos_ += take;
    n -= take;
  }
}

const uint8_t* TStreamSource::ReadView(size_t n) {
  if (n > kMaxView) return nullptr;
  if (end_ - pos_ < n) {
    Extend(Position() + n, true);
    if (end_ - pos_ < n) return nullptr;
  }
  const uint8_t* view = window_.get() + pos_;
  pos_ += n;
  return view;
}

size_t TStreamSource::Peek(uint64_t at, uint8_t* dst, size_t n) const {
  // Beyond the window's reach nothing is read: a length taken from text (the detection tries
  // such) must not fill the window with the stream's next megabytes.
  if (at < start_ || at >= start_ + capacity_) return 0;
  if (at + n > start_ + end_) Extend(at + n, false);
  const uint64_t held = start_ + end_;
  if (at >= held) return 0;
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, held - at));
  std::memcpy(dst, window_.get() + (at - start_), take);
  return take;
}
