// The tape image: every record behind a 4-byte prefix whose low word is its length; a length
// of 0 is a tape mark.
#include "reader/layout.h"
#include "platform/le.h"
#include "reader/records.h"
#include "reader/vms.h"

namespace {

class TapeRecords final : public TRecordSource {
 public:
  explicit TapeRecords(TImageFile& file) : file_(file) {}

  // Every record is read whole, up to the 65535 bytes its length can announce, so save sets
  // written with large blocks are read completely. A prefix of 52 in front of the first
  // counted record announces the lead record some tape copies begin with: its 48 bytes are
  // read and not counted (so a second 52 straight behind it is a lead record too).
  TRecordEntry Next(TRecordBuffer& buf, int64_t counted) override {
    using namespace layout;
    uint8_t prefix[kPrefixSize];
    ReadAside(file_, buf, prefix, kPrefixSize);
    uint16_t length = le::U16(prefix);
    if (length == 0) return {TRecordEntry::kTapeMark, 0, true};
    const bool lead = counted == 0 && length == kLeadRecordPrefix;
    if (lead) length = kLeadRecordBody;
    ReadRecordInto(file_, buf, length);
    return {TRecordEntry::kRecord, length, !lead};
  }

  bool AtEnd() const override { return file_.AtEnd(); }

 private:
  TImageFile& file_;
};

}  // namespace

std::unique_ptr<TRecordSource> MakeTapeRecords(TImageFile& file) {
  return std::make_unique<TapeRecords>(file);
}
