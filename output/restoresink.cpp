#include "output/restoresink.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "reader/blocks.h"
#include "platform/errors.h"
#include "reader/format/le.h"
#include "reader/format/layout.h"

namespace {

// The date a restored file carries: the revision date, the creation date where it has none.
uint64_t FileDate(const Tfil& f) { return f.revised ? f.revised : f.created; }

bool ToLocal(uint64_t value, TLocalTime& t) {
  TVmsDate d;
  if (!DecodeVmsDate(value, d)) return false;
  t = TLocalTime{d.year, d.month, d.day, d.hour, d.minute, d.second, d.nanoseconds};
  return true;
}

std::string BlockRange(uint64_t from, uint64_t to) {  // VBNs, from 1
  return from == to ? "block " + std::to_string(from) : "blocks " + std::to_string(from) + "-" + std::to_string(to);
}

}  // namespace

// A small file's output gathered in memory, for a writer to make and write the file at its
// end: the walk pays no system call for it.
class TRestoreSink::THeldFile final : public TTreeFile {
 public:
  explicit THeldFile(std::string&& spare) : bytes(std::move(spare)) { bytes.clear(); }
  void Write(const char* data, size_t n) override { bytes.append(data, n); }
  void Zeros(uint64_t n) override { bytes.append(static_cast<size_t>(n), '\0'); }
  bool Finish(const TFinish&) override { return true; }
  uint64_t Written() const override { return bytes.size(); }

  std::string bytes;
};

struct TRestoreSink::Current {
  Tfil file;
  TOutputName name;
  std::string path;
  std::unique_ptr<TTreeFile> out;
  THeldFile* held = nullptr;    // out, where the file is not made yet (a writer makes it)
  TKind kind = TKind::Binary;
  bool decided = false;         // a stream file's kind is known after its first data record
  std::unique_ptr<TRestoreText> text;
  uint64_t end = 0;             // the file's bytes
  uint64_t pos = 0;             // file position of the next data byte expected
  uint32_t nextVbn = 1;         // the address the next data record should carry
  struct Lost {
    std::string text;         // "block 3", "blocks 4-9", or a record passed over
    bool outOfOrder = false;  // a record for blocks already written, passed over
  };
  std::vector<Lost> lost;  // block ranges that did not come
  // The save-set damage that touched the file (the reader's problems of its blocks), and the
  // problems of the blocks not proved good that its data came from, in the reader walking it.
  std::vector<std::string> doubts;
  std::vector<int> readIn;
  bool closed = false;          // the walk left it; kept open in case the walk comes back
  // A variable file without carriage control is text only when all of its records are
  // (MayBeJoinedText): until its end its bytes and its text are held here, then one of them
  // is written. One that grows past kMostHeld, or loses blocks, is written as stored.
  bool holding = false;
  std::string heldBytes, heldText;
  bool cut = false;             // the image ended inside its data
};

namespace {

constexpr size_t kMostHeld = size_t{32} << 20;

// Files of at most this many bytes are gathered in memory and made by a writer, creation and
// all. The queue holds each, so its memory is this times its depth at most.
constexpr uint64_t kMadeLater = uint64_t{64} << 10;

TRestoreOutcome NotMadeOutcome(const std::string& vmsname, const std::string& path, const TMakeResult& made) {
  TRestoreOutcome outcome;
  outcome.what = TRestoreOutcome::What::Skipped;
  outcome.vmsname = vmsname;
  outcome.path = path;
  outcome.exists = made.made == TMade::Exists;
  outcome.why = outcome.exists ? "exists" : made.why;
  return outcome;
}

}  // namespace

// One outcome to report, and for a restored or damaged file the file to end first, or to make
// and write first (tree set: a small file held in memory).
struct TRestoreSink::TJob {
  TRestoreOutcome outcome;
  std::unique_ptr<TTreeFile> file;  // null: the outcome alone, unless tree
  TOutputTree* tree = nullptr;      // where to make the file first
  std::vector<std::string> folders;
  std::string name;
  bool overwrite = false;
  std::string bytes;                // the held file's
  TFinish finish;
  TLocalTime date;
  bool dated = false;
  uint64_t pos = 0, end = 0;  // where the file's data got to, and its size
  // Set on the writer's thread.
  bool ended = false;
  bool whole = true;
  uint64_t written = 0;
  std::exception_ptr error;
  TMakeResult made;  // tree: made, or why not (nothing written)
  bool done = false;

  bool Work() const { return file || tree; }
  void Run() {
    finish.modified = finish.accessed = dated ? &date : nullptr;
    try {
      if (tree) {
        made = tree->MakeFile(folders, name, overwrite, finish.mode);
        if (made.made != TMade::Made) return;
        file = std::move(made.file);
        file->Write(bytes.data(), bytes.size());
      }
      whole = file->Finish(finish);
    } catch (...) {
      error = std::current_exception();
    }
    written = file ? file->Written() : 0;
    ended = true;
    file.reset();  // closed by Finish, or quietly now after a failure
  }
};

// Making and ending a file costs its create, its writes, its close and, with dates, a
// futimens: system calls that a few threads make side by side while the walk goes on. The
// queue is bounded (each pending file holds its bytes, or a handle and its 64 KiB buffer), so
// memory stays flat whatever the image. Threads are woken sparingly, as a wake-up costs about
// what a small file does: a writer for every few files queued while one is idle, and the walk,
// once it waits on a full queue, only when half of it is done.
// Once every file is done (Stop, at the restore's end) the threads end while the walk reports.
class TRestoreSink::TWriters {
 public:
  TWriters(size_t threads, size_t depth) : depth_(depth) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~TWriters() {
    Stop();
    for (std::thread& t : threads_) t.join();
  }

  // Every file pushed is done (Take with all): the threads may end. A job pushed after this is
  // run where it is pushed.
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    work_.notify_all();
  }

  void Push(std::unique_ptr<TJob> job) {
    TJob* j = job.get();
    const std::lock_guard<std::mutex> lock(m_);
    if (stop_ && j->Work()) j->Run();
    if (!j->Work() || stop_) j->done = true;
    order_.push_back(std::move(job));
    if (!j->done) {
      todo_.push_back(j);
      if (idle_ > 0 && todo_.size() % kBatch == 0) work_.notify_one();
    }
  }
  // Moves the jobs at the front that are done to out, in order. With all, after waiting for
  // every job; otherwise, when the queue is full, after waiting for its older half.
  void Take(std::vector<std::unique_ptr<TJob>>& out, bool all) {
    std::unique_lock<std::mutex> lock(m_);
    const size_t need = all ? order_.size() : order_.size() >= depth_ ? order_.size() - depth_ / 2 : 0;
    if (need > 0 && !Done(need)) {
      work_.notify_all();  // what is left of a batch
      waitFor_ = need;
      done_.wait(lock, [&] { return Done(need); });
      waitFor_ = 0;
    }
    while (!order_.empty() && order_.front()->done) {
      out.push_back(std::move(order_.front()));
      order_.pop_front();
    }
  }

 private:
  // The first n jobs are done.
  bool Done(size_t n) const {
    for (size_t i = 0; i < n; ++i)
      if (!order_[i]->done) return false;
    return true;
  }
  void Work() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return stop_ || !todo_.empty(); });
      --idle_;
      if (todo_.empty()) return;
      TJob* job = todo_.front();
      todo_.pop_front();
      lock.unlock();
      job->Run();
      lock.lock();
      job->done = true;
      if (waitFor_ > 0 && Done(waitFor_)) done_.notify_one();
    }
  }

  static constexpr size_t kBatch = 4;
  size_t depth_;
  std::mutex m_;
  std::condition_variable work_, done_;
  std::deque<std::unique_ptr<TJob>> order_;  // every job, in the walk's order
  std::deque<TJob*> todo_;                   // files not yet taken by a thread
  size_t idle_ = 0;                          // threads waiting for work
  size_t waitFor_ = 0;                       // the walk waits for this many jobs at the front
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

TRestoreSink::TRestoreSink(TOutputTree& dir, const TRestoreSettings& settings, Report report)
    : dir_(dir), settings_(settings), report_(std::move(report)), settle_([this] { Drain(true); }) {
  // A writer for each processor the walk leaves, two at least and three at most: the file
  // system takes the creates in one folder one at a time, and the walk's files come a folder at
  // a time, so that more writers only wait for each other (spinning, on a busy machine); two on
  // two processors, as a writer waits in its system calls for much of its time. None on one
  // processor, and none for a tree whose files are ended where they are made.
  // (The processors are counted only when asked for: a sink made for each file read through
  // the mount names its writers.)
  unsigned writers = 0;
  if (settings.writers >= 0) {
    writers = static_cast<unsigned>(settings.writers);
  } else {
    const unsigned cores = UsableProcessors();
    writers = cores < 2 ? 0u : std::clamp(cores - 1, 2u, 3u);
  }
  const size_t pending = dir_.PendingFiles();
  if (writers > 0 && pending > 0) writers_ = std::make_unique<TWriters>(writers, pending);
}

// The writers end the files still pending before the sink goes (an error on the way leaves
// them written as far as they came).
TRestoreSink::~TRestoreSink() = default;

void TRestoreSink::Emit(const TRestoreOutcome& outcome) {
  if (!writers_) {
    report_(outcome);
    return;
  }
  auto job = std::make_unique<TJob>();
  job->outcome = outcome;
  writers_->Push(std::move(job));
  Drain(false);
}

void TRestoreSink::Drain(bool all) {
  if (!writers_) return;
  std::vector<std::unique_ptr<TJob>> done;
  writers_->Take(done, all);
  for (const std::unique_ptr<TJob>& job : done) Tell(*job);
}

void TRestoreSink::Tell(TJob& job) {
  TRestoreOutcome& outcome = job.outcome;
  if (job.tree && job.bytes.capacity() > spare_.capacity()) spare_ = std::move(job.bytes);
  if (job.tree && job.made.made != TMade::Made) {
    names_.NotMade(outcome.path);
    report_(NotMadeOutcome(outcome.vmsname, outcome.path, job.made));
    return;
  }
  if (job.ended) outcome.bytes = job.written;
  if (job.error) {
    outcome.what = TRestoreOutcome::What::Damaged;
    std::string text;
    try {
      std::rethrow_exception(job.error);
    } catch (const TIOError& e) {
      text = SystemErrorText(e.error);
    } catch (const std::exception& e) {
      text = e.what();
    }
    outcome.why = "not written past byte " + std::to_string(job.pos) + " of " + std::to_string(job.end) + ": " + text;
    report_(outcome);
    std::rethrow_exception(job.error);
  }
  // The zeros behind the last data could not all be made: the file system takes no file of
  // the size the attributes claim.
  if (!job.whole) {
    outcome.what = TRestoreOutcome::What::Damaged;
    outcome.why += (outcome.why.empty() ? "" : "; ") + std::string("cut at byte ") + std::to_string(outcome.bytes) +
                   " where its data end: no file of " + std::to_string(job.end) + " bytes can be written here";
  }
  report_(outcome);
}

// A file attribute record that the walk refused hands back the last accepted file, and the
// next volume of a kit begins with the file the previous one ended in: the same file again,
// whose data go on where they were. Any other record is a file of its own, though its
// attributes be the same file's (the same file saved again in a later save set of the image).
void TRestoreSink::Open(const Tfil& file) {
  if (current_ && current_->closed) {
    const Tfil& f = current_->file;
    if ((file.cut || file.resumed) && f.vmsname == file.vmsname && f.fid == file.fid && f.blocks == file.blocks &&
        f.created == file.created) {
      current_->closed = false;
      return;
    }
    Complete();
  }
  // A refused record that hands back no file (none was accepted before it) has no attributes
  // to make a file of: its block's damage is told, and nothing is made.
  if (file.cut && file.vmsname.empty()) return;
  if (!settings_.selection.Selected(file.vmsname)) return;
  if (settings_.keep && !settings_.keep(file)) return;
  TKind kind = KindOf(file);
  if (settings_.mode == TRestoreMode::Binary && kind != TKind::Directory) kind = TKind::Binary;

  if (kind == TKind::Directory) {
    TRestoreOutcome outcome;
    outcome.vmsname = file.vmsname;
    const TOutputName name = MakeOutputName(file.vmsname, settings_.lowercase, true);
    std::vector<std::string> folders = name.folders;
    folders.push_back(name.file);
    outcome.path = name.Path();
    Move(names_.TakeFolders(folders, settle_));
    TMakeResult made = dir_.MakeFolder(folders);
    if (made.made == TMade::Made) {
      outcome.what = TRestoreOutcome::What::Folder;
      folders_.push_back(Folder{folders, file.protection, FileDate(file)});
    } else {
      outcome.what = TRestoreOutcome::What::Skipped;
      outcome.why = made.why;
    }
    Emit(outcome);
    return;
  }
  auto current = std::make_unique<Current>();
  current->file = file;
  current->name = MakeOutputName(file.vmsname, settings_.lowercase, false);
  Move(names_.TakeFolders(current->name.folders, settle_));
  if (settings_.versions && !current->name.version.empty()) current->name.file += ";" + current->name.version;
  current->path = names_.Take(current->name);
  current->kind = kind;
  current->end = FileEnd(file);
  const bool stream = (file.fmt == layout::kFmtStream || file.fmt == layout::kFmtStreamLf ||
                       file.fmt == layout::kFmtStreamCr);
  current->decided = !(kind == TKind::Text && stream);
  if (writers_ && current->end <= kMadeLater) {
    // A file's folders are made here when they are new, while the writers go on with the files
    // before (or are still coming up, at the first file): a writer would make them only once it
    // took the file, every file behind it waiting. How it went is the writer's to find: its
    // MakeFile reaches the same folders, held open by then, or fails on them as this did.
    if (current->name.folders != madeFolders_) {
      dir_.MakeFolder(current->name.folders);
      madeFolders_ = current->name.folders;
    }
    auto held = std::make_unique<THeldFile>(std::move(spare_));
    current->held = held.get();
    current->out = std::move(held);
  } else {
    TMakeResult made = dir_.MakeFile(current->name.folders, current->name.file, settings_.overwrite,
                                    FileMode(file.protection));
    if (made.made != TMade::Made) {
      names_.NotMade(current->path);
      Emit(NotMadeOutcome(file.vmsname, current->path, made));
      return;
    }
    current->out = std::move(made.file);
  }
  if (kind == TKind::Binary && settings_.mode == TRestoreMode::Auto && MayBeJoinedText(file)) {
    current->kind = TKind::Text;
    current->holding = true;
  }
  if (current->kind == TKind::Text) current->text = std::make_unique<TRestoreText>(file, settings_.crlf);
  current_ = std::move(current);
}

// A held file turns out binary: its bytes as stored, and the rest as they come.
void TRestoreSink::AsStored(Current& c) {
  c.holding = false;
  c.kind = TKind::Binary;
  c.text.reset();
  c.out->Write(c.heldBytes.data(), c.heldBytes.size());
  std::string().swap(c.heldBytes);
  std::string().swap(c.heldText);
}

// Data records carry whole 512-byte blocks of the file, each at the address it gives; one
// that comes behind where the file had got to leaves the blocks between lost. A binary file
// gets zeros in their place, a text file loses the lines that were in them.
void TRestoreSink::Write(const Tfil& file, std::string_view bytes) {
  (void)file;
  if (!current_ || current_->closed) return;
  Current& c = *current_;
  const uint32_t vbn = le::U32(rechdr_->data() + layout::kRecordAddressOffset);
  const uint16_t size = le::U16(rechdr_->data() + layout::kRecordSizeOffset);
  if (vbn != c.nextVbn) {
    if (vbn < c.nextVbn || vbn == 0) {
      c.lost.push_back({"a record for " + BlockRange(vbn, vbn) + " out of order, passed over", true});
      return;
    }
    Lose(c, c.nextVbn, vbn - 1);
  }
  c.nextVbn = vbn + (size + layout::kVmsBlock - 1) / layout::kVmsBlock;
  // The walk clips at the file's end by the bytes it met; after lost blocks the address says.
  const uint64_t at = uint64_t{vbn - 1} * layout::kVmsBlock;
  if (at >= c.end) return;
  bytes = bytes.substr(0, static_cast<size_t>(std::min<uint64_t>(bytes.size(), c.end - at)));
  c.pos = at + bytes.size();
  if (!c.decided) {
    c.decided = true;
    if (TRestoreText::StreamIsBinary(bytes)) {
      c.kind = TKind::Binary;
      c.text.reset();
    }
  }
  if (reader_ != nullptr && !reader_->BlockProved()) c.readIn.push_back(reader_->BlockProblem());
  c.cut = false;  // the next volume goes on with it
  try {
    if (c.holding) {
      c.heldBytes.append(bytes);
      c.text->Feed(bytes, c.heldText);
      if (c.text->Refused() || c.heldBytes.size() > kMostHeld) AsStored(c);
      return;
    }
    if (c.kind == TKind::Binary) {
      c.out->Write(bytes.data(), bytes.size());
    } else {
      text_.clear();
      c.text->Feed(bytes, text_);
      c.out->Write(text_.data(), text_.size());
    }
  } catch (const TIOError& e) {
    WriteFailed(e);
    throw;
  }
}
void TRestoreSink::WriteFailed(const TError& error) {
  Drain(true);  // what came before is reported first
  std::unique_ptr<Current> current = std::move(current_);
  if (!current) return;
  const Current& c = *current;
  TRestoreOutcome outcome;
  outcome.what = TRestoreOutcome::What::Damaged;
  outcome.vmsname = c.file.vmsname;
  outcome.path = c.path;
  outcome.bytes = c.out->Written();
  outcome.text = c.kind == TKind::Text;
  const auto* io = dynamic_cast<const TIOError*>(&error);
  outcome.why = "not written past byte " + std::to_string(c.pos) + " of " + std::to_string(c.end) + ": " +
                (io ? SystemErrorText(io->error) : std::string(error.what()));
  report_(outcome);
}

// A file given its path before the folder that now needs it: it moves to its ";N" name.
void TRestoreSink::Move(const std::vector<TNameTable::TMove>& moves) {
  for (const TNameTable::TMove& m : moves) {
    std::string prefix;
    for (const std::string& f : m.folders) prefix += f + "/";
    TRestoreOutcome outcome;
    outcome.what = TRestoreOutcome::What::Moved;
    outcome.from = prefix + m.from;
    outcome.path = prefix + m.to;
    std::string why;
    if (!dir_.Rename(m.folders, m.from, m.to, why)) outcome.why = why;
    if (current_ && current_->path == outcome.from) current_->path = outcome.path;
    Emit(outcome);
  }
}

void TRestoreSink::Lose(Current& c, uint64_t from, uint64_t to) {
  if (c.holding) AsStored(c);
  c.lost.push_back({BlockRange(from, to)});
  const uint64_t start = (from - 1) * layout::kVmsBlock;
  const uint64_t stop = std::min<uint64_t>(to * layout::kVmsBlock, c.end);
  if (c.kind == TKind::Binary || !c.decided) {
    const uint64_t from = std::max(start, c.pos);
    if (stop > from) c.out->Zeros(stop - from);
  } else {
    c.text->Lost(stop);
  }
  c.pos = std::max(c.pos, stop);
}

void TRestoreSink::Close(const Tfil& file) {
  (void)file;
  if (!current_) return;
  Account(*current_);
  current_->closed = true;
}

// A file is restored only when every block that held its attributes or data was proved good:
// the problems the reader noted for it, but those whose blocks came through whole all the
// same, make it damaged, each said with what became of the data in it.
void TRestoreSink::Account(Current& c) {
  if (reader_ == nullptr) return;
  const std::vector<TBlockProblem>& problems = reader_->Blocks().Problems();
  for (const int i : reader_->FileProblems()) {
    const TBlockProblem& p = problems[static_cast<size_t>(i)];
    if (ProblemRecovered(p)) continue;
    const bool read = std::find(c.readIn.begin(), c.readIn.end(), i) != c.readIn.end();
    const std::string text = "save-set " + ProblemText(p) + (read ? ", its data written as read" : "");
    if (std::find(c.doubts.begin(), c.doubts.end(), text) == c.doubts.end()) c.doubts.push_back(text);
  }
  c.readIn.clear();
}

void TRestoreSink::End() {
  if (current_) Complete();
  Drain(true);
  if (writers_) writers_->Stop();
}

void TRestoreSink::Cut() {
  if (!current_) return;
  Account(*current_);  // the walk ended without leaving the file
  if (current_->pos < current_->end) current_->cut = true;
}

void TRestoreSink::Stopped() {
  Drain(true);
  if (!current_) return;
  std::unique_ptr<Current> current = std::move(current_);
  Current& c = *current;
  try {
    if (c.held && !MakeNow(c)) return;
    if (c.holding) AsStored(c);
    if (c.text) {
      text_.clear();
      c.text->Finish(text_);
      c.out->Write(text_.data(), text_.size());
    }
    TFinish finish;
    finish.mode = FileMode(c.file.protection);
    c.out->Finish(finish);
  } catch (const TIOError& e) {
    current_ = std::move(current);
    WriteFailed(e);
    throw;
  }
  TRestoreOutcome outcome;
  outcome.what = TRestoreOutcome::What::Damaged;
  outcome.vmsname = c.file.vmsname;
  outcome.path = c.path;
  outcome.bytes = c.out->Written();
  outcome.text = c.kind == TKind::Text;
  outcome.why = "cut short: the restore was stopped";
  report_(outcome);
}

bool TRestoreSink::MakeNow(Current& c) {
  TMakeResult made = dir_.MakeFile(c.name.folders, c.name.file, settings_.overwrite, FileMode(c.file.protection));
  if (made.made != TMade::Made) {
    names_.NotMade(c.path);
    report_(NotMadeOutcome(c.file.vmsname, c.path, made));
    return false;
  }
  std::unique_ptr<TTreeFile> held = std::move(c.out);
  c.out = std::move(made.file);
  c.held = nullptr;
  c.out->Write(static_cast<THeldFile&>(*held).bytes.data(), held->Written());
  return true;
}

void TRestoreSink::Complete() {
  Current& c = *current_;
  auto job = std::make_unique<TJob>();
  try {
    // A file the image ends in is cut where its data stopped: nothing stands for the rest.
    if (c.pos < c.end && !c.cut)
      Lose(c, c.pos / layout::kVmsBlock + 1, (c.end + layout::kVmsBlock - 1) / layout::kVmsBlock);
    if (c.holding) {
      c.text->Finish(c.heldText);
      if (c.text->Refused()) {
        AsStored(c);
      } else {
        c.out->Write(c.heldText.data(), c.heldText.size());
        c.text.reset();
      }
    }
    if (c.text) {
      text_.clear();
      c.text->Finish(text_);
      c.out->Write(text_.data(), text_.size());
    }
  } catch (const TIOError& e) {
    WriteFailed(e);
    throw;
  }
  std::unique_ptr<Current> current = std::move(current_);
  job->dated = settings_.dates && ToLocal(FileDate(c.file), job->date);
  job->finish.mode = FileMode(c.file.protection);
  job->pos = c.pos;
  job->end = c.end;
  if (c.held) {
    job->tree = &dir_;
    job->folders = std::move(c.name.folders);
    job->name = std::move(c.name.file);
    job->overwrite = settings_.overwrite;
    job->bytes = std::move(c.held->bytes);
  } else {
    job->file = std::move(c.out);
  }

  TRestoreOutcome& outcome = job->outcome;
  outcome.vmsname = std::move(c.file.vmsname);  // the file is done with
  outcome.path = std::move(c.path);
  outcome.text = c.kind == TKind::Text;
  std::vector<std::string> why;
  if (!c.lost.empty()) {
    std::string lost;
    for (const Current::Lost& l : c.lost) lost += (lost.empty() ? "" : ", ") + l.text;
    lost += outcome.text ? " lost, their lines missing" : " lost, zeros in their place";
    if (c.lost.size() == 1 && c.lost[0].outOfOrder) lost = c.lost[0].text;
    why.push_back(lost);
  }
  if (c.cut)
    why.push_back("cut short at byte " + std::to_string(c.pos) + " of " + std::to_string(c.end) +
                  ": the image ends there");
  why.insert(why.end(), c.doubts.begin(), c.doubts.end());
  if (why.empty()) {
    outcome.what = TRestoreOutcome::What::Restored;
  } else {
    outcome.what = TRestoreOutcome::What::Damaged;
    for (const std::string& w : why) outcome.why += (outcome.why.empty() ? "" : "; ") + w;
  }
  if (!writers_) {
    job->Run();
    Tell(*job);
    return;
  }
  writers_->Push(std::move(job));
  Drain(false);
}

void TRestoreSink::FinishFolders() {
  Drain(true);
  for (const Folder& f : folders_) {
    TLocalTime date;
    const bool dated = settings_.dates && ToLocal(f.date, date);
    TFinish finish;
    finish.mode = FolderMode(f.protection);
    finish.modified = dated ? &date : nullptr;
    finish.accessed = dated ? &date : nullptr;
    std::string why;
    dir_.FinishFolder(f.folders, finish, why);
  }
  folders_.clear();
}
