/*
 * Lists the members of a ZIP archive from its central directory, then hands them out one after
 * another as streams. The constructor reads the directory whole and closes the archive again. Next
 * opens the archive anew for each member, finds the data behind the local header and gives file,
 * counters and inflate state to a source of its own. That source's read-ahead thread then pulls
 * stored bytes as they are, or inflates deflated ones, so sources do not share a file position.
 */
#include "sources/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "sources/stream.h"
#ifdef _WIN32
#include "platform/win32/wide.h"
#endif

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift, so that a high top byte does not run into the sign
// of an int. The bytes 50 4B 05 06 give 0x4B50 and 0x0605, together 0x06054B50.
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndSize = 22;
constexpr uint16_t kStored = 0, kDeflated = 8;

std::FILE* OpenRead(const std::string& name) {
#ifdef _WIN32
  std::wstring wide;
  if (!win32::Widen(name, wide)) return nullptr;
  return _wfopen(wide.c_str(), L"rb");
#else
  return std::fopen(name.c_str(), "rb");
#endif
}

// Leaves the file position just behind the bytes read. With n = 0 it only seeks, which Next uses
// to place a member's file.
bool ReadAt(std::FILE* f, uint64_t at, uint8_t* dst, size_t n) {
#ifdef _WIN32
  if (_fseeki64(f, static_cast<long long>(at), SEEK_SET) != 0) return false;
#else
  if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return false;
#endif
  return std::fread(dst, 1, n, f) == n;
}

[[noreturn]] void Unreadable(const std::string& why) { throw TIOError(0, "ZIP archive not read: " + why); }

// One member's bytes as they come: read from the archive, inflated where deflated.
struct TMemberState {
  std::FILE* file = nullptr;
  uint16_t method = kStored;
  uint64_t left = 0;   // compressed bytes still to read
  uint64_t at = 0;     // where the next of them lies in the archive
  z_stream z{};
  // inflating tells the destructor that z was set up and needs inflateEnd; done is set once the
  // deflate stream has ended.
  bool inflating = false, done = false;
  std::vector<uint8_t> in = std::vector<uint8_t>(size_t{1} << 16);

  ~TMemberState() {
    if (inflating) inflateEnd(&z);
    if (file) std::fclose(file);
  }

  [[noreturn]] void Damaged() const {
    throw TIOError(0, "ZIP member damaged at byte " + std::to_string(at) + " of the archive");
  }

  // Called when inflate has used up its input. A short read is fine, as left and at move by what
  // really came; no bytes while some are still due means damage.
  size_t Refill() {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
    if (want == 0) return 0;
    const size_t got = std::fread(in.data(), 1, want, file);
    if (got == 0) Damaged();  // the archive ends inside the member
    left -= got;
    at += got;
    return got;
  }

  // Returning 0 means the end to the stream source, so it may happen only there: for a stored
  // member when left reaches 0, for a deflated one when inflate reports the end of its stream.
  size_t Pull(uint8_t* dst, size_t n) {
    if (done) return 0;
    if (method == kStored) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, n));
      if (want == 0) return 0;
      const size_t got = std::fread(dst, 1, want, file);
      if (got == 0) Damaged();
      left -= got;
      at += got;
      return got;
    }
    const uInt room = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    z.next_out = dst;
    z.avail_out = room;
    // Inflate can take in input, such as a block's code tables, without giving out a byte.
    // Returning then would look like the member's end, so the loop feeds it until there is output.
    while (z.avail_out == room) {  // until something comes out
      if (z.avail_in == 0) {
        if (left == 0) Damaged();  // the member's bytes end before its deflate stream does
        z.avail_in = static_cast<uInt>(Refill());
        z.next_in = in.data();
      }
      const int r = inflate(&z, Z_NO_FLUSH);
      // The last bytes may come out together with the stream's end: they are returned now, and the
      // next call returns 0.
      if (r == Z_STREAM_END) {
        done = true;
        break;
      }
      // Z_BUF_ERROR means no progress was possible for want of input, and the next round refills
      // it.
      if (r != Z_OK && r != Z_BUF_ERROR) Damaged();
    }
    return static_cast<size_t>(z.next_out - dst);
  }
};

class TZipSource final : public TStreamSource {
 public:
  explicit TZipSource(std::shared_ptr<TMemberState> state)
      : TStreamSource([s = state.get()](uint8_t* dst, size_t n) { return s->Pull(dst, n); }), state_(std::move(state)) {}
  // Joins the read-ahead thread while state_ still exists, since its pull works on that through a
  // bare pointer.
  ~TZipSource() override { Stop(); }

 private:
  std::shared_ptr<TMemberState> state_;
};

}  // namespace

TZipMembers::TZipMembers(const std::string& name) : name_(name) {
  std::FILE* f = OpenRead(name);
  if (!f) RaiseIOError(2 /* not found */);
  // Closes the file on every way out, the throws below included.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
#ifdef _WIN32
  _fseeki64(f, 0, SEEK_END);
  const uint64_t size = static_cast<uint64_t>(_ftelli64(f));
#else
  fseeko(f, 0, SEEK_END);
  const uint64_t size = static_cast<uint64_t>(ftello(f));
#endif
  // The end record lies in the last 22 bytes and the comment behind it (at most 65535).
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + 65535));
  std::vector<uint8_t> end(tail);
  if (tail < kEndSize || !ReadAt(f, size - tail, end.data(), tail)) Unreadable("no end of its central directory");
  // Searches backwards from the last place a whole record fits, so the signature nearest the
  // file's end wins. In a 100-byte file e starts at 79 and is first tried at 78, where the record
  // would fill bytes 78 to 99. The loop also stops at 0 unmatched, hence the second test behind
  // it.
  size_t e = tail - kEndSize + 1;
  do {
    --e;
  } while (e > 0 && U32(end.data() + e) != kEndSignature);
  if (U32(end.data() + e) != kEndSignature) Unreadable("no end of its central directory");
  const uint16_t count = U16(end.data() + e + 10);
  const uint32_t dirSize = U32(end.data() + e + 12), dirAt = U32(end.data() + e + 16);
  // Fields filled with ones say that the real values stand in ZIP64 records.
  if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirAt == 0xFFFFFFFF)
    Unreadable("a ZIP64 archive, which this build cannot read: unpack it first (unzip FILE)");
  std::vector<uint8_t> dir(dirSize);
  // Added in 64 bits, as a 32-bit sum could wrap round and pass for a small one.
  if (uint64_t{dirAt} + dirSize > size || !ReadAt(f, dirAt, dir.data(), dir.size())) Unreadable("its central directory is cut short");
  for (size_t at = 0, i = 0; i < count; ++i) {
    if (dir.size() - at < 46 || U32(dir.data() + at) != kCentralSignature) Unreadable("its central directory is damaged");
    const uint8_t* p = dir.data() + at;
    Entry entry;
    entry.method = U16(p + 10);
    entry.compressed = U32(p + 20);
    entry.header = U32(p + 42);
    const size_t n = U16(p + 28), extra = U16(p + 30), comment = U16(p + 32);
    if (dir.size() - at - 46 < n) Unreadable("its central directory is damaged");
    entry.name.assign(reinterpret_cast<const char*>(p + 46), n);
    at += 46 + n + extra + comment;
    // A name ending in a slash is a directory, which has no bytes to read.
    if (!entry.name.empty() && entry.name.back() != '/') entries_.push_back(std::move(entry));
  }
}

std::unique_ptr<TImageSource> TZipMembers::Next(std::string& member) {
  if (next_ == entries_.size()) return nullptr;
  // Moves on before anything can fail, so a call after an error goes on with the member that
  // follows.
  const Entry& entry = entries_[next_++];
  member = entry.name;
  if (entry.method != kStored && entry.method != kDeflated)
    throw TIOError(0, "ZIP member " + entry.name + " is compressed with method " + std::to_string(entry.method) +
                          ", which this build cannot read: unpack it first (unzip FILE)");
  auto state = std::make_shared<TMemberState>();
  state->file = OpenRead(name_);
  if (!state->file) RaiseIOError(2);
  uint8_t local[30];
  if (!ReadAt(state->file, entry.header, local, sizeof local) || U32(local) != kLocalSignature)
    Unreadable("the local header of " + entry.name + " is damaged");
  // The name and extra field lengths come from the local header, since its extra field may differ
  // from the central directory's. With the header at 0, an 8-byte name and no extra field, the
  // data starts at 0 + 30 + 8 = 38.
  state->at = entry.header + sizeof local + U16(local + 26) + U16(local + 28);
  if (!ReadAt(state->file, state->at, local, 0)) Unreadable("the data of " + entry.name + " cannot be reached");
  state->method = entry.method;
  // Taken from the central directory: a local header may hold 0 here when the archive was written
  // as a stream.
  state->left = entry.compressed;
  if (entry.method == kDeflated) {
    // Negative window bits select a raw deflate stream, as ZIP members carry no zlib header or
    // checksum trailer.
    if (inflateInit2(&state->z, -MAX_WBITS) != Z_OK) throw TIOError(0, "Out of memory");
    state->inflating = true;
  }
  return std::make_unique<TZipSource>(std::move(state));
}
