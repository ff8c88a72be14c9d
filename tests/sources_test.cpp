// The image sources: an image in memory or read as a stream reads as the same bytes in a file
// do, operation for operation and walk for walk, so that tests and front ends may hand the
// reader any of them.
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "sources/file.h"
#include "sources/memory.h"
#include "sources/stream.h"
#include "sources/tape.h"
#include "reader/blocks.h"
#include "reader/containers/container.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace {

using tw::Bytes;

// One step on a source and what came of it, as text: the bytes read or peeked, the view's
// bytes or "null", the error's message.
using Step = std::function<std::string(TImageSource&)>;

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::to_string(p[i]) + ",";
  return s;
}

std::string RunSteps(TImageSource& source, const std::vector<Step>& steps) {
  std::string log;
  for (const Step& step : steps) {
    try {
      log += step(source);
    } catch (const TError& e) {
      log += std::string("error ") + e.what();
    }
    log += " @" + std::to_string(source.Position()) + (source.AtEnd() ? " end" : "") + "\n";
  }
  return log;
}

Step Read(size_t n) {
  return [n](TImageSource& s) {
    std::vector<uint8_t> b(n, 0xEE);
    try {
      s.ReadExact(b.data(), n);
    } catch (const TError& e) {
      return "read " + Hex(b.data(), n) + " error " + e.what();
    }
    return "read " + Hex(b.data(), n);
  };
}
Step Skip(uint64_t n) {
  return [n](TImageSource& s) {
    s.Skip(n);
    return std::string("skip");
  };
}
Step View(size_t n) {
  return [n](TImageSource& s) {
    const uint8_t* v = s.ReadView(n);
    return "view " + (v ? Hex(v, n) : std::string("null"));
  };
}
Step Peek(uint64_t at, size_t n) {
  return [at, n](TImageSource& s) {
    std::vector<uint8_t> b(n);
    const size_t got = s.Peek(at, b.data(), n);
    return "peek " + Hex(b.data(), got);
  };
}
Step SizeUpTo(uint64_t limit) {
  return [limit](TImageSource& s) { return "size " + std::to_string(s.SizeUpTo(limit)); };
}

// The bytes as a stream that gives them in pieces of `piece` bytes, as a pipe would.
std::unique_ptr<TImageSource> Stream(const Bytes& bytes, size_t piece = 1000) {
  auto at = std::make_shared<size_t>(0);
  return std::make_unique<TStreamSource>([bytes, at, piece](uint8_t* dst, size_t n) {
    const size_t take = std::min({n, piece, bytes.size() - *at});
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(*at), bytes.begin() + static_cast<std::ptrdiff_t>(*at + take), dst);
    *at += take;
    return take;
  });
}

}  // namespace

TEST(MemorySource, EveryOperationAsOnTheFile) {
  Bytes bytes;
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<uint8_t>(i * 3));
  const std::vector<std::pair<std::string, std::vector<Step>>> rows = {
      {"reads, views and skips to the end", {Read(4), View(6), Skip(10), View(20), View(1), Read(1)}},
      {"a read across the end keeps what there was", {Skip(36), Read(8), Read(1)}},
      {"a skip across the end", {Skip(30), Skip(11), Read(1)}},
      {"a view longer than what is left moves nothing", {Skip(30), View(11), View(10)}},
      {"a view longer than any record", {View(TImageSource::kMaxView + 1)}},
      {"peeks before, at and past the position", {Skip(20), Peek(0, 5), Peek(20, 4), Peek(38, 5), Peek(40, 1), Peek(99, 1)}},
      {"sizes up to a limit", {SizeUpTo(0), SizeUpTo(39), SizeUpTo(40), SizeUpTo(41), SizeUpTo(TImageSource::kNoLimit)}},
  };
  TScratchDir dir;
  const std::string path = dir.Folder() + "image";
  tw::WriteFile(path, bytes);
  for (const auto& [name, steps] : rows) {
    SCOPED_TRACE(name);
    TFileSource file(path);
    TMemorySource memory(bytes);
    const std::string expected = RunSteps(file, steps);
    EXPECT_EQ(RunSteps(memory, steps), expected);
    for (const size_t piece : {1, 7, 1000}) EXPECT_EQ(RunSteps(*Stream(bytes, piece), steps), expected) << piece;
  }
  TMemorySource empty(Bytes{});
  EXPECT_TRUE(empty.AtEnd());
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.Id(), TFileId{});
}

// Every container, whole and cut short, walked from a file, from memory and as a stream: the
// same reports.
TEST(MemorySource, WalksAsTheFileDoes) {
  tw::SaveSet set("MEM.BCK", 2048);
  set.XorGroup(3)
      .AddRecords("[M]A.TXT;1", {"one", "two", std::string(900, 'x'), "three"})
      .AddFile("[M]B.DAT;2", 1, Bytes(5000, 'b'))
      .AddRecords("[M]C.TXT;1", {std::string(3000, 'c'), "end"});
  const std::vector<std::pair<std::string, Bytes>> images = {
      {"tape", set.TapeImage()}, {"raw", set.Raw()}, {"simh", set.SimhImage()}};
  TScratchDir dir;
  for (const auto& [kind, whole] : images) {
    for (const size_t cut : {whole.size(), whole.size() - 1, whole.size() / 2, size_t{300}, size_t{0}}) {
      SCOPED_TRACE(kind + " of " + std::to_string(cut) + " bytes");
      const Bytes image(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      const std::string path = dir.Folder() + "image";
      tw::WriteFile(path, image);
      const auto walk = [&](std::unique_ptr<TRecorder> r) {
        std::string error;
        try {
          TWalkOptions options;
          options.repair = options.resync = true;
          r->Walk(options);
        } catch (const TError& e) {
          error = e.what();
        }
        std::vector<std::string> log = r->Log();
        log.push_back(std::string("container ") + std::to_string(static_cast<int>(r->Container())) + ", " + error);
        return log;
      };
      const std::vector<std::string> expected = walk(std::make_unique<TRecorder>(path));
      EXPECT_EQ(walk(std::make_unique<TRecorder>(std::make_unique<TMemorySource>(image), path)), expected);
      EXPECT_EQ(walk(std::make_unique<TRecorder>(Stream(image), path)), expected);
    }
  }
}

// A stream that fails part way gives every byte before the failure, then the failure; a peek
// beyond it sees the bytes there were.
TEST(StreamSource, AFailureComesAfterTheBytesBeforeIt) {
  auto calls = std::make_shared<int>(0);
  TStreamSource s([calls](uint8_t* dst, size_t n) -> size_t {
    if ((*calls)++ == 0) {
      const size_t take = std::min<size_t>(n, 10);
      for (size_t i = 0; i < take; ++i) dst[i] = static_cast<uint8_t>(i);
      return take;
    }
    throw TIOError(0, "gzip data damaged at byte 7 of the compressed file");
  });
  uint8_t b[16] = {};
  EXPECT_EQ(s.Peek(0, b, sizeof b), 10u);
  EXPECT_FALSE(s.AtEnd());
  s.ReadExact(b, 8);
  EXPECT_EQ(b[7], 7);
  try {
    s.ReadExact(b, 4);
    ADD_FAILURE() << "read past the failure";
  } catch (const TIOError& e) {
    EXPECT_EQ(std::string(e.what()), "gzip data damaged at byte 7 of the compressed file");
  }
  EXPECT_EQ(b[1], 9);  // the two bytes there were
  EXPECT_THROW(s.SizeUpTo(20), TIOError);
}

// The look-ahead reaches far enough for the way back, and no further: a stream much longer
// than it is read through with the window's memory alone, and a peek beyond it sees nothing.
TEST(StreamSource, LookAheadIsBounded) {
  const uint64_t total = uint64_t{64} << 20;
  auto at = std::make_shared<uint64_t>(0);
  TStreamSource s([at, total](uint8_t* dst, size_t n) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, total - *at));
    for (size_t i = 0; i < take; ++i) dst[i] = static_cast<uint8_t>((*at + i) % 251);
    *at += take;
    return take;
  });
  uint8_t b[4];
  EXPECT_EQ(s.Peek(kStreamLookAhead / 2, b, 4), 4u);
  EXPECT_EQ(b[0], (kStreamLookAhead / 2) % 251);
  EXPECT_EQ(s.Peek(kStreamLookAhead * 2, b, 4), 0u);
  s.Skip(total - 10);
  EXPECT_EQ(s.Peek(total - 10 - kStreamLookBehind, b, 1), 1u);  // behind the position, within reach
  EXPECT_EQ(s.Peek(0, b, 1), 0u);
  EXPECT_EQ(s.SizeUpTo(total + 5), total);
  EXPECT_FALSE(s.AtEnd());
  s.Skip(10);
  EXPECT_TRUE(s.AtEnd());
}

namespace {

// A tape drive as the st driver and Windows' tape API serve one in variable block mode: each
// read one record whole, a read of 0 bytes a tape mark, and after the last mark marks alone.
class TFakeDrive final : public TTapeDevice {
 public:
  // The records and marks of a tape image (4-byte prefixes, 0 a mark).
  explicit TFakeDrive(const Bytes& image, int* reads) : reads_(reads) {
    for (size_t at = 0; at + 4 <= image.size();) {
      const uint16_t n = tw::GetWord(image, at);
      records_.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(at + 4),
                            image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + 4 + n)));
      at += 4 + n;
    }
  }
  size_t ReadRecord(uint8_t* dst, size_t n) override {
    ++*reads_;
    if (next_ == records_.size()) return 0;
    const Bytes& r = records_[next_++];
    if (r.size() > n) throw TIOError(12, "record longer than the read");
    std::copy(r.begin(), r.end(), dst);
    return r.size();
  }

 private:
  std::vector<Bytes> records_;
  size_t next_ = 0;
  int* reads_;
};

}  // namespace

// A save set read from a drive gives the walk of the same tape as an image file; the read ends
// at the two tape marks that end the recorded tape, however many the drive would go on giving.
TEST(TapeDrive, ReadsAsTheTapeImage) {
  tw::SaveSet set("DRIVE.BCK", 8192);
  set.XorGroup(4)
      .AddRecords("[T]A.TXT;1", std::vector<std::string>(400, "a line of text"))
      .AddFile("[T]B.DAT;1", 1, Bytes(20000, 'b'));
  const Bytes image = set.TapeImage();
  TScratchDir dir;
  const std::string path = dir.Folder() + "image.mtd";
  tw::WriteFile(path, image);
  TRecorder file(path);
  TWalkOptions options;
  options.repair = options.resync = true;
  file.Walk(options);
  int reads = 0;
  TRecorder drive(MakeTapeSource(std::make_unique<TFakeDrive>(image, &reads)), "/dev/nst0");
  drive.Walk(options);
  EXPECT_EQ(drive.Log(), file.Log());
  EXPECT_EQ(drive.Blocks().Counts().blocks, file.Blocks().Counts().blocks);
  EXPECT_EQ(ContainerName(drive.Container()), std::string("simh"));
  EXPECT_LE(reads, static_cast<int>(image.size() / 8192) + 12);  // no read past the two marks
}
