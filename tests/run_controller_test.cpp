// The run controller of both windows (app/run.h) on a view that records what it is asked to
// show: one table of runs (end lines, warnings, damage lines, stop, errors) for every job, the
// progress rule, and a press during a run. Each window's own tests check that its view shows
// these lines as the window's log (tests/ui/, tests/win/).
#include "app/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

// A path as the controller takes file names: UTF-8.
std::string U8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class TFakeView : public TRunView {
 public:
  std::vector<std::string> log;  // UTF-8, stored texts converted
  std::string saveset, file, path;
  std::vector<int64_t> counts;
  int begun = 0, ended = 0, processed = 0;
  bool opened = false;
  std::optional<std::string> failure;
  std::function<bool()> stop = [] { return false; };
  std::function<void()> onEvents;

  void RunBegins() override { ++begun; }
  void RunEnds(bool o, const std::string* f) override {
    ++ended;
    opened = o;
    failure = f != nullptr ? std::optional<std::string>(*f) : std::nullopt;
  }
  void Log(const TLogLine& line) override {
    std::string text;
    for (const TLogPart& part : line) text += part.kind == TLogPart::kStored ? Windows1252ToUtf8(part.text) : part.text;
    log.push_back(text);
  }
  void ShowSaveSet(const std::string& s) override { saveset = s; }
  void ShowFile(const std::string& f) override { file = f; }
  void ShowPath(const std::string& p) override { path = p; }
  void ShowCount(int64_t c) override { counts.push_back(c); }
  void ProcessEvents() override {
    ++processed;
    if (onEvents) onEvents();
  }
  bool StopTicked() override { return stop(); }

  size_t Lines(const std::string& part) const {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
};

enum class Job { List, Extract, Verify, Restore };

// A kit of three files: variable-record text, stream text, binary.
void WriteKit(const fs::path& path) {
  tw::SaveSet set("KIT", 2048);
  set.AddRecords("[KIT]README.TXT;2", {"Hello", "", "World"});
  set.AddFile("[KIT]NOTES.LIS;1", 5, tw::Text("a\nb\n"));
  set.AddFile("[KIT.BIN]PROG.EXE;1", 1, tw::Bytes(700, 0x11));
  set.WriteTape(path.string());
}

// A raw save set of three 2048-byte blocks, its second block zeroed: B's data run into it.
void WriteDamaged(const fs::path& path) {
  tw::SaveSet set("DMG", 2048);
  set.AddRecords("[U]A.TXT;1", {"first"});
  set.AddFile("[U]B.DAT;1", 1, tw::Bytes(6 * 512, 0x42));
  set.AddRecords("[U]C.TXT;1", {"last"});
  tw::WriteFile(path.string(), tw::Damaged(set.Raw(), tw::Framing::Raw, 2048, 1, tw::Damage::ZeroBlock));
}

// The kit cut inside the binary file's data.
void WriteCut(const fs::path& path) {
  WriteKit(path);
  const tw::Bytes whole = tw::ReadFile(path.string());
  tw::WriteFile(path.string(), tw::Bytes(whole.begin(), whole.end() - 900));
}

void RunJob(TRunController& run, Job job, const fs::path& image, const RestoreChoices& choices = {}) {
  switch (job) {
    case Job::List: run.List(U8(image)); break;
    case Job::Extract: run.Extract(U8(image)); break;
    case Job::Verify: run.Verify(U8(image)); break;
    case Job::Restore: run.Restore(U8(image), choices); break;
  }
}

}  // namespace

TEST(RunController, EveryJobEndsWithTheLineThatSaysWhatItDid) {
  struct Row {
    const char* what;
    Job job;
    std::function<void(const fs::path&)> write;  // the image; none: it is missing
    bool stop;
    std::vector<std::string> lines;  // parts of lines the log holds, once each
    std::string end;  // the last line; "IMAGE" stands for the image's name; "..." ends a beginning
    std::optional<std::string> failure;
  };
  const Row rows[] = {
      {"list", Job::List, WriteKit, false,
       {"KIT | ", "[KIT]README.TXT;2 | ", "[KIT]NOTES.LIS;1 | ", "[KIT.BIN]PROG.EXE;1 | "},
       "Done: 3 files listed", {}},
      {"extract counts the files it wrote text into", Job::Extract, WriteKit, false, {}, "Done: 2 files written, 1 listed only", {}},
      {"extract's warnings",
       Job::Extract,
       [](const fs::path& p) {
         tw::SaveSet set("S6");
         set.AddRecords("XI.MTD", {"would damage the image"});
         set.AddRecords("[U]" + std::string(300, 'L') + ".TXT;1", {"long"});
         set.WriteTape(p.string());
       },
       false,
       {"is the image being read", "too long for the file system: shortened to"},
       "Done: ...",
       {}},
      {"damage in a listing", Job::List, WriteDamaged, false,
       {"block 2: header size 0, not 256", "[U]B.DAT;1 cut short"}, "Done: 3 files listed", {}},
      {"stop ticked", Job::List, WriteKit, true, {}, "Stopped: 0 files listed", {}},
      {"a missing image", Job::List, nullptr, false, {}, "Failed: IMAGE: File not found.", "File not found"},
      {"a cut image", Job::Extract, WriteCut, false, {},
       "Failed after 2 files written, 1 listed only: IMAGE: Read beyond end of file.", "Read beyond end of file"},
      {"verify, whole", Job::Verify, WriteKit, false, {}, "2 blocks: 2 CRC good, 0 without CRC, 0 bad, 0 missing", {}},
      {"verify, damaged", Job::Verify, WriteDamaged, false,
       {"block 2: header size 0, not 256; files: [U]B.DAT;1; no XOR group can rebuild it",
        "File [U]B.DAT;1: its blocks 2 to 4 lost"},
       "3 blocks: 2 CRC good, 0 without CRC, 1 bad, 0 missing", {}},
      {"verify stopped", Job::Verify, WriteKit, true, {}, "Stopped: 1 blocks: 1 CRC good, 0 without CRC, 0 bad, 0 missing", {}},
      {"verify of a missing image", Job::Verify, nullptr, false, {}, "Failed: IMAGE: File not found.", "File not found"},
      {"restore", Job::Restore, WriteKit, false,
       {"restored [KIT]README.TXT;2 -> KIT/README.TXT (13 bytes, text)",
        "restored [KIT.BIN]PROG.EXE;1 -> KIT/BIN/PROG.EXE (700 bytes, binary)"},
       "3 files: 3 restored (2 text, 1 binary), 0 folders, 0 skipped, 0 damaged", {}},
      {"restore stopped", Job::Restore, WriteKit, true, {},
       "Stopped: 0 files: 0 restored (0 text, 0 binary), 0 folders, 0 skipped, 0 damaged", {}},
      {"restore of a cut image: the file it ends in damaged", Job::Restore, WriteCut, false, {"damaged  [KIT.BIN]PROG.EXE;1"},
       "3 files: 2 restored (2 text, 0 binary), 0 folders, 0 skipped, 1 damaged", {}},
      {"restore of a missing image", Job::Restore, nullptr, false, {}, "Failed: IMAGE: File not found.", "File not found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TScratchDir dir;
    const fs::path image = dir.Path() / "i.mtd";
    if (row.write) row.write(image);
    TFakeView view;
    view.stop = [&] { return row.stop; };
    TRunController run(view);
    RestoreChoices choices;
    choices.folder = U8(dir.Path() / "out");
    RunJob(run, row.job, image, choices);
    EXPECT_EQ(view.begun, 1);
    EXPECT_EQ(view.ended, 1);
    EXPECT_FALSE(run.Busy());
    EXPECT_EQ(run.Reader(), nullptr);
    ASSERT_FALSE(view.log.empty());
    std::string end = row.end;
    if (const size_t at = end.find("IMAGE"); at != std::string::npos) end.replace(at, 5, U8(image));
    if (end.ends_with("..."))
      EXPECT_EQ(view.log.back().substr(0, end.size() - 3), end.substr(0, end.size() - 3));
    else
      EXPECT_EQ(view.log.back(), end);
    std::string all;
    for (const std::string& l : view.log) all += l + "\n";
    for (const std::string& line : row.lines) EXPECT_EQ(view.Lines(line), 1u) << line << " in\n" << all;
    EXPECT_EQ(view.failure, row.failure);
    EXPECT_EQ(view.opened, static_cast<bool>(row.write));
  }
}

// The edits: the save set's and the file's names, and the output path: beside the image for a
// listing, below the restore's folder (joined by the system's separator) for a restore.
TEST(RunController, TheEditsNameTheSaveSetTheFileAndItsPath) {
  const TScratchDir dir;
  const fs::path image = dir.Path() / "kit.mtd";
  WriteKit(image);
  TFakeView view;
  TRunController run(view);
  run.List(U8(image));
  EXPECT_EQ(view.saveset, "KIT");
  EXPECT_EQ(view.file, "[KIT.BIN]PROG.EXE;1");
  EXPECT_EQ(fs::path(view.path).filename(), "kit_bin_prog-1.exe");
  RestoreChoices choices;
  choices.folder = U8(dir.Path() / "out");
#ifdef _WIN32
  const std::string below = "\\KIT\\BIN\\PROG.EXE";
#else
  const std::string below = "/KIT/BIN/PROG.EXE";
#endif
  for (const std::string& folder : {choices.folder, choices.folder + (below[0] == '/' ? "/" : "\\")}) {
    choices.folder = folder;
    choices.replace = true;
    run.Restore(U8(image), choices);
    EXPECT_EQ(view.path, U8(dir.Path() / "out") + below) << folder;
  }
}

// The count is shown where it has grown by a multiple of 50 since the latest file attribute
// record (before the first file: at multiples of 50), after the events are handled; a press
// that arrives during the run (from inside the event processing) starts nothing.
TEST(RunController, TheProgressRuleAndOneRunAtATime) {
  const TScratchDir dir;
  const fs::path image = dir.Path() / "t.mtd";
  // Data blocks at blockno 5 to 229, files in the blocks at 60 and 170.
  tw::Tape tape;
  tape.Vol1("QUELMO").Hdr1("S1.BCK").Hdr2(2048).Mark();
  uint32_t number = 1;
  for (int32_t b = 5; b <= 229; ++b) {
    tw::Block block(2048);
    if (b == 60) block.Add(tw::FileRecord(tw::StandardFile("F1.TXT;1", {})));
    if (b == 170) block.Add(tw::FileRecord(tw::StandardFile("F2.TXT;1", {})));
    tape.Data(block.Number(number++));
  }
  tape.Mark().Eof1("S1.BCK").Mark().Mark();
  tape.Write(image.string());

  TFakeView view;
  TRunController run(view);
  int presses = 0;
  view.onEvents = [&] {
    ++presses;
    run.List(U8(image));  // ignored
    run.Verify(U8(image));
  };
  run.List(U8(image));
  EXPECT_EQ(view.counts, (std::vector<int64_t>{50, 110, 160, 220}));
  EXPECT_EQ(view.processed, 6);  // the four counts and the two files
  EXPECT_GT(presses, 0);
  EXPECT_EQ(view.begun, 1);
  EXPECT_EQ(view.log.back(), "Done: 2 files listed");
}

// Under repair (Verify, Restore) the hold reads a whole XOR group before the walk gets its
// blocks; the count is what the walk has been handed, so the rule fires where it fires on a
// listing of the same image, not on nearly every block of a group.
TEST(RunController, TheProgressRuleUnderRepairFiresAsWithout) {
  const TScratchDir dir;
  const fs::path image = dir.Path() / "x.mtd";
  tw::SaveSet set("XOR", 2048);
  set.XorGroup(10);
  for (int i = 0; i < 2; ++i) set.AddFile("[U]F" + std::to_string(i) + ".DAT;1", 1, tw::Bytes(size_t{600} * 512, 0x42));
  set.WriteTape(image.string());
  TFakeView list, verify, restore;
  TRunController(list).List(U8(image));
  TRunController(verify).Verify(U8(image));
  RestoreChoices choices;
  choices.folder = U8(dir.Path() / "out");
  TRunController(restore).Restore(U8(image), choices);
  ASSERT_GE(list.counts.size(), 4u);
  EXPECT_EQ(verify.counts, list.counts);
  EXPECT_EQ(restore.counts, list.counts);
}
