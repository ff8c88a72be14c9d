// Repair from XOR groups and the way back after lost bytes, on save sets of the project's
// writer: what can be rebuilt is, byte for byte; what cannot is named; without repair nothing
// is held back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/keeper.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace {

using tw::Bytes;

constexpr uint32_t kSize = 2048;

// Three files over about twelve data blocks, XOR groups of three: blocks 1-3 data, 4 XOR, ...
tw::SaveSet Set(uint16_t group = 3) {
  tw::SaveSet set("REPAIR.BCK", kSize);
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) lines.push_back("line " + std::to_string(i) + std::string(i % 50, '-'));
  set.XorGroup(group)
      .AddRecords("[R]A.TXT;1", lines)
      .AddFile("[R]B.EXE;1", 1, Bytes(9000, 0x42))
      .AddRecords("[R]C.TXT;1", {"last", "lines"});
  return set;
}

struct Hit {
  size_t index;  // block position, 0 for block 1 (XOR blocks counted)
  tw::Damage damage;
};

}  // namespace

TEST(Repair, WhatAGroupCanRebuild) {
  struct Row {
    const char* name;
    std::vector<Hit> hits;
    uint64_t rebuilt;
    TBlockProblem::Repair repair;  // of the first problem
    bool identical;
  };
  const std::vector<Row> rows = {
      {"one block of a group", {{5, tw::Damage::ZeroBlock}}, 1, TBlockProblem::kRebuilt, true},
      {"block 1 with the summary", {{0, tw::Damage::ZeroBlock}}, 1, TBlockProblem::kRebuilt, true},
      {"a group's last data block", {{2, tw::Damage::FlipByte}}, 1, TBlockProblem::kRebuilt, true},
      {"a dropped block", {{6, tw::Damage::DropBlock}}, 1, TBlockProblem::kRebuilt, true},
      {"one block in each of two groups", {{1, tw::Damage::ZeroBlock}, {9, tw::Damage::FlipByte}}, 2,
       TBlockProblem::kRebuilt, true},
      {"the XOR block", {{3, tw::Damage::ZeroBlock}}, 0, TBlockProblem::kXorBlock, true},
      {"two blocks of one group", {{4, tw::Damage::ZeroBlock}, {5, tw::Damage::ZeroBlock}}, 0,
       TBlockProblem::kTooMany, false},
  };
  const tw::SaveSet set = Set();
  const Bytes raw = set.Raw();
  TScratchDir dir;
  const std::string image = (dir.Path() / "set.bck").string();
  tw::WriteFile(image, raw);
  TKeeper whole(image, TContainer::Raw);
  whole.Run(false);
  ASSERT_EQ(whole.files.size(), 3u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes damaged = raw;
    for (const Hit& h : row.hits) damaged = tw::Damaged(damaged, tw::Framing::Raw, kSize, h.index, h.damage);
    tw::WriteFile(image, damaged);
    TKeeper k(image, TContainer::Raw);
    k.Run(true);
    EXPECT_EQ(k.error, "");
    EXPECT_EQ(k.Blocks().Counts().rebuilt, row.rebuilt);
    ASSERT_FALSE(k.Blocks().Problems().empty());
    EXPECT_EQ(k.Blocks().Problems()[0].repair, row.repair) << k.Told();
    EXPECT_EQ(k.files == whole.files, row.identical) << k.Told();  // maps too long to print
    EXPECT_EQ(k.messages.size(), row.rebuilt);  // "Block N rebuilt from its XOR group"
    if (!row.identical) {
      // Whatever was not rebuilt is named: every file that differs is in the lines told.
      for (const auto& [name, bytes] : whole.files) {
        if (k.files[name] != bytes) {
          EXPECT_NE(k.Told().find(name), std::string::npos) << name << "\n" << k.Told();
        }
      }
    }
  }
}

// Without repair nothing is held back: each block is reported (DoBlock) before the next is
// read, as always, and a bad block is walked as read.
TEST(Repair, OffHoldsNothing) {
  const Bytes raw = tw::Damaged(Set().Raw(), tw::Framing::Raw, kSize, 5, tw::Damage::ZeroBlock);
  TScratchDir dir;
  const std::string image = (dir.Path() / "set.bck").string();
  tw::WriteFile(image, raw);
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "no repair");
    TRecorder r(image, TContainer::Raw);
    std::vector<uint64_t> positions;
    r.after = [&](TRecorder& self, const TReport& rep) {
      if (rep.kind == TReport::kBlock) positions.push_back(self.tape->Position());
    };
    TWalkOptions options;
    options.repair = repair;
    r.Walk(options);
    ASSERT_GE(positions.size(), 4u);
    // Without repair the first block is reported with the read position right behind it;
    // with repair its whole group (three data blocks and the XOR block) has been read.
    EXPECT_EQ(positions[0], repair ? 4 * kSize : kSize);
  }
}

// A tape image cut while a group is held: the blocks read before the cut are walked, then
// the walk ends with the error.
TEST(Repair, CutWhileHolding) {
  const Bytes tape = Set().TapeImage();
  const tw::BlockPlace p = tw::PlaceOfBlock(tape, tw::Framing::Tape, kSize, 6);
  TScratchDir dir;
  const std::string image = (dir.Path() / "set.mtd").string();
  tw::WriteFile(image, Bytes(tape.begin(), tape.begin() + static_cast<std::ptrdiff_t>(p.block + 100)));
  TKeeper without(image, TContainer::Tape);
  without.Run(false);
  TKeeper with(image, TContainer::Tape);
  with.Run(true);
  EXPECT_EQ(without.error, "Read beyond end of file");
  EXPECT_EQ(with.error, "Read beyond end of file");
  EXPECT_TRUE(with.files == without.files);
  EXPECT_FALSE(with.files.empty());
}

// Lost and added bytes in every container: the blocks behind them are found again and every
// file is as in the undamaged set (the damaged block rebuilt).
TEST(Resync, TheWayBack) {
  struct Row {
    tw::Framing framing;
    tw::Damage damage;
    bool lost;  // bytes must be reported lost
  };
  const std::vector<Row> rows = {
      {tw::Framing::Raw, tw::Damage::CutBytes, false},    {tw::Framing::Raw, tw::Damage::InsertBytes, true},
      {tw::Framing::Tape, tw::Damage::CutBytes, false},   {tw::Framing::Tape, tw::Damage::InsertBytes, false},
      {tw::Framing::Tape, tw::Damage::BadPrefix, true},   {tw::Framing::Simh, tw::Damage::CutBytes, true},
      {tw::Framing::Simh, tw::Damage::InsertBytes, true}, {tw::Framing::Simh, tw::Damage::BadPrefix, true},
  };
  const tw::SaveSet set = Set();
  TScratchDir dir;
  const std::string image = (dir.Path() / "set").string();
  tw::WriteFile(image, set.Raw());
  TKeeper whole(image, TContainer::Raw);
  whole.Run(false);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(tw::DamageName(row.damage)) + " " + std::to_string(static_cast<int>(row.framing)));
    const Bytes good = row.framing == tw::Framing::Raw ? set.Raw() : row.framing == tw::Framing::Tape ? set.TapeImage()
                                                                                                     : set.SimhImage();
    tw::WriteFile(image, tw::Damaged(good, row.framing, kSize, 5, row.damage));
    const TContainer kind = row.framing == tw::Framing::Raw    ? TContainer::Raw
                            : row.framing == tw::Framing::Tape ? TContainer::Tape
                                                               : TContainer::Simh;
    TKeeper k(image, kind);
    k.Run(true);
    EXPECT_EQ(k.error, "");
    EXPECT_TRUE(k.files == whole.files) << k.Told();
    if (row.lost) {
      EXPECT_GT(k.Blocks().Counts().lostBytes, 0u) << k.Told();
    }
    // Without the way back the same image loses files or ends in an error.
    TKeeper plain(image, kind);
    plain.Run(false);
    EXPECT_TRUE(plain.files != whole.files || !plain.error.empty());
  }
}
