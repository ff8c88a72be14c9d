// The walk: data block by data block, and within each block record by record.
//
// Data records (every mode): a data record carries the address of the file's first 512-byte
// block that it holds (offset 8 of its header). The first after a file attribute record is 1,
// each next continues where the previous ended: met / 512 + 1. One that does not belongs to a
// file whose attribute record was lost or refused, and writing it would give the current file
// another file's bytes. It is passed over, and so is every later one until the next accepted
// file attribute record; the file is reported as cut short.
#include <algorithm>
#include <cctype>

#include "reader/format/layout.h"
#include "platform/errors.h"
#include "reader/blocks.h"
#include "reader/blocksource.h"
#include "reader/format/le.h"
#include "reader/vms.h"

namespace {

// Puts the reader's own sink back when a walk ends, by an error too.
class SinkScope {
 public:
  SinkScope(TOutputSink*& current, TOutputSink* walk, TOutputSink* own) : current_(current), own_(own) {
    current_ = walk ? walk : own;
  }
  ~SinkScope() { current_ = own_; }
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;

 private:
  TOutputSink*& current_;
  TOutputSink* own_;
};

}  // namespace

void Tvms::List() { Walk(TWalkOptions{}); }

void Tvms::Extract() { Walk(TWalkOptions{TWalkMode::Extract, nullptr}); }

// The walk works on the block that the previous ReadBlock brought and only then reads the
// next, with the end-of-image and stop tests between the two: so the first pass walks
// nothing (the cleared header's size is 0), a block that the image ends right behind is not
// walked, and stop set in DoBlock keeps the block just brought from being walked. The end
// of the image is AtImageEnd: a raw save set meets it only at the ReadBlock after its last
// block, so that block is walked, as it is on a tape image with tape marks behind it.
//
// Damage the walk tolerates on purpose:
// - An XOR block (applic 2 at offset 6 of its header) is the XOR of its group's data blocks,
//   or an exact copy of a group of one; walking it would report files twice or invent them.
//   It is counted, size-checked and reported by ReadBlock like any block, but not walked.
// - ix is 16 bits wide. A record whose header or size would carry it past 65535 (wrapping it
//   back below where it was) ends the walk of its block, so a walk always ends; each record
//   handled moves ix on by at least 16.
// - Behind the record's bytes the buffer reads as zeros: every 16 of them are an empty record
//   of type 0, which does nothing. Once ix is behind the record, the rest of the block is
//   such records and is passed over at once.
//
// - A data record whose address does not continue the current file (a file attribute record
//   lost with a bad block, or refused) is another file's: it is not written, and nothing more
//   is for that file until the next accepted file attribute record (TakeData, below). With
//   resync on, one that lies behind lost blocks which the file's data must have filled is the
//   file's all the same and goes to its address (PlacedAfterLoss).
// - With resync on (verify, restore), a data record whose size is no multiple of 512, runs
//   past its block, or holds more than its file still needs (to its end of file or its last
//   allocated block, whichever is further, and one block more: a file whose last block is
//   empty may carry it) has a damaged size: its bytes run into the records behind it (other
//   files' attributes and data) or past the block. Its file is cut short there, and the next
//   record is looked for where it would begin had the size been a whole number of blocks
//   short of the one given, or where the size given puts it when that is no whole number of
//   blocks; the walk goes on from the first that reads as one (DataOverruns,
//   RecordAfterOverrun, below).
//   Block damage itself (bad, missing blocks; reader/blocks.cpp) is reported by ReadBlock.
// - With resync on, any other record that runs past its block's end is a fault of the block:
//   a bad block (it passed its checks), whose problem names the file being walked.
//
// Output: with a mode other than List, the sink is opened on each file attribute record's file
// (after DoFile) and closed before the next and at the walk's normal end.
void Tvms::Walk(const TWalkOptions& options) {
  using namespace layout;
  const SinkScope scope(sink_, options.sink, &append_);
  blocks_->Begin(options.repair, options.resync);
  resync_ = options.resync;
  const bool output = options.mode != TWalkMode::List;
  bool open = false;  // the sink holds fil open
  bool resumeSeen = false;  // the first file attribute record was compared with options.resume
  Tsum summary;  // the walk's own results: a refused record leaves the last accepted one
  Tfil file;
  stop = false;
  chosenFor_ = 0;
  for (;;) {
    if (AtImageEnd() || stop) {
      if (options.resync && !stop) DataOwed();
      if (open) sink_->Close(fil);
      return;
    }
    const int32_t blocksize = static_cast<int32_t>(le::U32(blockhdr.data() + kBlockSizeOffset));
    const bool xorBlock = le::U16(blockhdr.data() + kBlockApplicOffset) == kApplicXor;
    const bool chosen = SetChosen(options.sets);
    while (!xorBlock && chosen && static_cast<int32_t>(ix) < blocksize) {
      if (ix >= buf.Length() || ix > 0xFFFF - kRecordHeaderSize) break;
      GetRecordHeader(0, rechdr);
      ++walked_;
      const uint32_t start = ix;
      const uint16_t size = le::U16(rechdr.data() + kRecordSizeOffset);
      const uint16_t type = le::U16(rechdr.data() + kRecordTypeOffset);
      uint32_t next = start + size;
      // A data record's damaged size is DataOverruns' (below).
      if (resync_ && type != kRecordEmpty && type != kRecordData && next > static_cast<uint32_t>(blocksize))
        WalkFault("a record runs past the block's end");
      switch (type) {
        case kRecordEmpty:
          next = start;
          break;
        case kRecordSummary:
          ParseSummary(0, summary);
          if (ix == start) next = start;  // refused: the walk goes on at the body
          sum = summary;
          DoSummary();
          break;
        case kRecordFile:
          ParseFile(0, file);
          if (ix == start) next = start;
          if (options.resync) DataOwed();
          if (open) sink_->Close(fil);
          fil = file;
          // The data behind a refused record are the refused file's: none goes to the file
          // handed back (TakeData).
          fil.cut = ix == start;
          if (!fil.cut) {
            fileProblems_.clear();
            fil.lastBlock = walkNumber_;
            fil.lastDoubt = fil.doubtful = !BlockProved();
            NoteFile(damaged_, false);  // its attributes come from a block not proved good
          }
          if (options.resume && !resumeSeen) {
            resumeSeen = true;
            const Tfil& last = *options.resume;
            if (!fil.cut && fil.vmsname == last.vmsname && fil.fid == last.fid &&
                last.met < FileEnd(last)) {
              fil.met = last.met;
              fil.resumed = true;
            }
          }
          DoFile();
          if (output) {
            sink_->Open(fil);
            open = true;
          }
          break;
        case kRecordData:
          if (options.resync && DataOverruns(start, size, blocksize)) {
            next = RecordAfterOverrun(start, size, blocksize);
            ix = static_cast<uint16_t>(next);
          } else if (!TakeData(start)) {
            ix = static_cast<uint16_t>(start + size);
          } else if (options.mode == TWalkMode::Extract) {
            WriteData();
          } else if (options.mode == TWalkMode::Data) {
            WriteStored();
          } else {
            fil.met += size;
            ix = static_cast<uint16_t>(start + size);
          }
          break;
        default:
          ix = static_cast<uint16_t>(start + size);
          break;
      }
      if (next > 0xFFFF) break;
    }
    try {
      ReadBlock();
    } catch (const TError&) {
      // The image ends inside a block: the file is cut short. The error goes on unchanged.
      if (options.resync) DataOwed();
      throw;
    }
  }
}

namespace {

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

bool TSetChoice::Chosen(const TSetShape& set) const {
  if (wanted.empty()) return true;
  for (const std::string& w : wanted) {
    if (w == std::to_string(set.position)) return true;
    if ((!set.name.empty() && SameText(w, set.name)) || (!set.label.empty() && SameText(w, set.label))) return true;
  }
  return false;
}

bool Tvms::SetChosen(const TSetChoice* sets) {
  if (!sets || sets->wanted.empty()) return true;
  if (chosenFor_ != setPosition_ || !chosenNamed_) {
    const std::vector<TSetTally> all = blocks_->Checks().Sets();
    if (setPosition_ >= 1 && setPosition_ <= all.size()) {
      const TSetShape& shape = all[setPosition_ - 1].shape;
      chosen_ = sets->Chosen(shape);
      chosenNamed_ = !shape.name.empty() || !shape.label.empty();
    }
    chosenFor_ = setPosition_;
  }
  return chosen_;
}

void Tvms::Damage(TDamage::Kind kind, std::string text) {
  TDamage d;
  d.kind = kind;
  d.files.push_back(fil.vmsname);
  d.text = std::move(text);
  Tell(d);
}

void Tvms::Tell(const TDamage& damage) {
  if (!damage.IsBlockProblem()) otherDamage_.push_back(damage);
  DoDamage(damage);
}

// Before the first file attribute record there is no file to note. A file whose record reads
// with no name (damage made it so: BACKUP names every file) is noted under the empty name:
// restore makes it all the same, and must call it damaged.
void Tvms::NoteFile(int problem, bool owing) {
  if (problem < 0 || (fil.vmsname.empty() && fil.lastBlock == 0)) return;
  if (owing && (fil.cut || fil.met >= FileEnd(fil))) return;
  std::vector<std::string>& files = blocks_->Checks().Problems()[static_cast<size_t>(problem)].files;
  if (std::find(files.begin(), files.end(), fil.vmsname) == files.end()) files.push_back(fil.vmsname);
  if (std::find(fileProblems_.begin(), fileProblems_.end(), problem) == fileProblems_.end())
    fileProblems_.push_back(problem);
}

bool Tvms::BlockProved() const {
  return damaged_ < 0 || Blocks().Problems()[static_cast<size_t>(damaged_)].repair == TBlockProblem::kRebuilt;
}

// A block whose CRC proved it holds what BACKUP wrote: the fault is the one record's, and
// the records around it stay proved. In a set without CRCs the fault shows the block damaged:
// nothing more of it is proved.
void Tvms::WalkFault(const std::string& what) {
  const int before = damaged_;
  const bool proved = BlockProved();
  if (proved && faulted_ < 0) {  // the block's first fault: a problem of its own
    TBlockChecks& checks = blocks_->Checks();
    TBlockProblem p;
    p.first = p.last = walkNumber_;
    p.set = setPosition_;
    p.what = what;
    std::vector<TBlockProblem>& problems = checks.Problems();
    problems.push_back(std::move(p));
    faulted_ = static_cast<int>(problems.size() - 1);
    // A block that passed its checks is a bad block now (a rebuilt one was counted bad).
    TBlockCounts& c = checks.Counts();
    if (before < 0) {
      uint64_t& good = checks.Shape().hasCrc.value_or(false) ? c.crcGood : c.withoutCrc;
      if (good > 0) --good;
      ++c.bad;
    }
    TDamage d;
    d.kind = TDamage::Kind::BadBlock;
    d.first = d.last = walkNumber_;
    d.text = ProblemText(problems.back());
    Tell(d);
  }
  if (proved) damaged_ = faulted_;
  NoteFile(damaged_, false);
  if (proved && Blocks().Shape().hasCrc.value_or(false)) damaged_ = before;
}

bool Tvms::TakeData(uint32_t start) {
  using namespace layout;
  NoteFile(damaged_, false);
  if (fil.cut) {
    if (!fil.warned && !fil.vmsname.empty())
      Damage(TDamage::Kind::RefusedData,
             "Data behind a refused file attribute record passed over; not written to " + fil.vmsname);
    fil.warned = true;
    return false;
  }
  const uint32_t vbn = le::U32(rechdr.data() + kRecordAddressOffset);
  const uint64_t due = fil.met / kVmsBlock + 1;
  if (vbn != due && !PlacedAfterLoss(vbn, due, start)) {
    fil.cut = true;
    fil.warned = true;
    fil.carry = 0;
    if (!fil.vmsname.empty())
      Damage(TDamage::Kind::DataMisplaced, "File " + fil.vmsname + " cut short: a data record for its block " +
                                               std::to_string(vbn) + " where block " + std::to_string(due) +
                                               " was due");
    return false;
  }
  fil.vbn = vbn;
  fil.lastBlock = walkNumber_;
  fil.lastDoubt = !BlockProved();
  return true;
}

// BACKUP writes a file's data whole, record after record, before the next file's attribute
// record. So when blocks were lost since the file's last record and the file still owes more
// bytes than they (with the part of this block before the record, and all of the last block
// where that was not proved good) could have held, the file did not end in them: the first
// data record behind them is the file's own, and its address says where its bytes go. The
// bytes it skips must fit in what was lost, and it must begin before the file's end. A file
// whose attributes came from a block not proved good gives no such proof.
bool Tvms::PlacedAfterLoss(uint32_t vbn, uint64_t due, uint32_t start) {
  using namespace layout;
  if (!resync_ || vbn < due || fil.vmsname.empty() || fil.doubtful || walkNumber_ <= fil.lastBlock) return false;
  const uint32_t blocksize = Blocks().Shape().blocksize;
  const uint64_t room = blocksize > kBlockHeaderSize ? blocksize - kBlockHeaderSize : 0;
  const uint64_t lost = (walkNumber_ - fil.lastBlock - 1) * room + (fil.lastDoubt ? room : 0) +
                        (start > kBlockHeaderSize + kRecordHeaderSize ? start - kBlockHeaderSize - kRecordHeaderSize : 0);
  const uint64_t end = FileEnd(fil);
  const uint64_t owed = end > fil.met ? end - fil.met : 0;
  const uint64_t skipped = (vbn - due) * kVmsBlock;
  if (lost == 0 || owed <= lost || skipped > lost || uint64_t{vbn - 1} * kVmsBlock >= end) return false;
  Damage(TDamage::Kind::DataPlaced, "File " + fil.vmsname + ": its blocks " + std::to_string(due) + " to " +
                                        std::to_string(vbn - 1) + " lost; its data go on at block " +
                                        std::to_string(vbn));
  fil.met = uint64_t{vbn - 1} * kVmsBlock;
  fil.carry = 0;
  return true;
}

void Tvms::DataOwed() {
  if (fil.vmsname.empty() || fil.cut || fil.met >= FileEnd(fil)) return;
  fil.cut = true;
  Damage(TDamage::Kind::DataOwed, "File " + fil.vmsname + " cut short: its data end before its end of file");
}

bool Tvms::DataOverruns(uint32_t start, uint16_t size, int32_t blocksize) {
  using namespace layout;
  const bool pastBlock = blocksize < 0 || start + size > static_cast<uint32_t>(blocksize);
  const bool blocks = size % kVmsBlock == 0;  // a whole number of blocks, as BACKUP writes them
  bool more = false;                           // more than its file still needs
  const uint32_t vbn = le::U32(rechdr.data() + kRecordAddressOffset);
  const bool continues = !fil.cut && !fil.vmsname.empty() && vbn == fil.met / kVmsBlock + 1;
  if (continues) {
    // BACKUP may carry blocks behind the end of file up to the last allocated (indexed files).
    const uint64_t end = std::max<uint64_t>(FileEnd(fil), uint64_t{fil.allocated} * kVmsBlock);
    const uint64_t owed = end > fil.met ? end - fil.met : 0;
    more = size > (owed + kVmsBlock - 1) / kVmsBlock * kVmsBlock + kVmsBlock;
  }
  if (!pastBlock && blocks && !more) return false;
  NoteFile(damaged_, false);
  if (continues) {
    fil.cut = true;
    fil.warned = true;
    fil.carry = 0;
    Damage(TDamage::Kind::DataMisplaced, "File " + fil.vmsname + " cut short: the data record for its block " +
                                             std::to_string(vbn) + " claims " + std::to_string(size) + " bytes, " +
                                             (pastBlock ? "past the end of its block"
                                              : more    ? "more than the file holds"
                                                        : "no whole number of blocks"));
  } else {
    TDamage d;  // another file's, whose attribute record was lost: no file known
    d.kind = TDamage::Kind::DataMisplaced;
    d.text = "A data record of " + std::to_string(size) + " bytes runs past " +
             (pastBlock ? "the end of its block" : "the records behind it") + ": passed over";
    DoDamage(d);
  }
  return true;
}

uint32_t Tvms::RecordAfterOverrun(uint32_t start, uint16_t size, int32_t blocksize) const {
  using namespace layout;
  const uint32_t end = blocksize > 0 ? static_cast<uint32_t>(blocksize) : 0;
  const auto reads = [&](uint32_t at) {
    if (at + kRecordHeaderSize > end || at + kRecordHeaderSize > buf.Length()) return false;
    const uint8_t* h = buf.Data() + at;
    const uint16_t n = le::U16(h + kRecordSizeOffset);
    const uint16_t type = le::U16(h + kRecordTypeOffset);
    const uint32_t body = at + kRecordHeaderSize;
    if (type == kRecordEmpty || type > 7 || n == 0 || body + n > end) return false;
    return type != kRecordData || n % kVmsBlock == 0;
  };
  // Where the size given puts the next record: a size of no whole number of blocks may be the
  // record's own, with the records behind it where that size says (the walk without resync
  // goes on there, so its files are listed). It is tried in its place among the others.
  const uint32_t given = start + size;
  bool tried = size % kVmsBlock == 0;  // a whole number of blocks: one of the places below
  for (uint32_t at = start + kVmsBlock; at + kRecordHeaderSize <= end && at + kRecordHeaderSize <= buf.Length();
       at += kVmsBlock) {
    if (!tried && given < at) {
      tried = true;
      if (reads(given)) return given;
    }
    if (reads(at)) return at;
  }
  if (!tried && reads(given)) return given;
  return end;  // none: the rest of the block is passed over
}
