// Every save set on a tape, and blocks known by who they are: images of one to three sets of
// mixed block sizes and CRC modes on tape, SIMH and raw framing, whole and with misnumbered,
// repeated, swapped and foreign blocks. Read as restore reads them (data mode, repair and the
// way back on): every intact file comes out byte for byte, every damaged one is named, and no
// file gets another block's or another set's bytes.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/corpusdir.h"
#include "support/keeper.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace {

using tw::Bytes;

// A set of three files over several blocks; names carry the set's letter, so that files of
// different sets never share a name.
tw::SaveSet MakeSet(char letter, uint32_t blocksize, uint16_t group, bool crc) {
  const std::string name = std::string(1, letter) + "SET.BCK";
  tw::SaveSet set(name, blocksize);
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) lines.push_back(std::string(1, letter) + " line " + std::to_string(i));
  set.XorGroup(group).NameInHeaders(name);
  if (!crc) set.NoCrc();
  const std::string dir = std::string("[") + letter + "]";
  set.AddRecords(dir + "TEXT.TXT;1", lines)
      .AddFile(dir + "DATA.EXE;1", 1, Bytes(10 * blocksize, static_cast<uint8_t>(letter)))
      .AddRecords(dir + "LAST.TXT;1", {"end of", std::string(1, letter)});
  return set;
}

struct SetBlocks {
  uint32_t blocksize;
  std::vector<Bytes> blocks;
};

SetBlocks BlocksOf(const tw::SaveSet& set) {
  SetBlocks s{set.BlockSizeValue(), {}};
  set.EachBlock([&](const uint8_t* p, size_t n) { s.blocks.emplace_back(p, p + n); });
  return s;
}

// The sets one after another: on a tape or SIMH image VOL1, then for each set HDR1, HDR2, a
// tape mark, its blocks, a tape mark, EOF1, a tape mark; a last tape mark. Raw: the blocks
// back to back.
// Without labels: each set's blocks and a tape mark, a last tape mark.
template <class Builder>
Bytes Framed(Builder b, const std::vector<SetBlocks>& sets, bool labels) {
  if (labels) b.Vol1("MULTI");
  int seq = 1;
  for (const SetBlocks& s : sets) {
    if (labels) b.Hdr1("SET" + std::to_string(seq) + ".BCK", seq).Hdr2(s.blocksize).Mark();
    for (const Bytes& block : s.blocks) b.Record(block);
    b.Mark();
    if (labels) b.Eof1("SET", seq).Mark();
    ++seq;
  }
  b.Mark();
  return b.Image();
}

Bytes Image(tw::Framing framing, const std::vector<SetBlocks>& sets, bool labels = true) {
  if (framing == tw::Framing::Tape) return Framed(tw::Tape(), sets, labels);
  if (framing == tw::Framing::Simh) return Framed(tw::Simh(), sets, labels);
  Bytes raw;
  for (const SetBlocks& s : sets)
    for (const Bytes& block : s.blocks) raw.insert(raw.end(), block.begin(), block.end());
  return raw;
}

TContainer ContainerOf(tw::Framing framing) {
  return framing == tw::Framing::Tape ? TContainer::Tape
         : framing == tw::Framing::Simh ? TContainer::Simh
                                        : TContainer::Raw;
}

void Renumber(Bytes& block, uint32_t number, bool crc = true) {
  tw::SetLong(block, 8, number);
  if (crc) tw::StoreCrc(block.data(), block.size());
}

using Hurt = std::function<void(std::vector<SetBlocks>&)>;

}  // namespace

TEST(SaveSets, EveryCaseGivesBackEveryIntactFileAndNamesTheRest) {
  const tw::SaveSet a = MakeSet('A', 4096, 3, true);
  const tw::SaveSet b = MakeSet('B', 2048, 0, false);
  const tw::SaveSet c = MakeSet('C', 8192, 10, true);
  const tw::SaveSet d = MakeSet('D', 4096, 1, false);  // an XOR block behind every block
  const tw::SaveSet e = MakeSet('E', 4096, 3, true);   // a set of the same block size as A
  const tw::SaveSet f = MakeSet('F', 2048, 3, true);   // B's block size, with CRCs
  const tw::SaveSet g = MakeSet('G', 2048, 2, false);
  const tw::SaveSet other = MakeSet('Z', 4096, 3, true);
  const SetBlocks foreign = BlocksOf(other);
  ASSERT_GE(BlocksOf(c).blocks.size(), 16u);  // two groups and more: the rows damage blocks up to 15
  ASSERT_GE(BlocksOf(a).blocks.size(), 8u);
  ASSERT_GE(BlocksOf(b).blocks.size(), 6u);

  struct Row {
    const char* name;
    tw::Framing framing;
    std::vector<const tw::SaveSet*> sets;
    Hurt hurt;                           // nothing: undamaged
    std::set<std::string> mayDiffer;     // files that may come out damaged (then named)
    bool damage;                         // something must be reported
    bool labels = true;                  // tape and SIMH: with VOL1, HDR1, HDR2, EOF1
  };
  using F = tw::Framing;
  const auto block = [](size_t set, size_t index, std::function<void(Bytes&)> f) -> Hurt {
    return [=](std::vector<SetBlocks>& s) { f(s.at(set).blocks.at(index)); };
  };
  const std::vector<Row> rows = {
      {"one set, tape", F::Tape, {&a}, {}, {}, false},
      {"two sets of mixed block sizes and CRC modes, tape", F::Tape, {&a, &b}, {}, {}, false},
      {"three sets, tape", F::Tape, {&a, &b, &c}, {}, {}, false},
      {"three sets, SIMH", F::Simh, {&c, &a, &b}, {}, {}, false},
      {"two sets of one block size, raw", F::Raw, {&a, &e}, {}, {}, false},
      {"two sets of one block size, tape", F::Tape, {&a, &e}, {}, {}, false},
      // A tape mark and a block 1 with a summary begin the next set.
      {"three sets without labels, tape", F::Tape, {&a, &b, &c}, {}, {}, false, false},
      {"two sets of one block size without labels, SIMH", F::Simh, {&a, &e}, {}, {}, false, false},
      {"without CRCs, then with, raw", F::Raw, {&b, &f, &g}, {}, {}, false},
      {"without CRCs, then with, tape without labels", F::Tape, {&b, &a, &d}, {}, {}, false, false},
      {"no CRCs, an XOR block behind block 1", F::Tape, {&d}, {}, {}, false},
      {"no CRCs, an XOR block behind block 1, raw", F::Raw, {&d}, {}, {}, false},
      {"a bit of a number flipped (reads 2 behind)", F::Tape, {&a, &c},
       block(1, 13, [](Bytes& x) { x[8] ^= 8; }), {}, true},
      {"a bad block's number a little ahead", F::Raw, {&c},
       block(0, 2, [](Bytes& x) { x[8] ^= 8; }), {}, true},
      {"a bad block's number in the second set", F::Simh, {&b, &c},
       block(1, 4, [](Bytes& x) { x[9] ^= 1; }), {}, true},
      {"a good-CRC block with a wild number", F::Tape, {&c},
       block(0, 4, [](Bytes& x) { Renumber(x, 0xFFFFFFF0); }), {}, true},
      {"a wild number, then a zeroed block in another group", F::Raw, {&c},
       [](std::vector<SetBlocks>& s) {
         Renumber(s[0].blocks[1], 0xFFFFFFF0);
         s[0].blocks[12].assign(s[0].blocks[12].size(), 0);
       },
       {}, true},
      {"a good block repeated", F::Tape, {&a, &b},
       [](std::vector<SetBlocks>& s) { s[0].blocks.insert(s[0].blocks.begin() + 2, s[0].blocks[1]); }, {}, true},
      {"a block repeated in a set without CRCs", F::Raw, {&b},
       [](std::vector<SetBlocks>& s) { s[0].blocks.insert(s[0].blocks.begin() + 3, s[0].blocks[2]); }, {}, true},
      {"two blocks of a group swapped", F::Tape, {&c},
       [](std::vector<SetBlocks>& s) { std::swap(s[0].blocks[2], s[0].blocks[3]); }, {}, true},
      {"a block of another save set", F::Tape, {&a},
       [&](std::vector<SetBlocks>& s) {
         Bytes f = foreign.blocks[1];
         Renumber(f, 3);
         s[0].blocks.insert(s[0].blocks.begin() + 2, f);
       },
       {}, true},
      {"one bit of block 1's block size field, raw", F::Raw, {&c},
       block(0, 0, [](Bytes& x) { x[41] ^= 0x10; }), {}, true},
      // Without labels the record's length and the summary's entry 13 tell the size.
      {"one bit of block 1's block size field, tape without labels", F::Tape, {&c},
       block(0, 0, [](Bytes& x) { x[41] ^= 0x10; }), {}, true, false},
      {"block 1 zeroed, raw, recognised from block 2", F::Raw, {&c},
       block(0, 0, [](Bytes& x) { x.assign(x.size(), 0); }), {}, true},
      // Two bad blocks of one group: nothing can rebuild them; what they held is named.
      {"two blocks of one group zeroed", F::Tape, {&c},
       [](std::vector<SetBlocks>& s) {
         s[0].blocks[1].assign(s[0].blocks[1].size(), 0);
         s[0].blocks[3].assign(s[0].blocks[3].size(), 0);
       },
       {"[C]TEXT.TXT;1", "[C]DATA.EXE;1"}, true},
  };
  TScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<SetBlocks> sets;
    std::map<std::string, std::string> want;
    for (const tw::SaveSet* s : row.sets) {
      sets.push_back(BlocksOf(*s));
      for (const tw::File& f : s->Files()) want[f.vmsname] = std::string(f.data->begin(), f.data->end());
    }
    if (row.hurt) row.hurt(sets);
    const std::string path = (dir.Path() / "image").string();
    tw::WriteFile(path, Image(row.framing, sets, row.labels));
    // The kind is recognised from the bytes, as a user's image is.
    TKeeper k(path);
    EXPECT_EQ(k.Container(), ContainerOf(row.framing));
    k.Run(true);
    EXPECT_EQ(k.error, "");
    const std::string told = k.Told();
    for (const auto& [name, bytes] : want) {
      const auto got = k.files.find(name);
      const bool same = got != k.files.end() && got->second == bytes;
      if (row.mayDiffer.count(name) != 0) {
        if (!same) {
          EXPECT_NE(told.find(name), std::string::npos) << name << "\n" << told;
        }
      } else {
        EXPECT_TRUE(same) << name << "\n" << told;
      }
    }
    // Nothing but the sets' own files, and nothing of another set.
    for (const auto& [name, bytes] : k.files) EXPECT_EQ(want.count(name), 1u) << name;
    EXPECT_EQ(!told.empty() || k.Blocks().Counts().repeated != 0, row.damage) << told;
    EXPECT_EQ(k.Blocks().Sets().size(), row.sets.size());
  }
}

// --set chooses sets by position or name; the others' files are read past, not walked.
TEST(SaveSets, TheSetsAWalkIsToRead) {
  const tw::SaveSet a = MakeSet('A', 4096, 3, true);
  const tw::SaveSet b = MakeSet('B', 2048, 0, false);
  const tw::SaveSet c = MakeSet('C', 8192, 10, true);
  TScratchDir dir;
  const std::string path = (dir.Path() / "three.mtd").string();
  tw::WriteFile(path, Image(tw::Framing::Tape, {BlocksOf(a), BlocksOf(b), BlocksOf(c)}));
  struct Row {
    std::vector<std::string> wanted;
    std::string letters;  // the sets whose files are walked
  };
  const std::vector<Row> rows = {{{}, "ABC"}, {{"2"}, "B"}, {{"cset.bck"}, "C"}, {{"1", "CSET.BCK"}, "AC"}, {{"4"}, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.wanted));
    TKeeper k(path);
    TSetChoice choice{row.wanted};
    TWalkOptions options;
    options.mode = TWalkMode::Data;
    options.sink = &k;
    options.repair = options.resync = true;
    options.sets = &choice;
    k.Walk(options);
    std::string letters;
    for (const auto& [name, bytes] : k.files)
      if (letters.find(name[1]) == std::string::npos) letters += name[1];
    EXPECT_EQ(letters, row.letters);
    const std::vector<TSetTally> sets = k.Blocks().Sets();
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(SetName(sets[1].shape), "BSET.BCK");
    EXPECT_EQ(sets[1].counts.withoutCrc, BlocksOf(b).blocks.size());
    EXPECT_EQ(sets[2].counts.crcGood, BlocksOf(c).blocks.size());
  }
}

// Tapes made of real save sets laid one after another, as kit tapes are: every file of every
// set as when each set is read alone, and no damage.
TEST(SaveSets, RealSetsOnOneTape) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<std::vector<std::string>> tapes = {
      {"osk_a1c032_vax_9216_vfc.a", "osk_ms3013_vax_8192_from_tape.a"},
      {"fw8_intouch_demo_g0_nocrc.bck", "osk_bccvva034_8192_idxvar.c", "fw8_netlib_src_8192_nocrc.bck"},
      {"osk_bccvva034_8192_idxvar.c", "osk_hangul072_t72_8192.a"},
  };
  TScratchDir dir;
  for (const tw::Framing framing : {tw::Framing::Tape, tw::Framing::Simh}) {
    for (const std::vector<std::string>& names : tapes) {
      SCOPED_TRACE(names[0] + (framing == tw::Framing::Tape ? " tape" : " simh"));
      std::vector<SetBlocks> sets;
      std::map<std::string, std::string> want;
      size_t files = 0;
      for (const std::string& n : names) {
        const std::string file = (CorpusDir() / n).string();
        const Bytes raw = tw::ReadFile(file);
        SetBlocks s{tw::RawBlockSize(raw), {}};
        for (size_t at = 0; at + s.blocksize <= raw.size(); at += s.blocksize)
          s.blocks.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                                raw.begin() + static_cast<std::ptrdiff_t>(at + s.blocksize));
        sets.push_back(std::move(s));
        TKeeper alone(file, TContainer::Raw);
        alone.Run(true);
        ASSERT_EQ(alone.error, "");
        files += alone.files.size();
        want.insert(alone.files.begin(), alone.files.end());
      }
      ASSERT_EQ(want.size(), files) << "two sets share a file name";
      const std::string path = (dir.Path() / "kit").string();
      tw::WriteFile(path, Image(framing, sets));
      TKeeper k(path);
      k.Run(true);
      EXPECT_EQ(k.error, "");
      EXPECT_EQ(k.Told(), "");
      EXPECT_EQ(k.Blocks().Sets().size(), names.size());
      EXPECT_TRUE(k.files == want);  // maps too long to print
    }
  }
}

// Sets that neither their blocks nor labels name (a SIMH tape without labels, headers left
// blank) are told by their position: "set 2: ", not "set set 2: ".
TEST(SaveSets, NamelessSetsAreToldByPosition) {
  tw::SaveSet one("ONE.BCK", 2048), two("TWO.BCK", 2048);
  one.AddFile("[A]A.TXT;1", 1, tw::Bytes(100, 'a'));
  two.AddFile("[B]B.TXT;1", 1, tw::Bytes(100, 'b'));
  TScratchDir dir;
  const std::string path = (dir.Path() / "blank.tap").string();
  tw::WriteFile(path, Image(tw::Framing::Simh, {BlocksOf(one), BlocksOf(two)}, false));
  const CliRun v = RunCli({"verify", path});
  EXPECT_NE(v.out.find(": set 2: "), std::string::npos) << v.out;
  EXPECT_EQ(v.out.find("set set"), std::string::npos) << v.out;
}

// The command line on a tape of three sets: classic list output of every set, nothing on
// standard error; --set for list and verify; verify's per-set totals.
TEST(SaveSets, TheCommandLine) {
  const tw::SaveSet a = MakeSet('A', 4096, 3, true);
  const tw::SaveSet b = MakeSet('B', 2048, 0, false);
  const tw::SaveSet c = MakeSet('C', 8192, 10, true);
  TScratchDir dir;
  const std::string path = (dir.Path() / "three.mtd").string();
  tw::WriteFile(path, Image(tw::Framing::Tape, {BlocksOf(a), BlocksOf(b), BlocksOf(c)}));
  const CliRun all = RunCli({"list", path});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "");
  for (const char* name : {"[A]TEXT.TXT;1", "[B]DATA.EXE;1", "[C]LAST.TXT;1"})
    EXPECT_NE(all.out.find(name), std::string::npos) << name;
  const CliRun second = RunCli({"list", "--set", "2", path});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out.find("[A]"), std::string::npos);
  EXPECT_NE(second.out.find("[B]TEXT.TXT;1"), std::string::npos);
  EXPECT_EQ(second.out.find("[C]"), std::string::npos);
  const CliRun v = RunCli({"verify", path});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_NE(v.out.find(": set BSET.BCK: "), std::string::npos) << v.out;
  const CliRun one = RunCli({"verify", "--set", "cset.bck", path});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out.find("BSET.BCK"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find(": set CSET.BCK: "), std::string::npos) << one.out;
  // A --set that chooses nothing is said so.
  const CliRun none = RunCli({"verify", "--set", "4", path});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.err, "quelmoray-cli: warning: no save set on the images matches --set\n");
  const CliRun noList = RunCli({"list", "--set", "NOSUCH.BCK", path});
  EXPECT_EQ(noList.out, "");
  EXPECT_EQ(noList.err, "quelmoray-cli: warning: no save set on the image matches --set\n");
  const CliRun noRestore = RunCli({"restore", "--set", "4", "-C", (dir.Path() / "out").string(), path});
  EXPECT_EQ(noRestore.status, 3);
  EXPECT_NE(noRestore.err.find("warning: no file in the save sets that --set chooses"), std::string::npos);
}

// Restore's account of blocks that cost nothing: a copy, two swapped blocks, another set's
// block. Every file is restored, none called damaged.
TEST(SaveSets, RestoreCallsNothingDamagedThatCameThroughWhole) {
  const tw::SaveSet c = MakeSet('C', 8192, 10, true);
  const SetBlocks other = BlocksOf(MakeSet('Z', 8192, 10, true));
  const std::vector<std::pair<const char*, Hurt>> rows = {
      {"a copy", [](std::vector<SetBlocks>& s) { s[0].blocks.insert(s[0].blocks.begin() + 3, s[0].blocks[2]); }},
      {"two swapped", [](std::vector<SetBlocks>& s) { std::swap(s[0].blocks[4], s[0].blocks[5]); }},
      {"another set's block",
       [&](std::vector<SetBlocks>& s) {
         Bytes f = other.blocks[2];
         Renumber(f, 4);
         s[0].blocks.insert(s[0].blocks.begin() + 3, f);
       }},
  };
  TScratchDir dir;
  int n = 0;
  for (const auto& [name, hurt] : rows) {
    SCOPED_TRACE(name);
    std::vector<SetBlocks> sets{BlocksOf(c)};
    hurt(sets);
    const std::string path = (dir.Path() / "image").string();
    tw::WriteFile(path, Image(tw::Framing::Tape, sets));
    const CliRun r = RunCli({"restore", "--quiet", "-C", (dir.Path() / std::to_string(n++)).string(), path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("3 files: 3 restored"), std::string::npos) << r.out;
    const CliRun v = RunCli({"verify", path});
    EXPECT_EQ(v.status, 3) << v.out;  // what was found is told all the same
  }
}
