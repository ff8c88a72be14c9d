// Two rules that keep damage from passing for data: a data record that does not continue its
// file is not written to it (its address is the file's next 512-byte block), and a raw set cut
// behind a whole block ends with "Read beyond end of file".
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/keeper.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

using tw::Bytes;

class DamageRecorder : public TRecorder {
 public:
  using TRecorder::TRecorder;
  void DoDamage(const TDamage& d) override { damage.push_back(d.text); }
  std::vector<std::string> damage;
};

// One 512-byte file block of variable-length records, ended by 0xFFFF unless a record cut
// short (tail) runs to its end.
Bytes Vbn(const std::vector<std::string>& records, const Bytes& tail = {}) {
  Bytes b = tw::Join({tw::VariableRecords(records), tail});
  if (tail.empty()) tw::PutWord(b, 0xFFFF);
  b.resize(512, 0);
  return b;
}

Bytes FileRec(const std::string& name) {
  tw::RecordAttributes rat;
  rat.blocks = 4;  // 1536 bytes: no data record below reaches the end
  return tw::FileRecord(tw::StandardFile(name, rat));
}

Bytes Image(const std::vector<Bytes>& records) {
  tw::Block block(8192);
  block.Add(tw::SummaryRecord(tw::StandardSummary("RULES.BCK", 8192)));
  for (const Bytes& r : records) block.Add(r);
  tw::Tape tape;
  tape.Vol1("QUELMO").Hdr1("RULES.BCK").Hdr2(8192).Mark().Data(block).Mark().Eof1("RULES.BCK").Mark().Mark();
  return tape.Image();
}

}  // namespace

TEST(DataOwnership, AddressesMustContinueTheFile) {
  struct Row {
    const char* name;
    std::vector<Bytes> records;
    std::map<std::string, std::string> texts;  // Extract's output files
    std::string warning;                        // the damage reported, or nothing
  };
  const Bytes refused = tw::FileRecord(Bytes(16, 0));  // structure level 0 0
  const std::vector<Row> rows = {
      {"addresses 1 and 2",
       {FileRec("[A]A.TXT;1"), tw::DataRecord(Vbn({"one"}), 1), tw::DataRecord(Vbn({"two"}), 2)},
       {{"a_a-1.txt", "one\r\ntwo\r\n"}},
       ""},
      {"a block skipped",
       {FileRec("[A]A.TXT;1"), tw::DataRecord(Vbn({"one"}), 1), tw::DataRecord(Vbn({"three"}), 3)},
       {{"a_a-1.txt", "one\r\n"}},
       "File [A]A.TXT;1 cut short: a data record for its block 3 where block 2 was due"},
      {"the first record not at 1",
       {FileRec("[A]A.TXT;1"), tw::DataRecord(Vbn({"two"}), 2)},
       {},
       "File [A]A.TXT;1 cut short: a data record for its block 2 where block 1 was due"},
      // Once cut, nothing more, even a record that would continue it.
      {"cut stays cut",
       {FileRec("[A]A.TXT;1"), tw::DataRecord(Vbn({"one"}), 1), tw::DataRecord(Vbn({"x"}), 3),
        tw::DataRecord(Vbn({"two"}), 2)},
       {{"a_a-1.txt", "one\r\n"}},
       "File [A]A.TXT;1 cut short: a data record for its block 3 where block 2 was due"},
      {"the next file gets its own",
       {FileRec("[A]A.TXT;1"), tw::DataRecord(Vbn({"one"}), 1), tw::DataRecord(Vbn({"bee"}), 1),
        FileRec("[A]B.TXT;1"), tw::DataRecord(Vbn({"bee"}), 1)},
       {{"a_a-1.txt", "one\r\n"}, {"a_b-1.txt", "bee\r\n"}},
       "File [A]A.TXT;1 cut short: a data record for its block 1 where block 2 was due"},
      // A file record of 510 bytes from offset 6 owes 6 bytes to the next data record; the
      // refused record does not pay them, and the debt is dropped.
      {"a debt dropped",
       {FileRec("[A]A.TXT;1"), tw::DataRecord(Vbn({"one"}, tw::Join({{0xFE, 0x01}, Bytes(504, 'c')})), 1),
        tw::DataRecord(Vbn({"abcdef"}), 5)},
       {{"a_a-1.txt", "one\r\n" + std::string(504, 'c')}},
       "File [A]A.TXT;1 cut short: a data record for its block 5 where block 2 was due"},
      // A refused attribute record hands the walk back A with its count from 0: the refused
      // file's data (from address 1) would continue it, and must not go to A.
      {"behind a refused file record",
       {FileRec("[A]A.TXT;1"), tw::DataRecord(Vbn({"one"}), 1), refused, tw::DataRecord(Vbn({"other"}), 1)},
       {{"a_a-1.txt", "one\r\n"}},
       "Data behind a refused file attribute record passed over; not written to [A]A.TXT;1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool extract : {false, true}) {
      TScratchDir dir;
      const std::string path = (dir.Path() / "image.mtd").string();
      tw::WriteFile(path, Image(row.records));
      DamageRecorder r(path, TContainer::Tape);
      extract ? r.Extract() : r.List();
      EXPECT_EQ(r.damage, row.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.warning});
      EXPECT_EQ(r.fil.carry, 0);
      if (!extract) continue;
      std::map<std::string, std::string> texts;
      for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().filename() != "image.mtd") texts[e.path().filename().string()] = ReadWhole(e.path());
      EXPECT_EQ(texts, row.texts);
    }
  }
}

// In data mode the sink learns where each record's bytes begin in the file (Tfil::vbn).
TEST(DataOwnership, DataModeHandsTheAddress) {
  TScratchDir dir;
  const std::string path = (dir.Path() / "image.mtd").string();
  tw::SaveSet set("VBN.BCK", 2048);
  set.AddFile("[A]BIG.DAT;1", 1, Bytes(5000, 0x33)).AddFile("[A]SMALL.DAT;1", 1, Bytes(100, 0x44));
  set.WriteTape(path);
  TKeeper k(path, TContainer::Tape);
  k.Run(false);
  EXPECT_EQ(k.files["[A]BIG.DAT;1"], std::string(5000, 0x33));
  // Blocks of 2048 bytes hold three 512-byte file blocks behind their headers and a record
  // header; the first, behind the summary and the file record, two: 1-2, 3-5, 6-8, 9-10.
  EXPECT_EQ(k.vbns["[A]BIG.DAT;1"], (std::vector<uint32_t>{1, 3, 6, 9}));
  EXPECT_EQ(k.vbns["[A]SMALL.DAT;1"], (std::vector<uint32_t>{1}));
}

TEST(CutRawSet, AHeaderBehindTheLastBlockEndsInTheError) {
  tw::SaveSet set("CUT.BCK", 2048);
  set.AddRecords("[A]ONE.TXT;1", std::vector<std::string>(200, "a line of text")).AddRecords("[A]TWO.TXT;1", {"two"});
  const Bytes raw = set.Raw();
  const uint32_t count = static_cast<uint32_t>(raw.size() / 2048);
  const auto head = [&](tw::Block block) {
    const Bytes b = block.Build();
    return Bytes(b.begin(), b.begin() + 1000);
  };
  struct Row {
    const char* name;
    Bytes tail;
    bool cut;
  };
  const std::vector<Row> rows = {
      {"no tail", {}, false},
      {"zero padding", Bytes(1500, 0), false},
      {"junk", Bytes(1500, 'J'), false},
      {"the next block's header", head(tw::Block(2048).Number(count + 1)), true},
      {"a header with another number", head(tw::Block(2048).Number(count + 5)), false},
      {"a header with another block size", head(tw::Block(2048).Number(count + 1).SizeField(4096)), false},
      {"a header with another structure level", head(tw::Block(2048).Number(count + 1).HeaderWord(32, 0x0202)), false},
  };
  TScratchDir base;
  const fs::path wholePath = base.Path() / "set.bck";
  tw::WriteFile(wholePath.string(), raw);
  TRecorder w(wholePath.string());
  w.Extract();
  std::map<std::string, std::string> whole;
  for (const auto& e : fs::directory_iterator(base.Path()))
    if (e.path() != wholePath) whole[e.path().filename().string()] = ReadWhole(e.path());
  ASSERT_EQ(whole.size(), 2u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool extract : {false, true}) {
      TScratchDir dir;
      const fs::path path = dir.Path() / "set.bck";
      tw::WriteFile(path.string(), tw::Join({raw, row.tail}));
      std::string error;
      TRecorder r(path.string());
      try {
        extract ? r.Extract() : r.List();
      } catch (const TIOError& e) {
        error = e.what();
      }
      EXPECT_EQ(error, row.cut ? "Read beyond end of file" : "");
      EXPECT_EQ(r.Count(TReport::kFile), 2u);  // every whole block walked first
      if (!extract) continue;
      std::map<std::string, std::string> got;
      for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path() != path) got[e.path().filename().string()] = ReadWhole(e.path());
      EXPECT_EQ(got, whole);
    }
  }
}
