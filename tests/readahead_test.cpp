// Records are read in place in the image file's read-ahead buffer. A tape mark, a SIMH
// record's trailing length and the framing between records must leave the current record
// as it was even where they make the buffer refill: the record is kept aside first.
#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "lib/crc32.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "reader/blocks.h"
#include "reader/vms.h"
#include "reader/walk.h"
#include "sources/file.h"
#include "sources/memory.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace {

using tw::Bytes;

constexpr uint32_t kFiller = 65535;
constexpr int kFillers = 15;

// A data block of n bytes whose every byte tells where it stands.
Bytes Numbered(uint32_t n, uint8_t salt) {
  Bytes b = tw::Block(n).Build();
  for (uint32_t i = 256; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + salt);
  return b;
}

// The read-ahead takes its threads from the processors the process may use when a file is
// opened: all of them (more than two: two read threads), two (one read thread, the reader reading
// pieces itself too) or one (the reader alone). Each case binds the test's thread as taskset
// would, for as long as it lives; a count the machine does not have is skipped.
class TBoundTo {
 public:
  explicit TBoundTo(unsigned processors) {
#ifdef __linux__
    if (processors == 0 || sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu)
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    bound_ = taken == processors && sched_setaffinity(0, sizeof set, &set) == 0;
#else
    (void)processors;
#endif
  }
  ~TBoundTo() {
#ifdef __linux__
    if (bound_) sched_setaffinity(0, sizeof old_, &old_);
#endif
  }
  TBoundTo(const TBoundTo&) = delete;
  TBoundTo& operator=(const TBoundTo&) = delete;
  // False where the binding asked for could not be made: the case is passed over.
  bool Bound(unsigned processors) const { return processors == 0 || bound_; }

 private:
#ifdef __linux__
  cpu_set_t old_{};
#endif
  bool bound_ = false;
};

constexpr unsigned kProcessorCases[] = {0, 2, 1};  // 0: as the process may run

std::string ProcessorsName(unsigned processors) {
  return processors == 0 ? "every processor" : std::to_string(processors) + " processor(s)";
}

void PutSimh(Bytes& out, const Bytes& r) {
  tw::PutLong(out, static_cast<uint32_t>(r.size()));
  tw::PutBytes(out, r);
  if (r.size() & 1) tw::PutByte(out, 0);
  tw::PutLong(out, static_cast<uint32_t>(r.size()));
}

}  // namespace

TEST(ReadAhead, RecordsSurviveARefillBehindThem) {
  TScratchDir dir;
  const std::string path = dir.Folder() + "image.mtd";
  const size_t boundary = TImageFile::kReadAhead;
  for (const bool simh : {false, true}) {
    for (int d = -14; d <= 6; ++d) {
      SCOPED_TRACE(std::string(simh ? "SIMH" : "tape") + ", last block ends " + std::to_string(d) +
                   " bytes from the read-ahead boundary");
      // Fillers, one record of size s, then the last block ending at boundary + d.
      const uint32_t last = 3000 + (simh && (d & 1) ? 1 : 0);
      const size_t fillers = kFillers * (simh ? 4 + kFiller + 1 + 4 : 4 + kFiller);
      const size_t before = boundary + d - last - (simh ? 12 : 8);  // the fillers and the middle record
      uint32_t s = static_cast<uint32_t>(before - fillers);
      if (simh && (s & 1)) --s;  // an even s: no pad byte
      ASSERT_GT(s, 80u);
      Bytes image;
      const Bytes block = Numbered(last, static_cast<uint8_t>(d));
      for (int i = 0; i < kFillers; ++i) simh ? PutSimh(image, Bytes(kFiller, 0)) : tw::PutBytes(image, tw::Tape().Record(Bytes(kFiller, 0)).Image());
      const Bytes middle = Numbered(s, 1);
      simh ? PutSimh(image, middle) : tw::PutBytes(image, tw::Tape().Record(middle).Image());
      simh ? PutSimh(image, block) : tw::PutBytes(image, tw::Tape().Record(block).Image());
      ASSERT_EQ(image.size() - (simh ? 4 + (last & 1) : 0), boundary + d);
      // SIMH: more records behind, so that the refill for the trailing length overwrites the
      // whole read-ahead buffer. Tape: two tape marks end the image.
      if (simh)
        for (int i = 0; i < kFillers + 5; ++i) PutSimh(image, Bytes(kFiller, 0xEE));
      for (int i = 0; i < 2; ++i) tw::PutLong(image, 0);
      // More tape marks behind, so that the image is read through the read-ahead, not mapped.
      while (image.size() <= TImageFile::kMapLimit) tw::PutLong(image, 0);
      tw::WriteFile(path, image);

      Tvms vms(path, simh ? TContainer::Simh : TContainer::Tape);
      for (int i = 0; i < kFillers + 2; ++i) vms.ReadBlock();
      ASSERT_EQ(vms.buf.Length(), last);
      EXPECT_TRUE(std::equal(block.begin(), block.end(), vms.buf.Data()));
      if (simh) continue;
      // The tape marks behind it: the header is taken from the same record at ix = 256.
      vms.ReadBlock();
      ASSERT_TRUE(vms.AtImageEnd());
      ASSERT_EQ(vms.buf.Length(), last);
      EXPECT_TRUE(std::equal(block.begin(), block.end(), vms.buf.Data()));
      EXPECT_TRUE(std::equal(vms.blockhdr.begin(), vms.blockhdr.end(), block.begin() + 256));
      EXPECT_EQ(vms.ix, 512);
    }
  }
}

// The read-ahead works out the CRC of each piece as it reads it, and Crc32Of joins those CRCs
// for a run of bytes viewed in the buffer: the value must be the one worked out from the bytes,
// wherever the run lies (across the bytes kept in front of a piece, at a piece's end, shorter
// than the step between two CRCs noted) and whatever reads and skips came before. A peek that
// the buffer answers gives the file's bytes too.
TEST(ReadAhead, CrcAndPeekOfTheBufferAreThoseOfTheBytes) {
  TScratchDir dir;
  const std::string path = dir.Folder() + "bytes.bin";
  Bytes image(5 * TImageFile::kReadAhead + 12345);
  uint32_t x = 2463534242u;
  for (uint8_t& b : image) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  tw::WriteFile(path, image);
  // Views of these sizes one after another, a skip now and then (sometimes past a whole piece).
  const size_t sizes[] = {65535, 1, 32256, 511, 512, 513, 4096, 80, 65535, 1000, 32256, 7};
  for (const unsigned processors : kProcessorCases) {
    const TBoundTo bound(processors);
    if (!bound.Bound(processors)) continue;
    SCOPED_TRACE(ProcessorsName(processors));
    TImageFile file;
    file.Open(path);
    size_t step = 0;
    uint64_t at = 0;
    while (true) {
      const size_t n = sizes[step % std::size(sizes)];
      if (step % 17 == 16) {
        const uint64_t skip = step % 34 == 33 ? TImageFile::kReadAhead + 77 : 4321;
        if (at + skip >= image.size()) break;
        file.Skip(skip);
        at += skip;
      }
      const uint8_t* view = file.ReadView(n);
      if (!view) break;
      ASSERT_TRUE(std::equal(view, view + n, image.begin() + static_cast<std::ptrdiff_t>(at)));
      SCOPED_TRACE("view of " + std::to_string(n) + " bytes at " + std::to_string(at));
      EXPECT_EQ(file.Crc32Of(view, n), Crc32(0, view, n));
      // Runs within the view, as a block's body behind its header is.
      for (const size_t from : {size_t{0}, size_t{1}, size_t{256}, n / 2}) {
        if (from >= n) continue;
        EXPECT_EQ(file.Crc32Of(view + from, n - from), Crc32(0, view + from, n - from)) << "from " << from;
      }
      // Bytes around the view, from the buffer where it holds them: the file's bytes.
      for (const int64_t d : {int64_t{-70000}, int64_t{-300}, int64_t{0}, static_cast<int64_t>(n), int64_t{900000}}) {
        const int64_t from = static_cast<int64_t>(at) + d;
        if (from < 0) continue;
        Bytes peeked(300, 0);
        const size_t want = static_cast<size_t>(std::min<int64_t>(300, static_cast<int64_t>(image.size()) - from));
        if (file.PeekBuffered(static_cast<uint64_t>(from), peeked.data(), want)) {
          EXPECT_TRUE(std::equal(peeked.begin(), peeked.begin() + static_cast<std::ptrdiff_t>(want),
                                 image.begin() + from)) << "peek at " << from;
        }
      }
      at += n;
      ++step;
    }
    EXPECT_GT(at, 4 * TImageFile::kReadAhead);
    Bytes beyond(10);
    EXPECT_FALSE(file.PeekBuffered(image.size() - 5, beyond.data(), 10));
    // Bytes elsewhere are worked out from themselves.
    EXPECT_EQ(file.Crc32Of(image.data(), 1000), Crc32(0, image.data(), 1000));
  }
}

TEST(Crc32, JoinedCrcsAreTheCrcOfBothRuns) {
  Bytes bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  const struct {
    size_t a, b;
  } cases[] = {{0, 0}, {0, 10}, {10, 0}, {1, 1}, {256, 32000}, {32000, 256}, {3, 65536}, {65536, 4464}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
    const uint32_t a = Crc32(0, bytes.data(), c.a);
    const uint32_t b = Crc32(0, bytes.data() + c.a, c.b);
    const uint32_t ab = Crc32(0, bytes.data(), c.a + c.b);
    EXPECT_EQ(Crc32Join(a, b, c.b), ab);
    EXPECT_EQ(Crc32Between(a, ab, c.b), b);
  }
}

// A block's CRC from the CRC of its bytes as they are (the fields taken out afterwards) is the
// one worked out with the fields as zeros, whatever they hold.
TEST(Crc32, BlockCrcFromTheCrcOfItsBytes) {
  const TByteCrc plain = [](const uint8_t* p, size_t n) { return Crc32(0, p, n); };
  for (const uint32_t size : {256u, 257u, 512u, 2048u, 32256u}) {
    Bytes block = Numbered(size, static_cast<uint8_t>(size));
    for (uint8_t fill : {uint8_t{0}, uint8_t{0xA5}, uint8_t{0xFF}}) {
      for (int i = 0; i < 4; ++i) block[36 + i] = static_cast<uint8_t>(fill + i);
      block[254] = fill;
      block[255] = static_cast<uint8_t>(~fill);
      EXPECT_EQ(BlockCrc(block.data(), size, plain), BlockCrc(block.data(), size)) << size << " bytes, fill " << int{fill};
    }
  }
}

namespace {

// What a walk reports: each file, damage and message in order, the counts, and the error it
// ended with.
class TReport : public Tvms {
 public:
  using Tvms::Tvms;
  std::vector<std::string> lines;
  void DoFile() override { lines.push_back("file " + fil.vmsname); }
  void DoDamage(const TDamage& d) override { lines.push_back("damage " + d.text); }
  void DoMessage(const std::string& text) override { lines.push_back("message " + text); }
};

std::vector<std::string> WalkReport(std::unique_ptr<TImageSource> source, bool repair) {
  TReport vms(std::move(source), "image.mtd", TContainer::Tape);
  TWalkOptions options;
  options.repair = options.resync = repair;
  try {
    vms.Walk(options);
  } catch (const TError& e) {
    vms.lines.push_back(std::string("error ") + e.what());
  }
  const TBlockCounts& c = vms.Blocks().Counts();
  vms.lines.push_back("blocks " + std::to_string(c.blocks) + " good " + std::to_string(c.crcGood) + " bad " +
                      std::to_string(c.bad) + " missing " + std::to_string(c.missing) + " rebuilt " +
                      std::to_string(c.rebuilt));
  return vms.lines;
}

}  // namespace

// The block CRCs of an image file come from the read-ahead threads; those of an image in memory
// are worked out as each block is checked. A set of several pieces, damaged in blocks that lie
// across the boundaries between pieces and within them, and cut inside a block, must give the
// same files, damage and counts either way, with repair and without.
TEST(ReadAhead, DamageFoundFromTheReadAheadsCrcsIsTheDamageTheBytesShow) {
  TScratchDir dir;
  const std::string path = dir.Folder() + "image.mtd";
  constexpr uint32_t kBlock = 32256;
  tw::SaveSet set("PIECES.BCK", kBlock);
  set.XorGroup(10);
  for (int i = 0; i < 80; ++i) {
    Bytes data(static_cast<size_t>(512 * (60 + i * 7 % 150)));
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 13 + i);
    set.AddFile("[PIECES]F" + std::to_string(i) + ".DAT;1", 1, data);
  }
  const Bytes whole = set.TapeImage();
  // Larger than an image that the file layer maps whole, cut or not.
  const size_t cutAt = TImageFile::kMapLimit + 40000;
  ASSERT_GT(whole.size(), cutAt + 100000);
  const size_t blocks = tw::BlockCount(whole, tw::Framing::Tape, kBlock);

  // One byte of a block's body, or of its CRC field, changed: in the blocks across the first
  // three piece boundaries, and in two others (one group with two bad blocks, which repair
  // cannot rebuild).
  Bytes damaged = whole;
  std::vector<size_t> hit;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t from = tw::PlaceOfBlock(whole, tw::Framing::Tape, kBlock, b).block;
    for (size_t k = 1; k <= 3; ++k)
      if (from < k * TImageFile::kReadAhead && from + kBlock > k * TImageFile::kReadAhead) hit.push_back(b);
  }
  ASSERT_EQ(hit.size(), 3u);
  hit.push_back(hit[1] + 1);
  hit.push_back(blocks - 10);
  for (size_t i = 0; i < hit.size(); ++i) {
    const size_t from = tw::PlaceOfBlock(whole, tw::Framing::Tape, kBlock, hit[i]).block;
    damaged[from + (i % 2 ? 37 : 1000 + i * 977)] ^= 0x40;
  }
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cutAt));

  for (const auto& [name, image] : {std::pair{"undamaged", &whole}, {"damaged", &damaged}, {"cut", &cut}}) {
    tw::WriteFile(path, *image);
    for (const bool repair : {false, true}) {
      SCOPED_TRACE(std::string(name) + (repair ? ", with repair" : ""));
      const std::vector<std::string> fromMemory = WalkReport(std::make_unique<TMemorySource>(*image), repair);
      EXPECT_GE(fromMemory.size(), 40u);
      for (const unsigned processors : kProcessorCases) {
        const TBoundTo bound(processors);
        if (!bound.Bound(processors)) continue;
        SCOPED_TRACE(ProcessorsName(processors));
        EXPECT_EQ(WalkReport(std::make_unique<TFileSource>(path), repair), fromMemory);
      }
    }
  }
}
