// The block checks: header fields, numbers and CRC, one broken field at a time; the CRC itself;
// the group size read from block 1's summary.
#include "reader/blocks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tapewriter.h"

namespace {

using tw::Bytes;

constexpr uint32_t kSize = 2048;

Bytes Good(uint32_t number, uint16_t applic = tw::kApplicData) {
  return tw::Block(kSize).Number(number).Applic(applic).Add(tw::DataRecord(Bytes(512, 'd'))).Build();
}

// A block with one field set after the CRC was written, so that only that field is wrong
// unless the row rewrites the CRC.
Bytes With(Bytes b, size_t offset, uint32_t value, int width, bool recrc = true) {
  if (width == 2) {
    tw::SetWord(b, offset, static_cast<uint16_t>(value));
  } else {
    tw::SetLong(b, offset, value);
  }
  if (recrc) tw::StoreCrc(b.data(), b.size());
  return b;
}

}  // namespace

TEST(BlockCrc, IsZlibsCrc32WithTheTwoFieldsAsZeros) {
  const std::string check = "123456789";
  EXPECT_EQ(BlockCrc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  Bytes b = Good(1);
  const uint32_t crc = BlockCrc(b.data(), b.size());
  EXPECT_EQ(crc, tw::BlockCrc(b.data(), b.size()));
  EXPECT_EQ(tw::GetLong(b, 36), crc);
  // The CRC field and the header checksum do not count; any other byte does.
  b[36] ^= 0xFF;
  b[254] ^= 0xFF;
  b[255] ^= 0x01;
  EXPECT_EQ(BlockCrc(b.data(), b.size()), crc);
  b[kSize - 1] ^= 0x01;
  EXPECT_NE(BlockCrc(b.data(), b.size()), crc);
}

// Each row: the blocks read one after the other, and what the checks say of the last one.
TEST(BlockChecks, OneFieldAtATime) {
  struct Row {
    const char* name;
    std::vector<Bytes> blocks;
    bool good;
    std::string what;
    uint32_t number;
    uint32_t missingFrom, missingTo;
  };
  const Bytes flipped = [] {
    Bytes b = Good(2);
    b[1000] ^= 0x01;
    return b;
  }();
  const Bytes nocrc = tw::Block(kSize).Number(2).NoCrc().Build();
  const Bytes second = Good(2);
  const Bytes shortRecord(second.begin(), second.begin() + 1000);
  const std::vector<Row> rows = {
      {"a good block", {Good(1), Good(2)}, true, "", 2, 0, 0},
      {"header size", {Good(1), With(Good(2), 0, 0, 2)}, false, "header size 0, not 256", 2, 0, 0},
      {"structure level", {Good(1), With(Good(2), 32, 0x0202, 2)}, false, "structure level 0x0202, not 0x0101", 2, 0, 0},
      {"block size field", {Good(1), With(Good(2), 40, 4096, 4)}, false, "block size 4096, not 2048", 2, 0, 0},
      {"one bit of the body", {Good(1), flipped}, false, "CRC does not match", 2, 0, 0},
      {"the CRC field itself", {Good(1), With(Good(2), 36, 1, 4, false)}, false, "CRC does not match", 2, 0, 0},
      // The first block decides that the set has CRCs: a later flag bit cannot turn them off.
      {"no-CRC flag in a set with CRCs", {Good(1), nocrc}, false, "CRC does not match", 2, 0, 0},
      {"a set without CRCs", {tw::Block(kSize).Number(1).NoCrc().Build(), nocrc}, true, "", 2, 0, 0},
      {"a short record", {Good(1), shortRecord}, false,
       "record of 1000 bytes, not 2048", 2, 0, 0},
      {"two blocks missing", {Good(1), Good(4)}, true, "", 4, 2, 3},
      // A sound block that repeats a number with other bytes is misplaced (an exact copy is
      // passed over: BlockChecks.ACopyIsPassedOver).
      {"a repeat", {Good(1), Good(2), With(Good(2), 1000, 7, 2)}, false, "number 2 out of order", 2, 0, 0},
      // A bad block whose header says 5 where 2 was due: its own number is not believed.
      {"bad, with its own number", {Good(1), With(Good(5), 1000, 7, 2, false)}, false, "CRC does not match", 2, 0, 0},
      // Without CRCs a number ahead counts only from a block whose records walk to its end.
      {"no CRCs: a number ahead, records that do not walk",
       {tw::Block(kSize).Number(1).NoCrc().Build(), tw::Block(kSize).Number(5).NoCrc().Add(tw::Record(9, Bytes(10))).Build()},
       false, "its records do not walk to its end", 2, 0, 0},
      {"no CRCs: a number ahead, records that walk",
       {tw::Block(kSize).Number(1).NoCrc().Build(), tw::Block(kSize).Number(5).NoCrc().Add(tw::Record(4, Bytes(512))).Build()},
       true, "", 5, 2, 4},
      // A sound block whose number lies further ahead than the reach (SetReach) is bad.
      {"a number out of reach", {Good(1), Good(0xFFFFFFF0)}, false, "number 4294967280 beyond what the image can hold",
       2, 0, 0},
      // An XOR block behind an even group: its level, size and flags are the XOR of two
      // headers, zeros; its CRC decides.
      {"XOR block of an even group",
       {Good(1), Good(2), With(With(With(Good(3, tw::kApplicXor), 32, 0, 2), 40, 0, 4), 44, 0, 4)}, true, "", 3, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TBlockChecks checks;
    TBlockVerdict v;
    for (const Bytes& b : row.blocks) v = checks.Check(b.data(), static_cast<uint32_t>(b.size()), kSize);
    EXPECT_EQ(v.good, row.good);
    EXPECT_EQ(v.what, row.what);
    EXPECT_EQ(v.number, row.number);
    EXPECT_EQ(v.missingFrom, row.missingFrom);
    EXPECT_EQ(v.missingTo, row.missingTo);
    const TBlockCounts& c = checks.Counts();
    EXPECT_EQ(c.blocks, row.blocks.size());
    EXPECT_EQ(c.bad, checks.Problems().size() - (row.missingFrom ? 1u : 0u));
    EXPECT_EQ(c.missing, row.missingFrom ? row.missingTo - row.missingFrom + 1 : 0u);
  }
}

// A block is known by its set name, its number and its CRC together.
TEST(BlockChecks, ACopyAndAForeignBlockArePassedOver) {
  const auto named = [](Bytes b, const std::string& name) {
    b[48] = static_cast<uint8_t>(name.size());
    for (size_t i = 0; i < name.size(); ++i) b[49 + i] = static_cast<uint8_t>(name[i]);
    tw::StoreCrc(b.data(), b.size());
    return b;
  };
  struct Row {
    const char* name;
    std::vector<Bytes> blocks;  // the last one is judged
    std::string what;
    uint64_t blocksCounted, repeated, foreign;
  };
  const std::vector<Row> rows = {
      {"a copy of the block before", {named(Good(1), "A.BCK"), named(Good(2), "A.BCK"), named(Good(2), "A.BCK")},
       "a copy of the block before it, passed over", 2, 1, 0},
      {"a block of another set", {named(Good(1), "A.BCK"), named(Good(2), "B.BCK")},
       "a block of save set B.BCK, passed over", 2, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TBlockChecks checks;
    TBlockVerdict v;
    for (const Bytes& b : row.blocks) v = checks.Check(b.data(), static_cast<uint32_t>(b.size()), kSize);
    EXPECT_TRUE(v.skip);
    EXPECT_FALSE(v.good);
    EXPECT_EQ(v.what, row.what);
    EXPECT_EQ(checks.Counts().blocks, row.blocksCounted);
    EXPECT_EQ(checks.Counts().repeated, row.repeated);
    EXPECT_EQ(checks.Counts().foreign, row.foreign);
    EXPECT_EQ(checks.Shape().name, "A.BCK");
    // Neither takes a number: the block due next is good.
    const Bytes next = named(Good(static_cast<uint32_t>(row.blocks.size() == 3 ? 3 : 2)), "A.BCK");
    EXPECT_TRUE(checks.Check(next.data(), static_cast<uint32_t>(next.size()), kSize).good);
  }
}

TEST(BlockChecks, ProblemTexts) {
  TBlockProblem bad;
  bad.first = bad.last = 12;
  bad.what = "CRC does not match";
  EXPECT_EQ(ProblemText(bad), "block 12: CRC does not match");
  TBlockProblem gap;
  gap.missing = true;
  gap.first = 3;
  gap.last = 3;
  EXPECT_EQ(ProblemText(gap), "block 3 missing");
  gap.last = 5;
  EXPECT_EQ(ProblemText(gap), "blocks 3 to 5 missing");
}

TEST(SummaryGroupSize, FromBlockOne) {
  const Bytes with = tw::Block(kSize).Add(tw::SummaryRecord(tw::StandardSummary("S", kSize, 7))).Build();
  EXPECT_EQ(SummaryGroupSize(with.data(), with.size()), 7);
  tw::Attributes without;
  without.TextEntry(tw::kSumName, "S").End();
  const Bytes none = tw::Block(kSize).Add(tw::SummaryRecord(without)).Build();
  EXPECT_FALSE(SummaryGroupSize(none.data(), none.size()));
  const Bytes data = Good(1);  // no summary record first
  EXPECT_FALSE(SummaryGroupSize(data.data(), data.size()));
}
