#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

TImageFile::~TImageFile() {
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
  StartReading(static_cast<uint64_t>(st.st_size));
}

void TImageFile::Close() {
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

void AppendToFile(const std::string& path, const void* data, size_t n) {
  if (path.find('\0') != std::string::npos) RaiseIOError(ENOENT);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    // With O_CREAT, ENOENT can only mean a missing folder on the way.
    RaiseIOError(err == ENOENT ? ENOTDIR : err);
  }
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      RaiseIOError(err);
    }
    p += put;
    n -= static_cast<size_t>(put);
  }
  if (::close(fd) != 0) RaiseIOError(errno);
}
