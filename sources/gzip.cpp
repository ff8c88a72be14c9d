#include "sources/gzip.h"

#include <zlib.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>

#include "platform/errors.h"
#include "sources/stream.h"
#ifdef _WIN32
#include "platform/win32/wide.h"
#endif

namespace {

// The open file and how far it has been read, shared by the source and its read-ahead thread
// (which starts before the source is whole).
struct TGzipState {
  gzFile file = nullptr;
  uint64_t size = 0;
  std::atomic<uint64_t> consumed{0};
  ~TGzipState() {
    if (file) gzclose(file);
  }

  size_t Pull(uint8_t* dst, size_t n) {
    const int got = gzread(file, dst, static_cast<unsigned>(n > INT_MAX ? INT_MAX : n));
    consumed.store(static_cast<uint64_t>(gzoffset(file)), std::memory_order_relaxed);
    int code = Z_OK;
    const char* why = got <= 0 ? gzerror(file, &code) : nullptr;
    // A stream cut short ends a read with 0 and Z_BUF_ERROR: damaged too.
    if (got < 0 || (got == 0 && code != Z_OK && code != Z_STREAM_END)) {
      throw TIOError(0, "gzip data damaged at byte " + std::to_string(gzoffset(file)) + " of the compressed file (" +
                            (why ? why : "") + ")");
    }
    return static_cast<size_t>(got);
  }
};

class TGzipSource final : public TStreamSource {
 public:
  explicit TGzipSource(std::shared_ptr<TGzipState> state)
      : TStreamSource([s = state.get()](uint8_t* dst, size_t n) { return s->Pull(dst, n); }), state_(std::move(state)) {}
  ~TGzipSource() override { Stop(); }
  TProgress Progress() const override { return {state_->consumed.load(std::memory_order_relaxed), state_->size}; }

 private:
  std::shared_ptr<TGzipState> state_;
};

}  // namespace

std::unique_ptr<TImageSource> OpenGzip(const std::string& name) {
#ifdef _WIN32
  std::wstring wide;
  if (!win32::Widen(name, wide)) RaiseIOError(123 /* ERROR_INVALID_NAME */);
  gzFile file = gzopen_w(wide.c_str(), "rb");
#else
  gzFile file = gzopen(name.c_str(), "rb");
#endif
  if (!file) throw TIOError(0, "Cannot open the gzip file");
  gzbuffer(file, 1 << 16);
  auto state = std::make_shared<TGzipState>();
  state->file = file;
  uint64_t& size = state->size;
  {
    // The compressed file's size, for the progress line.
#ifdef _WIN32
    FILE* f = _wfopen(wide.c_str(), L"rb");
#else
    FILE* f = std::fopen(name.c_str(), "rb");
#endif
    if (f) {
      if (std::fseek(f, 0, SEEK_END) == 0) size = static_cast<uint64_t>(std::ftell(f));
      std::fclose(f);
    }
  }
  return std::make_unique<TGzipSource>(std::move(state));
}
