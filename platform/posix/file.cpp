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
  StopReading();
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
  StartReading(static_cast<uint64_t>(st.st_size));
}

void TImageFile::Close() {
  StopReading();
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
