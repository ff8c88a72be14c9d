// Damaged save sets: the real sets of the corpus folder with one block damaged in each of the
// ways a medium or a copy damages them, read with repair and the way back on, as restore and
// verify read them. With an XOR group to rebuild the block every file comes out as from the
// undamaged set; without one every file that had nothing in the damaged block does, and the
// others are named. The damaged images are read from memory.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reader/blocks.h"
#include "support/keeper.h"
#include "sources/memory.h"
#include "support/tapewriter.h"
#include "support/corpusdir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = CorpusDir();

std::vector<fs::path> SaveSets() {
  std::vector<fs::path> sets;
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    if (!e.is_regular_file()) continue;
    const tw::Bytes raw = tw::ReadFile(e.path().string());
    if (raw.size() >= 256 && tw::GetWord(raw, 0) == 256 && tw::RawBlockSize(raw) >= 2048) sets.push_back(e.path());
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}

struct Case {
  tw::Damage damage;
  tw::Framing framing;
};

// A few data blocks of each set: the first, the last and two between, so that the sweep stays
// quick while every kind of place (the summary's block, the middle of a group, a group's last
// block, the set's last block) is met.
std::vector<size_t> SampleBlocks(const tw::Bytes& raw, uint32_t bs) {
  std::vector<size_t> data;
  for (size_t i = 0; (i + 1) * bs <= raw.size(); ++i)
    if (tw::GetWord(raw, i * bs + 6) == tw::kApplicData) data.push_back(i);
  std::set<size_t> pick = {data.front(), data.back(), data[data.size() / 3], data[data.size() * 2 / 3]};
  return {pick.begin(), pick.end()};
}

tw::Bytes Framed(const tw::Bytes& raw, uint32_t bs, tw::Framing framing) {
  switch (framing) {
    case tw::Framing::Tape: return tw::WrapSaveSet(raw, bs);
    case tw::Framing::Simh: return tw::SimhImage(raw, bs);
    case tw::Framing::Raw: break;
  }
  return tw::Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / bs * bs));
}

TContainer ContainerOf(tw::Framing framing) {
  switch (framing) {
    case tw::Framing::Tape: return TContainer::Tape;
    case tw::Framing::Simh: return TContainer::Simh;
    case tw::Framing::Raw: break;
  }
  return TContainer::Raw;
}

}  // namespace

TEST(Damage, EveryKindOnEveryCorpusSet) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<fs::path> sets = SaveSets();
  ASSERT_FALSE(sets.empty()) << "no save sets in " << kCorpus;
  const std::vector<Case> cases = {
      {tw::Damage::ZeroBlock, tw::Framing::Raw},   {tw::Damage::FlipByte, tw::Framing::Raw},
      {tw::Damage::DropBlock, tw::Framing::Raw},   {tw::Damage::CutBytes, tw::Framing::Raw},
      {tw::Damage::InsertBytes, tw::Framing::Raw}, {tw::Damage::BadPrefix, tw::Framing::Tape},
      {tw::Damage::CutBytes, tw::Framing::Tape},   {tw::Damage::DropBlock, tw::Framing::Tape},
      {tw::Damage::BadPrefix, tw::Framing::Simh},  {tw::Damage::ZeroBlock, tw::Framing::Simh},
  };
  int tried = 0, identical = 0, named = 0, rebuilt = 0;
  for (const fs::path& set : sets) {
    SCOPED_TRACE(set.filename().string());
    const tw::Bytes raw = tw::ReadFile(set.string());
    const uint32_t bs = tw::RawBlockSize(raw);

    TKeeper whole(std::make_unique<TMemorySource>(Framed(raw, bs, tw::Framing::Raw)), set.string(), TContainer::Raw);
    whole.Run(false);
    ASSERT_EQ(whole.error, "");
    ASSERT_TRUE(whole.damage.empty());
    bool groups = false, crc = true;
    for (size_t i = 0; (i + 1) * bs <= raw.size(); ++i) {
      groups = groups || tw::GetWord(raw, i * bs + 6) == tw::kApplicXor;
      crc = crc && (tw::GetLong(raw, i * bs + 44) & 1) == 0;
    }

    for (const size_t index : SampleBlocks(raw, bs)) {
      const uint32_t number = static_cast<uint32_t>(index + 1);
      for (const Case& c : cases) {
        // A flipped byte in the body of a block without CRC cannot be told from data, nor bytes
        // added to the last block of a raw set without CRC from a junk tail behind it.
        if (c.damage == tw::Damage::FlipByte && !crc) continue;
        if (c.damage == tw::Damage::InsertBytes && !crc && c.framing == tw::Framing::Raw &&
            index + 1 == tw::BlockCount(raw, tw::Framing::Raw, bs))
          continue;
        SCOPED_TRACE("block " + std::to_string(number) + ", " + tw::DamageName(c.damage) + ", " +
                     (c.framing == tw::Framing::Raw ? "raw" : c.framing == tw::Framing::Tape ? "tape" : "simh"));
        const tw::Bytes good = Framed(raw, bs, c.framing);
        TKeeper k(std::make_unique<TMemorySource>(tw::Damaged(good, c.framing, bs, index, c.damage)), set.string(),
                  ContainerOf(c.framing));
        k.Run(true);
        ++tried;
        // The raw set's last block cut short is the set cut short.
        const bool last = !groups && index + 1 == tw::BlockCount(good, c.framing, bs);
        const bool cutLast = last && c.damage == tw::Damage::CutBytes && c.framing == tw::Framing::Raw;
        EXPECT_EQ(k.error, cutLast ? "Read beyond end of file" : "");

        // The block is named: bad, or missing where it was dropped; a damaged prefix loses
        // nothing but the prefix.
        // The set's last block dropped leaves no number behind it to show the gap: its files
        // are named as cut short.
        const bool dropLast = last && c.damage == tw::Damage::DropBlock;
        if (dropLast) {
        } else if (c.damage != tw::Damage::BadPrefix) {
          bool found = false;
          for (const TBlockProblem& p : k.Blocks().Problems())
            found = found || (number >= p.first && number <= p.last && p.missing == (c.damage == tw::Damage::DropBlock));
          EXPECT_TRUE(found) << k.Told();
        } else {
          EXPECT_NE(k.Told().find("bytes lost"), std::string::npos) << k.Told();
        }
        rebuilt += static_cast<int>(k.Blocks().Counts().rebuilt);

        for (const auto& [name, bytes] : whole.files) {
          SCOPED_TRACE(name);
          const bool touched = whole.blocksOf.at(name).count(number) != 0;
          const auto got = k.files.find(name);
          const bool same = got != k.files.end() && got->second == bytes;
          if (groups || c.damage == tw::Damage::BadPrefix || !touched) {
            EXPECT_TRUE(same) << k.Told();
            identical += same;
          } else if (same) {
            ++identical;
          } else if (got != k.files.end()) {
            // Reported with its attribute record read: it must be named.
            EXPECT_NE(k.Told().find(name), std::string::npos) << k.Told();
            ++named;
          }
        }
      }
    }
  }
  std::printf("damage cases %d, files identical %d, files named as damaged %d, blocks rebuilt %d\n", tried,
              identical, named, rebuilt);
  EXPECT_GT(tried, 400);
}
