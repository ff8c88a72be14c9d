#include "platform/versioninfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "reader/format/le.h"
#include "platform/versionblock.h"

namespace {

using namespace versionblock;

// ---------------------------------------------------------------------------------------------
// Reading the block out of an ELF file.

// A regular file opened read-only, read at given offsets.
class TReadOnly {
 public:
  explicit TReadOnly(const char* name) {
    // O_NONBLOCK: a FIFO of that name must not hang the caller; anything but a regular file is
    // turned away below.
    fd_ = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~TReadOnly() {
    if (fd_ >= 0) close(fd_);
  }
  TReadOnly(const TReadOnly&) = delete;
  TReadOnly& operator=(const TReadOnly&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const { return size_; }

  // Reads exactly n bytes at off into dst; false when the file is shorter or a read fails.
  bool Read(uint64_t off, size_t n, uint8_t* dst) const {
    if (n > size_ || off > size_ - n) return false;
    size_t done = 0;
    while (done < n) {
      const ssize_t got = pread(fd_, dst + done, n - done, static_cast<off_t>(off + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// An ELF number of 2, 4 or 8 bytes in the file's byte order.
uint64_t ElfNumber(const uint8_t* p, size_t n, bool bigEndian) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[bigEndian ? n - 1 - i : i]} << (8 * i);
  return v;
}

// Where the fields lie in the file header and a section header, for the two ELF classes.
struct TElfLayout {
  size_t headerSize;
  size_t shoff, shoffSize;  // e_shoff
  size_t shentsize, shnum, shstrndx;
  size_t sectionSize;  // the least e_shentsize that holds the fields below
  size_t name, type, offset, size, link;
  size_t wordSize;  // sh_offset and sh_size
};
constexpr TElfLayout kElf32 = {52, 0x20, 4, 0x2E, 0x30, 0x32, 40, 0, 4, 16, 20, 24, 4};
constexpr TElfLayout kElf64 = {64, 0x28, 8, 0x3A, 0x3C, 0x3E, 64, 0, 4, 24, 32, 40, 8};

constexpr uint32_t kShtNobits = 8;
constexpr uint64_t kShnXindex = 0xFFFF;
// The block's root wLength is 16 bits; nothing of the section behind that is read.
constexpr uint64_t kMaxBlock = 0xFFFF;

// The bytes of the file's ".vs_version_info" section, at most kMaxBlock of them; nothing when
// the file is no ELF file or has no such section with contents.
std::optional<std::vector<uint8_t>> ReadVersionSection(const char* filename) {
  const TReadOnly file(filename);
  if (!file.IsOpen()) return std::nullopt;
  uint8_t ident[64] = {};
  if (!file.Read(0, 16, ident) || std::memcmp(ident, "\x7F" "ELF", 4) != 0) return std::nullopt;
  const TElfLayout* L = ident[4] == 1 ? &kElf32 : ident[4] == 2 ? &kElf64 : nullptr;
  const bool be = ident[5] == 2;
  if (L == nullptr || (ident[5] != 1 && ident[5] != 2)) return std::nullopt;
  if (!file.Read(0, L->headerSize, ident)) return std::nullopt;

  const uint64_t shoff = ElfNumber(ident + L->shoff, L->shoffSize, be);
  const uint64_t entsize = ElfNumber(ident + L->shentsize, 2, be);
  uint64_t count = ElfNumber(ident + L->shnum, 2, be);
  uint64_t strndx = ElfNumber(ident + L->shstrndx, 2, be);
  if (shoff == 0 || entsize < L->sectionSize) return std::nullopt;

  std::vector<uint8_t> entry(L->sectionSize);
  auto readEntry = [&](uint64_t i) {
    if (i > (UINT64_MAX - shoff) / entsize) return false;
    return file.Read(shoff + i * entsize, L->sectionSize, entry.data());
  };
  auto field = [&](size_t at, size_t n) { return ElfNumber(entry.data() + at, n, be); };

  // Extended numbering: more sections than 16 bits can count keep the real figures in the
  // first section header.
  if (count == 0 || strndx == kShnXindex) {
    if (!readEntry(0)) return std::nullopt;
    if (count == 0) count = field(L->size, L->wordSize);
    if (strndx == kShnXindex) strndx = field(L->link, 4);
  }
  if (strndx >= count || !readEntry(strndx)) return std::nullopt;
  const uint64_t namesOff = field(L->offset, L->wordSize);
  const uint64_t namesSize = field(L->size, L->wordSize);
  if (namesSize > file.Size() || namesOff > file.Size() - namesSize) return std::nullopt;
  std::vector<uint8_t> names(static_cast<size_t>(namesSize));
  if (!file.Read(namesOff, names.size(), names.data())) return std::nullopt;

  for (uint64_t i = 1; i < count; ++i) {
    if (!readEntry(i)) return std::nullopt;
    const uint64_t name = field(L->name, 4);
    if (name >= names.size() || names.size() - name <= kSectionName.size() ||
        std::memcmp(names.data() + name, kSectionName.data(), kSectionName.size()) != 0 ||
        names[name + kSectionName.size()] != 0)
      continue;
    if (field(L->type, 4) == kShtNobits) return std::nullopt;
    const uint64_t off = field(L->offset, L->wordSize);
    const uint64_t size = std::min(field(L->size, L->wordSize), kMaxBlock);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!file.Read(off, bytes.size(), bytes.data())) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Reading the nodes of a block.

uint16_t U16(const uint8_t* b, size_t at) { return le::U16(b + at); }
constexpr size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

struct TNode {
  size_t start = 0, end = 0;
  size_t key = 0, keyUnits = 0;  // the key's UTF-16 units, without its NUL
  uint16_t type = 0, valueLength = 0;
  size_t value = 0, valueBytes = 0;
  size_t children = 0;  // where the first child would start
};

// Reads the node at `start` that must end by `limit`. A node whose length, key or value leaves
// those bounds is not sound.
bool ReadNode(const uint8_t* b, size_t start, size_t limit, TNode& node) {
  if (start > limit || limit - start < kKeyOffset) return false;
  const size_t length = U16(b, start + kLengthOffset);
  if (length < kKeyOffset || length > limit - start) return false;
  node.start = start;
  node.end = start + length;
  node.valueLength = U16(b, start + kValueLengthOffset);
  node.type = U16(b, start + kTypeOffset);
  node.key = start + kKeyOffset;
  size_t at = node.key;
  while (at + 2 <= node.end && U16(b, at) != 0) at += 2;
  if (at + 2 > node.end) return false;  // no NUL ends the key inside the node
  node.keyUnits = (at - node.key) / 2;
  node.value = Align4(at + 2);
  node.valueBytes = node.type == kTypeText ? size_t{node.valueLength} * 2 : node.valueLength;
  if (node.valueBytes == 0) {
    // A node without a value may end before the padding behind its key.
    node.value = std::min(node.value, node.end);
  } else if (node.value > node.end || node.valueBytes > node.end - node.value) {
    return false;
  }
  node.children = Align4(node.value + node.valueBytes);
  return true;
}

// Calls f(child) for each sound child of `parent`, in order; a child that is not sound ends
// the list.
template <typename F>
void ForEachChild(const uint8_t* b, const TNode& parent, F&& f) {
  for (size_t at = parent.children; at < parent.end;) {
    TNode child;
    if (!ReadNode(b, at, parent.end, child)) return;
    if (!f(child)) return;
    at = Align4(child.end);
  }
}

// The root node of a block whose root length is `n`.
bool ReadRoot(const uint8_t* b, size_t n, TNode& root) {
  if (!ReadNode(b, 0, n, root) || root.keyUnits != kRootKey.size()) return false;
  for (size_t i = 0; i < kRootKey.size(); ++i)
    if (U16(b, root.key + 2 * i) != kRootKey[i]) return false;
  return true;
}

// The room behind a block of root length n holds the Windows-1252 copy of the text at block
// offset p at n + p / 2. A text of k units at p takes at most k + 1 bytes there (its NUL added
// when the block left it out), and the next value lies at least 8 bytes behind this one, so the
// copies never overlap and all end within n + n / 2 + 1.
constexpr size_t kRoomSlack = 4;
constexpr size_t BlockSize(size_t n) { return n + n / 2 + kRoomSlack; }
constexpr size_t CopyOffset(size_t n, size_t p) { return n + p / 2; }

// Deeper nodes than this are not looked at: a version block has four levels.
constexpr int kMaxDepth = 16;

// One UTF-16 unit as a Windows-1252 byte; "?" for what the code page cannot show.
uint8_t To1252(uint16_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<uint8_t>(u);
  for (unsigned b = 0x80; b < 0xA0; ++b)
    if (Windows1252ToUnicode(static_cast<uint8_t>(b)) == u) return static_cast<uint8_t>(b);
  return '?';
}

// Writes the Windows-1252 copy of every text value under `node` into the room behind the block.
void CopyTexts(uint8_t* b, size_t n, const TNode& node, int depth) {
  if (node.type == kTypeText) {
    uint8_t* out = b + CopyOffset(n, node.value);
    for (size_t i = 0; i < node.valueLength; ++i) {
      const uint16_t u = U16(b, node.value + 2 * i);
      if (u == 0) break;
      const bool pair = u >= 0xD800 && u < 0xDC00 && i + 1 < node.valueLength &&
                        U16(b, node.value + 2 * i + 2) >= 0xDC00 && U16(b, node.value + 2 * i + 2) < 0xE000;
      *out++ = pair ? '?' : To1252(u);
      if (pair) ++i;
    }
    *out = 0;
  }
  if (depth >= kMaxDepth) return;
  ForEachChild(b, node, [&](const TNode& child) {
    CopyTexts(b, n, child, depth + 1);
    return true;
  });
}

// The version block of `filename` and its root length, when it has a sound one.
std::optional<std::vector<uint8_t>> ReadBlock(const char* filename, size_t& n) {
  if (filename == nullptr) return std::nullopt;
  auto bytes = ReadVersionSection(filename);
  if (!bytes || bytes->size() < kKeyOffset) return std::nullopt;
  n = U16(bytes->data(), kLengthOffset);
  TNode root;
  if (n > bytes->size() || !ReadRoot(bytes->data(), n, root)) return std::nullopt;
  return bytes;
}

char16_t FoldAscii(char16_t u) { return (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - 0x20) : u; }

// True when the key of `node` is `name`, a Windows-1252 text, ASCII letters in either case.
bool KeyIs(const uint8_t* b, const TNode& node, std::string_view name) {
  if (node.keyUnits != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto want = static_cast<char16_t>(Windows1252ToUnicode(static_cast<uint8_t>(name[i])));
    if (FoldAscii(U16(b, node.key + 2 * i)) != FoldAscii(want)) return false;
  }
  return true;
}

}  // namespace

namespace platform {

std::string GetModuleFileNameA() {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", buf.data(), buf.size());
    if (got < 0) return {};
    if (static_cast<size_t>(got) < buf.size()) return std::string(buf.data(), static_cast<size_t>(got));
    buf.resize(buf.size() * 2);  // the path may have been cut short: ask again with more room
  }
}

uint32_t GetFileVersionInfoSizeA(const char* filename, uint32_t* handle) {
  if (handle != nullptr) *handle = 0;
  size_t n = 0;
  if (!ReadBlock(filename, n)) return 0;
  return static_cast<uint32_t>(BlockSize(n));
}

bool GetFileVersionInfoA(const char* filename, uint32_t /*handle*/, uint32_t len, void* data) {
  size_t n = 0;
  const auto bytes = ReadBlock(filename, n);
  if (!bytes || data == nullptr || len < BlockSize(n)) return false;
  auto* b = static_cast<uint8_t*>(data);
  std::memcpy(b, bytes->data(), n);
  std::memset(b + n, 0, BlockSize(n) - n);
  TNode root;
  ReadRoot(b, n, root);
  CopyTexts(b, n, root, 0);
  return true;
}

bool VerQueryValueA(const void* block, const char* subBlock, const void** buffer, uint32_t* len) {
  if (block == nullptr || subBlock == nullptr) return false;
  const auto* b = static_cast<const uint8_t*>(block);
  const size_t n = U16(b, kLengthOffset);
  TNode node;
  if (!ReadRoot(b, n, node)) return false;

  std::string_view path(subBlock);
  int depth = 0;
  while (!path.empty()) {
    const size_t cut = path.find('\\');
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    if (part.empty()) continue;
    if (++depth > kMaxDepth) return false;
    bool found = false;
    ForEachChild(b, node, [&](const TNode& child) {
      if (!KeyIs(b, child, part)) return true;
      node = child;
      found = true;
      return false;
    });
    if (!found) return false;
  }

  const bool text = node.type == kTypeText;
  if (buffer != nullptr) *buffer = text ? b + CopyOffset(n, node.value) : b + node.value;
  if (len != nullptr) *len = text ? node.valueLength : static_cast<uint32_t>(node.valueBytes);
  return true;
}

}  // namespace platform
