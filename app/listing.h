// The listing behind the browse windows: every save set, folder and file of an image in plain
// structs, read in one walk, and the view of it that a table shows (a folder or a whole set,
// a filter, a sort). Shared by the Qt and the Win32 window; nothing here knows a toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader/blocks.h"
#include "reader/vms.h"
#include "reader/walk.h"

// What the walk found of a file's data.
enum class TFileState : uint8_t {
  Whole,    // every block of its data came through good
  Rebuilt,  // a block of its data was bad or missing and its XOR group rebuilt it
  Damaged,  // some of its data are lost: a bad or missing block not rebuilt, or the file cut short
};
const char* StateText(TFileState state);  // "whole", "rebuilt", "damaged"

struct TListedFile {
  std::string vmsname;     // as stored, Windows-1252: [A.B]NAME.TYPE;3
  std::string name;        // NAME.TYPE, the part between the folder and the version
  uint32_t version = 0;
  uint32_t set = 0;        // index into TListing::sets
  uint32_t folder = 0;     // index into TListing::folders
  uint32_t ordinal = 0;    // its place among the image's file attribute records, from 0
  uint64_t size = 0;       // bytes up to its end of file
  uint32_t used = 0, allocated = 0;  // blocks
  uint64_t revised = 0;    // VMS date; 0 for none
  uint32_t uic = 0;
  uint16_t protection = 0;
  std::string recordFormat;  // "Variable, CR", ...
  bool directory = false;
  TFileState state = TFileState::Whole;
  // The save-set blocks its attribute record and data lie in (block numbers of its set).
  uint32_t firstBlock = 0, lastBlock = 0;
};

struct TListedFolder {
  std::string name;    // the last component as stored ("B" of [A.B]); the set's name at a top
  std::string path;    // the folder part as stored, "A.B"; empty for the set itself
  uint32_t set = 0;
  int32_t parent = -1;  // index of the folder above, -1 for a set's top
  std::vector<uint32_t> children;  // folders directly below
};

struct TListedSet {
  std::string name;     // the summary's save-set name
  std::string command;  // the BACKUP command that wrote it
  uint32_t top = 0;     // index of its top folder (the set itself) in TListing::folders
  bool crc = true;      // its blocks carry CRCs
  uint32_t position = 1;  // its place on the image, from 1, as the block checks number the sets
  uint32_t blocks = 0;  // the highest block number met or known missing
  std::vector<TBlockProblem> problems;  // the bad and missing blocks of this set
};

struct TListing {
  std::vector<TListedSet> sets;
  std::vector<TListedFolder> folders;
  std::vector<TListedFile> files;  // in the order of the image
  TBlockCounts counts;             // over the whole image (the sets chosen)
  std::vector<std::string> damage; // verify's lines: the problems found, in order
  bool damaged = false;            // verify found something
  bool cut = false;                // the image ends inside a block or a record
};

// How a listing run goes: the share read so far, and whether the user wants it to stop.
struct TListingProgress {
  uint64_t done = 0, total = 0;  // bytes of the image
  uint64_t files = 0;
};
using TListingTick = std::function<bool(const TListingProgress&)>;  // true: stop

// A reader that tells tick how far it is every 16 blocks; tick's true stops the walk at the
// next block. Restore and preview runs of the browse windows read through it.
class TTickingReader : public Tvms {
 public:
  TTickingReader(const std::string& image, TListingTick tick) : Tvms(image), tick_(std::move(tick)) {}
  void DoBlock() override;

 private:
  TListingTick tick_;
  uint32_t ticks_ = 0;
};

// Reads the whole image into a listing, with the block checks, repair from XOR groups and the
// way back after lost bytes on (as verify and restore read it), so that the state of each file
// is what restore would make of it. tick is called every few blocks and at every file; its
// true stops the walk at the next block (the listing then holds what came so far). An image
// that ends inside a block gives what came before with `cut` set; every other error (TError)
// is raised, and the reader stays open for the caller's Destroy.
class TListingReader : public Tvms {
 public:
  TListingReader(const std::string& image, TListingTick tick, TContainer format = TContainer::Auto);
  // The same on an image source already open (an archive's member, standard input).
  TListingReader(std::unique_ptr<TImageSource> source, const std::string& image, TListingTick tick,
                 TContainer format = TContainer::Auto);
  // sets: of an image of several save sets, the ones verify's lines and counts tell of (every
  // set's without a choice); the listing holds every set all the same.
  void Read(TListing& listing, const TSetChoice& sets = {});
  bool Stopped() const { return stopped_; }
  // Without the files: the listing holds the sets, their problems and the counts alone, and
  // its memory stays the same whatever the number of files (verify on the command line).
  void WithoutFiles() { withoutFiles_ = true; }

  void DoSummary() override;
  void DoFile() override;
  void DoBlock() override;
  void DoDamage(const TDamage& damage) override;

 private:
  uint32_t FolderOf(uint32_t set, const std::vector<std::string>& parts);
  void Tick();
  void Finish();

  TListingTick tick_;
  TListing* out_ = nullptr;
  uint32_t ticks_ = 0;
  int32_t set_ = -1;
  uint32_t blocksSeen_ = 0;
  uint32_t block_ = 0;  // number of the block being walked
  int32_t current_ = -1;  // the file being walked
  bool stopped_ = false;
  bool withoutFiles_ = false;
};

// Where a file's data come out: the preview's bytes.
struct TPreview {
  bool text = false;   // restore --mode auto makes it text: `bytes` is that text (LF line ends)
  std::string bytes;   // the text, or the stored bytes, at most kPreviewLimit
  bool more = false;   // the file goes on behind kPreviewLimit
  bool found = false;  // the file was met
};
constexpr size_t kPreviewLimit = 64 * 1024;

// The first kPreviewLimit bytes of the file that is the ordinal-th file attribute record of
// the image: text as restore --mode auto makes it, every other file its bytes as stored. The
// walk stops at the file's end. Raises TError as a walk does.
TPreview ReadPreview(const std::string& image, uint32_t ordinal, const TListingTick& tick = {});

// A hex dump: 16 bytes a line, "00000000  41 42 ... 0A  AB..............".
std::string HexDump(const std::string& bytes);

// A text that may be UTF-8 or Windows-1252 (a VMS file says nothing of its character set):
// UTF-8 where it is valid UTF-8, else read as Windows-1252; always UTF-8 out.
std::string DisplayText(const std::string& bytes);

// The columns of the file table, in their order.
enum class TColumn : int {
  Name, Version, Size, Blocks, Revised, Owner, Protection, RecordFormat, State, Folder, Count
};
const char* ColumnTitle(TColumn column);
// A cell as the table shows it (UTF-8).
std::string CellText(const TListing& listing, const TListedFile& file, TColumn column);

// The rows a table shows: the files of a folder (or of a whole set, or of every set), those
// that pass the filter, in the sort's order. Rebuilt by Show and Sort; Row maps a table row to
// an index into TListing::files.
class TListingView {
 public:
  // folder: an index into TListing::folders; a set's top shows every file of the set; -1
  // every file of the image. The filter is VMS wildcards when it holds one of * % [ ; (as
  // restore's --select takes them: [KIT...]*.COM), else plain text found anywhere in the
  // name, case-insensitive; empty passes every file.
  void Show(const TListing& listing, int32_t folder, const std::string& filter);
  void Sort(const TListing& listing, TColumn column, bool descending);
  size_t Rows() const { return rows_.size(); }
  uint32_t Row(size_t row) const { return rows_[row]; }
  const std::vector<uint32_t>& RowList() const { return rows_; }
  TColumn SortColumn() const { return column_; }
  bool Descending() const { return descending_; }

 private:
  void Order(const TListing& listing);
  std::vector<uint32_t> rows_;
  TColumn column_ = TColumn::Count;  // Count: the image's order
  bool descending_ = false;
};

// The stored names of some files: the exact selection of a restore of them.
std::vector<std::string> NamesOf(const TListing& listing, const std::vector<uint32_t>& files);
