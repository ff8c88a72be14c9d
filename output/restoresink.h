// restore's output sink: the walk's data records (TWalkMode::Data) become the files and
// folders of the save set under an output folder, each file opened once and kept open while
// its records come, with its dates and permissions set when it is complete. What became of
// each file goes to a report callback; the caller prints it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/outdir.h"
#include "output/output.h"
#include "output/restore.h"
#include "reader/vms.h"

enum class TRestoreMode {
  Auto,    // text files as text, every other file's bytes as stored
  Binary,  // every file's bytes as stored
};

struct TRestoreSettings {
  TRestoreMode mode = TRestoreMode::Auto;
  bool crlf = false;       // text lines end in CR LF instead of LF
  bool lowercase = false;  // names lower-cased
  bool dates = true;       // modification and access times from the revision date
  bool overwrite = false;  // an existing file is replaced instead of skipped
  // Threads that make and end files (create, writes, close, dates) beside the walk: -1 for one
  // for each processor but the walk's, from two to three (none on one processor), 0 for none.
  int writers = -1;
  bool versions = false;   // every file's name keeps its version: NAME.TYPE;N
  TSelection selection;
  TSetChoice sets;  // the save sets restored of an image of several
  // Where set, a selected file is restored only when keep says so as well (restore --latest:
  // only the highest version of each name).
  std::function<bool(const Tfil&)> keep;
};

// What became of one selected file.
struct TRestoreOutcome {
  // Moved: a file restored before (at `from`) whose path a folder now needs: it got its ";N"
  // name (path). No stored name; not a file of the totals, which counted it where it was
  // restored.
  enum class What { Restored, Folder, Skipped, Damaged, Moved };
  What what = What::Restored;
  std::string vmsname;  // as stored
  std::string path;     // under the output folder, UTF-8
  uint64_t bytes = 0;   // written
  bool text = false;
  std::string why;      // Skipped and Damaged: the reason
  bool exists = false;  // Skipped: a file of that name is there and was left alone
  std::string from;     // Moved: the path it had
};

class TRestoreSink final : public TOutputSink {
 public:
  using Report = std::function<void(const TRestoreOutcome&)>;

  TRestoreSink(TOutputTree& dir, const TRestoreSettings& settings, Report report);
  ~TRestoreSink() override;

  void Open(const Tfil& file) override;
  void Write(const Tfil& file, std::string_view bytes) override;
  void Close(const Tfil& file) override;
  // The reader whose walk comes next: its current record header tells each data record's
  // address and size. The other form takes a record header kept elsewhere (the mount replays
  // a file's data records from its index).
  void Attach(const Tvms& reader) {
    reader_ = &reader;
    rechdr_ = &reader.rechdr;
  }
  // Records replayed without a reader (the mount's reads): no block proofs to take.
  void Attach(const std::array<uint8_t, 16>& rechdr) {
    reader_ = nullptr;
    rechdr_ = &rechdr;
  }
  // The end of the restore, after the last image: the last file is completed. Between
  // images it stays open, as the next volume of a kit begins with the same file's attribute
  // record when that file goes on in it.
  void End();
  // A restore stopped by the user: the file being written keeps what it got, with its
  // permissions but not its dates, and is reported damaged, cut short by the stop. Nothing
  // is written in place of the rest.
  void Stopped();
  // Sets the dates and permissions of the folders that directory files made (only now, as
  // every file made in them changed their times).
  void FinishFolders();
  // The image being read ended inside a block: the file being written is cut short where its
  // data stopped, and is reported so ("cut short at byte N of M") when it is completed, unless
  // the next image takes it on.
  void Cut();

 private:
  struct Current;
  void Account(Current& c);
  void Complete();
  void Lose(Current& c, uint64_t from, uint64_t to);
  void AsStored(Current& c);
  // An output file failed to take its bytes (disk full, a size limit): the file is reported
  // damaged with the error, which the caller raises again to end the restore.
  void WriteFailed(const TError& error);
  void Move(const std::vector<TNameTable::TMove>& moves);

  // The files being made and ended on the writers' threads (a small file's create and bytes,
  // a larger one's last bytes; then the end, dates and mode), with every outcome behind the
  // first of them held back, so that outcomes are reported in the walk's order. Null with one
  // processor: files are made and ended where the walk runs.
  class TWriters;
  struct TJob;
  // A small file's bytes, gathered until a writer makes the file.
  class THeldFile;
  // A held file made now, where the walk runs (the restore stopped in it): false when it was
  // not, reported skipped.
  bool MakeNow(Current& c);
  std::unique_ptr<TWriters> writers_;
  // Reports outcome in order, behind the files still being ended.
  void Emit(const TRestoreOutcome& outcome);
  // Reports what the writers have done, in order: with all, after waiting for every file;
  // otherwise what is done, waiting for the older half only when the queue is full. A file
  // that failed to be written is reported damaged and its error raised.
  void Drain(bool all);
  void Tell(TJob& job);

  TOutputTree& dir_;
  const Tvms* reader_ = nullptr;                       // the walk, for its blocks' proofs
  const std::array<uint8_t, 16>* rechdr_ = nullptr;  // the current data record's header
  const TRestoreSettings& settings_;
  TNameTable names_;  // the paths given out, over every image of the restore
  Report report_;
  std::unique_ptr<Current> current_;  // the file being written, or null
  struct Folder {
    std::vector<std::string> folders;
    uint16_t protection;
    uint64_t date;
  };
  std::vector<Folder> folders_;
  std::string text_;  // decoded text of the current record
  std::string spare_;  // a written held file's memory, for the next one
  std::vector<std::string> madeFolders_;  // the folders the walk made last for a held file
  std::function<void()> settle_;  // every file made and reported: before a folder meets a file
};
