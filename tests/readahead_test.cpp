// Records are read in place in the image file's read-ahead buffer. A tape mark, a SIMH
// record's trailing length and the framing between records must leave the current record
// as it was even where they make the buffer refill: the record is kept aside first.
#include <cstdint>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "lib/crc32.h"
#include "platform/file.h"
#include "reader/blocks.h"
#include "reader/vms.h"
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
// than the step between two CRCs noted) and whatever reads and skips came before.
TEST(ReadAhead, CrcOfAViewIsTheCrcOfItsBytes) {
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
    at += n;
    ++step;
  }
  EXPECT_GT(at, 4 * TImageFile::kReadAhead);
  // Bytes elsewhere are worked out from themselves.
  EXPECT_EQ(file.Crc32Of(image.data(), 1000), Crc32(0, image.data(), 1000));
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
