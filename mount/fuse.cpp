#define FUSE_USE_VERSION 34
#include "mount/fuse.h"

#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/errors.h"

namespace {

// The tree never changes while mounted: the kernel may keep names and attributes as long as
// it likes.
constexpr double kForever = 365.0 * 86400;

struct TServer {
  const TMountIndex* index;
  TServeOptions options;
  uid_t uid;
  gid_t gid;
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
  st.st_size = static_cast<off_t>(n.size);
  st.st_blksize = 65536;
  st.st_blocks = static_cast<blkcnt_t>((n.size + 511) / 512);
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
  e.attr = Stat(s, *found);
  e.attr_timeout = kForever;
  e.entry_timeout = kForever;
  fuse_reply_entry(req, &e);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  const TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, ino, node)) return void(fuse_reply_err(req, ENOENT));
  const struct stat st = Stat(s, node);
  fuse_reply_attr(req, &st, kForever);
}

// Entries 0 and 1 are "." and "..", then the children in name order; off is the next entry.
void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
  const TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, ino, node)) return void(fuse_reply_err(req, ENOENT));
  const TMountNode& n = s.index->Nodes()[node];
  if (!n.folder) return void(fuse_reply_err(req, ENOTDIR));
  std::vector<char> buf(size);
  size_t used = 0;
  for (auto i = static_cast<size_t>(off); i < n.children.size() + 2; ++i) {
    struct stat st {};
    std::string name;
    if (i < 2) {
      name = i == 0 ? "." : "..";
      st.st_ino = (i == 0 ? node : n.parent) + FUSE_ROOT_ID;
      st.st_mode = S_IFDIR;
    } else {
      const uint32_t c = n.children[i - 2];
      name = s.index->Nodes()[c].name;
      st.st_ino = c + FUSE_ROOT_ID;
      st.st_mode = s.index->Nodes()[c].folder ? S_IFDIR : S_IFREG;
    }
    const size_t need = fuse_add_direntry(req, buf.data() + used, size - used, name.c_str(), &st,
                                          static_cast<off_t>(i + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const TServer& s = Server(req);
  uint32_t node;
  if (!NodeOf(s, ino, node)) return void(fuse_reply_err(req, ENOENT));
  if (s.index->Nodes()[node].folder) return void(fuse_reply_err(req, EISDIR));
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return void(fuse_reply_err(req, EROFS));
  fi->fh = reinterpret_cast<uint64_t>(s.index->OpenCursor(node).release());
  fi->keep_cache = 1;
  // A file with lost ranges is read as asked, not by whole pages, so that a read of the bytes
  // that came is not failed for a lost range in the same page.
  const TMountNode& n = s.index->Nodes()[node];
  if (!s.options.zeros && n.file >= 0 && !s.index->Files()[static_cast<size_t>(n.file)].lost.empty())
    fi->direct_io = 1;
  if (fuse_reply_open(req, fi) != 0) TMountIndex::TCursorPtr(reinterpret_cast<TMountIndex::TCursor*>(fi->fh));
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  const TServer& s = Server(req);
  auto* cursor = reinterpret_cast<TMountIndex::TCursor*>(fi->fh);
  std::vector<char> buf(size);
  try {
    bool lost = false;
    const size_t got = s.index->Read(*cursor, static_cast<uint64_t>(off), buf.data(), size, lost);
    if (lost && !s.options.zeros) return void(fuse_reply_err(req, EIO));
    fuse_reply_buf(req, buf.data(), got);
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

}  // namespace

int ServeMount(const TMountIndex& index, const std::string& dir, const TServeOptions& options,
               std::string& error) {
  TServer server{&index, options, ::getuid(), ::getgid()};
  fuse_lowlevel_ops ops{};
  ops.lookup = Lookup;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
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
  if (!se) {
    error = "the FUSE session could not be set up";
    return 1;
  }
  if (fuse_set_signal_handlers(se) != 0) {
    fuse_session_destroy(se);
    error = "the signal handlers could not be set";
    return 1;
  }
  if (fuse_session_mount(se, dir.c_str()) != 0) {
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    error = "cannot mount on " + dir + " (is /dev/fuse there, fusermount3 installed, the folder empty?)";
    return 1;
  }
  if (options.mounted) options.mounted();
  std::fflush(stdout);
  fuse_daemonize(options.foreground ? 1 : 0);
  const int status = fuse_session_loop(se);
  fuse_session_unmount(se);
  fuse_remove_signal_handlers(se);
  fuse_session_destroy(se);
  return status < 0 ? 1 : 0;
}
