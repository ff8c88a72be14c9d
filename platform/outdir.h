// Restore's output folder and the files and folders made in it. Every folder and file is
// reached from a handle on the output folder, one component at a time, and no symbolic link
// is followed at any level: nothing is ever written outside the output folder. The system
// calls are here alone (platform/posix/outdir.cpp), so that another system brings its own.
//
// Restore writes through two small interfaces, TOutputTree and TTreeFile, so that the same
// policy can build something other than files on disk: the mount's index (mount/) takes the
// same calls and notes where each file's bytes lie instead of writing them.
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

// Seconds since 1970-01-01 00:00 UTC of a local calendar time, the zone's rule for that day
// deciding (POSIX systems; what restore sets a file's times to).
int64_t LocalSeconds(const TLocalTime& t);

// What a file or folder gets when its writing ends. A null time is left as the system set it.
struct TFinish {
  unsigned mode = 0644;  // POSIX permission bits
  const TLocalTime* modified = nullptr;
  const TLocalTime* accessed = nullptr;
};

// A file restore is writing.
class TTreeFile {
 public:
  virtual ~TTreeFile() = default;
  // Failures raise TIOError with the path and the system's text.
  virtual void Write(const char* data, size_t n) = 0;
  // n zero bytes: blocks that were lost.
  virtual void Zeros(uint64_t n) = 0;
  virtual void Finish(const TFinish& finish) = 0;
  virtual uint64_t Written() const = 0;
};

// A file being written: writes are buffered, and the file stays open until Finish.
class TOutputFile final : public TTreeFile {
 public:
  // mode: the permissions the file was created with, so that Finish leaves them when they are
  // the ones asked for.
  TOutputFile(int handle, std::string path, unsigned mode);
  ~TOutputFile() override;  // closes quietly; the file keeps what was written
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  void Write(const char* data, size_t n) override;
  // n zero bytes, as a hole where the file system has them: a damaged save set that claims a
  // file far larger than its data costs no disk space.
  void Zeros(uint64_t n) override;
  void Finish(const TFinish& finish) override;
  uint64_t Written() const override { return written_; }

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
  std::unique_ptr<TTreeFile> file;
};

// Where restore makes its folders and files.
class TOutputTree {
 public:
  virtual ~TOutputTree() = default;
  // The folder of these components under the output folder, created where missing.
  virtual TMakeResult MakeFolder(const std::vector<std::string>& folders) = 0;
  // A new file `name` in folders (created where missing), created with the permissions `mode`
  // (which the writer may still write it under). An existing file is left alone unless
  // overwrite, which removes it first; a folder in its place is refused.
  virtual TMakeResult MakeFile(const std::vector<std::string>& folders, const std::string& name, bool overwrite,
                               unsigned mode = 0644) = 0;
  // Sets mode and times of an existing folder; false with why when that fails.
  virtual bool FinishFolder(const std::vector<std::string>& folders, const TFinish& finish, std::string& why) = 0;
};

class TOutputDir final : public TOutputTree {
 public:
  // Opens the folder at path, creating it and its parents when missing; a failure raises
  // TIOError naming the folder.
  explicit TOutputDir(const std::string& path);
  ~TOutputDir() override;
  TOutputDir(const TOutputDir&) = delete;
  TOutputDir& operator=(const TOutputDir&) = delete;

  TMakeResult MakeFolder(const std::vector<std::string>& folders) override;
  TMakeResult MakeFile(const std::vector<std::string>& folders, const std::string& name, bool overwrite,
                       unsigned mode = 0644) override;
  bool FinishFolder(const std::vector<std::string>& folders, const TFinish& finish, std::string& why) override;

 private:
  int Open(const std::vector<std::string>& folders, TMakeResult& result);

  int top_ = -1;
  unsigned umask_ = 022;  // the process's, which takes bits off the mode a file is created with
  std::map<std::string, int> handles_;  // folders opened, by their path under the top
};
