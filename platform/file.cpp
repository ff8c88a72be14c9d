// The read-ahead of the image file, the same on every system: the system's own part opens and
// closes the file and reads at a position (platform/<system>/file.cpp).
#include "platform/file.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/crc32.h"
#include "platform/errors.h"
#include "platform/outdir.h"

namespace {

constexpr size_t kReadAhead = TImageFile::kReadAhead;
constexpr size_t kPage = 4096;
// In front of each read, room for the unread bytes of the last one (fewer than a view), at the
// page offset that the file gives them; then the read, which starts at its own page offset.
constexpr size_t kFront = (TImageFile::kMaxView / kPage + 1) * kPage;
constexpr size_t kBufferSize = kFront + kPage + kReadAhead;
// The buffers: the one read from and up to three read ahead, by two threads where the process
// may use more than two processors.
constexpr size_t kPieces = 4;
constexpr size_t kReaders = 2;
// The CRC of each piece is noted every kCrcStep bytes as it is read (TImageFile::Crc32Of).
constexpr size_t kCrcStep = 2048;
// Each piece is read in parts of this size (a multiple of kCrcStep).
constexpr size_t kReadPart = size_t{1} << 18;
constexpr size_t kNone = ~size_t{0};

}  // namespace

// The image is read on threads of their own, up to three pieces ahead of the reader: while the
// reader works through one buffer, the system copies the next pieces of the file into the
// others, two at a time, and each thread works out the CRC-32 of the piece it read while its
// bytes are fresh in the cache (the block checks' CRCs are most of a listing's work). With
// several pieces ahead, neither side waits for the other at every piece. The reads are
// positional (pread, or ReadFile at an offset), so they never disturb Peek or each other.
//
// Where the process may use only two processors, three busy threads would take turns on them
// and leave one idle whenever the read threads wait for a free buffer: there one thread reads
// ahead, and the reader, rather than wait for the piece due, reads the next piece that no thread
// has begun. Each side then has a processor and always work to do.
//
// The first piece is read where the reader runs (it waits for it anyway), and an image that
// the first piece holds whole, as most kit files are, is read without a thread at all. Pieces
// are asked for at the positions that whole pieces put them; where a read gives fewer bytes
// before the file's end, or a skip goes past the pieces asked, those are let go and the piece
// due is asked for anew.
class TImageFile::TPrefetch {
 public:
  struct TPiece {
    enum State { kFree, kAsked, kReading, kDone, kHeld };
    State state = kFree;
    uint8_t* buffer = nullptr;  // kBufferSize bytes on a page boundary
    uint64_t at = 0;            // the file position of the piece's first byte
    size_t got = 0;             // the bytes read, 0 at the file's end
    std::exception_ptr error;
    std::vector<uint32_t> sums;  // sums[i]: the CRC of the piece's first i * kCrcStep bytes

    uint8_t* Data() const { return buffer + BufferOffset(at); }
  };

  TPrefetch(TImageFile& file, uint8_t* buffers) : file_(file) {
    // With one processor the reader reads every piece itself.
    const unsigned processors = UsableProcessors();
    readers_ = processors > 2 ? kReaders : processors - 1;
    for (size_t i = 0; i < kPieces; ++i) {
      pieces_[i].buffer = buffers + i * kBufferSize;
      pieces_[i].sums.reserve(kReadAhead / kCrcStep + 1);
    }
  }
  ~TPrefetch() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();  // reads under way end first
  }
  TPrefetch(const TPrefetch&) = delete;
  TPrefetch& operator=(const TPrefetch&) = delete;

  // The piece of the file from byte position at, once read: its index, its buffer untouched
  // until Release. Asks for it first where it is not the next one asked, and for the pieces
  // behind it into the buffers free. A failed read raises its error here (the piece is then
  // let go, and the next Take at the same position reads it again).
  size_t Take(uint64_t at) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.empty() || pieces_[queue_.front()].at != at) {
      Discard(lock);
      next_ = at;
      if (threads_.empty() || at >= file_.size_) ReadHere(lock);
    }
    Ask();
    while (pieces_[queue_.front()].state != TPiece::kDone) {
      if (readers_ < kReaders && ReadAsked(lock)) continue;
      done_.wait(lock);
    }
    const size_t i = queue_.front();
    queue_.pop_front();
    TPiece& piece = pieces_[i];
    if (piece.error) {
      const std::exception_ptr error = piece.error;
      piece.error = nullptr;
      piece.state = TPiece::kFree;
      Ask();
      std::rethrow_exception(error);
    }
    piece.state = TPiece::kHeld;
    return i;
  }

  void Release(size_t i) {
    const std::lock_guard<std::mutex> lock(mutex_);
    pieces_[i].state = TPiece::kFree;
    Ask();
  }

  const TPiece& Piece(size_t i) const { return pieces_[i]; }

  // The CRC of the n bytes at p, in the held piece i from `from` on (the bytes of the piece
  // before it put in front of it): the sums noted as it was read give all but the bytes to the
  // first sum within the run and from the last one on.
  uint32_t CrcIn(size_t i, const uint8_t* from, const uint8_t* p, size_t n) const {
    const TPiece& piece = pieces_[i];
    const uint8_t* const data = piece.Data();
    if (p < from || p > data + piece.got || n > static_cast<size_t>(data + piece.got - p) || p + n < data)
      return Crc32(0, p, n);
    const size_t end = static_cast<size_t>(p + n - data);
    const size_t first = p <= data ? 0 : (static_cast<size_t>(p - data) + kCrcStep - 1) / kCrcStep;
    const size_t last = end / kCrcStep;
    if (last <= first) return Crc32(0, p, n);
    const uint8_t* const firstAt = data + first * kCrcStep;
    const uint32_t head = Crc32(0, p, static_cast<size_t>(firstAt - p));
    const uint32_t upToLast =
        Crc32Join(head ^ piece.sums[first], piece.sums[last], uint64_t{last - first} * kCrcStep);
    return Crc32(upToLast, data + last * kCrcStep, end - last * kCrcStep);
  }

  static size_t BufferOffset(uint64_t at) { return kFront + static_cast<size_t>(at % kPage); }

 private:
  // Lets every piece asked go, once the reads under way have ended: their bytes are not wanted.
  void Discard(std::unique_lock<std::mutex>& lock) {
    done_.wait(lock, [&] {
      for (const size_t i : queue_)
        if (pieces_[i].state == TPiece::kReading) return false;
      return true;
    });
    for (const size_t i : queue_) pieces_[i].state = TPiece::kFree;
    queue_.clear();
  }

  size_t FreePiece() const {
    for (size_t i = 0; i < kPieces; ++i)
      if (pieces_[i].state == TPiece::kFree) return i;
    return kNone;
  }

  // The piece at next_ read on the reader's own thread: the first, or one at the file's end.
  void ReadHere(std::unique_lock<std::mutex>& lock) {
    const size_t i = FreePiece();  // the reader holds one piece at most
    TPiece& piece = pieces_[i];
    piece.state = TPiece::kReading;
    piece.at = next_;
    queue_.push_back(i);
    next_ += kReadAhead;
    lock.unlock();
    Read(piece);
    lock.lock();
    piece.state = TPiece::kDone;
  }

  // The first piece asked that no thread has begun, read on the reader's own thread; false
  // where there is none.
  bool ReadAsked(std::unique_lock<std::mutex>& lock) {
    for (const size_t i : queue_) {
      TPiece& piece = pieces_[i];
      if (piece.state != TPiece::kAsked) continue;
      piece.state = TPiece::kReading;
      lock.unlock();
      Read(piece);
      lock.lock();
      piece.state = TPiece::kDone;
      return true;
    }
    return false;
  }

  // Asks for the pieces behind the last one asked, into the buffers free, up to the file's end.
  void Ask() {
    size_t asked = 0;
    for (size_t i = FreePiece(); i != kNone && next_ < file_.size_; i = FreePiece()) {
      pieces_[i].state = TPiece::kAsked;
      pieces_[i].at = next_;
      queue_.push_back(i);
      next_ += kReadAhead;
      ++asked;
    }
    if (asked == 0) return;
    while (threads_.size() < readers_) threads_.emplace_back([this] { Run(); });
    // A thread for each piece asked: the others sleep on.
    for (size_t i = 0; i < asked && i < readers_; ++i) work_.notify_one();
  }

  // Reads the piece a part at a time and works out the CRCs of each part right behind its read,
  // while its bytes are in the cache; a part read short (the file's end) ends the piece.
  void Read(TPiece& piece) {
    piece.got = 0;
    piece.error = nullptr;
    piece.sums.assign(1, 0);
    uint8_t* const data = piece.Data();
    uint32_t crc = 0;
    try {
      while (piece.got < kReadAhead && piece.at + piece.got < file_.size_) {
        const size_t ask = std::min(kReadPart, kReadAhead - piece.got);
        const size_t got = file_.ReadAt(piece.at + piece.got, data + piece.got, ask);
        const size_t from = piece.got;
        piece.got += got;
        for (size_t done = from; done + kCrcStep <= piece.got; done += kCrcStep) {
          crc = Crc32(crc, data + done, kCrcStep);
          piece.sums.push_back(crc);
        }
        if (got < ask) break;
      }
    } catch (...) {
      piece.error = std::current_exception();
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      TPiece* piece = nullptr;
      work_.wait(lock, [&] {
        for (const size_t i : queue_) {
          if (pieces_[i].state == TPiece::kAsked) {
            piece = &pieces_[i];
            return true;
          }
        }
        return quit_;
      });
      if (quit_) return;
      piece->state = TPiece::kReading;
      lock.unlock();
      Read(*piece);
      lock.lock();
      piece->state = TPiece::kDone;
      done_.notify_one();  // the reader alone waits for pieces
    }
  }

  TImageFile& file_;
  std::array<TPiece, kPieces> pieces_;
  std::mutex mutex_;
  std::condition_variable work_;  // the threads wait for a piece asked
  std::condition_variable done_;  // the reader waits for a piece read
  std::deque<size_t> queue_;  // the pieces asked, in the file's order
  uint64_t next_ = 0;         // where the next piece asked begins
  bool quit_ = false;
  size_t readers_ = kReaders;         // the threads that read ahead
  std::vector<std::thread> threads_;  // from the second piece on
};

void TImageFile::TPrefetchEnd::operator()(TPrefetch* p) const { delete p; }

void TImageFile::StartReading(uint64_t size) {
  StopReading();
  size_ = size;
  pos_ = 0;
  if (map_) {
    ahead_.reset();
    base_ = map_;
    aheadStart_ = validFrom_ = 0;
    aheadEnd_ = static_cast<size_t>(size);
    return;
  }
  // Not cleared: only what a read brings is ever looked at, and an image of a few blocks
  // touches a few pages of it.
  ahead_ = std::make_unique_for_overwrite<uint8_t[]>(kPieces * kBufferSize + kPage);
  uint8_t* const first = ahead_.get() + (kPage - reinterpret_cast<uintptr_t>(ahead_.get()) % kPage) % kPage;
  base_ = first;
  aheadStart_ = aheadEnd_ = validFrom_ = 0;
  prefetch_.reset(new TPrefetch(*this, first));
}

void TImageFile::StopReading() {
  prefetch_.reset();
  current_ = kNone;
}

// Every byte of the file lies in a buffer at the page offset it has in the file, so that the
// kernel copies whole pages to whole pages: a copy whose destination stands a few bytes ahead
// of its source within the page runs several times slower on current processors.
//
// Until n bytes are buffered: takes the piece read ahead that is due, puts the unread bytes of
// the current buffer in front of it, makes it the current buffer and lets the one before go.
// False when the file ends first; the unread bytes then stay as they were.
bool TImageFile::Fill(size_t n) {
  while (aheadEnd_ - aheadStart_ < n) {
    if (!prefetch_) return false;  // a mapped image: its end
    const size_t left = aheadEnd_ - aheadStart_;
    const uint64_t next = pos_ + left;
    const size_t taken = prefetch_->Take(next);
    const TPrefetch::TPiece& piece = prefetch_->Piece(taken);
    if (piece.got == 0) {
      prefetch_->Release(taken);
      return false;
    }
    const size_t at = TPrefetch::BufferOffset(next);
    if (left > 0) std::memcpy(piece.buffer + at - left, base_ + aheadStart_, left);
    if (current_ != kNone) prefetch_->Release(current_);
    current_ = taken;
    base_ = piece.buffer;
    aheadStart_ = validFrom_ = at - left;
    aheadEnd_ = at + piece.got;
  }
  return true;
}

bool TImageFile::PeekBuffered(uint64_t at, uint8_t* dst, size_t n) const {
  // A mapped image holds every byte (unless the file shrank under it: then the file is read).
  if (map_) {
    if (!IsOpen() || (cut_ && cut_->load(std::memory_order_relaxed)) || at > size_ || n > size_ - at) return false;
    std::memcpy(dst, map_ + at, n);
    return !(cut_ && cut_->load(std::memory_order_relaxed));  // cut on the way: zeros were copied
  }
  // The buffer holds the file's bytes from pos_ - (aheadStart_ - validFrom_) to
  // pos_ + (aheadEnd_ - aheadStart_).
  const uint64_t from = pos_ - (aheadStart_ - validFrom_);
  if (!IsOpen() || current_ == kNone || at < from || at > size_ || n > size_ - at || at + n > pos_ + (aheadEnd_ - aheadStart_))
    return false;
  std::memcpy(dst, base_ + validFrom_ + (at - from), n);
  return true;
}

uint32_t TImageFile::Crc32Of(const uint8_t* p, size_t n) const {
  if (!prefetch_ || current_ == kNone) return Crc32(0, p, n);
  return prefetch_->CrcIn(current_, base_ + validFrom_, p, n);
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
