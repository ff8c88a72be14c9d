#include "app/run.h"

#include <chrono>
#include <optional>
#include <utility>

#include "app/report.h"
#include "app/restorerun.h"
#include "app/verifyrun.h"
#include "output/output.h"
#include "platform/errors.h"

// The reader of one run: its reports go to the controller, and after each the "Stop" tick is
// copied into stop, which the walk tests between blocks.
class TRunController::TReader : public Tvms {
 public:
  TReader(const std::string& image, TRunController& run) : Tvms(image), run_(run) {}

  void DoMessage(const std::string&) override {}  // diagnostics are shown nowhere
  // A warning (an output file passed over, a name shortened) is a line of the log, so that the
  // user sees what became of that file while the run goes on.
  void DoWarning(const std::string& text) override { run_.Warning(text); }
  void DoFile() override { run_.File(); }
  void DoSummary() override { run_.Summary(); }
  void DoBlock() override { run_.Block(); }
  void DoDamage(const TDamage& damage) override { run_.Damage(damage); }

 private:
  TRunController& run_;
};

namespace {

TLogLine Text(std::string text) { return {{TLogPart::kText, std::move(text)}}; }
TLogLine Stored(std::string text) { return {{TLogPart::kStored, std::move(text)}}; }

// An output file's path on disk in the edit: the restore's folder as chosen and the path below
// it, joined by the system's separator.
std::string JoinPath(std::string folder, std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
  const bool joined = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
  return folder + (joined ? "" : "\\") + path;
#else
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + path;
#endif
}

}  // namespace

TRunController::TRunController(TRunView& view) : view_(view) {}
TRunController::~TRunController() = default;

const Tvms* TRunController::Reader() const { return reader_; }

TWorkEnd RunCatching(const std::function<void()>& work) {
  TWorkEnd end;
  try {
    work();
  } catch (const TError& e) {
    end.failed = true;
    end.failure = e.what();
    end.concerned = e.path;
  } catch (const std::exception& e) {
    end.failed = true;
    end.failure = e.what();
  }
  return end;
}

// The frame of every run: the busy cursor, work() (which opens the reader and returns the
// run's last line), and an error that ends it: "Failed: FILE: message", or "Failed after
// SOFAR: ..." where sofar() tells what was done; FILE is the one the error names (an output
// file, the restore's folder), else the image.
template <class Work, class SoFar>
void TRunController::Operate(const std::string& image, Job job, const Work& work, const SoFar& sofar) {
  if (busy_) return;
  busy_ = true;
  job_ = job;
  opened_ = false;
  view_.RunBegins();
  TLogLine end;
  const TWorkEnd ended = RunCatching([&] { end = work(); });
  std::optional<std::string> failure;
  if (ended.failed) failure = ended.failure;
  const std::string concerned = ended.concerned.empty() ? image : ended.concerned;
  reader_ = nullptr;
  busy_ = false;
  if (failure) {
    const std::string done = sofar();
    end = {{TLogPart::kText, done.empty() ? "Failed: " : "Failed after " + done + ": "},
           {TLogPart::kDisk, concerned},
           {TLogPart::kText, ": "},
           {TLogPart::kStored, WithFullStop(*failure)}};
  }
  view_.Log(end);
  view_.RunEnds(opened_, failure ? &*failure : nullptr);
}

std::string TRunController::Counts() const { return RunSummaryText(job_ == Job::Extract, listed_, written_); }

void TRunController::List(const std::string& image) {
  if (busy_) return;
  listed_ = written_ = 0;
  fileWritten_ = false;
  Operate(
      image, Job::List,
      [&] {
        TReader reader(image, *this);
        Opened(reader);
        reader.List();
        reader_ = nullptr;  // an error above leaves it to the destructor to close the image quietly
        // The walk tests stop only where the image goes on: a stop at its very end is no stop.
        const bool stopped = reader.stop && !reader.AtImageEnd();
        reader.Destroy();  // a close that fails is an error of its own
        return Text((stopped ? "Stopped: " : "Done: ") + Counts());
      },
      [&] { return opened_ ? Counts() : std::string(); });
}

void TRunController::Extract(const std::string& image) {
  if (busy_) return;
  listed_ = written_ = 0;
  fileWritten_ = false;
  Operate(
      image, Job::Extract,
      [&] {
        TReader reader(image, *this);
        Opened(reader);
        // A file is written when its output got text: counted once per file.
        TNotingAppendSink sink(reader, [this] {
          if (fileWritten_) return;
          fileWritten_ = true;
          ++written_;
        });
        reader.Walk(TWalkOptions{TWalkMode::Extract, &sink});
        reader_ = nullptr;
        const bool stopped = reader.stop && !reader.AtImageEnd();
        reader.Destroy();
        return Text((stopped ? "Stopped: " : "Done: ") + Counts());
      },
      [&] { return opened_ ? Counts() : std::string(); });
}

void TRunController::Verify(const std::string& image) {
  if (busy_) return;
  Operate(
      image, Job::Verify,
      [&] {
        TVerifyWalk walk;
        TReader reader(image, *this);
        Opened(reader);
        walk.Walk(reader);
        reader_ = nullptr;
        const bool stopped = reader.stop && !reader.AtImageEnd();
        for (const std::string& line : walk.Lines(reader)) view_.Log(Stored(line));
        TVerifyTotals totals;
        totals.Add(reader.Blocks().Counts());
        reader.Destroy();
        return Text(stopped ? "Stopped: " + totals.Line() : totals.Line());
      },
      [] { return std::string(); });
}

void TRunController::Restore(const std::string& image, const RestoreChoices& choices) {
  if (busy_) return;
  const TRestoreSettings settings = RestoreSettings(choices);
  const std::string& folder = choices.folder;
  // One line a file: its parts are moved into the same line each time.
  TLogLine logged = {{TLogPart::kText, {}}, {TLogPart::kStored, {}}, {TLogPart::kDiskLine, {}}};
  TRestoreRun run(settings, [this, &folder, &logged](const TRestoreOutcome& o) {
    TRestoreLine line = RestoreLine(o, "\"Replace existing files\" replaces it");
    logged[0].text = std::move(line.head);
    logged[1].text = std::move(line.name);
    logged[2].text = std::move(line.tail);
    view_.Log(logged);
    view_.ShowPath(JoinPath(folder, o.path));
  });
  // What the reader found wrong with the image, at its end: a line each.
  run.TellFindings([this](const std::string&, const std::string& line) { view_.Log(Stored(line)); });
  Operate(
      image, Job::Restore,
      [&] {
        const bool done = run.Run(folder, {image}, [this](const std::string& name) {
          auto reader = std::make_unique<TReader>(name, *this);
          Opened(*reader);
          return std::unique_ptr<Tvms>(std::move(reader));
        });
        reader_ = nullptr;
        return Text(done ? run.Totals().Line() : "Stopped: " + run.Totals().Line());
      },
      [&] { return opened_ ? run.Totals().Line() : std::string(); });
}

void TRunController::Opened(TReader& reader) {
  reader_ = &reader;
  opened_ = true;
  fileCount_ = fileblockno_ = 0;
  processed_ = {};
}

void TRunController::Summary() {
  Events();
  if (job_ == Job::List || job_ == Job::Extract) view_.Log(Stored(SummaryLine(reader_->sum)));
  view_.ShowSaveSet(reader_->sum.ssname);
  reader_->stop = view_.StopTicked();
}

// The classic buttons handle the pending events at every file, as they always have. Verify and
// Restore do so at a file where a millisecond has passed since they last did: a file takes a
// few microseconds there, and an event processing costs about as much again, for nothing a user
// could tell (the window paints once per 40 ms at most).
void TRunController::File() {
  if (job_ == Job::List || job_ == Job::Extract ||
      std::chrono::steady_clock::now() - processed_ >= std::chrono::milliseconds(1))
    Events();
  const Tfil& fil = reader_->fil;
  // fileblockno moves only when a record is accepted (a refused one reports the last file again).
  if (reader_->fileblockno != fileblockno_) {
    fileblockno_ = reader_->fileblockno;
    fileCount_ = reader_->Handed();
  }
  if (job_ == Job::List || job_ == Job::Extract) {
    view_.Log(Stored(FileLine(fil)));
    view_.ShowFile(fil.vmsname);
    // winname is a path on disk: its folder as the user typed it, its name in UTF-8.
    view_.ShowPath(fil.winname);
    ++listed_;
    fileWritten_ = false;
  } else {
    view_.ShowFile(fil.vmsname);
  }
  reader_->stop = view_.StopTicked();
}

// The progress rule: the count (blockno of the blocks the walk has been handed) is shown, after
// the pending events are handled, where it has grown by a multiple of 50 since the latest file
// attribute record (before the first file: where it is a multiple of 50); on every other block
// nothing at all happens, so that the walk pays one remainder test per block. Under repair the
// hold reads ahead by a group: the count is what the walk got, so the rule fires as on a walk
// without it. The count as 32-bit signed numbers, wrapping rather than overflowing.
void TRunController::Block() {
  const int64_t count = reader_->Handed();
  const auto grown = static_cast<int32_t>(static_cast<uint32_t>(count) - static_cast<uint32_t>(fileCount_));
  if (grown % 50 == 0) {
    Events();
    view_.ShowCount(count);
  }
  reader_->stop = view_.StopTicked();
}

void TRunController::Events() {
  view_.ProcessEvents();
  if (job_ == Job::Verify || job_ == Job::Restore) processed_ = std::chrono::steady_clock::now();
}

void TRunController::Warning(const std::string& text) { view_.Log(Text(text)); }

// Damage: a line of the log for the buttons' walks, as the command line shows it; verify and
// restore log the reader's account of it at the end of the image (app/verifyrun.h).
void TRunController::Damage(const TDamage& damage) {
  if (job_ == Job::List || job_ == Job::Extract) view_.Log(Stored(damage.text));
}
