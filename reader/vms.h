// The save-set reader: opens a tape image, steps through its records to each save-set data
// block, walks the block's BACKUP records, parses the summary and the file attributes, names
// the output files and writes their text. It reports through its virtual operations and
// raises TError (platform/errors.h); it never prints, and catches an error only to rethrow it
// (platform/errors.h says where).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/output.h"
#include "reader/damage.h"
#include "reader/walk.h"
#include "sources/source.h"

// The save-set summary. Texts are Windows-1252 bytes, NULs allowed.
struct Tsum {
  std::string ssname;    // entry 1
  std::string command;   // entry 2
  std::string username;  // entry 4
  uint32_t uic = 0;       // entry 5, the writer's UIC: member in the low word, group in the high
  uint64_t date = 0;      // entry 6, when the save set was written: a VMS date
  uint16_t opsys = 0;     // entry 7, the operating system that wrote it (OpsysText names it)
  std::string sysver;    // entry 8
  std::string nodename;  // entry 9
  std::string driveid;   // entry 11
  std::string backver;   // entry 12
  int32_t blocksize = 0;  // entry 13
  uint16_t xorsize = 0;   // entry 14
  uint16_t buffers = 0;   // entry 15
};

// The current file.
struct Tfil {
  std::string winname;  // output path, built from vmsname and the image file name
  std::string vmsname;  // entry 42, e.g. [USER]LOGIN.COM;3
  int32_t size = 0;     // (blocks - 1) * 512 + ffb, wrapping
  // carry: the bytes still owed to a file record (one record of the file's own record
  // structure, a 16-bit count and its bytes) that runs on from one data record into the next;
  // 0 after every file attribute record and whenever a file record ends with its data record.
  uint16_t carry = 0;
  // fmt: the record type byte of entry 52, whole. Its low 4 bits are the record format
  // (0 undefined, 1 fixed, 2 variable, 3 VFC, 4 stream, 5 stream_LF, 6 stream_CR), its high
  // 4 bits the file organization (0 sequential, 1 relative, 2 indexed); nothing splits it
  // where the walk compares it, so an indexed variable file is not a variable one there.
  uint16_t fmt = 0;
  // att: the record attributes byte of entry 52, a set of bits: 1 Fortran carriage control,
  // 2 carriage return (each record a line), 4 print file (VFC carriage control), 8 records do
  // not cross 512-byte blocks.
  uint16_t att = 0;
  // rec: the record size of entry 52: the length of every record for fixed records, the
  // longest record for variable ones.
  uint16_t rec = 0;
  int32_t blocks = 0;   // end-of-file block: the 512-byte block, from 1, in which the data end
  // ffb: the first free byte in the end-of-file block, so the number of bytes of the file in
  // that block (0 to 512); the file holds (blocks - 1) * 512 + ffb bytes.
  uint16_t ffb = 0;
  uint8_t vfcsize = 0;  // fixed control area size, 2 where the stored byte is 0
  // met: the number of the file's data bytes already met in its data records; with blocks and
  // ffb it tells where the file ends, so that stale bytes behind the end are not written, and
  // met / 512 + 1 is the address the next data record must give to continue the file.
  uint64_t met = 0;
  // winname's file name was too long for a file system and was shortened (reader/format/names.h).
  bool shortened = false;

  // The other attribute entries; 0 where the record has none.
  uint16_t structure = 0;              // entry 43, the file's structure level
  std::array<uint16_t, 3> fid{};       // entry 44, file ID
  std::array<uint16_t, 3> did{};       // entry 45, directory ID
  uint32_t uic = 0;                    // entry 47: member in the low word, group in the high
  uint16_t protection = 0;             // entry 48: system, owner, group, world; a set bit denies
  uint32_t characteristics = 0;        // entry 51; 0x2000 marks a directory file
  uint16_t revision = 0;               // entry 53, revision count
  uint64_t created = 0;                // entries 54 to 57, 93, 94: VMS dates
  uint64_t revised = 0;
  uint64_t expires = 0;
  uint64_t backedup = 0;
  uint64_t accessed = 0;
  uint64_t attrchanged = 0;
  uint32_t allocated = 0;              // entry 52: highest block allocated
  uint16_t maxrec = 0;                 // entry 52: maximum record size

  // vbn: the virtual block number, the number of a 512-byte block of the file counted from 1
  // as VMS counts them; here the address of the data record whose bytes the walk hands out,
  // the block of the file at which they begin.
  uint32_t vbn = 0;
  // A data record that does not continue the file (its address is not met / 512 + 1) belongs
  // to a file whose attribute record was lost: from it on, nothing more is written for this
  // file. Set too when a refused file attribute record hands the walk back this file.
  bool cut = false;
  bool warned = false;  // the cut has been reported
  // Its attribute record began the walk of the next volume and went on with the file the
  // previous volume ended in (TWalkOptions::resume).
  bool resumed = false;
  // The save-set block of the file's last record taken (its attribute record, then each data
  // record), and whether that block was not proved good: what a data record behind lost
  // blocks is measured against (Tvms::TakeData).
  uint32_t lastBlock = 0;
  bool lastDoubt = false;
  // Its attribute record came from a block not proved good: its size cannot be trusted to
  // tell where its data end.
  bool doubtful = false;
};

// Where the file's data end: (blocks - 1) * 512 + ffb bytes, blocks taken as the unsigned
// number its two words make, never below 0.
uint64_t FileEnd(const Tfil& f);

// The current image record. It holds every record that a 16-bit length can announce, and
// reads as zeros at every position behind the record's end (and before its start): a record
// shorter than the previous one leaves nothing of it visible, and no accessor can read
// outside the storage, whatever offset or count the save set's data asks for.
//
// A record is either in the buffer's own storage (Prepare) or viewed where the image file's
// read-ahead buffer holds it (View), which spares a copy of every record; Keep moves a viewed
// record into the own storage before the read-ahead buffer is refilled under it.
class TRecordBuffer {
 public:
  static constexpr uint32_t kCapacity = 65535;
  // Origin() of a record that lies nowhere in the image as it is (a block rebuilt from its
  // XOR group, a record cut by the image's end).
  static constexpr uint64_t kNoOrigin = ~uint64_t{0};

  // The storage is not cleared: only the bytes a record put there (Length()) are ever read, and
  // pages no record reached are never touched.
  TRecordBuffer() : store_(std::make_unique_for_overwrite<uint8_t[]>(kCapacity)), data_(store_.get()) {}

  uint8_t At(int64_t pos) const {
    return (pos >= 0 && pos < static_cast<int64_t>(length_)) ? data_[static_cast<size_t>(pos)] : 0;
  }
  uint32_t Length() const { return length_; }
  const uint8_t* Data() const { return data_; }
  // The byte position in the image file where the record's bytes lie, or kNoOrigin: so that
  // an index can note where a file's data are and read them again later.
  uint64_t Origin() const { return origin_; }
  void SetOrigin(uint64_t at) { origin_ = at; }

  // Copies [pos, pos + n) into dst, zeros where it lies outside the record.
  void Copy(int64_t pos, uint8_t* dst, uint32_t n) const {
    if (pos >= 0 && pos <= static_cast<int64_t>(length_) - n) {
      std::memcpy(dst, data_ + pos, n);  // the usual case: wholly inside
    } else {
      CopyEdge(pos, dst, n);
    }
  }

  // Empties the buffer and hands out room for a record of n bytes (n <= kCapacity).
  uint8_t* Prepare(uint32_t n) {
    length_ = n;
    origin_ = kNoOrigin;
    data_ = store_.get();
    return store_.get();
  }

  // Makes the n bytes at p the record (n <= kCapacity); they must stay valid while viewed.
  void View(const uint8_t* p, uint32_t n) {
    length_ = n;
    origin_ = kNoOrigin;
    data_ = p;
  }

  // Copies a viewed record into the own storage (and has whoever else views the read-ahead
  // buffer copy first, see BeforeRefill).
  void Keep();
  // True while the record is viewed in the read-ahead buffer rather than held in own storage.
  bool Viewed() const { return data_ != store_.get(); }

  // Others that view bytes of the read-ahead buffer past this record's time (repair's held
  // blocks) name here what copies them; the record sources call BeforeRefill before every read
  // that refills the buffer. One at a time; nullptr ends it.
  void OnRefill(void (*copy)(void*), void* context) {
    refill_ = copy;
    refillContext_ = context;
  }
  void BeforeRefill() const {
    if (refill_) refill_(refillContext_);
  }

 private:
  void CopyEdge(int64_t pos, uint8_t* dst, uint32_t n) const;

  std::unique_ptr<uint8_t[]> store_;
  const uint8_t* data_;
  uint32_t length_ = 0;
  uint64_t origin_ = kNoOrigin;
  void (*refill_)(void*) = nullptr;
  void* refillContext_ = nullptr;
};

class TBlockSource;
class TBlockChecks;

// The kind of file the image is (reader/container.h tells them apart; reader/containers/records.h reads
// each).
enum class TContainer {
  Auto,  // decided from the file's first bytes
  Tape,  // records behind 4-byte prefixes holding a 16-bit length, with labels and tape marks
  Raw,   // the save set's blocks back to back, as BACKUP writes them to disk
  Simh,  // records framed by equal 32-bit lengths before and after, odd lengths padded
};

class Tvms {
 public:
  // Create: stores name in tapename and opens the image; fails with the input/output error.
  // With TContainer::Auto the kind of image is recognised from its first bytes; any other
  // value reads the file as that kind. A raw save set whose first header gives a block size
  // outside 2048 to 65535 is refused with an input/output error.
  explicit Tvms(const std::string& name, TContainer container = TContainer::Auto);
  // The same on an image source already open (sources/): name is the image's name, from which
  // the output folder is taken as from a file's.
  Tvms(std::unique_ptr<TImageSource> source, const std::string& name, TContainer container = TContainer::Auto);
  virtual ~Tvms();
  Tvms(const Tvms&) = delete;
  Tvms& operator=(const Tvms&) = delete;

  // Destroy: closes the image; a close that fails raises the input/output error. The
  // destructor closes a still open image quietly.
  void Destroy();

  // Fields, in declared order.
  std::unique_ptr<TImageSource> tape;  // never null
  std::string tapename;
  // Each file's winname (and the message that a name gives none) is made from its stored name,
  // for list and extract; a walk whose sink names its files by rules of its own (the mount's,
  // restore's) has no use for it.
  bool outputPaths = true;
  // blockno counts entries of the container, not save-set blocks, despite its name: the entries
  // of the tape counted so far: on a tape image every length prefix (records, labels
  // and tape marks), the skipped lead record excepted; on a raw save set every block (there
  // is nothing else); on a SIMH image every record and tape mark, records flagged with an
  // error included, erase gaps and marks of the medium's end not.
  int64_t blockno = 0;
  int64_t fileblockno = 0;  // blockno when the last file attribute record was accepted
  TRecordBuffer buf;
  uint16_t ix = 0;  // read index into buf, modulo 65536
  bool labelled = false;     // an HDR2 label was read: hdrblocksize comes from a label
  std::string volname;       // VOL1: the volume's name, trimmed
  std::string hdrname;       // HDR1: the file (save set) name, trimmed
  int16_t hdrseq = 0;        // HDR1: the file's sequence number on the volume
  // HDR2: the block length, against which every data block's length is checked ("Bad block
  // size"); on a raw save set the first header's block size.
  uint16_t hdrblocksize = 0;
  std::array<uint8_t, 256> blockhdr{};
  std::array<uint8_t, 16> rechdr{};
  Tsum sum;
  Tfil fil;
  bool stop = false;

  // Reports, in slot order; they do nothing here.
  virtual void DoMessage(const std::string& text);
  // Problems the user must hear of although the walk goes on (an output file refused, an output
  // name shortened); front ends show them always, where DoMessage's diagnostics are on request.
  // The text is UTF-8, since it names files on disk.
  virtual void DoWarning(const std::string& text);
  // Called for every file attribute record, fil holding the file (or, after a refused record,
  // the last accepted one again). An override may change fil.winname, the path the file's
  // output goes to, or empty it to pass the file's data over; that holds until the next file
  // attribute record. Everything else in fil is the walk's and must stay as it is.
  virtual void DoFile();
  virtual void DoSummary();
  virtual void DoBlock();
  // A damaged save set: a bad or missing block, bytes lost on the way back to the next block,
  // a file cut short (reader/damage.h). One line of text each; list and extract show them
  // always.
  virtual void DoDamage(const TDamage& damage);

  // Reads image records, noting the labels, until buf holds the next data block or the image
  // is at its end; then copies the block header and calls DoBlock.
  void ReadBlock();

  // blockno as it stood when the block last handed to the walk was read: blockno itself, but
  // under repair, where the block source reads a whole XOR group before it hands out its
  // blocks. What the walk has been given so far, for progress shown to the user.
  int64_t Handed() const { return handed_; }

  // BACKUP records handled by the walks of this reader so far, for checks that the work of a
  // walk stays bounded by the image's size.
  uint64_t RecordsWalked() const { return walked_; }

  // The kind of image being read, never Auto.
  TContainer Container() const { return container_; }
  // True once nothing is left to read: the file's end for a tape image; for a raw save set,
  // a ReadBlock that found no whole block left; for SIMH, the file's end or its end-of-medium
  // mark.
  bool AtImageEnd() const;

  // The block checks of the walks so far: counts and the problems found.
  const TBlockChecks& Blocks() const;
  // The damage of the walks so far that is no block problem, in its order: bytes lost on the
  // way back to the next block, files cut short, data placed behind lost blocks. Each went
  // to DoDamage too.
  const std::vector<TDamage>& OtherDamage() const { return otherDamage_; }
  // Whether the block being walked was proved good: its CRC matched (or, in a set without
  // CRCs, its group's XOR block adds up or the set has no XOR blocks), or its group rebuilt
  // it, and its walk met no fault. Otherwise BlockProblem() is the index of its problem in
  // Blocks().Problems().
  bool BlockProved() const;
  int BlockProblem() const { return damaged_; }
  // The problems (indices into Blocks().Problems()) that touched fil since its attribute
  // record: a block that held its attributes or data, or one lost while it still owed data.
  const std::vector<int>& FileProblems() const { return fileProblems_; }

  // Buffer accessors: read buf at ix + offset. At offset 0 they consume (ix advances by
  // what was read, modulo 65536); at any other offset they only look. Outside the current
  // record they read zeros.
  uint8_t GetByte(int32_t offset);
  // The address of the current record (rechdr): for a data record, the number of the file's
  // first 512-byte block that it carries, from 1.
  uint32_t RecordAddress() const;
  uint16_t GetWord(int32_t offset);
  int32_t GetLong(int32_t offset);
  int32_t GetWordPair(int32_t offset);
  // count bytes exactly, NULs kept; with count 0, up to (not including) the first NUL.
  std::string GetText(int32_t offset, int32_t count);
  std::string GetLabelId();
  void GetBlockHeader(int32_t offset, std::array<uint8_t, 256>& dest);
  void GetRecordHeader(int32_t offset, std::array<uint8_t, 16>& dest);

  // The walk: every data block, every record; Extract also writes each file's text.
  void List();
  void Extract();
  // The walk with its options: what becomes of data records, and where output goes.
  void Walk(const TWalkOptions& options);

  // Attribute records; the body is at ix + offset, only offset 0 moves ix (past the record).
  void ParseSummary(int32_t offset, Tsum& summary);
  void ParseFile(int32_t offset, Tfil& file);

  // Appends the text of the data record at ix to fil's output file and moves ix past it.
  void WriteData();
  // Hands text for fil to the walk's sink (outside a walk, a TAppendSink: appended to the
  // file named by fil.winname); an empty text opens nothing.
  void AppendText(std::string_view text);

 private:
  void Open(TContainer container);
  void ReadLabel();
  void ParseFileEntry(uint16_t type, int32_t at, Tfil& file);
  void WriteStored();
  bool StructureLevelOk(int32_t offset) const;
  template <class Take>
  void ScanEntries(int32_t offset, Take&& take);
  void ConsumeRecord(int32_t offset);
  void Consume(int32_t offset, uint32_t n);  // advances ix by n at offset 0
  void FinishBlock(uint32_t length, bool checkSize);
  // The walk's data record rule (reader/walk.cpp): true when the data record at rechdr
  // continues fil, or (resync on) it lies behind lost blocks that fil's data must have
  // filled; start is the record's first byte behind its header.
  bool TakeData(uint32_t start);
  bool PlacedAfterLoss(uint32_t vbn, uint64_t due, uint32_t start);
  // A fault of the walk in the block being walked (a record that runs past the block's end):
  // the block becomes a bad block if it was not one, and fil is named in its problem.
  void WalkFault(const std::string& what);
  // Reports fil as cut short when its data end before its end of file (with resync on, where
  // lost blocks are looked for).
  void DataOwed();
  // With resync on: true when the data record at rechdr, whose body starts at start, runs past
  // its block or holds more than its file needs (reported; its file is cut short), and where
  // the next record then begins (RecordAfterOverrun: blocksize when none is found).
  bool DataOverruns(uint32_t start, uint16_t size, int32_t blocksize);
  uint32_t RecordAfterOverrun(uint32_t start, uint16_t size, int32_t blocksize) const;
  // Notes fil as a file with data in the damaged block being walked (problem `problem`);
  // with owing, only when fil still owes data.
  void NoteFile(int problem, bool owing);
  void Damage(TDamage::Kind kind, std::string text);
  // Every damage record goes through here: to DoDamage, and kept in OtherDamage when it is no
  // block problem.
  void Tell(const TDamage& damage);

  std::unique_ptr<char[]> text_;  // WriteData's text: at most the record's bytes and one line end
  TContainer container_ = TContainer::Tape;
  std::unique_ptr<TBlockSource> blocks_;  // the container's records as checked blocks
  TAppendSink append_{*this};
  TOutputSink* sink_ = &append_;  // the running walk's sink
  uint64_t walked_ = 0;           // records handled by the walks
  int damaged_ = -1;  // the problem of the block being walked, for the names of its files
  uint32_t walkNumber_ = 0;  // the number of the block being walked (as due where its own is not sound)
  int faulted_ = -1;         // the problem of the walk's faults in the block being walked, or -1
  bool resync_ = false;      // the walk looks for its way back after lost blocks
  std::vector<int> fileProblems_;
  std::vector<TDamage> otherDamage_;
  uint32_t setPosition_ = 1;  // the save set of the block being walked
  int64_t handed_ = 0;        // Handed()
  // Whether the walk's TSetChoice takes that set, decided once per set (again while its name
  // is not yet known).
  uint32_t chosenFor_ = 0;
  bool chosen_ = true;
  bool chosenNamed_ = false;
  bool SetChosen(const TSetChoice* sets);
};
