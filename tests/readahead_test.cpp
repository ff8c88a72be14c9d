// Records are read in place in the image file's read-ahead buffer. A tape mark, a SIMH
// record's trailing length and the framing between records must leave the current record
// as it was even where they make the buffer refill: the record is kept aside first.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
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
