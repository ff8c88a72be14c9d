// The block source alone, fed from records in memory: what it hands the walk of each block
// (good, rebuilt, bad, the blocks missing before it, its number, its save set), the damage it
// reports, the labels it hands on, and an image error met while blocks are held.
#include "reader/blocksource.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "reader/containers/records.h"
#include "reader/format/layout.h"
#include "reader/vms.h"
#include "support/tapewriter.h"

namespace {

using tw::Bytes;

constexpr uint32_t kSize = 2048;

// Records in memory: each entry a record's bytes, a tape mark (nothing), or the end of a cut
// image (the read fails as a file that ends inside a record does).
struct Entry {
  enum Kind { kRecord, kMark, kCut } kind = kRecord;
  Bytes bytes;
};

class MemoryRecords final : public TRecordSource {
 public:
  explicit MemoryRecords(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  TRecordEntry Next(TRecordBuffer& buf, int64_t) override {
    if (at_ >= entries_.size()) RaiseReadBeyondEnd();
    const Entry& e = entries_[at_++];
    if (e.kind == Entry::kCut) RaiseReadBeyondEnd();
    if (e.kind == Entry::kMark) return {TRecordEntry::kTapeMark, 0, true};
    buf.View(e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
    return {TRecordEntry::kRecord, static_cast<uint32_t>(e.bytes.size()), true};
  }
  bool AtEnd() const override { return at_ >= entries_.size(); }

 private:
  std::vector<Entry> entries_;
  size_t at_ = 0;
};

// Three files over about a dozen blocks, XOR groups of three: blocks 1-3 data, 4 XOR, ...
std::vector<Bytes> SetBlocks() {
  tw::SaveSet set("MEMORY.BCK", kSize);
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) lines.push_back("line " + std::to_string(i) + std::string(i % 50, '-'));
  set.XorGroup(3)
      .NameInHeaders("MEMORY.BCK")
      .AddRecords("[M]A.TXT;1", lines)
      .AddFile("[M]B.EXE;1", 1, Bytes(9000, 0x42))
      .AddRecords("[M]C.TXT;1", {"last", "lines"});
  std::vector<Bytes> blocks;
  set.EachBlock([&](const uint8_t* p, size_t n) { blocks.emplace_back(p, p + n); });
  return blocks;
}

// A tape as the labels frame it: HDR1, HDR2, a tape mark, the blocks, a tape mark.
std::vector<Entry> Framed(const std::vector<Bytes>& blocks) {
  std::vector<Entry> entries{{Entry::kRecord, tw::Hdr1Label("MEMORY.BCK")}, {Entry::kRecord, tw::Hdr2Label(kSize)},
                             {Entry::kMark, {}}};
  for (const Bytes& b : blocks) entries.push_back({Entry::kRecord, b});
  entries.push_back({Entry::kMark, {}});
  return entries;
}

// What the source handed out, block by block, and told.
struct TRun {
  std::vector<TSourceBlock> blocks;
  std::vector<Bytes> bytes;
  std::vector<TDamage> damage;
  std::vector<std::string> messages;
  int labels = 0;
  std::string error;
  TSetShape set;  // the save set's shape at the end
};

TRun Read(std::vector<Entry> entries, bool repair) {
  TRun run;
  TBlockEvents events;
  TRecordBuffer buf;
  events.label = [&]() -> std::optional<uint32_t> {
    ++run.labels;
    if (std::string(reinterpret_cast<const char*>(buf.Data()), 4) != "HDR2") return std::nullopt;
    return kSize;
  };
  events.damage = [&](const TDamage& d) { run.damage.push_back(d); };
  events.message = [&](const std::string& m) { run.messages.push_back(m); };
  TBlockSource source(std::make_unique<MemoryRecords>(std::move(entries)), events);
  source.Begin(repair, false);
  int64_t counted = 0;
  try {
    while (!source.AtEnd()) {
      const TSourceBlock b = source.Next(buf, counted);
      if (b.state == TSourceBlock::kEnd) break;
      run.blocks.push_back(b);
      run.bytes.emplace_back(buf.Data(), buf.Data() + buf.Length());
    }
  } catch (const TIOError& e) {
    run.error = e.what();
    EXPECT_EQ(e.kind, TIOError::Kind::ReadBeyondEnd);
  }
  run.set = source.Checks().Shape();
  for (const TSourceBlock& b : run.blocks) EXPECT_EQ(b.set, &source.Checks().Shape());
  return run;
}

}  // namespace

TEST(BlockSource, HandsOutEveryGoodBlockWithItsSet) {
  const std::vector<Bytes> blocks = SetBlocks();
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "no repair");
    const TRun run = Read(Framed(blocks), repair);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.labels, 2);
    EXPECT_TRUE(run.damage.empty());
    ASSERT_EQ(run.blocks.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(run.blocks[i].state, TSourceBlock::kGood);
      EXPECT_EQ(run.blocks[i].number, i + 1);
      EXPECT_EQ(run.blocks[i].missingBefore, 0u);
      EXPECT_TRUE(run.blocks[i].fresh);
      EXPECT_EQ(run.bytes[i], blocks[i]);
    }
    const TSetShape& set = run.set;
    EXPECT_EQ(set.blocksize, kSize);
    EXPECT_EQ(set.hasCrc, true);
    EXPECT_EQ(set.name, "MEMORY.BCK");
    EXPECT_EQ(set.lastNumber, blocks.size());
    // The group size is read from the summary only where repair needs it.
    if (repair) {
      EXPECT_EQ(set.groupSize, 3);
    }
  }
}

// One kind of damage at a time: what the walk is handed for the damaged block and the block
// behind it, with repair on and off, and the damage records' kinds and ranges.
TEST(BlockSource, WhatIsKnownOfADamagedBlock) {
  const std::vector<Bytes> blocks = SetBlocks();
  struct Row {
    const char* name;
    size_t index;   // the block hit (0: block 1)
    bool drop;      // dropped rather than zeroed
    bool repair;
    TSourceBlock::State state;  // of the block at index (for a dropped one: the one handed in its place)
    uint64_t missingBefore;     // of the block handed out at index
    std::vector<TDamage::Kind> damage;
  };
  using K = TDamage::Kind;
  const std::vector<Row> rows = {
      {"zeroed, no repair", 5, false, false, TSourceBlock::kBad, 0, {K::BadBlock}},
      {"zeroed, rebuilt", 5, false, true, TSourceBlock::kRebuilt, 0, {K::BadBlock}},
      {"dropped, no repair: the next shows it missing", 5, true, false, TSourceBlock::kGood, 1, {K::Missing}},
      // The rebuilt block takes the missing one's place; the block behind it still says what
      // was found missing before it.
      {"dropped, rebuilt", 5, true, true, TSourceBlock::kRebuilt, 0, {K::Missing}},
      {"the XOR block zeroed, repair", 3, false, true, TSourceBlock::kBad, 0, {K::BadBlock}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Bytes> hit = blocks;
    if (row.drop) {
      hit.erase(hit.begin() + static_cast<std::ptrdiff_t>(row.index));
    } else {
      hit[row.index].assign(kSize, 0);
    }
    const TRun run = Read(Framed(hit), row.repair);
    EXPECT_EQ(run.error, "");
    ASSERT_GT(run.blocks.size(), row.index + 1);
    const TSourceBlock& b = run.blocks[row.index];
    EXPECT_EQ(b.state, row.state);
    EXPECT_EQ(b.number, row.drop && !row.repair ? row.index + 2 : row.index + 1);
    EXPECT_EQ(b.missingBefore, row.missingBefore);
    if (row.state == TSourceBlock::kRebuilt) {
      EXPECT_EQ(run.bytes[row.index], blocks[row.index]);  // byte for byte, its CRC too
    }
    if (row.drop && row.repair) {
      EXPECT_EQ(run.blocks[row.index + 1].missingBefore, 1u);
    }
    ASSERT_EQ(run.damage.size(), row.damage.size());
    for (size_t i = 0; i < row.damage.size(); ++i) {
      EXPECT_EQ(run.damage[i].kind, row.damage[i]);
      EXPECT_EQ(run.damage[i].first, row.index + 1);
      EXPECT_EQ(run.damage[i].last, row.index + 1);
      EXPECT_TRUE(run.damage[i].IsBlockProblem());
    }
    // The block's problem, or the run missing before it, is named by its index.
    EXPECT_GE(row.drop ? (row.repair ? run.blocks[row.index + 1].gap : b.gap) : b.problem, 0);
    EXPECT_EQ(run.messages.size(), row.state == TSourceBlock::kRebuilt ? 1u : 0u);
  }
}

// An image that fails while a group is held: every block read before the failure is handed
// out first, then the failure is raised unchanged.
TEST(BlockSource, AnErrorWhileHoldingComesAfterTheHeldBlocks) {
  const std::vector<Bytes> blocks = SetBlocks();
  std::vector<Entry> entries = Framed(blocks);
  entries.resize(3 + 6);  // labels, mark, blocks 1 to 6: block 5 and 6 of the second group held
  entries.push_back({Entry::kCut, {}});
  const TRun run = Read(entries, true);
  EXPECT_EQ(run.error, "Read beyond end of file");
  ASSERT_EQ(run.blocks.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(run.bytes[i], blocks[i]);
}

// A new save set replaces the shape: HDR1 labels begin sets of their own block sizes and CRC
// modes, each block handed out with its set's position, each set counted apart.
TEST(BlockSource, EachSaveSetHasItsOwnShape) {
  tw::SaveSet first("ONE.BCK", 2048);
  first.NameInHeaders("ONE.BCK").AddFile("[A]X.DAT;1", 1, Bytes(5000, 1));
  tw::SaveSet second("TWO.BCK", 4096);
  second.NameInHeaders("TWO.BCK").NoCrc().AddFile("[B]Y.DAT;1", 1, Bytes(9000, 2));
  std::vector<Entry> entries;
  size_t counts[2] = {0, 0};
  int index = 0;
  for (const tw::SaveSet* set : {&first, &second}) {
    entries.push_back({Entry::kRecord, tw::Hdr1Label(set == &first ? "ONE.BCK" : "TWO.BCK")});
    entries.push_back({Entry::kRecord, tw::Hdr2Label(set->BlockSizeValue())});
    entries.push_back({Entry::kMark, {}});
    set->EachBlock([&](const uint8_t* p, size_t n) {
      entries.push_back({Entry::kRecord, Bytes(p, p + n)});
      ++counts[index];
    });
    entries.push_back({Entry::kMark, {}});
    ++index;
  }
  TRecordBuffer buf;
  TBlockEvents events;
  std::vector<TDamage> damage;
  events.label = [&]() -> std::optional<uint32_t> {
    if (std::string(reinterpret_cast<const char*>(buf.Data()), 4) != "HDR2") return std::nullopt;
    return static_cast<uint32_t>(std::stoul(std::string(reinterpret_cast<const char*>(buf.Data()) + 5, 5)));
  };
  events.damage = [&](const TDamage& d) { damage.push_back(d); };
  events.message = [](const std::string&) {};
  TBlockSource source(std::make_unique<MemoryRecords>(std::move(entries)), events);
  source.Begin(true, false);
  int64_t counted = 0;
  std::vector<uint32_t> positions;
  while (!source.AtEnd()) {
    const TSourceBlock b = source.Next(buf, counted);
    if (b.state == TSourceBlock::kEnd) break;
    EXPECT_EQ(b.state, TSourceBlock::kGood);
    positions.push_back(b.setPosition);
  }
  EXPECT_TRUE(damage.empty());
  ASSERT_EQ(positions.size(), counts[0] + counts[1]);
  for (size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], i < counts[0] ? 1u : 2u) << i;
  const std::vector<TSetTally> sets = source.Checks().Sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].shape.name, "ONE.BCK");
  EXPECT_EQ(sets[0].shape.blocksize, 2048u);
  EXPECT_EQ(sets[0].shape.hasCrc, true);
  EXPECT_EQ(sets[0].counts.crcGood, counts[0]);
  EXPECT_EQ(sets[1].shape.name, "TWO.BCK");
  EXPECT_EQ(sets[1].shape.label, "TWO.BCK");
  EXPECT_EQ(sets[1].shape.blocksize, 4096u);
  EXPECT_EQ(sets[1].shape.hasCrc, false);
  EXPECT_EQ(sets[1].counts.withoutCrc, counts[1]);
}
