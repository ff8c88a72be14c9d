#include "platform/outdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/errors.h"

namespace {

constexpr size_t kHandles = 256;

// The file layer's messages ("File access denied", "I/O error 28"...), the path carried beside.
[[noreturn]] void Fail(int error, const std::string& path) { RaiseIOError(error, path); }

std::string Join(const std::vector<std::string>& folders, size_t n) {
  std::string path;
  for (size_t i = 0; i < n; ++i) path += (i ? "/" : "") + folders[i];
  return path.empty() ? "." : path;
}

timespec ToTimespec(const TLocalTime* t) {
  timespec ts{};
  if (!t) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  ts.tv_sec = static_cast<time_t>(LocalSeconds(*t));
  ts.tv_nsec = t->nanoseconds;
  return ts;
}

}  // namespace

int64_t LocalSeconds(const TLocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // the zone's rule for that day decides
  return static_cast<int64_t>(std::mktime(&tm));
}

TOutputFile::~TOutputFile() {
  if (handle_ < 0) return;
  try {
    Flush();
  } catch (const TIOError&) {
    // the error that brought the file down here is the one reported
  }
  ::close(handle_);
}

void TOutputFile::WriteAll(const char* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(handle_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(errno, path_);
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
}

void TOutputFile::Zeros(uint64_t n) {
  if (n == 0) return;
  Flush();
  if (::lseek(handle_, static_cast<off_t>(n), SEEK_CUR) < 0) Fail(errno, path_);
  written_ += n;
  holeAtEnd_ = true;
}

void TOutputFile::Finish(const TFinish& finish) {
  Flush();
  if (holeAtEnd_ && ::ftruncate(handle_, static_cast<off_t>(written_)) != 0) Fail(errno, path_);
  const timespec times[2] = {ToTimespec(finish.accessed), ToTimespec(finish.modified)};
  if ((finish.accessed || finish.modified) && ::futimens(handle_, times) != 0) Fail(errno, path_);
  if (finish.mode != mode_ && ::fchmod(handle_, static_cast<mode_t>(finish.mode)) != 0) Fail(errno, path_);
  const int handle = handle_;
  handle_ = -1;
  if (::close(handle) != 0) Fail(errno, path_);
}

TOutputDir::TOutputDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // the folder the user named, links and all
  top_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top_ < 0) Fail(errno, path);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  umask_ = mask;
}

TOutputDir::~TOutputDir() {
  for (const auto& [path, handle] : handles_) ::close(handle);
  if (top_ >= 0) ::close(top_);
}

// Walks down from the output folder: each component made (when missing) and then opened with
// O_NOFOLLOW | O_DIRECTORY, so that a symbolic link or a file on the way stops the walk
// there. Folders opened stay open (up to kHandles of them), as the next files mostly go into
// folders met before: a save set lists a folder's files together, or cycles through a few.
int TOutputDir::Open(const std::vector<std::string>& folders, TMakeResult& result) {
  if (folders.empty()) return top_;
  const std::string key = Join(folders, folders.size());
  if (const auto found = handles_.find(key); found != handles_.end()) return found->second;
  int at = top_;
  for (size_t i = 0; i < folders.size(); ++i) {
    const char* name = folders[i].c_str();
    if (::mkdirat(at, name, 0777) != 0 && errno != EEXIST) {
      result.made = TMade::Failed;
      result.why = Join(folders, i + 1) + ": " + std::strerror(errno);
    } else {
      const int next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        const int err = errno;
        result.made = (err == ELOOP || err == ENOTDIR) ? TMade::Refused : TMade::Failed;
        result.why = Join(folders, i + 1) +
                     (result.made == TMade::Refused ? ": a symbolic link or no folder" : std::string(": ") + std::strerror(err));
      } else {
        if (at != top_) ::close(at);
        at = next;
        continue;
      }
    }
    if (at != top_) ::close(at);
    return -1;
  }
  if (handles_.size() >= kHandles) {
    for (const auto& [path, handle] : handles_) ::close(handle);
    handles_.clear();
  }
  handles_.emplace(key, at);
  return at;
}

TMakeResult TOutputDir::MakeFolder(const std::vector<std::string>& folders) {
  TMakeResult result;
  Open(folders, result);
  return result;
}

TMakeResult TOutputDir::MakeFile(const std::vector<std::string>& folders, const std::string& name,
                                 bool overwrite, unsigned mode) {
  TMakeResult result;
  const int at = Open(folders, result);
  if (at < 0) return result;
  std::vector<std::string> all = folders;
  all.push_back(name);
  const std::string path = Join(all, all.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode));
    if (fd >= 0) {
      result.file = std::make_unique<TOutputFile>(fd, path, mode & ~umask_);
      return result;
    }
    const int err = errno;
    if (err != EEXIST) {
      result.made = TMade::Failed;
      result.why = path + ": " + std::strerror(err);
      return result;
    }
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      result.made = TMade::Refused;
      result.why = path + ": a folder is in the way";
      return result;
    }
    if (!overwrite) {
      result.made = TMade::Exists;
      return result;
    }
    // Removed, not truncated: a link in its place goes, and what it pointed to is untouched.
    if (::unlinkat(at, name.c_str(), 0) != 0) {
      result.made = TMade::Failed;
      result.why = path + ": " + std::strerror(errno);
      return result;
    }
  }
  result.made = TMade::Failed;
  result.why = path + ": made again while being replaced";
  return result;
}

bool TOutputDir::FinishFolder(const std::vector<std::string>& folders, const TFinish& finish, std::string& why) {
  TMakeResult result;
  const int fd = Open(folders, result);
  if (fd < 0) {
    why = result.why;
    return false;
  }
  const timespec times[2] = {ToTimespec(finish.accessed), ToTimespec(finish.modified)};
  if (((finish.accessed || finish.modified) && ::futimens(fd, times) != 0) ||
      ::fchmod(fd, static_cast<mode_t>(finish.mode)) != 0) {
    why = Join(folders, folders.size()) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
