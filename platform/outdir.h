// Restore's output folder and the files and folders made in it. Every folder and file is
// reached from a handle on the output folder, one component at a time, and no symbolic link
// is followed at any level: nothing is ever written outside the output folder. The system
// calls are here alone (platform/posix/outdir.cpp), so that another system brings its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A calendar time in the local time zone, as VMS keeps dates.
struct TLocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
};

// What a file or folder gets when its writing ends. A null time is left as the system set it.
struct TFinish {
  unsigned mode = 0644;  // POSIX permission bits
  const TLocalTime* modified = nullptr;
  const TLocalTime* accessed = nullptr;
};

// A file being written: writes are buffered, and the file stays open until Finish.
class TOutputFile {
 public:
  // mode: the permissions the file was created with, so that Finish leaves them when they are
  // the ones asked for.
  TOutputFile(int handle, std::string path, unsigned mode);
  ~TOutputFile();  // closes quietly; the file keeps what was written
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Failures raise TIOError with the path and the system's text.
  void Write(const char* data, size_t n);
  // n zero bytes, as a hole where the file system has them: a damaged save set that claims a
  // file far larger than its data costs no disk space.
  void Zeros(uint64_t n);
  void Finish(const TFinish& finish);
  uint64_t Written() const { return written_; }

 private:
  void Flush();
  void WriteAll(const char* data, size_t n);

  int handle_;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  bool holeAtEnd_ = false;  // the file ends in zeros not yet written
  unsigned mode_;
};

// How a request to make a file or folder ended.
enum class TMade {
  Made,     // created (a folder: created or already there)
  Exists,   // a file of that name is there and was left alone
  Refused,  // a symbolic link, or something that is no folder, on the way; nothing written
  Failed,   // the system refused it (permissions, space...); `why` says
};

struct TMakeResult {
  TMade made = TMade::Made;
  std::string why;  // for Refused and Failed: what, and where
  std::unique_ptr<TOutputFile> file;
};

class TOutputDir {
 public:
  // Opens the folder at path, creating it and its parents when missing; a failure raises
  // TIOError naming the folder.
  explicit TOutputDir(const std::string& path);
  ~TOutputDir();
  TOutputDir(const TOutputDir&) = delete;
  TOutputDir& operator=(const TOutputDir&) = delete;

  // The folder of these components under the output folder, created where missing.
  TMakeResult MakeFolder(const std::vector<std::string>& folders);
  // A new file `name` in folders (created where missing), created with the permissions `mode`
  // (which the writer may still write it under). An existing file is left alone unless
  // overwrite, which removes it first; a folder in its place is refused.
  TMakeResult MakeFile(const std::vector<std::string>& folders, const std::string& name, bool overwrite,
                       unsigned mode = 0644);
  // Sets mode and times of an existing folder; false with why when that fails.
  bool FinishFolder(const std::vector<std::string>& folders, const TFinish& finish, std::string& why);

 private:
  int Open(const std::vector<std::string>& folders, TMakeResult& result);

  int top_ = -1;
  unsigned umask_ = 022;  // the process's, which takes bits off the mode a file is created with
  std::map<std::string, int> handles_;  // folders opened, by their path under the top
};
