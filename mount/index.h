// The mount's index of a tape image: one walk of the image, made through restore's own sink
// (output/restoresink.h) over an output tree kept in memory, gives the tree, names, sizes,
// dates and modes that restore would write into an empty folder with the same options, and
// for each file where its bytes lie in the image. Reading a file later decodes only the data
// records that cover the bytes asked for. No FUSE here: mount/fuse.cpp serves the index.
//
// What each file keeps (a few hundred bytes, whatever its size):
// - A file restore writes as stored (binary, or a stream file holding zeros) whose every byte
//   came from the image where it lies is read in place: its pieces map file positions to
//   image positions, consecutive data records of the same size merged into one run with a
//   stride (the block headers between them), so a large file costs a few runs.
// - Any other file (text, whose bytes restore decodes; a file with data in a block rebuilt
//   from its XOR group) keeps its data records' addresses and image positions, and a read
//   replays them through a fresh restore sink from the file's start, or from where the last
//   read of the same open file stopped: sequential reads decode each record once.
// - The ranges restore filled with zeros because their blocks were lost.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/restoresink.h"
#include "reader/vms.h"

struct TMountOptions {
  TRestoreMode mode = TRestoreMode::Auto;
  bool lowercase = false;
  // The save sets to mount (restore's --set): none chosen, every set.
  TSetChoice sets;
  TContainer format = TContainer::Auto;
};

// Where one run of a file's bytes lies in the image: `count` pieces of `length` bytes, piece
// k at file position offset + k * length and image position image + k * stride.
struct TPieceRun {
  uint64_t offset = 0;
  uint64_t image = 0;
  uint32_t length = 0;
  uint32_t stride = 0;
  uint32_t count = 1;
};

// One data record of a replayed file: its address and size as its header gave them, and its
// bytes (as the walk handed them to restore's sink) at image position `image`, or in the
// index's own copies where the image does not hold them as they were walked.
struct TRawRecord {
  uint64_t image = 0;  // or the copy's number, with copied
  uint32_t vbn = 0;
  uint32_t length = 0;
  uint16_t size = 0;
  bool copied = false;
};

// What a file's data came through as.
enum class TFileState { Whole, Rebuilt, Damaged };

struct TMountFile {
  Tfil file;  // the stored attributes (winname cleared)
  uint32_t node = 0;
  std::vector<TPieceRun> pieces;     // read in place (replay false)
  std::vector<TRawRecord> records;   // replayed (replay true)
  std::vector<std::pair<uint64_t, uint64_t>> lost;  // [from, to) filled with zeros
  bool replay = false;
  bool text = false;  // restore decodes it (the auto mode's text files)
  bool joined = false;     // a variable file restore takes as text only when every record is
  bool zeroFirst = false;  // a stream file whose first data record holds a zero byte: binary
  TFileState state = TFileState::Whole;
};

// A node's size, read and filled in from several threads (a file read while its folder is
// listed, the read-ahead across files in mount/fuse.cpp): a copyable atomic.
class TNodeSize {
 public:
  TNodeSize(uint64_t v = 0) : v_(v) {}
  TNodeSize(const TNodeSize& o) : v_(o.v_.load(std::memory_order_relaxed)) {}
  TNodeSize& operator=(const TNodeSize& o) { return *this = static_cast<uint64_t>(o); }
  TNodeSize& operator=(uint64_t v) {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  operator uint64_t() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_;
};

struct TMountNode {
  std::string name;       // UTF-8 component; empty for the root
  uint32_t parent = 0;
  bool folder = false;
  unsigned mode = 0;      // permission bits
  int64_t seconds = 0;    // modification time
  uint32_t nanoseconds = 0;
  // The size; for a text file of the auto mode kUnknownSize until TMountIndex::Size() decoded
  // it (mutable: the index fills it in as it is asked for).
  static constexpr uint64_t kUnknownSize = ~uint64_t{0};
  mutable TNodeSize size = 0;
  int32_t file = -1;      // into TMountIndex::Files(): a file's, or a directory file's folder
  std::vector<uint32_t> children;  // a folder's, sorted by name
  std::string content;    // a file made by the index itself (the report)
};

class TMountIndex {
 public:
  // Walks the image once (with repair and the way back after lost bytes, as restore does)
  // and builds the tree. Errors (TError) of the image end it, as they end restore. `damage`
  // hears the reader's damage lines as they come; may be empty.
  TMountIndex(const std::string& image, const TMountOptions& options,
              std::function<void(const std::string&)> damage = {});
  ~TMountIndex();
  TMountIndex(const TMountIndex&) = delete;
  TMountIndex& operator=(const TMountIndex&) = delete;

  static constexpr uint32_t kRoot = 0;
  // The name of the report at the root, made when a file was damaged or skipped or a block
  // bad: the reader's damage lines and restore's lines for those files.
  static constexpr const char* kReportName = ".quelmoray-report";

  const std::vector<TMountNode>& Nodes() const { return nodes_; }
  // A node's size. The size of a text file is what restore's decoding gives: it is worked out
  // once, when first asked for; Sizes works out those of several nodes at once, on several
  // threads (a folder listed with its attributes).
  uint64_t Size(uint32_t node) const;
  void Sizes(const std::vector<uint32_t>& nodes) const;
  const std::vector<TMountFile>& Files() const { return files_; }
  const std::string& Image() const { return image_; }
  // The child of folder `parent` named name, or nothing.
  std::optional<uint32_t> Lookup(uint32_t parent, const std::string& name) const;
  // Restore's totals line for the files of the tree.
  const std::string& Totals() const { return totals_; }
  // Blocks of the image that were bad (whether rebuilt or not).
  uint64_t BadBlocks() const { return badBlocks_; }

  // Reads n bytes at position `at` of file node `node` into dst through `cursor` (a reader of
  // one open file, made by OpenCursor): returns the bytes read (fewer at the file's end).
  // lostTouched is set when the range touches bytes lost with their blocks.
  class TCursor;
  struct TCursorEnd {
    void operator()(TCursor* cursor) const;
  };
  using TCursorPtr = std::unique_ptr<TCursor, TCursorEnd>;
  TCursorPtr OpenCursor(uint32_t node) const;
  size_t Read(TCursor& cursor, uint64_t at, char* dst, size_t n, bool& lostTouched) const;

  // Frees what only the building of the index needed (restore's table of the names given
  // out, the builder's own): the server calls it once the file system is mounted, so that
  // mounting does not wait for it.
  void Settle();

  // The extended attributes of a node: user.vms.* names and their values; none for folders
  // made for a file's path and for the report.
  std::vector<std::pair<std::string, std::string>> Attributes(uint32_t node) const;

 private:
  class TBuilder;
  friend class TBuilder;
  friend class TCursor;
  void ReadImage(uint64_t at, char* dst, size_t n) const;
  // Replays the files of nodes whole on several threads, noting their sizes; done hears of each
  // (one at a time).
  void Measure(const std::vector<uint32_t>& nodes, const std::function<void(uint32_t, TCursor&)>& done) const;

  std::string image_;
  TMountOptions options_;
  TRestoreSettings settings_;
  int fd_ = -1;
  std::unique_ptr<TBuilder> building_;  // until Settle()
  std::vector<TMountNode> nodes_;
  std::vector<TMountFile> files_;
  std::vector<std::string> copies_;  // records the image does not hold as walked
  std::string totals_;
  uint64_t badBlocks_ = 0;
};
