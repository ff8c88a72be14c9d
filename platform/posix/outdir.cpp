#include "platform/outdir.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/errors.h"

namespace {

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

// The access and modification times of finish; the one date both usually are is converted once
// (mktime reads the zone's rules again each time).
void ToTimes(const TFinish& finish, timespec times[2]) {
  times[0] = ToTimespec(finish.accessed);
  times[1] = finish.modified == finish.accessed ? times[0] : ToTimespec(finish.modified);
}

}  // namespace

unsigned UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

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

void PinLocalZone() {
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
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

void TOutputFile::Skip(uint64_t n) {
  if (::lseek(handle_, static_cast<off_t>(n), SEEK_CUR) < 0) Fail(errno, path_);
}

bool TOutputFile::Extend() {
  if (::ftruncate(handle_, static_cast<off_t>(written_)) == 0) return true;
  // EFBIG past the file system's (or ulimit -f's) largest file, EINVAL past what off_t holds.
  if (errno != EFBIG && errno != EINVAL) Fail(errno, path_);
  return false;
}

bool TOutputFile::Finish(const TFinish& finish) {
  Flush();
  bool whole = true;
  if (zeros_ > 0 && !Extend()) {
    written_ -= zeros_;
    whole = false;
  }
  zeros_ = 0;
  timespec times[2];
  ToTimes(finish, times);
  if ((finish.accessed || finish.modified) && ::futimens(handle_, times) != 0) Fail(errno, path_);
  const unsigned mode = finish.mode & ~umask_;
  if (mode != mode_ && ::fchmod(handle_, static_cast<mode_t>(mode)) != 0) Fail(errno, path_);
  const int handle = handle_;
  handle_ = -1;
  if (::close(handle) != 0) Fail(errno, path_);
  return whole;
}

TOutputDir::TOutputDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // the folder the user named, links and all
  top_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top_ < 0) Fail(errno, path);
  topFolder_ = std::make_shared<const TFolder>(top_);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  umask_ = mask;
  // A file size limit (ulimit -f) makes a write past it fail with EFBIG, which is reported as
  // the write error it is, instead of ending the process with SIGXFSZ.
  std::signal(SIGXFSZ, SIG_IGN);
  // A quarter of the handles the process may hold, between 4 and 256.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    handles_ = std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 4, kHandles);
}

TOutputDir::~TOutputDir() = default;  // the held folders close as they go

void TOutputDir::Release(int handle) { ::close(handle); }

void TOutputDir::ProtectPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) Protect({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
}

// Walks down from the output folder, or from the deepest folder on the way that is held open:
// each component made (when missing) and then opened with O_NOFOLLOW | O_DIRECTORY, so that a
// symbolic link or a file on the way stops the walk there. The last few folders stay open
// (kHandles), as the next files mostly go into folders met just before: a save set lists a
// folder's files together, or cycles through a few.
TOutputDir::TFolderRef TOutputDir::Open(const std::vector<std::string>& folders, TMakeResult& result) {
  if (folders.empty()) return topFolder_;
  const std::string key = Join(folders, folders.size());
  if (TFolderRef held = Held(key)) return held;
  size_t from = folders.size() - 1;
  TFolderRef start = topFolder_;
  for (; from > 0; --from)
    if (TFolderRef held = Held(Join(folders, from))) {
      start = std::move(held);
      break;
    }
  int at = start->handle;
  const int base = at;  // held or the top: never closed here
  bool made = false;  // a folder on the way was made here: the ones below it are not there yet
  for (size_t i = from; i < folders.size(); ++i) {
    const char* name = folders[i].c_str();
    // Opened first: a folder that is there already costs no mkdirat.
    int next = -1;
    errno = ENOENT;
    if (!made) next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      const bool fresh = ::mkdirat(at, name, 0777) == 0;
      if (fresh || errno == EEXIST)
        next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      else
        next = -2;
      made = made || fresh;
    }
    if (next == -2) {
      result.made = TMade::Failed;
      result.why = Join(folders, i + 1) + ": " + std::strerror(errno);
    } else {
      if (next < 0) {
        const int err = errno;
        result.made = (err == ELOOP || err == ENOTDIR) ? TMade::Refused : TMade::Failed;
        result.why = Join(folders, i + 1) +
                     (result.made == TMade::Refused ? ": a symbolic link or no folder" : std::string(": ") + std::strerror(err));
      } else {
        if (at != base) ::close(at);
        at = next;
        continue;
      }
    }
    if (at != base) ::close(at);
    return nullptr;
  }
  return Hold(key, at);
}

TMakeResult TOutputDir::MakeFolder(const std::vector<std::string>& folders) {
  TMakeResult result;
  Reach(folders, result);
  return result;
}

TMakeResult TOutputDir::MakeFile(const std::vector<std::string>& folders, const std::string& name,
                                 bool overwrite, unsigned mode) {
  TMakeResult result;
  const TFolderRef folder = Reach(folders, result);
  if (!folder) return result;
  const int at = folder->handle;
  const std::string path = folders.empty() ? name : Join(folders, folders.size()) + "/" + name;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode));
    if (fd >= 0) {
      result.file = std::make_unique<TOutputFile>(fd, path, mode & ~umask_, umask_);
      return result;
    }
    const int err = errno;
    if (err != EEXIST) {
      result.made = TMade::Failed;
      result.why = path + ": " + std::strerror(err);
      return result;
    }
    struct stat st {};
    const bool known = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      result.made = TMade::Refused;
      result.why = path + ": a folder is in the way";
      return result;
    }
    // The image being read (or a link to it) is never replaced: --overwrite or not.
    if (known && IsProtected(TFileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)})) {
      result.made = TMade::Refused;
      result.why = path + ": the image being read";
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
  const TFolderRef folder = Reach(folders, result);
  if (!folder) {
    why = result.why;
    return false;
  }
  const int fd = folder->handle;
  timespec times[2];
  ToTimes(finish, times);
  if (((finish.accessed || finish.modified) && ::futimens(fd, times) != 0) ||
      ::fchmod(fd, static_cast<mode_t>(finish.mode & ~umask_)) != 0) {
    why = Join(folders, folders.size()) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool TOutputDir::Rename(const std::vector<std::string>& folders, const std::string& from, const std::string& to,
                        std::string& why) {
  TMakeResult result;
  const TFolderRef folder = Reach(folders, result);
  if (!folder) {
    why = result.why;
    return false;
  }
  const int at = folder->handle;
  // A name that is there already is never replaced.
  struct stat st {};
  if (::fstatat(at, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    why = to + ": exists";
    return false;
  }
  if (::renameat(at, from.c_str(), at, to.c_str()) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}
