/*
 * Turns a drive's records into one continuous byte stream and hands it to the stream source's
 * read-ahead thread. OpenTapeDrive yields a device for the platform at hand, and MakeTapeSource
 * wraps it in a framer and a source. From then on the read-ahead thread pulls: the framer gives
 * out what it holds and asks the device for another record when that is used up. The device and
 * framer are touched by that thread alone, so it must have ended before they are destroyed.
 */
#include "sources/tape.h"

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>
#endif

#include "platform/errors.h"
#include "sources/stream.h"

namespace {

constexpr uint32_t kSimhTapeMark = 0;
constexpr uint32_t kSimhEndOfMedium = 0xFFFFFFFF;

// The drive's records in SIMH framing, one record (or mark) at a time: each pull hands out what
// is left of the framed record it holds, then reads the next.
class TFramer {
 public:
  explicit TFramer(std::unique_ptr<TTapeDevice> device) : device_(std::move(device)), record_(kTapeRecordMax) {}

  // Next leaves at least four bytes in framed_, so a pull with room to fill returns 0 only once
  // ended_ is set and the end of medium has been handed out. A frame larger than n is given out
  // over several calls, at_ marking the place.
  size_t Pull(uint8_t* dst, size_t n) {
    if (at_ == framed_.size()) {
      if (ended_) return 0;
      Next();
    }
    const size_t take = std::min(n, framed_.size() - at_);
    std::memcpy(dst, framed_.data() + at_, take);
    at_ += take;
    return take;
  }

 private:
  // Least significant byte first, whatever the host's byte order: 5 becomes 05 00 00 00.
  void PutLong(uint32_t v) {
    for (int i = 0; i < 4; ++i) framed_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  void Next() {
    framed_.clear();
    at_ = 0;
    const size_t n = device_->ReadRecord(record_.data(), record_.size());
    if (n == 0) {
      PutLong(kSimhTapeMark);
      // The second mark is still written before the end of medium, so two marks give twelve bytes.
      // A record between two marks clears the flag, and the tape goes on.
      if (lastWasMark_) {
        PutLong(kSimhEndOfMedium);  // two marks in a row: the recorded tape ends
        ended_ = true;
      }
      lastWasMark_ = true;
      return;
    }
    lastWasMark_ = false;
    PutLong(static_cast<uint32_t>(n));
    framed_.insert(framed_.end(), record_.begin(), record_.begin() + static_cast<std::ptrdiff_t>(n));
    // The padding byte is not counted in either length: a 5-byte record takes 4 + 5 + 1 + 4 = 14
    // bytes, both lengths saying 5.
    if (n & 1) framed_.push_back(0);
    PutLong(static_cast<uint32_t>(n));
  }

  std::unique_ptr<TTapeDevice> device_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> framed_;
  size_t at_ = 0;
  bool lastWasMark_ = false;
  bool ended_ = false;
};

class TTapeSource final : public TStreamSource {
 public:
  explicit TTapeSource(std::shared_ptr<TFramer> framer)
      : TStreamSource([f = framer.get()](uint8_t* dst, size_t n) { return f->Pull(dst, n); }), framer_(std::move(framer)) {}
  // Members go before the base class does, so without this the thread could still be pulling from
  // a framer already freed.
  ~TTapeSource() override { Stop(); }

 private:
  std::shared_ptr<TFramer> framer_;
};

#ifdef _WIN32

class TWindowsTape final : public TTapeDevice {
 public:
  explicit TWindowsTape(HANDLE h) : h_(h) {}
  ~TWindowsTape() override { CloseHandle(h_); }
  size_t ReadRecord(uint8_t* dst, size_t n) override {
    DWORD got = 0;
    if (ReadFile(h_, dst, static_cast<DWORD>(n), &got, nullptr)) return got;
    const DWORD err = GetLastError();
    // A tape mark, and the end of the recorded data, read as marks.
    if (err == ERROR_FILEMARK_DETECTED || err == ERROR_SETMARK_DETECTED || err == ERROR_NO_DATA_DETECTED ||
        err == ERROR_END_OF_MEDIA)
      return 0;
    RaiseIOError(static_cast<int>(err));
  }

 private:
  HANDLE h_;
};

#else

class TLinuxTape final : public TTapeDevice {
 public:
  explicit TLinuxTape(int fd) : fd_(fd) {}
  ~TLinuxTape() override { ::close(fd_); }
  size_t ReadRecord(uint8_t* dst, size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, dst, n);  // one record in variable block mode; 0 a tape mark
      if (got >= 0) return static_cast<size_t>(got);
      // A read interrupted by a signal is tried again; other errors end the stream.
      if (errno != EINTR) RaiseIOError(errno);
    }
  }

 private:
  int fd_;
};

#endif

}  // namespace

std::unique_ptr<TImageSource> MakeTapeSource(std::unique_ptr<TTapeDevice> device) {
  return std::make_unique<TTapeSource>(std::make_shared<TFramer>(std::move(device)));
}

std::unique_ptr<TTapeDevice> OpenTapeDrive(const std::string& name, bool rewind) {
#ifdef _WIN32
  if (name.rfind("\\\\.\\TAPE", 0) != 0 && name.rfind("\\\\.\\tape", 0) != 0) return nullptr;
  std::wstring wide;
  if (!win32::Widen(name, wide)) return nullptr;
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) RaiseIOError(static_cast<int>(GetLastError()));
  TAPE_SET_MEDIA_PARAMETERS media{};
  media.BlockSize = 0;  // variable blocks: each read one record
  SetTapeParameters(h, SET_TAPE_MEDIA_INFORMATION, &media);
  if (rewind && SetTapePosition(h, TAPE_REWIND, 0, 0, 0, FALSE) != NO_ERROR) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    RaiseIOError(static_cast<int>(err));
  }
  return std::make_unique<TWindowsTape>(h);
#else
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  mtget status{};
  // The tape status request doubles as the test for a tape drive: an ordinary file or another
  // device refuses it.
  if (ioctl(fd, MTIOCGET, &status) != 0) {
    ::close(fd);
    return nullptr;
  }
  mtop op{};
  op.mt_op = MTSETBLK;  // variable block mode: each read one record
  op.mt_count = 0;
  ioctl(fd, MTIOCTOP, &op);
  if (rewind) {
    op.mt_op = MTREW;
    op.mt_count = 1;
    if (ioctl(fd, MTIOCTOP, &op) != 0) {
      // Kept before the close, which may change errno.
      const int err = errno;
      ::close(fd);
      RaiseIOError(err);
    }
  }
  return std::make_unique<TLinuxTape>(fd);
#endif
}
