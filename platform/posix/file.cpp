#include "platform/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/errors.h"

namespace {

// open(2) says ENOENT both for a missing file and for a missing folder on the way; the file
// layer tells them apart, as the messages do.
int RefineNotFound(const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return ENOENT;
  const std::string folder = slash == 0 ? "/" : name.substr(0, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
  return ENOENT;
}

// An image of up to kMapLimit bytes is mapped into memory whole instead of read into the
// read-ahead buffers: a list of a 1 MB kit file is then no copy and one call that maps its
// pages, not 256 fresh pages faulted in (which cost more than the read) and two threads
// started. Larger images keep the read-ahead, whose memory stays the same whatever the
// image's size.
constexpr uint64_t kMapLimit = TImageFile::kMapLimit;

// A mapped file that shrinks (truncated by another program while it is read) would end the
// process with SIGBUS at the next touch of a page past its new end. The handler puts zero
// pages over the rest of such a mapping and marks it cut, so that the access goes on and the
// file layer ends its next read as at the file's end, as a read of the shorter file would.
// The mappings are known by their address ranges, in slots the handler reads without a lock.
struct TMapping {
  std::atomic<uintptr_t> start{0};  // 0: free; 1: being filled or emptied
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> cut{false};
};
TMapping gMappings[16];
struct sigaction gPreviousBus;

void OnBus(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (TMapping& m : gMappings) {
    const uintptr_t start = m.start.load(), end = m.end.load();
    if (start > 1 && at >= start && at < end) {
      const uintptr_t page = at & ~uintptr_t{4095};
      if (mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1,
               0) != MAP_FAILED) {
        m.cut.store(true);
        return;
      }
      break;
    }
  }
  // Not a mapping of ours: what the signal did before.
  if (gPreviousBus.sa_flags & SA_SIGINFO) {
    gPreviousBus.sa_sigaction(signal, info, context);
  } else if (gPreviousBus.sa_handler != SIG_DFL && gPreviousBus.sa_handler != SIG_IGN) {
    gPreviousBus.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);  // the access faults again and ends the process as it would have
  }
}

// Maps the open file of `size` bytes whole, read-only; null where it is not mapped (too large,
// no free slot, a failed mmap): the file is then read.
uint8_t* MapWhole(int fd, uint64_t size, const std::atomic<bool>*& cut) {
  if (size == 0 || size > kMapLimit) return nullptr;
  static std::once_flag guard;
  std::call_once(guard, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &gPreviousBus);
  });
  for (TMapping& m : gMappings) {
    uintptr_t free = 0;
    if (!m.start.compare_exchange_strong(free, 1)) continue;
    // MAP_POPULATE: the file's pages (in the page cache after the first read of it) are all
    // mapped in this one call, with no fault for each later.
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
      m.start.store(0);
      return nullptr;
    }
    m.cut.store(false);
    m.end.store(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size));
    m.start.store(reinterpret_cast<uintptr_t>(p));
    cut = &m.cut;
    return static_cast<uint8_t*>(p);
  }
  return nullptr;
}

void Unmap(uint8_t*& map, uint64_t size, const std::atomic<bool>*& cut) {
  if (!map) return;
  for (TMapping& m : gMappings) {
    if (m.start.load() != reinterpret_cast<uintptr_t>(map)) continue;
    m.start.store(1);
    munmap(map, static_cast<size_t>(size));
    m.end.store(0);
    m.start.store(0);
    break;
  }
  map = nullptr;
  cut = nullptr;
}

}  // namespace

TImageFile::~TImageFile() {
  StopReading();
  Unmap(map_, size_, cut_);
  if (fd_ >= 0) ::close(fd_);
}

void TImageFile::Open(const std::string& name) {
  if (name.empty()) throw TIOError(ENOENT, "No tape image file name given");
  if (name.find('\0') != std::string::npos) RaiseIOError(ENOENT);
  // O_NONBLOCK: the open of a FIFO with no writer would otherwise wait for ever. It changes
  // nothing for a regular file, and nothing else is read.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    RaiseIOError(err == ENOENT ? RefineNotFound(name) : err);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    RaiseIOError(err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    RaiseIOError(EISDIR);
  }
  // The image's end is its size: a pipe or a device has none, so an image read from one would
  // end before its first record and look like an empty save set. Such a file is refused.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    RaiseIOError(EACCES);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    const int err = errno;
    ::close(fd);
    RaiseIOError(err);
  }
  fd_ = fd;
  id_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  StopReading();
  Unmap(map_, size_, cut_);
  map_ = MapWhole(fd, static_cast<uint64_t>(st.st_size), cut_);
  StartReading(static_cast<uint64_t>(st.st_size));
}

void TImageFile::Close() {
  StopReading();
  Unmap(map_, size_, cut_);
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) RaiseIOError(errno);
}

size_t TImageFile::ReadAt(uint64_t at, uint8_t* dst, size_t n) {
  for (;;) {
    const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(at));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) RaiseIOError(errno);
  }
}

size_t TImageFile::Peek(uint64_t at, uint8_t* dst, size_t n) const {
  if (fd_ < 0 || at >= size_) return 0;
  if (n > size_ - at) n = static_cast<size_t>(size_ - at);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, dst + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

TOutputFolder::~TOutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// A folder whose path is longer than the system takes in one call is opened a component at a
// time, each relative to the one before.
void TOutputFolder::OpenFolder(const std::string& folder, const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  folder_.clear();
  const std::string name = folder.empty() ? "." : folder;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = ::open(name.c_str(), kFlags);
  if (fd < 0 && errno == ENAMETOOLONG) {
    fd = ::open(name[0] == '/' ? "/" : ".", kFlags);
    size_t at = 0;
    while (fd >= 0 && at < name.size()) {
      const size_t slash = name.find('/', at);
      const size_t end = slash == std::string::npos ? name.size() : slash;
      if (end > at) {
        const int next = ::openat(fd, name.substr(at, end - at).c_str(), kFlags);
        const int err = errno;
        ::close(fd);
        fd = next;
        errno = err;
      }
      at = end + 1;
    }
  }
  if (fd < 0) {
    const int err = errno;
    // A missing folder on the way is an invalid file name, as for the image.
    RaiseIOError(err == ENOENT ? ENOTDIR : err, path);
  }
  fd_ = fd;
  folder_ = folder;
}

bool TOutputFolder::Append(const std::string& folder, const std::string& name, const void* data,
                           size_t n, const TFileId* avoid) {
  // The path is made only for an error's report: the usual call allocates nothing.
  const auto fail = [&](int err) { RaiseIOError(err, folder + name); };
  if (name.find('\0') != std::string::npos || folder.find('\0') != std::string::npos) fail(ENOENT);
  if (fd_ < 0 || folder != folder_) OpenFolder(folder, folder + name);
  // O_NOFOLLOW: a symlink of the output name is refused (ELOOP), never followed out of the
  // folder; O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) rather than waiting.
  const int fd = ::openat(fd_, name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int err = errno;
    fail(err == ELOOP || err == ENXIO ? EACCES : err == ENOENT ? ENOTDIR : err);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(EACCES);
  }
  if (avoid && TFileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == *avoid) {
    ::close(fd);
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail(err);
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  if (::close(fd) != 0) fail(errno);
  return true;
}

void AppendToFile(const std::string& path, const void* data, size_t n) {
  const size_t slash = path.rfind('/');
  const size_t cut = slash == std::string::npos ? 0 : slash + 1;
  TOutputFolder folder;
  folder.Append(path.substr(0, cut), path.substr(cut), data, n);
}
