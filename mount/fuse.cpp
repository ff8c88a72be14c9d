#define FUSE_USE_VERSION 34
#include "mount/fuse.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/errors.h"

namespace {

// The tree never changes while mounted: the kernel may keep names and attributes as long as
// it likes.
constexpr double kForever = 365.0 * 86400;

// Reading ahead across files. Programs that read a whole tree (tar, cp -r, grep -r) read its
// files one after another in the order of their folder's listing, and each small file costs a
// request the kernel sends and waits for. When a file is read from its start, these threads
// hand the kernel the files that follow it in its folder, decoded whole, for its page cache
// (FUSE's store notification): those are then read without a request. Decoding a text file
// costs more than the kernel takes to hand it on, so several threads decode and store the
// files of the window side by side, the nearest first. Threads of their own: a store waits
// for the pages it fills, which a read of the same file in flight may hold until the loop has
// answered it.
//
// Listing ahead across folders. A folder's listing with attributes costs the program that
// lists it the kernel's making of an inode and a name entry for each of its files, more than
// all else it does with the folder's small files. So once a program lists a folder, one of
// these threads lists the folder that a walk of the tree lists next through the mount itself
// (after working out its files' sizes): the kernel then makes them on this thread, while the
// program reads the files of the one before, and finds them made when it lists that folder.
class TReadAhead {
 public:
  // As many files, and bytes, are kept ready ahead of the last file read from its start. A
  // program that reads on beyond the window (the kernel asks for those files: they were not
  // stored) is reading the folder through: the next window is four times as long, up to
  // kGrowth times the first, so that it waits for fewer files.
  static constexpr size_t kFiles = 256;
  static constexpr uint64_t kBytes = 8u << 20;
  static constexpr unsigned kGrowth = 8;
  static constexpr uint64_t kLargest = 1u << 20;  // larger files: the kernel's own read-ahead

  // mounted: the folder the index is mounted on, as an absolute path.
  TReadAhead(const TMountIndex& index, fuse_session* se, bool zeros, std::string mounted)
      : index_(index), se_(se), zeros_(zeros), mounted_(std::move(mounted)), stored_(index.Nodes().size()),
        listed_(index.Nodes().size()) {
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::clamp(cores / 2, 1u, kThreads);
    live_ = threads;
    for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this, t] { Run(t); });
  }
  ~TReadAhead() { Stop(); }

  // File node `node` is being read from its start.
  void After(uint32_t node) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (stop_) return;
      after_ = node;
    }
    wake_.notify_all();
  }

  // Folder node `folder` has been listed with its entries' attributes: the folder that a walk
  // of the tree lists next has its files' sizes worked out now (the sizes of text files are
  // decoded) and, where a program reads folders through, listed, while this one's files are
  // read (not for a listing alone, which may well be the last: a folder held open by a listing
  // ahead keeps an unmount from going through). A program reading folders through (a window longer than the first) reads this one's files
  // from its first on: they are stored from there.
  void Listed(uint32_t folder) {
    listed_[folder] = true;
    const uint32_t next = NextFolder(folder);
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (stop_) return;
      measure_ = next;
      through_ = scale_ > 1;
      if (through_ && after_ == kNone) after_ = folder;
    }
    wake_.notify_all();
  }

  // Whether the request came from one of these threads (their own listings ahead).
  bool Ours(fuse_req_t req) const {
    const pid_t pid = fuse_req_ctx(req)->pid;  // (0: a process of another pid namespace)
    for (const std::atomic<pid_t>& t : tids_)
      if (pid != 0 && t.load() == pid) return true;
    return false;
  }

  // Asks the threads to end; true once they have (one may be in the middle of a store, which
  // the loop must go on answering reads for).
  bool Stopped() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    return live_.load() == 0;
  }
  void Stop() {
    Stopped();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  static constexpr uint32_t kNone = ~uint32_t{0};
  static constexpr unsigned kThreads = 4;

  void Run(unsigned t) {
    tids_[t] = ::gettid();
    std::vector<char> buffer;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return stop_ || after_ != kNone || next_ < window_.size() || measure_ != kNone; });
      if (stop_) break;
      if (after_ != kNone) {
        const uint32_t from = after_;
        after_ = kNone;
        Window(from);
        continue;
      }
      uint32_t id = kNone, folder = measure_;  // the next folder first: it is needed soonest
      const bool through = through_;
      if (folder != kNone) {
        measure_ = kNone;
      } else {
        id = window_[next_++];
      }
      hold.unlock();
      try {
        if (id != kNone) Store(id, buffer);
        if (folder != kNone) {
          index_.Sizes(index_.Nodes()[folder].children);
          if (through && !listed_[folder]) ListThrough(folder);
        }
      } catch (const std::exception&) {
        // The image could not be read: the reads themselves will say so.
      }
      hold.lock();
    }
    --live_;
  }

  // The files behind file node `from` in its folder (or a folder's from its first) that are to
  // be stored, until the window is full (under lock_). A file is claimed here, so that no other
  // window stores it again.
  void Window(uint32_t from) {
    for (; next_ < window_.size(); ++next_) stored_[window_[next_]] = false;  // not stored after all
    window_.clear();
    next_ = 0;
    const std::vector<TMountNode>& nodes = index_.Nodes();
    const bool folder = nodes[from].folder;
    const uint32_t parent = folder ? from : nodes[from].parent;
    const std::vector<uint32_t>& siblings = nodes[parent].children;
    auto at = siblings.begin();
    if (!folder) {
      at = std::lower_bound(siblings.begin(), siblings.end(), nodes[from].name,
                            [&](uint32_t id, const std::string& n) { return nodes[id].name < n; });
      if (at == siblings.end() || *at != from) return;
      // Read on beyond the last window: a longer one; within it: as long; before it or
      // elsewhere: the first.
      const auto place = static_cast<size_t>(at - siblings.begin());
      if (parent != parent_ || place + 1 < start_) {
        scale_ = 1;
      } else if (place >= end_) {
        scale_ = std::min(scale_ * 4, kGrowth);
      }
      ++at;
    }
    parent_ = parent;
    start_ = static_cast<size_t>(at - siblings.begin());
    end_ = siblings.size();
    size_t files = 0;
    uint64_t bytes = 0;
    for (; at != siblings.end(); ++at) {
      if (files == kFiles * scale_ || bytes >= kBytes * scale_) {
        end_ = static_cast<size_t>(at - siblings.begin());
        break;
      }
      const uint32_t id = *at;
      const TMountNode& n = nodes[id];
      if (n.folder || n.file < 0) continue;
      const TMountFile& f = index_.Files()[static_cast<size_t>(n.file)];
      if (!f.lost.empty() && !zeros_) continue;  // read as asked, to fail where bytes are lost
      const uint64_t size = index_.Size(id);
      ++files;
      bytes += size;
      if (size == 0 || size > kLargest || stored_[id]) continue;
      stored_[id] = true;
      window_.push_back(id);
    }
  }

  // The folder listed after folder node `f` in a walk of the tree that lists a folder, then
  // goes into its folders in name order: its first folder, else the next folder beside it or
  // beside a folder above it.
  uint32_t NextFolder(uint32_t f) const {
    const std::vector<TMountNode>& nodes = index_.Nodes();
    for (const uint32_t c : nodes[f].children)
      if (nodes[c].folder) return c;
    for (; f != TMountIndex::kRoot; f = nodes[f].parent) {
      const std::vector<uint32_t>& siblings = nodes[nodes[f].parent].children;
      auto at = std::upper_bound(siblings.begin(), siblings.end(), nodes[f].name,
                                 [&](const std::string& n, uint32_t id) { return n < nodes[id].name; });
      for (; at != siblings.end(); ++at)
        if (nodes[*at].folder) return *at;
    }
    return kNone;
  }

  // Lists folder node `folder` through the mount, as a program would. (Not if the file system
  // is being unmounted: the listing then fails, or it is the listing's to end first.)
  void ListThrough(uint32_t folder) const {
    const std::vector<TMountNode>& nodes = index_.Nodes();
    std::vector<uint32_t> up;
    for (uint32_t f = folder; f != TMountIndex::kRoot; f = nodes[f].parent) up.push_back(f);
    std::string path = mounted_;
    for (auto f = up.rbegin(); f != up.rend(); ++f) path += "/" + nodes[*f].name;
    if (DIR* d = ::opendir(path.c_str())) {
      while (::readdir(d)) {
      }
      ::closedir(d);
    }
  }

  // Decodes file node `id` whole and hands it to the kernel.
  void Store(uint32_t id, std::vector<char>& buffer) {
    buffer.resize(static_cast<size_t>(index_.Size(id)));
    const TMountIndex::TCursorPtr cursor = index_.OpenCursor(id);
    bool lost = false;
    const size_t got = index_.Read(*cursor, 0, buffer.data(), buffer.size(), lost);
    // FUSE_BUFVEC_INIT's fields, without its compound literal (not C++).
    fuse_bufvec data{};
    data.count = 1;
    data.buf[0].size = got;
    data.buf[0].mem = buffer.data();
    data.buf[0].fd = -1;
    // A file the kernel does not know (its folder not listed) is refused: it is read as usual.
    if (fuse_lowlevel_notify_store(se_, id + FUSE_ROOT_ID, 0, &data, FUSE_BUF_NO_SPLICE) != 0) {
      const std::lock_guard<std::mutex> hold(lock_);
      stored_[id] = false;
    }
  }

  const TMountIndex& index_;
  fuse_session* se_;
  bool zeros_;
  std::string mounted_;
  std::array<std::atomic<pid_t>, kThreads> tids_{};
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<bool> stored_;  // (under lock_) claimed by a window
  std::vector<std::atomic<bool>> listed_;  // folders a program has listed
  std::vector<uint32_t> window_;  // the files to store, from next_ on
  size_t next_ = 0;
  // The last window: its folder, the places there of its first file and just beyond it; its
  // length, in windows of kFiles files and kBytes bytes.
  uint32_t parent_ = kNone;
  size_t start_ = 0, end_ = 0;
  unsigned scale_ = 1;
  uint32_t after_ = kNone;
  uint32_t measure_ = kNone;  // a folder whose files' sizes are to be worked out
  bool through_ = false;      // and that is to be listed
  bool stop_ = false;
  std::atomic<unsigned> live_{0};
  std::vector<std::thread> threads_;
};

struct TServer {
  const TMountIndex* index;
  TServeOptions options;
  uid_t uid;
  gid_t gid;
  // Where no file has a lost range (or --zeros), opens are not sent at all (the kernel's
  // no-open mode, one request less per file read); reads then go through these cursors, the
  // last few files read, so that a text file read on from where it stopped is not decoded again.
  bool lostRanges = false;
  std::deque<std::pair<uint32_t, TMountIndex::TCursorPtr>> cursors;
  std::vector<char> buffer;  // for the replies, kept: a read of 128 KiB each time is no small allocation
  std::unique_ptr<TReadAhead> ahead;

  char* Buffer(size_t n) {
    if (buffer.size() < n) buffer.resize(n);
    return buffer.data();
  }

  TMountIndex::TCursor& CursorOf(uint32_t node) {
    for (auto& [id, cursor] : cursors)
      if (id == node) return *cursor;
    if (cursors.size() == 16) cursors.pop_front();
    cursors.emplace_back(node, index->OpenCursor(node));
    return *cursors.back().second;
  }
};

TServer& Server(fuse_req_t req) { return *static_cast<TServer*>(fuse_req_userdata(req)); }

// Inode 1 (FUSE_ROOT_ID) is node 0, the root.
bool NodeOf(const TServer& s, fuse_ino_t ino, uint32_t& node) {
  if (ino < FUSE_ROOT_ID || ino - FUSE_ROOT_ID >= s.index->Nodes().size()) return false;
  node = static_cast<uint32_t>(ino - FUSE_ROOT_ID);
  return true;
}

struct stat Stat(const TServer& s, uint32_t id) {
  const TMountNode& n = s.index->Nodes()[id];
  struct stat st {};
  st.st_ino = id + FUSE_ROOT_ID;
  st.st_mode = static_cast<mode_t>((n.folder ? S_IFDIR : S_IFREG) | n.mode);
  st.st_nlink = 1;
  if (n.folder) {
    st.st_nlink = 2;
    for (const uint32_t c : n.children)
      if (s.index->Nodes()[c].folder) ++st.st_nlink;
  }
  st.st_uid = s.uid;
  st.st_gid = s.gid;
  const uint64_t size = s.index->Size(id);
  st.st_size = static_cast<off_t>(size);
  st.st_blksize = 65536;
  st.st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  st.st_mtim.tv_sec = static_cast<time_t>(n.seconds);
  st.st_mtim.tv_nsec = static_cast<long>(n.nanoseconds);
  st.st_atim = st.st_mtim;  // restore gives a file its date as access time too
  st.st_ctim = st.st_mtim;
  return st;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, parent, node)) return void(fuse_reply_err(req, ENOENT));
  if (!s.index->Nodes()[node].folder) return void(fuse_reply_err(req, ENOTDIR));
  const auto found = s.index->Lookup(node, name);
  if (!found) return void(fuse_reply_err(req, ENOENT));
  fuse_entry_param e{};
  e.ino = *found + FUSE_ROOT_ID;
  try {
    e.attr = Stat(s, *found);
  } catch (const std::exception&) {
    return void(fuse_reply_err(req, EIO));  // the image could not be read for the size
  }
  e.attr_timeout = kForever;
  e.entry_timeout = kForever;
  fuse_reply_entry(req, &e);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  const TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, ino, node)) return void(fuse_reply_err(req, ENOENT));
  try {
    const struct stat st = Stat(s, node);
    fuse_reply_attr(req, &st, kForever);
  } catch (const std::exception&) {
    fuse_reply_err(req, EIO);
  }
}

// Entries 0 and 1 are "." and "..", then the children in name order; off is the next entry.
// With plus, each entry carries its attributes, so that ls -l and tar look nothing up.
void List(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, bool plus) {
  TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, ino, node)) return void(fuse_reply_err(req, ENOENT));
  const TMountNode& n = s.index->Nodes()[node];
  if (!n.folder) return void(fuse_reply_err(req, ENOTDIR));
  char* const buf = Server(req).Buffer(size);
  size_t used = 0;
  // A program's listing (not the read-ahead's own) starts the read-ahead's; the request is
  // gone once answered.
  const bool listed = plus && off == 0 && s.ahead && !s.ahead->Ours(req);
  if (plus && off == 0) {
    try {
      s.index->Sizes(n.children);  // the text files' sizes, decoded side by side
    } catch (const std::exception&) {
      return void(fuse_reply_err(req, EIO));
    }
  }
  for (auto i = static_cast<size_t>(off); i < n.children.size() + 2; ++i) {
    const uint32_t id = i == 0 ? node : i == 1 ? n.parent : n.children[i - 2];
    const char* name = i == 0 ? "." : i == 1 ? ".." : s.index->Nodes()[id].name.c_str();
    size_t need;
    if (plus) {
      fuse_entry_param e{};
      e.ino = id + FUSE_ROOT_ID;
      e.attr = Stat(s, id);
      e.attr_timeout = kForever;
      e.entry_timeout = kForever;
      need = fuse_add_direntry_plus(req, buf + used, size - used, name, &e, static_cast<off_t>(i + 1));
    } else {
      struct stat st {};
      st.st_ino = id + FUSE_ROOT_ID;
      st.st_mode = s.index->Nodes()[id].folder ? S_IFDIR : S_IFREG;
      need = fuse_add_direntry(req, buf + used, size - used, name, &st, static_cast<off_t>(i + 1));
    }
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buf, used);
  if (listed) s.ahead->Listed(node);
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  List(req, ino, size, off, false);
}

void ReadDirPlus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  List(req, ino, size, off, true);
}

// Every listing with attributes; reads of up to 1 MiB where the kernel allows them.
void Init(void* data, fuse_conn_info* conn) {
  TServer& s = *static_cast<TServer*>(data);
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  if (!(conn->capable & FUSE_CAP_NO_OPEN_SUPPORT)) s.lostRanges = true;  // opens as usual
  if (!s.lostRanges) conn->want |= FUSE_CAP_NO_OPEN_SUPPORT;
  conn->max_readahead = conn->max_readahead > (1u << 20) ? (1u << 20) : conn->max_readahead;
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, ino, node)) return void(fuse_reply_err(req, ENOENT));
  if (s.index->Nodes()[node].folder) return void(fuse_reply_err(req, EISDIR));
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return void(fuse_reply_err(req, EROFS));
  if (!s.lostRanges) return void(fuse_reply_err(req, ENOSYS));  // no opens from now on
  fi->fh = reinterpret_cast<uint64_t>(s.index->OpenCursor(node).release());
  fi->keep_cache = 1;
  // A file with lost ranges is read as asked, not by whole pages, so that a read of the bytes
  // that came is not failed for a lost range in the same page.
  const TMountNode& n = s.index->Nodes()[node];
  if (!s.options.zeros && n.file >= 0 && !s.index->Files()[static_cast<size_t>(n.file)].lost.empty())
    fi->direct_io = 1;
  if (fuse_reply_open(req, fi) != 0) TMountIndex::TCursorPtr(reinterpret_cast<TMountIndex::TCursor*>(fi->fh));
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
  TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, ino, node)) return void(fuse_reply_err(req, ENOENT));
  char* const buf = s.Buffer(size);
  try {
    TMountIndex::TCursor& cursor = fi->fh ? *reinterpret_cast<TMountIndex::TCursor*>(fi->fh) : s.CursorOf(node);
    bool lost = false;
    const size_t got = s.index->Read(cursor, static_cast<uint64_t>(off), buf, size, lost);
    if (lost && !s.options.zeros) return void(fuse_reply_err(req, EIO));
    fuse_reply_buf(req, buf, got);
    if (off == 0 && s.ahead) s.ahead->After(node);
  } catch (const std::exception&) {
    fuse_reply_err(req, EIO);  // the image could not be read
  }
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  TMountIndex::TCursorPtr(reinterpret_cast<TMountIndex::TCursor*>(fi->fh));  // closed
  fuse_reply_err(req, 0);
}

void GetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  const TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, ino, node)) return void(fuse_reply_err(req, ENOENT));
  // ls -l asks every file for its security label and access list: the file system has
  // neither (as one mounted without them says), which ls takes as said for every file on it.
  if (std::strncmp(name, "user.", 5) != 0) return void(fuse_reply_err(req, EOPNOTSUPP));
  if (std::strncmp(name, "user.vms.", 9) != 0) return void(fuse_reply_err(req, ENODATA));
  for (const auto& [key, value] : s.index->Attributes(node)) {
    if (key != name) continue;
    if (size == 0) return void(fuse_reply_xattr(req, value.size()));
    if (size < value.size()) return void(fuse_reply_err(req, ERANGE));
    return void(fuse_reply_buf(req, value.data(), value.size()));
  }
  fuse_reply_err(req, ENODATA);
}

void ListXattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  const TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, ino, node)) return void(fuse_reply_err(req, ENOENT));
  std::string names;
  for (const auto& [key, value] : s.index->Attributes(node)) names += key + '\0';
  if (size == 0) return void(fuse_reply_xattr(req, names.size()));
  if (size < names.size()) return void(fuse_reply_err(req, ERANGE));
  fuse_reply_buf(req, names.data(), names.size());
}

// The session's loop. A request answered, the loop looks for the next one for a moment before
// it sleeps: a program walking the tree sends its next request at once, and waking a thread
// that sleeps costs more than the request (most of all on a virtual machine). Ends when the
// file system is unmounted, or on a signal once the read-ahead has stopped.
int Loop(fuse_session* se, TReadAhead* ahead) {
  constexpr auto kSpin = std::chrono::microseconds(100);
  const int fd = fuse_session_fd(se);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fuse_session_loop(se);
  fuse_buf buf{};
  int status = 0;
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    if (fuse_session_exited(se) && (!ahead || ahead->Stopped())) break;
    const int got = fuse_session_receive_buf(se, &buf);
    if (got == -EAGAIN) {
      if (std::chrono::steady_clock::now() - last < kSpin) continue;
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, fuse_session_exited(se) ? 10 : 1000);  // (a signal interrupts it)
      last = std::chrono::steady_clock::now();
      continue;
    }
    if (got == -EINTR) continue;
    if (got <= 0) {  // 0: unmounted
      if (got < 0) status = got;
      break;
    }
    fuse_session_process_buf(se, &buf);
    last = std::chrono::steady_clock::now();
  }
  std::free(buf.mem);
  return status;
}

}  // namespace

int ServeMount(const TMountIndex& index, const std::string& dir, const TServeOptions& options,
               std::string& error) {
  TServer server{&index, options, ::getuid(), ::getgid(), !options.zeros && index.AnyLost(), {}, {}, {}};
  fuse_lowlevel_ops ops{};
  ops.lookup = Lookup;
  ops.getattr = GetAttr;
  ops.init = Init;
  ops.readdir = ReadDir;
  ops.readdirplus = ReadDirPlus;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.getxattr = GetXattr;
  ops.listxattr = ListXattr;

  // The image's file name as the file system's name (mount, df), commas and odd bytes made
  // plain so that the option list stays one list.
  std::string fsname = "quelmoray:";
  const size_t slash = index.Image().rfind('/');
  for (const char c : index.Image().substr(slash == std::string::npos ? 0 : slash + 1))
    fsname += (c == ',' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  const std::string mountOptions = "ro,default_permissions,subtype=quelmoray,fsname=" + fsname;
  const char* argv[] = {"quelmoray-cli", "-o", mountOptions.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, &server);
  fuse_opt_free_args(&args);  // what the session added to them
  if (!se) {
    error = "the FUSE session could not be set up";
    return 1;
  }
  if (fuse_set_signal_handlers(se) != 0) {
    fuse_session_destroy(se);
    error = "the signal handlers could not be set";
    return 1;
  }
  // (The read-ahead lists folders through it after the process has left its working folder.)
  std::string mounted = dir;
  if (char* full = ::realpath(dir.c_str(), nullptr)) {
    mounted = full;
    std::free(full);
  }
  if (fuse_session_mount(se, dir.c_str()) != 0) {
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    error = "cannot mount on " + dir + " (is /dev/fuse there, fusermount3 installed, the folder empty?)";
    return 1;
  }
  if (options.mounted) options.mounted();
  std::fflush(stdout);
  if (options.detach) options.detach();
  else fuse_daemonize(options.foreground ? 1 : 0);
  std::thread settle;
  {
    sigset_t all, old;  // signals are the loop's to hear
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    if (options.settled) settle = std::thread(options.settled);
    server.ahead = std::make_unique<TReadAhead>(index, se, options.zeros, mounted);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  const int status = Loop(se, server.ahead.get());
  server.ahead->Stop();
  if (settle.joinable()) settle.join();
  fuse_session_unmount(se);
  fuse_remove_signal_handlers(se);
  fuse_session_destroy(se);
  return status < 0 ? 1 : 0;
}
