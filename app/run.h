// One run of a job over one image, as every front end runs it: the job (File List, Extract,
// Verify, Restore To Folder), the reader whose reports become calls on the front end's view,
// the file counts, the stop rule, the progress rule and the line that ends the run in the log.
// Neither toolkit nor system is known here.
//
// How a front end uses it: it implements TRunView on its widgets (a line of the log, the three
// edits, the count, its event processing, the "Stop" tick, the busy cursor and what follows a
// run), keeps one TRunController on that view, and calls List, Extract, Verify or Restore from
// its event handlers with the image's file name. Each call runs the whole walk before it
// returns; the view's ProcessEvents lets the front end handle its events meanwhile, so a press
// during a run arrives from inside it and is ignored (Busy). A second window (a browse window,
// say) keeps a controller of its own on a view of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/choices.h"
#include "reader/vms.h"


// How a piece of work ended: whether an error ended it, with the error's message (Windows-1252)
// and the file it is about where the error names one.
struct TWorkEnd {
  bool failed = false;
  std::string failure, concerned;
};
// Runs work and catches the error that ends it (TError or any std::exception), as every run of
// a window ends.
TWorkEnd RunCatching(const std::function<void()>& work);

// A piece of a log line, by where its text comes from; the view converts each for display.
struct TLogPart {
  enum Kind {
    kText,      // the program's own text or a warning, UTF-8, shown as it is
    kStored,    // Windows-1252 text from the save set; C0 controls shown as visible symbols
    kDiskLine,  // a text of paths on disk (UTF-8) within a line; C0 controls as visible symbols
    kDisk,      // a file name on disk as it is (the file an error concerns)
  };
  Kind kind;
  std::string text;
};
using TLogLine = std::vector<TLogPart>;

class TRunView {
 public:
  virtual ~TRunView() = default;

  // A run begins (the busy cursor) and has ended: its last line is logged; opened tells that
  // its image was opened (it joins the recent images), failure is the message of the error
  // that ended it (Windows-1252), or null.
  virtual void RunBegins() = 0;
  virtual void RunEnds(bool opened, const std::string* failure) = 0;

  virtual void Log(const TLogLine& line) = 0;
  // The edits: the save set's name and the file's VMS name (Windows-1252), and the file's
  // path on disk (bytes as the file system takes them).
  virtual void ShowSaveSet(const std::string& ssname) = 0;
  virtual void ShowFile(const std::string& vmsname) = 0;
  virtual void ShowPath(const std::string& path) = 0;
  // The progress rule fired: the count in the status bar, painted (as soon as the view's limit
  // on paints during a run allows).
  virtual void ShowCount(int64_t count) = 0;
  // Handles the front end's pending events: at the start of a save set, at the file reports
  // (Verify and Restore: at those a millisecond or more after the last time) and with the count.
  virtual void ProcessEvents() = 0;
  // Whether "Stop" is ticked, read after every report.
  virtual bool StopTicked() = 0;
};

class TRunController {
 public:
  explicit TRunController(TRunView& view);
  ~TRunController();
  TRunController(const TRunController&) = delete;
  TRunController& operator=(const TRunController&) = delete;

  // The classic buttons: every file's line in the log (Extract also writes each file's text
  // beside the image), and "Done: 342 files listed", "Done: 294 files written, 48 listed
  // only", "Stopped: ..." or "Failed after ...: FILE: message" at the end.
  void List(const std::string& image);
  void Extract(const std::string& image);
  // Verify: the whole image read through the block checks with repair and the way back after
  // lost bytes; each problem, then the totals.
  void Verify(const std::string& image);
  // Restore To Folder: the image's files into choices.folder, one line per file and the
  // totals. An existing file kept says how the dialog replaces it.
  void Restore(const std::string& image, const RestoreChoices& choices);

  // A run is going: every call above returns at once.
  bool Busy() const { return busy_; }
  // The reader of the run going; null between runs and before the image is open.
  const Tvms* Reader() const;

 private:
  class TReader;
  enum class Job { List, Extract, Verify, Restore };
  template <class Work, class SoFar>
  void Operate(const std::string& image, Job job, const Work& work, const SoFar& sofar);
  void Opened(TReader& reader);
  void Summary();
  void File();
  void Block();
  void Events();
  void Warning(const std::string& text);
  void Damage(const TDamage& damage);
  std::string Counts() const;

  TRunView& view_;
  bool busy_ = false;
  Job job_ = Job::List;
  TReader* reader_ = nullptr;
  bool opened_ = false;
  int64_t listed_ = 0;      // files reported by File List or Extract
  int64_t written_ = 0;     // of them, files that Extract put text into
  bool fileWritten_ = false;
  // The progress rule's count at the latest file attribute record accepted, and the reader's
  // fileblockno then, which tells a record accepted from one refused.
  int64_t fileCount_ = 0;
  int64_t fileblockno_ = 0;
  // When Verify or Restore last handled the pending events.
  std::chrono::steady_clock::time_point processed_;
};
