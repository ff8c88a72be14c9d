// Restore's two promises on damaged save sets, and its account of the damage against verify's:
// a file that restore calls restored is byte for byte the undamaged set's; every other file is
// on a damaged line (or, where its attribute record was lost with its block, restore does not
// say the set came back whole); restore tells the same damage lines as verify, and its damaged
// files are the files that verify names in the damage that cost data. A table of named cases
// (real corpus sets damaged as worn tapes damage them, and sets of the project's writer), then
// a sweep of every corpus set with each kind of damage.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/listing.h"
#include "app/restorerun.h"
#include "app/verifyrun.h"
#include "platform/errors.h"
#include "reader/blocks.h"
#include "support/child.h"
#include "support/corpus.h"
#include "support/keeper.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

using tw::Bytes;

const fs::path kCorpus = QUELMORAY_CORPUS_DIR;

// One restore in this process as the command line runs it, in binary mode: every outcome by
// stored name, the lines of its account of damage, and whether it says all came back whole.
struct TAccount {
  std::map<std::string, TRestoreOutcome> outcomes;
  std::vector<std::string> findings;
  bool whole = false;
  std::string error;
};

TAccount RestoreImage(const fs::path& image, TContainer container, const fs::path& out) {
  TAccount a;
  TRestoreSettings settings;
  settings.mode = TRestoreMode::Binary;
  TRestoreRun run(settings, [&](const TRestoreOutcome& o) { a.outcomes[o.vmsname] = o; });
  run.TellFindings([&](const std::string&, const std::string& line) { a.findings.push_back(line); });
  try {
    run.Run(out.string(), {image.string()},
            [&](const std::string& i) { return std::make_unique<Tvms>(i, container); });
  } catch (const TError& e) {
    a.error = e.what();
  }
  a.whole = a.error.empty() && run.Whole();
  return a;
}

std::vector<std::string> VerifyLines(const fs::path& image, TContainer container) {
  TVerifyWalk walk;
  Tvms reader(image.string(), container);
  walk.Walk(reader);
  return walk.Lines(reader);
}

// The files that verify's lines name in damage that may have cost data: the files of a block
// problem not rebuilt (and no XOR block), and the files cut short or continued behind lost
// blocks.
std::set<std::string> NamedByVerify(const std::vector<std::string>& lines) {
  std::set<std::string> named;
  for (const std::string& line : lines) {
    const size_t files = line.find("; files: ");
    if (files != std::string::npos) {
      const size_t repair = line.rfind("; ");
      const std::string how = line.substr(repair + 2);
      if (how == "rebuilt from its XOR group" || how == "an XOR block: no data lost" ||
          how == "found later in its group and put back in place" || how == "not walked: nothing of this save set in it")
        continue;
      const std::string list = line.substr(files + 9, repair - files - 9);
      if (list == "none known") continue;
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(", ", at), list.size());
        named.insert(list.substr(at, comma - at));
        at = comma + 2;
      }
    } else if (line.rfind("File ", 0) == 0) {
      const size_t end = std::min(line.find(" cut short"), line.find(": its blocks "));
      if (end != std::string::npos) named.insert(line.substr(5, end - 5));
    }
  }
  return named;
}

// The stored names `list` prints, one for each file line (a name twice where two files have
// it), as far as the image reads. A refused file attribute record hands back the file before
// it, which list prints again: the same file, not one more.
std::multiset<std::string> ListedNames(const fs::path& image, TContainer container) {
  class TLister : public Tvms {
   public:
    using Tvms::Tvms;
    void DoFile() override {
      if (!fil.cut) names.insert(fil.vmsname);
    }
    std::multiset<std::string> names;
  } lister(image.string(), container);
  try {
    lister.List();
  } catch (const TError&) {
    // The image ends inside a block: list's lines up to there stand.
  }
  return lister.names;
}

// The stored names on restore's lines (restored, damaged, skipped, folder) in binary mode and
// in auto mode, with the error that ended the restore, if any.
struct TNamed {
  std::multiset<std::string> names;
  std::string error;
};
TNamed RestoreNames(const fs::path& image, TContainer container, const fs::path& out, TRestoreMode mode) {
  TNamed named;
  TRestoreSettings settings;
  settings.mode = mode;
  TRestoreRun run(settings, [&](const TRestoreOutcome& o) {
    if (o.what != TRestoreOutcome::What::Moved) named.names.insert(o.vmsname);
  });
  try {
    run.Run(out.string(), {image.string()}, [&](const std::string& i) { return std::make_unique<Tvms>(i, container); });
  } catch (const TError& e) {
    named.error = e.what();
  }
  return named;
}

std::string Names(const std::multiset<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += " " + n;
  return text;
}

// No file vanishes: every file that list shows has a line of restore's, in both modes, unless
// an error ended the restore (its file has no line of its own). Restore may name more, as the
// way back after damage finds records that list's walk passes over. Returns restore's names.
std::multiset<std::string> ExpectListedNamed(const fs::path& image, TContainer container, const fs::path& out) {
  const std::multiset<std::string> listed = ListedNames(image, container);
  std::multiset<std::string> named;
  for (const TRestoreMode mode : {TRestoreMode::Binary, TRestoreMode::Auto}) {
    SCOPED_TRACE(mode == TRestoreMode::Auto ? "auto" : "binary");
    const TNamed n = RestoreNames(image, container, out / (mode == TRestoreMode::Auto ? "auto" : "binary"), mode);
    if (!n.error.empty()) continue;
    EXPECT_TRUE(std::includes(n.names.begin(), n.names.end(), listed.begin(), listed.end()))
        << "listed:" << Names(listed) << "\nrestore's lines:" << Names(n.names);
    named = n.names;
  }
  return named;
}

// The two promises and the agreement with verify, for the damaged image against the restore of
// the undamaged one. Returns the files restore called damaged.
std::set<std::string> ExpectPromises(const TAccount& good, const fs::path& goodDir, const fs::path& image,
                                     TContainer container, const fs::path& badDir) {
  const TAccount bad = RestoreImage(image, container, badDir);
  const std::vector<std::string> verified = VerifyLines(image, container);
  std::string told;
  for (const std::string& l : bad.findings) told += l + "\n";
  for (const auto& [name, o] : bad.outcomes)
    if (o.what == TRestoreOutcome::What::Damaged) told += "damaged " + name + ": " + o.why + "\n";
  if (!bad.error.empty()) told += "error: " + bad.error + "\n";

  std::set<std::string> folders, damaged;
  bool all = true;
  for (const auto& [name, g] : good.outcomes) {
    SCOPED_TRACE(name);
    if (g.what == TRestoreOutcome::What::Folder) {
      folders.insert(name);
      continue;
    }
    const auto it = bad.outcomes.find(name);
    if (it == bad.outcomes.end()) {
      all = false;
      continue;  // its attribute record lost: the run must not say it came back whole (below)
    }
    const TRestoreOutcome& o = it->second;
    if (o.what == TRestoreOutcome::What::Restored) {
      // The first promise.
      EXPECT_TRUE(ReadWhole(badDir / o.path) == ReadWhole(goodDir / g.path)) << "restored but not the same\n" << told;
    } else {
      // The second.
      EXPECT_EQ(o.what, TRestoreOutcome::What::Damaged) << told;
      all = false;
    }
  }
  for (const auto& [name, o] : bad.outcomes) {
    if (o.what == TRestoreOutcome::What::Damaged) damaged.insert(name);
    // A file the undamaged set does not have is made of damaged bytes: never restored.
    if (!good.outcomes.count(name)) {
      EXPECT_NE(o.what, TRestoreOutcome::What::Restored) << name << "\n" << told;
    }
  }
  EXPECT_EQ(bad.whole, all) << told;

  // The same account of damage as verify's.
  EXPECT_EQ(bad.findings, verified) << told;
  std::set<std::string> named = NamedByVerify(verified);
  for (const std::string& f : folders) named.erase(f);
  std::set<std::string> damagedFiles = damaged;
  for (const std::string& f : folders) damagedFiles.erase(f);
  // An error ends the restore in the file being written, which has no line of its own.
  if (!bad.error.empty())
    for (auto it = named.begin(); it != named.end();) it = bad.outcomes.count(*it) ? std::next(it) : named.erase(it);
  EXPECT_EQ(damagedFiles, named) << told;

  // The browse window's listing judges the files as restore does.
  TListing listing;
  TListingReader lister(image.string(), {}, container);
  lister.Read(listing);
  std::set<std::string> listed;
  for (const TListedFile& f : listing.files)
    if (f.state == TFileState::Damaged && !folders.count(f.vmsname)) listed.insert(f.vmsname);
  EXPECT_EQ(listed, damagedFiles) << told;

  const fs::path namedDir = badDir.string() + ".named";
  ExpectListedNamed(image, container, namedDir);
  RemoveTree(namedDir);
  return damaged;
}

struct TImage {
  fs::path path;
  TContainer container = TContainer::Raw;
};

// The records of one block of a raw set: offset in the set, type, size.
struct TRecordAt {
  size_t at;
  uint16_t type, size;
};
std::vector<TRecordAt> RecordsOf(const Bytes& raw, uint32_t bs, size_t index) {
  std::vector<TRecordAt> records;
  for (size_t p = index * bs + 256; p + 16 <= (index + 1) * bs;) {
    const uint16_t size = tw::GetWord(raw, p), type = tw::GetWord(raw, p + 2);
    if (type == 0) break;
    records.push_back({p, type, size});
    p += 16 + size;
  }
  return records;
}

// Data blocks of a raw set: their indices (0 for block 1), XOR blocks left out.
std::vector<size_t> DataBlocks(const Bytes& raw, uint32_t bs) {
  std::vector<size_t> data;
  for (size_t i = 0; (i + 1) * bs <= raw.size(); ++i)
    if (tw::GetWord(raw, i * bs + 6) == tw::kApplicData) data.push_back(i);
  return data;
}

// The blocks (numbers) that hold the attributes or data of each file, as the reader walks the set.
std::map<std::string, std::set<uint32_t>> BlocksOfFiles(const fs::path& image) {
  TKeeper k(image.string(), TContainer::Raw);
  k.Run(false);
  return k.blocksOf;
}

std::string FileNamed(const std::map<std::string, std::set<uint32_t>>& files, const std::string& part) {
  for (const auto& [name, blocks] : files)
    if (name.find(part) != std::string::npos) return name;
  return {};
}

// Small files of the writer, several to a 2048-byte block, some wholly inside one.
tw::SaveSet SmallFiles(uint16_t group, bool crc) {
  tw::SaveSet set("SMALL.BCK", 2048);
  set.XorGroup(group);
  if (!crc) set.NoCrc();
  for (int i = 0; i < 14; ++i) {
    Bytes data(static_cast<size_t>(150 + 97 * i), static_cast<uint8_t>('a' + i));
    set.AddFile("[S]F" + std::to_string(i) + ".DAT;1", 1, data);
  }
  return set;
}

// Makes the data record of block `index` that a file attribute record follows swallow the two
// records behind it, and gives the block its CRC again when the set has CRCs.
Bytes Swallowing(Bytes raw, uint32_t bs, size_t index, bool crc) {
  const std::vector<TRecordAt> r = RecordsOf(raw, bs, index);
  for (size_t i = 0; i + 3 < r.size(); ++i) {
    if (r[i].type != 4 || r[i + 1].type != 3 || r[i + 2].type != 4) continue;
    tw::SetWord(raw, r[i].at, static_cast<uint16_t>(r[i].size + 32 + r[i + 1].size + r[i + 2].size));
    if (crc) StoreBlockCrc(raw.data() + index * bs, bs);
    return raw;
  }
  ADD_FAILURE() << "no data record with a file behind it in block " << index + 1;
  return raw;
}

// Makes the last record of block `index` run past the block's end.
Bytes PastTheEnd(Bytes raw, uint32_t bs, size_t index, bool crc) {
  const std::vector<TRecordAt> r = RecordsOf(raw, bs, index);
  tw::SetWord(raw, r.back().at, static_cast<uint16_t>(r.back().size + bs));
  if (crc) StoreBlockCrc(raw.data() + index * bs, bs);
  return raw;
}

class DamageAccountTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_.Path() / name;
    tw::WriteFile(p.string(), bytes);
    return p;
  }
  TScratchDir dir_;
};

}  // namespace

// The named cases: how the image is damaged, and what must come of it beyond the promises.
TEST_F(DamageAccountTest, NamedCases) {
  struct Row {
    const char* name;
    const char* corpus;  // a corpus set, or null for a set of the writer
    std::function<tw::SaveSet()> written;
    // Damages the raw set; `files` tells the blocks of each file in the undamaged set.
    std::function<Bytes(const Bytes& raw, uint32_t bs, const std::map<std::string, std::set<uint32_t>>& files)> damage;
    bool whole;                   // every file comes back whole
    std::string finding;          // a text among the findings
    std::string damagedPart;      // a part of the name of a file on a damaged line, or ""
    std::string restoredPart;     // a part of the name of a file that must come back whole, or ""
  };
  const auto flip = [](Bytes raw, uint32_t bs, size_t index, size_t offset) {
    raw[index * bs + offset] ^= 0x10;
    return raw;
  };
  const auto blockOf = [](const std::map<std::string, std::set<uint32_t>>& files, const std::string& part) {
    return *files.at(FileNamed(files, part)).rbegin() - 1;  // the index of its last block
  };
  // The index of a block of the writer's set that holds one file whole, summary's block aside.
  const auto wholeFileBlock = [](const std::map<std::string, std::set<uint32_t>>& files) -> size_t {
    for (const auto& [name, blocks] : files)
      if (blocks.size() == 1 && *blocks.begin() > 1) return *blocks.begin() - 1;
    ADD_FAILURE() << "no block holds a file whole";
    return 1;
  };
  const std::vector<Row> rows = {
      {"a flipped bit in block 2, no XOR group", "fw8_libimaging_ods5_junktail.bck", nullptr,
       [&](const Bytes& raw, uint32_t bs, const auto&) { return flip(raw, bs, 1, 3000); }, false,
       "block 2: CRC does not match", "Convert.c;1", ""},
      {"two bad blocks in one XOR group", "osk_bccvva034_8192_idxvar.c", nullptr,
       [&](const Bytes& raw, uint32_t bs, const auto& files) {
         const size_t b = blockOf(files, "BCC$DMGT_MSG.DAT");
         const size_t other = b % 11 == 0 ? b + 1 : b - 1;  // groups of 10 and their XOR block
         return flip(flip(raw, bs, b, 3000), bs, other, 3000);
       },
       false, "another block of the group is bad too", "BCC$DMGT_MSG.DAT", ""},
      {"an XOR block and a data block of its group bad", "osk_bccvva034_8192_idxvar.c", nullptr,
       [&](const Bytes& raw, uint32_t bs, const auto& files) {
         const size_t b = blockOf(files, "BCC$DMGT_MSG.DAT");
         return flip(flip(raw, bs, b, 3000), bs, b / 11 * 11 + 10, 3000);
       },
       false, "an XOR block: no data lost", "BCC$DMGT_MSG.DAT", ""},
      {"one block of a group zeroed: rebuilt, and said", "osk_bccvva034_8192_idxvar.c", nullptr,
       [&](const Bytes& raw, uint32_t bs, const auto& files) {
         return tw::Damaged(raw, tw::Framing::Raw, bs, blockOf(files, "BCC$DMGT_MSG.DAT"), tw::Damage::ZeroBlock);
       },
       true, "rebuilt from its XOR group", "", ""},
      {"512 bytes zeroed at 419328: block 14's header, no CRC", "fw8_intouch_demo_g0_nocrc.bck", nullptr,
       [&](Bytes raw, uint32_t, const auto&) {
         std::fill(raw.begin() + 419328, raw.begin() + 419328 + 512, 0);
         return raw;
       },
       false, "its data go on at block 120", "INT_DEMO_HELP.DAT", ""},
      {"a zeroed block that holds a file whole", nullptr, [] { return SmallFiles(0, true); },
       [&](const Bytes& raw, uint32_t bs, const auto& files) {
         return tw::Damaged(raw, tw::Framing::Raw, bs, wholeFileBlock(files), tw::Damage::ZeroBlock);
       },
       // a data record of a file lost with the block is not taken for F2's, which is cut there
       false, "F2.DAT;1 cut short: a data record for its block 2 where block 1 was due", "F2.DAT", ""},
      {"a dropped block that holds a file whole", nullptr, [] { return SmallFiles(0, true); },
       [&](const Bytes& raw, uint32_t bs, const auto& files) {
         return tw::Damaged(raw, tw::Framing::Raw, bs, wholeFileBlock(files), tw::Damage::DropBlock);
       },
       false, "missing", "", ""},
      // The overrunning record costs its own file; the files it swallowed come back.
      {"a data record that swallows the records behind it, CRC valid", nullptr, [] { return SmallFiles(0, true); },
       [&](const Bytes& raw, uint32_t bs, const auto&) { return Swallowing(raw, bs, 1, true); }, false, "",
       "F2.DAT", "F3.DAT"},
      {"a data record that swallows the records behind it, no CRC", nullptr, [] { return SmallFiles(0, false); },
       [&](const Bytes& raw, uint32_t bs, const auto&) { return Swallowing(raw, bs, 2, false); }, false, "",
       "F4.DAT", ""},
      {"a record that runs past its block's end, CRC valid", nullptr, [] { return SmallFiles(0, true); },
       [&](const Bytes& raw, uint32_t bs, const auto&) { return PastTheEnd(raw, bs, 1, true); }, false, "",
       "F4.DAT", ""},
      {"a flipped body byte, no CRC, XOR groups", nullptr, [] { return SmallFiles(3, false); },
       [&](const Bytes& raw, uint32_t bs, const auto&) { return flip(raw, bs, 1, 1500); }, false,
       "group 1 (blocks 1 to 4) does not add up", "", ""},
      {"the XOR block of a group lost, no CRC", nullptr, [] { return SmallFiles(3, false); },
       [&](const Bytes& raw, uint32_t bs, const auto&) {
         return tw::Damaged(raw, tw::Framing::Raw, bs, 3, tw::Damage::ZeroBlock);
       },
       false, "group 1 (blocks 1 to 4) cannot be checked", "", ""},
      // Blocks 3 and 6 swapped, across groups of 3: blocks 3 to 5 are missing where block 6
      // comes; the next group rebuilds block 5, and only block 5 of the run is whole again.
      {"two blocks swapped across groups", nullptr, [] { return SmallFiles(3, true); },
       [&](Bytes raw, uint32_t bs, const auto&) {
         std::swap_ranges(raw.begin() + 2 * bs, raw.begin() + 3 * bs, raw.begin() + 5 * bs);
         return raw;
       },
       false, "block 3 missing", "", ""},
      {"a block zeroed, no CRC, XOR groups: rebuilt", nullptr, [] { return SmallFiles(3, false); },
       [&](const Bytes& raw, uint32_t bs, const auto&) {
         return tw::Damaged(raw, tw::Framing::Raw, bs, 5, tw::Damage::ZeroBlock);
       },
       true, "rebuilt from its XOR group", "", ""},
  };
  const bool corpus = fs::is_directory(kCorpus);
  int run = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.corpus && !corpus) continue;
    const Bytes raw = row.corpus ? tw::ReadFile((kCorpus / row.corpus).string()) : row.written().Raw();
    const uint32_t bs = tw::RawBlockSize(raw);
    const fs::path good = Write("good.bck", raw);
    const fs::path goodDir = dir_.Path() / ("good" + std::to_string(run));
    const TAccount whole = RestoreImage(good, TContainer::Raw, goodDir);
    ASSERT_TRUE(whole.whole) << whole.error;
    const fs::path bad = Write("bad" + std::to_string(run) + ".bck", row.damage(raw, bs, BlocksOfFiles(good)));
    const fs::path badDir = dir_.Path() / ("bad" + std::to_string(run));
    const std::set<std::string> damaged = ExpectPromises(whole, goodDir, bad, TContainer::Raw, badDir);
    const TAccount again = RestoreImage(bad, TContainer::Raw, dir_.Path() / ("again" + std::to_string(run)));
    EXPECT_EQ(again.whole, row.whole);
    std::string findings;
    for (const std::string& l : again.findings) findings += l + "\n";
    EXPECT_NE(findings.find(row.finding), std::string::npos) << findings;
    if (!row.restoredPart.empty()) {
      bool found = false;
      for (const auto& [name, o] : again.outcomes)
        found = found || (name.find(row.restoredPart) != std::string::npos && o.what == TRestoreOutcome::What::Restored);
      EXPECT_TRUE(found) << row.restoredPart << "\n" << findings;
    }
    if (!row.damagedPart.empty()) {
      bool found = false;
      for (const std::string& d : damaged) found = found || d.find(row.damagedPart) != std::string::npos;
      EXPECT_TRUE(found) << row.damagedPart << "\n" << findings;
    }
    ++run;
  }
  if (!corpus) GTEST_SKIP() << "no corpus folder at " << kCorpus << ": only the writer's sets were damaged";
}

// The zeroed header of block 14 of the intouch set: the file's data behind the lost block are
// placed at their addresses; only blocks 58 to 119 are lost.
TEST_F(DamageAccountTest, IntactBytesBehindALostBlock) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus folder at " << kCorpus;
  Bytes raw = tw::ReadFile((kCorpus / "fw8_intouch_demo_g0_nocrc.bck").string());
  const fs::path good = Write("good.bck", raw);
  std::fill(raw.begin() + 419328, raw.begin() + 419328 + 512, 0);
  const fs::path bad = Write("bad.bck", raw);
  const TAccount whole = RestoreImage(good, TContainer::Raw, dir_.Path() / "good");
  const TAccount hurt = RestoreImage(bad, TContainer::Raw, dir_.Path() / "bad");
  const std::string name = "[INTOUCH_DEMO]INT_DEMO_HELP.DAT;1";
  ASSERT_EQ(hurt.outcomes.count(name), 1u);
  const TRestoreOutcome& o = hurt.outcomes.at(name);
  EXPECT_EQ(o.why, "blocks 58-119 lost, zeros in their place; save-set block 14: header size 0, not 256");
  const std::string want = ReadWhole(dir_.Path() / "good" / whole.outcomes.at(name).path);
  const std::string got = ReadWhole(dir_.Path() / "bad" / o.path);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(got.substr(0, 57 * 512), want.substr(0, 57 * 512));
  EXPECT_EQ(got.substr(57 * 512, 62 * 512), std::string(62 * 512, '\0'));
  EXPECT_TRUE(got.substr(119 * 512) == want.substr(119 * 512));  // blocks 120 to 222
}

// A file attribute record that reads with no name, in a block whose CRC fails (a flipped bit
// in a zipped set gave one): restore makes its file all the same, and calls it damaged, never
// restored; verify names it '' in the block's files, and the browse listing marks it damaged.
// A bad block before any file record still names no file.
TEST_F(DamageAccountTest, NamelessFileInABadBlock) {
  tw::SaveSet set("NAMELESS.BCK", 2048);
  set.XorGroup(0);
  set.AddFile("[S]A.DAT;1", 1, Bytes(3000, 'a'));
  set.AddFile("ZQ;1", 1, Bytes(200, 'b'));
  set.AddFile("[S]C.DAT;1", 1, Bytes(300, 'c'));
  Bytes raw = set.Raw();
  const uint32_t bs = tw::RawBlockSize(raw);
  // The name entry (4 bytes, type 42) emptied: its size 0, its value a NUL, the bytes left an
  // entry of no size and no known type; the block's CRC made again.
  const Bytes entry = {4, 0, 42, 0, 'Z', 'Q', ';', '1'};
  const auto at = std::search(raw.begin(), raw.end(), entry.begin(), entry.end());
  ASSERT_NE(at, raw.end());
  const Bytes emptied = {0, 0, 42, 0, 0, 0, 0xFF, 0};
  std::copy(emptied.begin(), emptied.end(), at);
  const size_t block = static_cast<size_t>(at - raw.begin()) / bs;
  StoreBlockCrc(raw.data() + block * bs, bs);
  const fs::path good = Write("good.bck", raw);
  const TAccount whole = RestoreImage(good, TContainer::Raw, dir_.Path() / "good");
  ASSERT_TRUE(whole.whole) << whole.error;
  ASSERT_EQ(whole.outcomes.count(""), 1u);

  // The block of the nameless file's data, its CRC broken in the data's last byte.
  const std::map<std::string, std::set<uint32_t>> files = BlocksOfFiles(good);
  ASSERT_EQ(files.count(""), 1u);
  const size_t index = *files.at("").rbegin() - 1;
  Bytes hurt = raw;
  size_t last = 0;
  for (const TRecordAt& r : RecordsOf(hurt, bs, index))
    if (r.type == 3) last = r.at + 16 + r.size - 1;  // the block's last data record
  ASSERT_NE(last, 0u);
  hurt[last] ^= 0x01;
  const fs::path bad = Write("bad.bck", hurt);
  const TAccount a = RestoreImage(bad, TContainer::Raw, dir_.Path() / "bad");
  ASSERT_EQ(a.outcomes.count(""), 1u);
  EXPECT_EQ(a.outcomes.at("").what, TRestoreOutcome::What::Damaged);
  EXPECT_NE(a.outcomes.at("").why.find("CRC does not match"), std::string::npos) << a.outcomes.at("").why;
  EXPECT_FALSE(a.whole);

  std::string lines;
  for (const std::string& l : VerifyLines(bad, TContainer::Raw)) lines += l + "\n";
  EXPECT_NE(lines.find("; files: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("''"), std::string::npos) << lines;
  TListing listing;
  TListingReader lister(bad.string(), {}, TContainer::Raw);
  lister.Read(listing);
  bool marked = false;
  for (const TListedFile& f : listing.files) marked = marked || (f.vmsname.empty() && f.state == TFileState::Damaged);
  EXPECT_TRUE(marked);

  // Block 1, the summary's, broken: no file has begun there.
  Bytes first = raw;
  first[300] ^= 0x01;
  lines.clear();
  for (const std::string& l : VerifyLines(Write("first.bck", first), TContainer::Raw)) lines += l + "\n";
  EXPECT_NE(lines.find("block 1: CRC does not match; files: "), std::string::npos) << lines;
  EXPECT_EQ(lines.find("''"), std::string::npos) << lines;
}

// An image that begins with the XOR block of another save set (a one-block group, numbered 2)
// and goes on with a set whose block 1 is lost: that XOR block rebuilds its own set's block 1,
// and tells a group of one, so that the next set's block 2 comes where an XOR block is due. Its
// CRC proves it a data block: it is not taken for an XOR block whose loss costs nothing, and the
// restore does not say the image came back whole.
TEST_F(DamageAccountTest, DataBlockWhereAnXorBlockIsDue) {
  tw::SaveSet other("OTHER.BCK", 2048);
  other.XorGroup(25).NameInHeaders("OTHER.BCK");
  other.AddFile("[O]ONE.DAT;1", 1, Bytes(600, 'o'));
  tw::SaveSet set("LOST.BCK", 2048);
  set.XorGroup(10).NameInHeaders("LOST.BCK");
  for (int i = 0; i < 6; ++i)
    set.AddFile("[L]F" + std::to_string(i) + ".DAT;1", 1, Bytes(static_cast<size_t>(900 + 300 * i), static_cast<uint8_t>('a' + i)));
  const Bytes first = other.Raw(), second = set.Raw();
  ASSERT_EQ(first.size(), 2u * 2048) << "one data block and its XOR block";
  Bytes image(first.begin() + 2048, first.end());      // the other set's XOR block alone
  image.insert(image.end(), second.begin() + 2048, second.end());  // the set without its block 1
  const TAccount a = RestoreImage(Write("image.bck", image), TContainer::Raw, dir_.Path() / "out");
  std::string told;
  for (const std::string& l : a.findings) told += l + "\n";
  EXPECT_FALSE(a.whole) << told;
  EXPECT_NE(told.find("block 2: number 2 out of order"), std::string::npos) << told;
  EXPECT_EQ(told.find("an XOR block: no data lost"), std::string::npos) << told;
}

// A raw set without its first block, its kind found from its first bytes: the rest is read as
// records it is not, and a refused file attribute record before any file was accepted hands
// back no file. None is made of it (it was made as "_" and called restored).
TEST_F(DamageAccountTest, RefusedRecordBeforeAnyFile) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus folder at " << kCorpus;
  const Bytes raw = tw::ReadFile((kCorpus / "osk_decwrite31a_udf.c").string());
  const uint32_t bs = tw::RawBlockSize(raw);
  const fs::path image = Write("headless.c", Bytes(raw.begin() + bs, raw.end()));
  const TAccount a = RestoreImage(image, TContainer::Auto, dir_.Path() / "out");
  EXPECT_FALSE(a.whole);
  for (const auto& [name, o] : a.outcomes) EXPECT_FALSE(name.empty()) << o.path;
}

// The command line: the account on standard error in verify's lines, the damaged line, exit 3;
// a rebuilt block is told and costs nothing.
TEST_F(DamageAccountTest, CommandLine) {
  const tw::SaveSet set = SmallFiles(3, true);
  const Bytes raw = set.Raw();
  struct Row {
    const char* name;
    Bytes image;
    int status;
  } rows[] = {
      {"a block its group rebuilds", tw::Damaged(raw, tw::Framing::Raw, 2048, 1, tw::Damage::ZeroBlock), 0},
      {"two blocks of one group", tw::Damaged(tw::Damaged(raw, tw::Framing::Raw, 2048, 1, tw::Damage::ZeroBlock),
                                              tw::Framing::Raw, 2048, 2, tw::Damage::FlipByte),
       3},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path image = Write("set" + std::to_string(n) + ".bck", row.image);
    const CliRun v = RunCli({"verify", image.string()});
    const CliRun r = RunCli({"restore", "--quiet", "-C", (dir_.Path() / ("out" + std::to_string(n))).string(), image.string()});
    EXPECT_EQ(v.status, 3);
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    // verify's lines but its totals line, on restore's standard error.
    EXPECT_EQ(r.err, v.out.substr(0, v.out.rfind('\n', v.out.size() - 2) + 1));
    EXPECT_EQ(r.out.find("damaged  ") != std::string::npos, row.status == 3) << r.out;
    ++n;
  }
}

// Every corpus set with each kind of damage in a few of its blocks: the promises and the
// agreement with verify hold in every case.
TEST_F(DamageAccountTest, EveryCorpusSetDamaged) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus folder at " << kCorpus;
  const std::vector<tw::Damage> kinds = {tw::Damage::ZeroBlock, tw::Damage::FlipByte, tw::Damage::DropBlock,
                                         tw::Damage::CutBytes, tw::Damage::InsertBytes};
  int cases = 0;
  for (const fs::path& set : SaveSets(kCorpus)) {
    SCOPED_TRACE(set.filename().string());
    const Bytes whole = tw::ReadFile(set.string());
    const uint32_t bs = tw::RawBlockSize(whole);
    const Bytes raw(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / bs * bs));
    const fs::path good = Write("good.bck", raw);
    const fs::path goodDir = dir_.Path() / (set.filename().string() + ".good");
    const TAccount undamaged = RestoreImage(good, TContainer::Raw, goodDir);
    ASSERT_TRUE(undamaged.whole) << undamaged.error;
    // A set without CRCs and without XOR blocks has nothing that tells a changed byte of a
    // block's body from data: its blocks are proved by their walk alone.
    bool crc = true, groups = false;
    for (size_t i = 0; (i + 1) * bs <= raw.size(); ++i) {
      groups = groups || tw::GetWord(raw, i * bs + 6) == tw::kApplicXor;
      crc = crc && (tw::GetLong(raw, i * bs + 44) & 1) == 0;
    }
    const std::vector<size_t> data = DataBlocks(raw, bs);
    const std::set<size_t> picks = {data[data.size() / 2], data.back()};
    for (const size_t index : picks) {
      for (const tw::Damage kind : kinds) {
        if (kind == tw::Damage::FlipByte && !crc && !groups) continue;
        SCOPED_TRACE("block " + std::to_string(index + 1) + ", " + tw::DamageName(kind));
        const fs::path image = Write("bad.bck", tw::Damaged(raw, tw::Framing::Raw, bs, index, kind));
        const fs::path out = dir_.Path() / ("case" + std::to_string(cases));
        ExpectPromises(undamaged, goodDir, image, TContainer::Raw, out);
        RemoveTree(out);
        ++cases;
      }
    }
  }
  EXPECT_GE(cases, 150);
}

// Every file that list shows is named on one of restore's lines, whatever the damage: the
// cases where a file came right behind the damage that cut another short (in the same block,
// behind a record of no whole number of blocks, after lost blocks), the same file saved in two
// save sets of one image, and sets of the writer damaged in every way, as raw sets, tapes and
// SIMH images, with and without CRCs and XOR groups.
TEST_F(DamageAccountTest, EveryListedFileIsNamed) {
  tw::RecordAttributes text;  // variable, carriage return
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("line " + std::to_string(i) + std::string(60, 'x'));
  const Bytes t = tw::VariableRecords(lines);  // 2780 bytes: blocks 1-6
  tw::SetFileSize(text, t.size());
  tw::RecordAttributes bin;
  bin.fmt = 1;
  bin.att = 0;
  bin.rec = 512;
  tw::SetFileSize(bin, t.size());
  const Bytes okData = tw::VariableRecords({"fine", "all good"});
  tw::RecordAttributes ok;
  tw::SetFileSize(ok, okData.size());
  const auto part = [](const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), from + n)));
  };
  Bytes okBlock = okData;
  okBlock.resize(512, 0);
  const Bytes okFile = tw::FileRecord(tw::StandardFile("[A]OK.TXT;1", ok)), okRecord = tw::DataRecord(okBlock, 1);
  // A tape of data blocks of 4096 bytes (the first with the summary), those of `drop` left out.
  const auto tape = [](const std::vector<std::vector<Bytes>>& blocks, const std::set<size_t>& drop, bool crc) {
    tw::Tape image;
    image.Hdr2(4096).Mark();
    for (size_t i = 0; i < blocks.size(); ++i) {
      tw::Block block(4096);
      block.Number(static_cast<uint32_t>(i + 1));
      if (!crc) block.NoCrc();
      if (i == 0) block.Add(tw::SummaryRecord(tw::StandardSummary("LOST.BCK", 4096)));
      for (const Bytes& r : blocks[i]) block.Add(r);
      if (!drop.count(i)) image.Data(block);
    }
    return image.Mark().Image();
  };
  struct Row {
    std::string name;
    Bytes image;
  };
  std::vector<Row> rows;
  for (const bool crc : {true, false}) {
    for (const bool binary : {false, true}) {
      const std::string how = std::string(binary ? "binary" : "text") + (crc ? "" : ", no CRCs");
      const Bytes first = tw::FileRecord(tw::StandardFile("[A]T.TXT;1", binary ? bin : text));
      const Bytes& d = t;
      rows.push_back({"its first block lost, the rest in a short record; " + how,
                      tape({{first, tw::DataRecord(part(d, 512, 5000), 2), okFile, okRecord}}, {}, crc)});
      rows.push_back({"blocks lost, its last record short; " + how,
                      tape({{first, tw::DataRecord(part(d, 0, 1024), 1)},
                            {tw::DataRecord(part(d, 1024, 1536), 3)},
                            {tw::DataRecord(part(d, 2560, 512), 6), okFile, okRecord}},
                           {1}, crc)});
      rows.push_back({"blocks lost, its last record whole; " + how,
                      tape({{first, tw::DataRecord(part(d, 0, 512), 1)},
                            {tw::DataRecord(part(d, 512, 1024), 2)},
                            {tw::DataRecord(Bytes(512, 'z'), 4), okFile, okRecord}},
                           {1}, crc)});
      rows.push_back({"its data end before its end of file; " + how,
                      tape({{first, tw::DataRecord(part(d, 0, 512), 1), okFile, okRecord}}, {}, crc)});
      rows.push_back({"a record out of its place; " + how,
                      tape({{first, tw::DataRecord(part(d, 0, 512), 1), tw::DataRecord(part(d, 1024, 512), 3),
                             okFile, okRecord}},
                           {}, crc)});
    }
  }
  {
    tw::Tape image;
    for (const int s : {1, 2}) {
      tw::SaveSet set(s == 1 ? "MONDAY.BCK" : "TUESDAY.BCK", 4096);
      set.AddRecords("[A]OK.TXT;1", {"fine", "all good"});
      image.Hdr1(s == 1 ? "MONDAY.BCK" : "TUESDAY.BCK", s).Hdr2(4096).Mark();
      set.EachBlock([&](const uint8_t* b, size_t n) { image.Record(Bytes(b, b + n)); });
      image.Mark().Eof1(s == 1 ? "MONDAY.BCK" : "TUESDAY.BCK", s).Mark();
    }
    rows.push_back({"the same file in two save sets", image.Mark().Image()});
  }
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path image = Write("hand" + std::to_string(n) + ".mtd", row.image);
    const std::multiset<std::string> named = ExpectListedNamed(image, TContainer::Tape, dir_.Path() / ("hand" + std::to_string(n)));
    EXPECT_EQ(named, ListedNames(image, TContainer::Tape)) << Names(named);  // and restore names no more
    ++n;
  }

  // Sets of the writer: small text and binary files, several to a block of 2048 bytes.
  for (const uint16_t group : {uint16_t{0}, uint16_t{3}}) {
    for (const bool crc : {true, false}) {
      tw::SaveSet set("SMALL.BCK", 2048);
      set.XorGroup(group);
      if (!crc) set.NoCrc();
      for (int i = 0; i < 12; ++i) {
        const std::string name = "[S]F" + std::to_string(i);
        if (i % 2 == 0)
          set.AddRecords(name + ".TXT;1", std::vector<std::string>(static_cast<size_t>(3 + 7 * i), "text " + name));
        else
          set.AddFile(name + ".DAT;1", 1, Bytes(static_cast<size_t>(150 + 97 * i), static_cast<uint8_t>('a' + i)));
      }
      const Bytes raw = set.Raw();
      const std::pair<tw::Framing, TContainer> framings[] = {{tw::Framing::Raw, TContainer::Raw},
                                                             {tw::Framing::Tape, TContainer::Tape},
                                                             {tw::Framing::Simh, TContainer::Simh}};
      for (const auto& [framing, container] : framings) {
        const Bytes framed = framing == tw::Framing::Raw    ? raw
                             : framing == tw::Framing::Tape ? tw::WrapSaveSet(raw, 2048)
                                                            : tw::SimhImage(raw, 2048);
        const std::multiset<std::string> whole = ListedNames(Write("whole.img", framed), container);
        for (const tw::Damage damage : {tw::Damage::ZeroBlock, tw::Damage::FlipByte, tw::Damage::DropBlock,
                                        tw::Damage::CutBytes, tw::Damage::InsertBytes, tw::Damage::BadPrefix}) {
          if (damage == tw::Damage::BadPrefix && framing == tw::Framing::Raw) continue;
          for (const size_t block : {size_t{1}, size_t{3}}) {
            for (const size_t offset : {size_t{300}, size_t{1000}}) {
              SCOPED_TRACE("group " + std::to_string(group) + (crc ? "" : ", no CRCs") + ", " +
                           tw::DamageName(damage) + " in block " + std::to_string(block + 1) + " at " +
                           std::to_string(offset) + ", framing " + std::to_string(static_cast<int>(framing)));
              const fs::path image = Write("bad.img", tw::Damaged(framed, framing, 2048, block, damage, offset));
              const fs::path out = dir_.Path() / ("set" + std::to_string(n++));
              const std::multiset<std::string> named = ExpectListedNamed(image, container, out);
              // Restore names no file that is neither listed nor in the undamaged set.
              std::multiset<std::string> known = ListedNames(image, container);
              known.insert(whole.begin(), whole.end());
              for (const std::string& name : named) EXPECT_TRUE(known.count(name)) << name;
              RemoveTree(out);
            }
          }
        }
      }
    }
  }
}
