// The containers: how the records of the tape reach the reader. Each kind of image file (tape
// image, raw save set, SIMH image) has one record source, in a file of its own; ReadBlock
// takes the entries it hands out, counts them in blockno, notes the labels and checks the
// data block's size, the same way for all three.
//
// Adding a container: one enum value in TContainer (reader/vms.h), one source file here with
// its MakeXxxRecords, one case in MakeRecordSource, and its detection in reader/containers/container.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/source.h"

class TRecordBuffer;
enum class TContainer;
struct TSetShape;

// What the next entry of the tape is.
struct TRecordEntry {
  enum Kind {
    kRecord,    // a record, its bytes in the buffer (ix to 0); counted unless `counted` is false
    kTapeMark,  // a tape mark: counted, the buffer left as it was
    kFlagged,   // a record the drive flagged with an error, passed over: counted, buffer kept
    kPassed,    // something that is no record (an erase gap): not counted, nothing changes
    kMediumEnd, // an end-of-medium mark: nothing behind it belongs to the tape
    kSetEnd,    // no whole block is left: the normal end of a save set without labels, no block
  };
  Kind kind = kRecord;
  uint32_t length = 0;   // kRecord: the record's length as the container states it
  bool counted = true;   // kRecord: false for a tape image's lead record
  // kRecord, with resync on in a set without CRCs: the next block does not begin right behind
  // this one, so bytes were lost or added inside it; nothing else would tell.
  bool misplaced = false;
};

// Reports what a container passes over ("Erase gap passed over", ...).
using TContainerMessage = std::function<void(const std::string&)>;

// The way back after lost or added bytes: where the next block does not begin where the
// framing says, the source looks for the next header of this set (IsBlockOfSet with `shape`,
// which the block checks keep up to date) and goes on there; `lost` hears of the bytes passed
// over (their position in the file and their number).
struct TResync {
  const TSetShape* shape = nullptr;
  std::function<void(uint64_t at, uint64_t n)> lost;
};

class TRecordSource {
 public:
  virtual ~TRecordSource() = default;

  // Reads the next entry. A record is put into buf, viewed in place or copied; every read
  // between records keeps buf's record valid. counted is the number of entries counted so far
  // (blockno). Fails with the input/output error, "Read beyond end of file" where the file ends
  // inside an entry.
  virtual TRecordEntry Next(TRecordBuffer& buf, int64_t counted) = 0;

  // True once nothing is left to read (see Tvms::AtImageEnd).
  virtual bool AtEnd() const = 0;

  // The size of every data block where the container itself fixes it (a raw save set's first
  // header gives it); 0 where labels tell it.
  virtual uint32_t FixedBlockSize() const { return 0; }

  // Turns the way back after lost or added bytes on (see TResync).
  virtual void SetResync(TResync resync) { resync_ = std::move(resync); }

 protected:
  bool Resyncing() const { return resync_.shape != nullptr; }
  // Looks for the next block of the set from byte position `from` on: for each position p,
  // `prefix` bytes of framing at p (checked by `framing`, which may be empty) and the block
  // header behind them. Returns the position of the framing, or nothing before the file's end.
  std::optional<uint64_t> FindBlock(const TImageSource& file, uint64_t from, uint32_t prefix,
                                    const std::function<bool(const uint8_t*)>& framing) const;
  // The way back for a container that frames its records with `frame` bytes, after framing at
  // byte position at that cannot be right: the block right behind it (only the framing was
  // damaged), else the next block whose framing `framing` accepts, looked for from `from` on.
  // Returns the position of the block's framing, the bytes passed over reported as lost; or
  // nothing, with nothing reported.
  std::optional<uint64_t> WayBack(const TImageSource& file, uint64_t at, uint64_t from, uint32_t frame,
                                  const std::function<bool(const uint8_t*)>& framing) const;
  // True when a block of the set (with a good CRC where the set has CRCs) begins at byte
  // position at, numbered ahead of the last one read or, with anyNumber, numbered anything.
  bool BlockAt(const TImageSource& file, uint64_t at, bool anyNumber = false) const;
  TResync resync_;

 private:
  mutable std::vector<uint8_t> window_;  // FindBlock's view of the file, kept between calls
};

// The source for the container kind (never TContainer::Auto) of the open image file.
std::unique_ptr<TRecordSource> MakeRecordSource(TContainer kind, TImageSource& file,
                                                TContainerMessage message);

std::unique_ptr<TRecordSource> MakeTapeRecords(TImageSource& file);
std::unique_ptr<TRecordSource> MakeRawRecords(TImageSource& file, TContainerMessage message);
std::unique_ptr<TRecordSource> MakeSimhRecords(TImageSource& file, TContainerMessage message);

// The bytes the image holds from byte position `at` on, counted up to `most`: `most` where
// there are that many or more.
inline uint64_t BytesLeft(const TImageSource& file, uint64_t at, uint64_t most) {
  const uint64_t end = file.SizeUpTo(at + most);
  return end > at ? end - at : 0;
}

// True when the n bytes at p begin the first block of a save set: a sound header numbered 1
// whose block size is `size` (any size where 0), and a summary record behind it. The next set
// on a tape begins so; its block size and CRC mode may differ from the set before.
bool FirstBlockOfSet(const uint8_t* p, size_t n, uint32_t size = 0);

// Shared by the sources: a record of n bytes viewed in place in the file's read-ahead buffer,
// or read into buf's storage where the image ends inside it (which reports "Read beyond end
// of file" with what there was in buf); and reads and skips between records, which keep the
// record viewed in buf before the read-ahead buffer is refilled under it.
void ReadRecordInto(TImageSource& file, TRecordBuffer& buf, uint32_t n);
void ReadAside(TImageSource& file, TRecordBuffer& buf, uint8_t* dst, size_t n);
void SkipAside(TImageSource& file, TRecordBuffer& buf, uint64_t n);
// Makes the n bytes at byte position `at` of the file the record in buf, before or behind the
// read position, which then moves behind them; for the way back after lost or added bytes.
void ReadBlockAt(TImageSource& file, TRecordBuffer& buf, uint64_t at, uint32_t n);
