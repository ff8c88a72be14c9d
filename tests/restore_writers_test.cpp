// Restore's writer threads, which make, write and end files while the walk goes on: they
// change nothing that restore gives (its lines in their order, the names given to versions,
// to a file and a folder of one name and to a name met again in a later image, the files'
// bytes, dates and modes), they hold no more files than the tree allows (the walk waits, so
// memory stays flat), and an output file that fails on a writer is named damaged, after every
// file before it, and ends the restore with its error.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/restorerun.h"
#include "platform/errors.h"
#include "platform/outdir.h"
#include "support/scratch.h"
#include "support/tapewriter.h"

namespace fs = std::filesystem;

namespace {

tw::Bytes Pattern(size_t n, uint8_t seed) {
  tw::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

tw::Bytes Long64(uint64_t v) {
  tw::Bytes b;
  tw::PutLong(b, static_cast<uint32_t>(v));
  tw::PutLong(b, static_cast<uint32_t>(v >> 32));
  return b;
}

// A file's protection and dates, the revision date some days after 1993-07-19 09:21:32.54.
tw::File Dated(tw::File f, int day) {
  const uint64_t revised = static_cast<uint64_t>(((int64_t{49187 + day} * 86400 + 33692) * 100 + 54) * 100000);
  f.extra.LongEntry(47, (uint32_t{0350} << 16) | 1)
      .WordEntry(48, day % 3 == 0 ? 0xAA00 : day % 3 == 1 ? 0xFF00 : 0)
      .Entry(54, Long64(revised))
      .Entry(55, Long64(revised));
  return f;
}

tw::File Text(const std::string& vmsname, const std::vector<std::string>& records) {
  tw::File f;
  f.vmsname = vmsname;
  f.data = std::make_shared<const tw::Bytes>(tw::VariableRecords(records));
  return f;
}

// What a restore gave: its lines in order, and every file and folder under the output folder
// with its permissions, and a file's modification time and bytes.
struct TGiven {
  std::vector<std::string> lines;
  std::map<std::string, std::string> tree;
  std::string error;
};

TGiven Restore(const std::vector<std::string>& images, const fs::path& out, int writers, bool versions) {
  TGiven given;
  TRestoreSettings settings;
  settings.writers = writers;
  settings.versions = versions;
  TRestoreRun run(settings, [&](const TRestoreOutcome& o) {
    const TRestoreLine line = RestoreLine(o, "kept");
    given.lines.push_back(line.head + line.name + line.tail);
  });
  try {
    run.Run(out.string(), images, [](const std::string& i) { return std::make_unique<Tvms>(i); });
  } catch (const TError& e) {
    given.error = e.what();
  }
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(out)) {
    std::string& what = given.tree[fs::relative(e.path(), out).generic_string()];
    what = std::to_string(static_cast<unsigned>(e.status().permissions()));
    if (e.is_regular_file()) {
      what += " " + std::to_string(e.last_write_time().time_since_epoch().count());
      const tw::Bytes b = tw::ReadFile(e.path().string());
      what += " " + std::string(b.begin(), b.end());
    }
  }
  return given;
}

// Several hundred files over a few folders, small and large (the large ones made where the
// walk runs, the small ones on the writers), text and binary, many versions of some names, a
// file whose name a folder needs later, a file that is there already, and two images that
// hold some of the same names: with four writers the same lines in the same order and the
// same tree as with none, with and without the versions in the names.
TEST(RestoreWriters, ChangeNothing) {
  TScratchDir dir;
  tw::SaveSet a("FIRST.BCK", 8192), b("SECOND.BCK", 8192);
  for (int i = 0; i < 300; ++i) {
    const std::string folder = "[KIT.D" + std::to_string(i % 3) + "]";
    const std::string name = folder + "F" + std::to_string(i % 40) + ".DAT;" + std::to_string(i / 40 + 1);
    if (i % 2)
      a.Add(Dated(Text(name, {"line " + std::to_string(i), std::string(static_cast<size_t>(i * 13 % 900), 'x')}), i));
    else
      a.Add(Dated(tw::BinaryFile(name, Pattern(static_cast<size_t>(i % 50 == 0 ? 100000 + i : i * 37 % 3000),
                                      static_cast<uint8_t>(i))), i));
    if (i == 100) a.Add(Dated(tw::BinaryFile("[Y]SAME.;1", Pattern(10, 1)), 1));
    if (i == 100) a.Add(Dated(Text("[Y.SAME]INSIDE.TXT;1", {"inside"}), 2));
    if (i == 150) a.Add(Dated(Text("[KIT]THERE.TXT;1", {"from the tape"}), 3));
  }
  for (int i = 0; i < 60; ++i)
    b.Add(Dated(Text("[KIT.D" + std::to_string(i % 2) + "]F" + std::to_string(i % 7) + ".DAT;1",
                     {"again " + std::to_string(i)}), i));
  const std::string first = (dir.Path() / "first.bck").string(), second = (dir.Path() / "second.bck").string();
  a.WriteRaw(first);
  b.WriteRaw(second);

  for (const bool versions : {false, true}) {
    SCOPED_TRACE(versions ? "versions" : "no versions");
    std::vector<TGiven> given;
    for (const int writers : {0, 4}) {
      const fs::path out = dir.Path() / ("out" + std::to_string(writers) + (versions ? "v" : ""));
      fs::create_directories(out / "KIT");
      const std::string there = versions ? "KIT/THERE.TXT;1" : "KIT/THERE.TXT";
      tw::WriteFile((out / there).string(), tw::Text("mine"));
      given.push_back(Restore({first, second}, out, writers, versions));
      EXPECT_EQ(given.back().error, "");
      std::string& left = given.back().tree[there];  // the file that was there: its bytes alone
      left = left.substr(left.rfind(' ') + 1);
      EXPECT_EQ(left, "mine");
    }
    EXPECT_EQ(given[0].lines, given[1].lines);
    EXPECT_EQ(given[0].tree.size(), given[1].tree.size());
    for (const auto& [path, what] : given[0].tree) EXPECT_EQ(what, given[1].tree[path]) << path;
    ASSERT_EQ(given[0].lines.size(), versions ? 363u : 364u);  // without versions a file moves
    EXPECT_NE(given[0].lines[0].find("restored [KIT.D0]F0.DAT;1 -> KIT/D0/F0.DAT"), std::string::npos)
        << given[0].lines[0];
    bool moved = false, skipped = false;
    for (const std::string& line : given[1].lines) {
      moved = moved || line.rfind("moved    Y/SAME -> Y/SAME;1", 0) == 0;
      skipped = skipped || line.rfind("skipped  [KIT]THERE.TXT;1 -> KIT/THERE.TXT", 0) == 0;
    }
    EXPECT_EQ(moved, !versions);
    EXPECT_TRUE(skipped);
  }
}

// An output tree that makes files slowly on the writers, counting those begun, and fails the one
// file named `failing` as it ends.
class TSlowTree final : public TOutputTree {
 public:
  class TFile final : public TTreeFile {
   public:
    TFile(TSlowTree& tree, bool fail) : tree_(tree), fail_(fail) {}
    void Write(const char*, size_t n) override { written_ += n; }
    void Zeros(uint64_t n) override { written_ += n; }
    bool Finish(const TFinish&) override {
      if (fail_) RaiseIOError(28, "FAILS");
      ++tree_.ended;
      return true;
    }
    uint64_t Written() const override { return written_; }

   private:
    TSlowTree& tree_;
    bool fail_;
    uint64_t written_ = 0;
  };

  TMakeResult MakeFolder(const std::vector<std::string>&) override { return {}; }
  TMakeResult MakeFile(const std::vector<std::string>&, const std::string& name, bool, unsigned) override {
    ++made;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    TMakeResult result;
    result.file = std::make_unique<TFile>(*this, name == failing);
    return result;
  }
  bool FinishFolder(const std::vector<std::string>&, const TFinish&, std::string&) override { return true; }
  bool Rename(const std::vector<std::string>&, const std::string&, const std::string&, std::string&) override {
    return true;
  }
  size_t PendingFiles() const override { return 4; }

  std::string failing;
  std::atomic<int> made{0}, ended{0};
};

// The walk never runs more than the tree's pending files ahead of the writers: of 200 small
// files, the walk has opened at most a few more than the writers have made. A file that fails
// on a writer is named damaged with its error after the files before it, and the error ends
// the restore.
TEST(RestoreWriters, BoundedQueueAndFailures) {
  TScratchDir dir;
  tw::SaveSet set("MANY.BCK", 8192);
  for (int i = 0; i < 200; ++i) set.Add(tw::BinaryFile("[A]F" + std::to_string(i) + ".BIN;1", Pattern(700, 3)));
  const std::string image = (dir.Path() / "many.bck").string();
  set.WriteRaw(image);

  for (const char* failing : {"", "F120.BIN"}) {
    SCOPED_TRACE(failing);
    TSlowTree tree;
    tree.failing = failing;
    TRestoreSettings settings;
    settings.writers = 3;
    int opened = 0, ahead = 0;
    settings.keep = [&](const Tfil&) {
      ++opened;
      ahead = std::max(ahead, opened - tree.made.load());
      return true;
    };
    std::vector<TRestoreOutcome> outcomes;
    std::string error;
    {
      TRestoreSink sink(tree, settings, [&](const TRestoreOutcome& o) { outcomes.push_back(o); });
      Tvms reader(image);
      sink.Attach(reader);
      TWalkOptions options{TWalkMode::Data, &sink};
      try {
        reader.Walk(options);
        sink.End();
      } catch (const TIOError& e) {
        error = e.what();
      }
    }
    // The pending files and the one the walk is in, and one for the moment a writer takes one.
    EXPECT_LE(ahead, 4 + 2);
    const size_t reported = *failing ? 121 : 200;
    ASSERT_EQ(outcomes.size(), reported) << error;
    for (size_t i = 0; i < reported; ++i) EXPECT_EQ(outcomes[i].vmsname, "[A]F" + std::to_string(i) + ".BIN;1");
    if (*failing) {
      EXPECT_EQ(outcomes.back().what, TRestoreOutcome::What::Damaged);
      EXPECT_EQ(outcomes.back().why.rfind("not written past byte 700 of 700: ", 0), 0u) << outcomes.back().why;
      EXPECT_NE(error, "");
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(tree.ended.load(), 200);
    }
  }
}

}  // namespace
