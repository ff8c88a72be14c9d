// The raw save set: the save set's blocks back to back, as BACKUP writes them to disk. No
// labels and no tape marks: every whole block of the first header's block size is a data block.
#include <algorithm>

#include "platform/errors.h"
#include "reader/container.h"
#include "reader/records.h"
#include "reader/vms.h"

namespace {

class RawRecords final : public TRecordSource {
 public:
  RawRecords(TImageFile& file, TContainerMessage message)
      : file_(file), message_(std::move(message)), blockSize_(RawBlockSize(file)) {}

  // The bytes behind the last whole block are what the disk or the copy left there (zeros, or
  // junk of a former file) and are passed over.
  //
  // The walk walks a block only if the image is not at its end once the block is read. A tape
  // image always has tape marks or labels behind its last block, so that block is walked and
  // the ReadBlock after it runs to the file's end. A raw save set ends right behind its last
  // block, so its end is not the file's end: it is met by the read that finds no whole block
  // left, which reads nothing (as a tape mark reads nothing) and gives kSetEnd. The last block
  // is then walked, as the same blocks on a tape image are; this end is the normal one.
  TRecordEntry Next(TRecordBuffer& buf, int64_t counted) override {
    if (ended_) RaiseReadBeyondEnd();
    const uint64_t left = file_.Size() - std::min(file_.Position(), file_.Size());
    if (left < blockSize_) {
      if (counted == 0) RaiseReadBeyondEnd();  // the first block itself is cut short
      ended_ = true;
      if (left > 0) message_("Ignored " + std::to_string(left) + " bytes after the last whole block");
      return {TRecordEntry::kSetEnd, 0, false};
    }
    ReadRecordInto(file_, buf, blockSize_);
    return {TRecordEntry::kRecord, blockSize_, true};
  }

  bool AtEnd() const override { return ended_; }
  uint32_t FixedBlockSize() const override { return blockSize_; }

 private:
  TImageFile& file_;
  TContainerMessage message_;
  const uint32_t blockSize_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<TRecordSource> MakeRawRecords(TImageFile& file, TContainerMessage message) {
  return std::make_unique<RawRecords>(file, std::move(message));
}
