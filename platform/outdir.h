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
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file.h"

// A calendar time in the local time zone, as VMS keeps dates.
struct TLocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
};

// Seconds since 1970-01-01 00:00 UTC of a local calendar time, the zone's rule for that day
// deciding (POSIX systems; what restore sets a file's times to).
int64_t LocalSeconds(const TLocalTime& t);

// Names the zone the system uses (TZ=":/etc/localtime") where TZ is not set, before any thread
// starts. The same zone, but glibc's mktime then keeps the rules it read: without TZ it looks
// at /etc/localtime again on every call, a system call and a lock for each file's date (a
// tenth of a second on 49,158 files, and the writers waiting for each other on the lock).
// Nothing on Windows, whose conversion reads no file.
void PinLocalZone();

// The processors this process may run on (its affinity: taskset -c 0,1 gives 2), at least 1.
unsigned UsableProcessors();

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
  // Ends the file; false where it could not be as long as it was written (TOutputFile).
  virtual bool Finish(const TFinish& finish) = 0;
  virtual uint64_t Written() const = 0;
};

// A file being written: writes are buffered, and the file stays open until Finish.
class TOutputFile final : public TTreeFile {
 public:
  // mode: the permissions the file was created with (the process's umask already taken off),
  // so that Finish leaves them when they are the ones asked for; umask: the bits Finish takes
  // off the mode it is asked for.
  TOutputFile(int handle, std::string path, unsigned mode, unsigned umask = 0);
  ~TOutputFile() override;  // closes quietly; the file keeps what was written
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  void Write(const char* data, size_t n) override;
  // n zero bytes, as a hole where the file system has them: a damaged save set that claims a
  // file far larger than its data costs no disk space. Made by the next Write or by Finish.
  void Zeros(uint64_t n) override;
  // Ends the file: the zeros it ends in, times and mode. False when the file system takes no
  // file of that size (the attributes of a damaged set claim terabytes): the file then ends
  // where its last bytes were written, and Written() says there. Other failures raise.
  bool Finish(const TFinish& finish) override;
  uint64_t Written() const override { return written_; }

 private:
  void Flush();
  void WriteAll(const char* data, size_t n);
  // The system's part: the write position n bytes on (a hole); the file's size set to
  // written_, false where the file system takes no file that large.
  void Skip(uint64_t n);
  bool Extend();

  int handle_;
  std::string path_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  uint64_t zeros_ = 0;  // zeros owed behind what was written, made by the next Write or Finish
  unsigned mode_;
  unsigned umask_;
};

// How a request to make a file or folder ended.
enum class TMade {
  Made,     // created (a folder: created or already there)
  Exists,   // a file of that name is there and was left alone
  Refused,  // a symbolic link, or something that is no folder, on the way, or the file is an
            // image being read; nothing written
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
  // Sets mode (less the umask) and times of an existing folder; false with why when that fails.
  virtual bool FinishFolder(const std::vector<std::string>& folders, const TFinish& finish, std::string& why) = 0;
  // Renames the file `from` in folders to `to`, which must not exist; false with why.
  virtual bool Rename(const std::vector<std::string>& folders, const std::string& from, const std::string& to,
                      std::string& why) = 0;
  // How many of its files may be ended (TTreeFile::Finish) on other threads at once, each
  // still holding what it holds; 0: every file is ended where it was made.
  virtual size_t PendingFiles() const { return 0; }
};

// Its calls may come from several threads at once: the writers make files while the walk makes
// folders and renames. The held folder handles are shared under a lock, and each stays open
// while a call is using it, though a newer folder pushed it out of those held meanwhile.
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
  bool Rename(const std::vector<std::string>& folders, const std::string& from, const std::string& to,
              std::string& why) override;
  // A file that no output may be or replace, --overwrite or not: an image being read.
  void Protect(const TFileId& id);
  // The same for the file at path, where there is one.
  void ProtectPath(const std::string& path);
  // Each pending file holds a handle and its buffer: 32 at most, and no more than the
  // folder handles, a quarter of the open-file limit.
  size_t PendingFiles() const override { return handles_ < 32 ? handles_ : 32; }

  // Folder handles held open at most: as many as a save set cycles through costs one open a
  // file, and never more than a quarter of the process's limit, so that a restore under a low
  // one (ulimit -n 64: 16 held) has handles left for its files.
  static constexpr size_t kHandles = 256;

 private:
  // An open folder, closed when the last of those using it lets go.
  struct TFolder {
    int handle;
    explicit TFolder(int h) : handle(h) {}
    ~TFolder() { Release(handle); }
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;
  };
  using TFolderRef = std::shared_ptr<const TFolder>;
  // The folder of these components (made where missing), or null with result saying why:
  // Reach takes the lock that Open, Held and Hold are called under.
  TFolderRef Reach(const std::vector<std::string>& folders, TMakeResult& result);
  TFolderRef Open(const std::vector<std::string>& folders, TMakeResult& result);
  bool IsProtected(const TFileId& id) const;
  // The held handles, the most recently used first: Held gives the folder of a path (moving
  // it to the front) or null; Hold keeps a new one, letting go of the least recently used.
  TFolderRef Held(const std::string& key);
  TFolderRef Hold(const std::string& key, int handle);
  static void Release(int handle);  // the system's close

  int top_ = -1;
  TFolderRef topFolder_;  // top_, closed with the last user
  size_t handles_ = kHandles;  // held at most, kHandles or fewer under a low limit
  unsigned umask_ = 022;  // the process's, which takes bits off the mode a file is created with
  struct THandle {
    std::string key;  // the folder's path under the top
    TFolderRef folder;
  };
  mutable std::mutex lock_;  // held_, byKey_ and protected_
  std::list<THandle> held_;
  std::unordered_map<std::string, std::list<THandle>::iterator> byKey_;
  std::vector<TFileId> protected_;
};
