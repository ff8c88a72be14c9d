// Data records to text: variable-length records become CR LF lines, stream data is copied
// without its zero bytes, every other record format yields nothing.
#include <algorithm>
#include <cstring>

#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "reader/format/layout.h"
#include "reader/format/le.h"
#include "reader/vms.h"

// Where the file ends: after (blocks - 1) * 512 + ffb bytes, blocks taken as the unsigned
// number its two words make, without wrapping, and never below 0.
uint64_t FileEnd(const Tfil& f) {
  const int64_t end = int64_t{static_cast<uint32_t>(f.blocks)} * layout::kVmsBlock -
                      layout::kVmsBlock + f.ffb;
  return end > 0 ? static_cast<uint64_t>(end) : 0;
}

namespace {

// Copies the n bytes of buf from pos on to out, zeros where they lie behind the record;
// returns the end of what was written.
char* CopyBytes(char* out, const TRecordBuffer& buf, int64_t pos, int64_t n) {
  const int64_t inside = std::clamp<int64_t>(buf.Length() - pos, 0, n);
  if (inside > 0) std::memcpy(out, buf.Data() + pos, static_cast<size_t>(inside));
  if (n > inside) std::memset(out + inside, 0, static_cast<size_t>(n - inside));
  return out + n;
}

// Copies the non-zero bytes among the n of buf from pos on to out; returns the end.
char* CopyNonZero(char* out, const TRecordBuffer& buf, int64_t pos, int64_t n) {
  const int64_t inside = std::clamp<int64_t>(buf.Length() - pos, 0, n);
  if (inside <= 0) return out;
  const char* p = reinterpret_cast<const char*>(buf.Data() + pos);
  const char* end = p + inside;
  while (p < end) {
    const char* zero = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    const char* stop = zero ? zero : end;
    std::memcpy(out, p, static_cast<size_t>(stop - p));
    out += stop - p;
    p = zero ? zero + 1 : end;
  }
  return out;
}

// How many of the size bytes of the next data record of f lie before the file's end.
int64_t BeforeFileEnd(const Tfil& f, uint16_t size) {
  const uint64_t end = FileEnd(f);
  const uint64_t before = end > f.met ? end - f.met : 0;
  return static_cast<int64_t>(std::min<uint64_t>(size, before));
}

}  // namespace

// The bytes of a data record that lie behind the file's end (stale bytes of its last block)
// are not decoded. Of the rest, R bytes, variable-length data is a sequence of file records,
// each a 16-bit count and that many bytes, word-aligned; a count of 0xFFFF ends the records
// of its 512-byte block of the file. A file record cut off by the end of the data record owes
// its remaining bytes to the next one through fil.carry; one cut off by the file's end is
// written as far as it goes, without a line end.
void Tvms::WriteData() {
  using namespace layout;
  const uint16_t size = le::U16(rechdr.data() + kRecordSizeOffset);
  const int64_t r = BeforeFileEnd(fil, size);
  fil.met += size;
  const int64_t base = ix;  // the data record's first byte in buf

  // The text is at most the record's bytes and one line end: a file record's count (or, for
  // the first one, the carry) is never shorter than the line end that replaces it.
  char* const text = text_.get();
  char* out = text;
  if (fil.fmt == kFmtVariable || fil.fmt == kFmtVfc) {
    int64_t p = 0;
    uint32_t n = fil.carry;
    while (p + 1 < r) {
      if (n == 0) {
        const uint32_t count = buf.At(base + p) | (buf.At(base + p + 1) << 8);
        if (count == 0xFFFF) {
          p = (p / kVmsBlock + 1) * kVmsBlock;  // on to the file's next 512-byte block
          continue;
        }
        p += 2;
        n = count;
      }
      const int64_t c = std::min<int64_t>(n, r - p);
      out = CopyBytes(out, buf, base + p, c);
      p += n;
      if (c == n) {
        *out++ = '\r';
        *out++ = '\n';
        n = 0;
        if (p & 1) ++p;  // the pad byte behind an odd-length file record
      } else {
        n -= static_cast<uint32_t>(c);
      }
    }
    fil.carry = static_cast<uint16_t>(n);
  } else if (fil.fmt == kFmtStream || fil.fmt == kFmtStreamLf) {
    out = CopyNonZero(out, buf, base, r);
  }
  AppendText(std::string_view(text, static_cast<size_t>(out - text)));
  ix = static_cast<uint16_t>(ix + size);
}

// The data record at ix as stored, up to the file's end, to the sink; ix moves past it.
void Tvms::WriteStored() {
  using namespace layout;
  const uint16_t size = le::U16(rechdr.data() + kRecordSizeOffset);
  const int64_t r = BeforeFileEnd(fil, size);
  fil.met += size;
  if (r > 0 && ix + r <= buf.Length()) {  // the usual case: handed out where the buffer holds it
    sink_->Write(fil, std::string_view(reinterpret_cast<const char*>(buf.Data()) + ix, static_cast<size_t>(r)));
  } else if (r > 0) {
    char* const bytes = text_.get();
    CopyBytes(bytes, buf, ix, r);
    sink_->Write(fil, std::string_view(bytes, static_cast<size_t>(r)));
  }
  ix = static_cast<uint16_t>(ix + size);
}

// A file with no usable output name has an empty winname: its text is passed over.
void Tvms::AppendText(std::string_view text) {
  if (text.empty() || fil.winname.empty()) return;
  sink_->Write(fil, text);
}

void TNotingAppendSink::Write(const Tfil& file, std::string_view bytes) {
  append_.Write(file, bytes);
  if (!file.winname.empty()) written_();
}

void TAppendSink::Open(const Tfil& file) {
  refused_ = false;
  if (file.shortened)
    reader_.DoWarning("Output name of '" + Windows1252ToUtf8(file.vmsname) +
                      "' too long for the file system: shortened to " + file.winname);
}

void TAppendSink::Write(const Tfil& file, std::string_view bytes) {
  if (refused_) return;
  if (file.winname != path_) {
    path_ = file.winname;
    const size_t cut = FolderPartLength(path_);
    folder_part_ = path_.substr(0, cut);
    name_ = path_.substr(cut);
  }
  const TFileId image = reader_.tape->Id();
  if (!folder_.Append(folder_part_, name_, bytes.data(), bytes.size(), &image)) {
    refused_ = true;
    reader_.DoWarning("Output file " + file.winname + " is the image being read: the data of '" +
                      Windows1252ToUtf8(file.vmsname) + "' are passed over");
  }
}
