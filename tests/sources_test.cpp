// The image sources: an image in memory reads as the same bytes in a file do, operation for
// operation and walk for walk, so that tests and front ends may hand the reader either.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "sources/file.h"
#include "sources/memory.h"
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
    EXPECT_EQ(RunSteps(memory, steps), RunSteps(file, steps));
  }
  TMemorySource empty(Bytes{});
  EXPECT_TRUE(empty.AtEnd());
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.Id(), TFileId{});
}

// Every container, whole and cut short, walked from a file and from memory: the same reports.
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
      EXPECT_EQ(walk(std::make_unique<TRecorder>(std::make_unique<TMemorySource>(image), path)),
                walk(std::make_unique<TRecorder>(path)));
    }
  }
}
