#include "sources/archive.h"

#ifdef QUELMORAY_HAVE_LIBARCHIVE

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/errors.h"
#include "sources/memory.h"
#include "sources/stream.h"

namespace {

// The compressed file is read in pieces of this size: a damaged stream is located to within it.
constexpr size_t kArchiveBlock = 16384;

}  // namespace

struct TArchiveReader::TState {
  archive* a = nullptr;
  bool raw = true;             // a compressed file alone, no archive format
  bool first = true;           // no header read yet
  uint64_t fileSize = 0;       // the compressed file's size, 0 for a pipe
  std::atomic<uint64_t> consumed{0};  // of the compressed file, for the progress line
  int ownedFd = -1;            // closed with the archive

  ~TState() {
    if (a) archive_read_free(a);
    if (ownedFd >= 0) ::close(ownedFd);
  }

  // What went wrong, in the words the user needs: which data, and where in the file.
  [[noreturn]] void Damaged() const {
    const uint64_t at = static_cast<uint64_t>(archive_filter_bytes(a, -1));
    std::string what;
    if (raw && archive_filter_count(a) > 1) {
      what = std::string(archive_filter_name(a, 0)) + " data damaged at byte " + std::to_string(at) +
             " of the compressed file";
    } else {
      what = std::string(archive_format_name(a) ? archive_format_name(a) : "archive") + " member damaged at byte " +
             std::to_string(at) + " of the archive";
    }
    if (const char* detail = archive_error_string(a)) what += " (" + std::string(detail) + ")";
    throw TIOError(0, what);
  }

  size_t Pull(uint8_t* dst, size_t n) {
    const la_ssize_t got = archive_read_data(a, dst, n);
    consumed.store(static_cast<uint64_t>(archive_filter_bytes(a, -1)), std::memory_order_relaxed);
    if (got < 0) Damaged();
    return static_cast<size_t>(got);
  }
};

namespace {

class TArchiveSource final : public TStreamSource {
 public:
  explicit TArchiveSource(std::shared_ptr<TArchiveReader::TState> state)
      : TStreamSource([s = state.get()](uint8_t* dst, size_t n) { return s->Pull(dst, n); }), state_(std::move(state)) {}
  ~TArchiveSource() override { Stop(); }
  TProgress Progress() const override { return {state_->consumed.load(std::memory_order_relaxed), state_->fileSize}; }

 private:
  std::shared_ptr<TArchiveReader::TState> state_;
};

}  // namespace

TArchiveReader::TArchiveReader(const std::string& name, int fd, bool ownFd) : state_(std::make_shared<TState>()) {
  if (ownFd) state_->ownedFd = fd;
  archive* a = archive_read_new();
  if (!a) throw TIOError(0, "Out of memory");
  state_->a = a;
  archive_read_support_filter_all(a);
  archive_read_support_format_zip(a);
  archive_read_support_format_tar(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_iso9660(a);
  archive_read_support_format_raw(a);  // a compressed file alone: one member
  const int r = fd >= 0 ? archive_read_open_fd(a, fd, kArchiveBlock)
                        : archive_read_open_filename(a, name.c_str(), kArchiveBlock);
  if (r != ARCHIVE_OK) {
    const int err = archive_errno(a);
    if (err > 0) RaiseIOError(err);
    throw TIOError(0, archive_error_string(a) ? archive_error_string(a) : "Cannot read the archive");
  }
  if (fd < 0) {
    struct stat st {};
    if (stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) state_->fileSize = static_cast<uint64_t>(st.st_size);
  }
}

TArchiveReader::~TArchiveReader() = default;

bool TArchiveReader::IsArchive() const { return !state_->raw; }

std::unique_ptr<TImageSource> TArchiveReader::Next(std::string& member) {
  archive* a = state_->a;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    const bool first = state_->first;
    state_->first = false;
    if (r == ARCHIVE_EOF) {
      // Nothing at all (an empty stream): one empty image, read as an empty file is.
      if (first) return std::make_unique<TMemorySource>(std::vector<uint8_t>{});
      return nullptr;
    }
    if (r < ARCHIVE_WARN) {
      if (first && archive_filter_bytes(a, -1) == 0) return std::make_unique<TMemorySource>(std::vector<uint8_t>{});
      state_->Damaged();
    }
    if (first) state_->raw = archive_format(a) == ARCHIVE_FORMAT_RAW;
    if (state_->raw) {
      if (!first) return nullptr;
      member.clear();
      return std::make_unique<TArchiveSource>(state_);
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* path = archive_entry_pathname(entry);
    member = path ? path : "";
    return std::make_unique<TArchiveSource>(state_);
  }
}

#else  // no libarchive: the image set refuses packed files before it would come here

#include "platform/errors.h"

struct TArchiveReader::TState {};
TArchiveReader::TArchiveReader(const std::string&, int, bool) { throw TIOError(0, "Compressed images are not read by this build"); }
TArchiveReader::~TArchiveReader() = default;
bool TArchiveReader::IsArchive() const { return false; }
std::unique_ptr<TImageSource> TArchiveReader::Next(std::string&) { return nullptr; }

#endif
