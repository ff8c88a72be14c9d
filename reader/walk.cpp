// The walk: data block by data block, and within each block record by record.
#include "reader/format/layout.h"
#include "platform/errors.h"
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
//   is for that file until the next accepted file attribute record (reader/repair.cpp). With
//   resync on, one that lies behind lost blocks which the file's data must have filled is the
//   file's all the same and goes to its address.
//   Block damage itself (bad, missing blocks; reader/blocks.cpp) is reported by ReadBlock.
// - A record that runs past its block's end, or (resync on) a data record that runs past what
//   its file can hold, is a fault of the block: its problem names the file. The overrunning
//   data record gives its file the bytes up to the file's end, and the walk goes on at the
//   first record header that can follow them, so that the records it swallowed are not lost.
//
// Output: with a mode other than List, the sink is opened on each file attribute record's file
// (after DoFile) and closed before the next and at the walk's normal end.
void Tvms::Walk(const TWalkOptions& options) {
  using namespace layout;
  const SinkScope scope(sink_, options.sink, &append_);
  BeginWalk(options);  // repair and resync (reader/repair.cpp)
  const bool output = options.mode != TWalkMode::List;
  bool open = false;  // the sink holds fil open
  bool resumeSeen = false;  // the first file attribute record was compared with options.resume
  Tsum summary;  // the walk's own results: a refused record leaves the last accepted one
  Tfil file;
  stop = false;
  for (;;) {
    if (AtImageEnd() || stop) {
      if (options.resync && !stop) DataOwed();
      if (open) sink_->Close(fil);
      return;
    }
    const int32_t blocksize = static_cast<int32_t>(le::U32(blockhdr.data() + kBlockSizeOffset));
    const bool xorBlock = le::U16(blockhdr.data() + kBlockApplicOffset) == kApplicXor;
    while (!xorBlock && static_cast<int32_t>(ix) < blocksize) {
      if (ix >= buf.Length() || ix > 0xFFFF - kRecordHeaderSize) break;
      GetRecordHeader(0, rechdr);
      ++walked_;
      const uint32_t start = ix;
      const uint16_t size = le::U16(rechdr.data() + kRecordSizeOffset);
      const uint16_t type = le::U16(rechdr.data() + kRecordTypeOffset);
      uint32_t next = start + size;
      if (type != kRecordEmpty && next > static_cast<uint32_t>(blocksize)) WalkFault("a record runs past the block's end");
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
          // handed back (reader/repair.cpp).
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
                last.met < FileEnd(last))
              fil.met = last.met;
          }
          DoFile();
          if (output) {
            sink_->Open(fil);
            open = true;
          }
          break;
        case kRecordData: {
          if (!TakeData(start)) {
            ix = static_cast<uint16_t>(start + size);
            break;
          }
          const uint32_t resume = resync_ ? OverrunEnd(start, size, blocksize) : 0;
          if (options.mode == TWalkMode::Extract) {
            WriteData();
          } else if (options.mode == TWalkMode::Data) {
            WriteStored();
          } else {
            fil.met += size;
            ix = static_cast<uint16_t>(start + size);
          }
          if (resume != 0) ix = static_cast<uint16_t>(next = resume);
          break;
        }
        default:
          ix = static_cast<uint16_t>(start + size);
          break;
      }
      if (next > 0xFFFF) break;
    }
    try {
      ReadBlock();
    } catch (const TError&) {
      if (options.resync) DataOwed();  // the image ends inside a block: the file is cut short
      throw;
    }
  }
}
