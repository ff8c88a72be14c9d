// What the three record sources share: reading a record into the buffer, reads and skips
// between records, and the choice of source for a container.
#include "reader/records.h"

#include "reader/vms.h"

void ReadRecordInto(TImageFile& file, TRecordBuffer& buf, uint32_t n) {
  if (const uint8_t* view = file.ReadView(n)) {
    buf.View(view, n);
  } else {
    file.ReadExact(buf.Prepare(n), n);
  }
}

// A tape mark or a length changes nothing in buf: when the read-ahead buffer must be refilled
// for it, the record viewed is kept first.
void ReadAside(TImageFile& file, TRecordBuffer& buf, uint8_t* dst, size_t n) {
  if (file.Buffered() < n) buf.Keep();
  file.ReadExact(dst, n);
}

void SkipAside(TImageFile& file, TRecordBuffer& buf, uint64_t n) {
  if (file.Buffered() < n) buf.Keep();
  file.Skip(n);
}

std::unique_ptr<TRecordSource> MakeRecordSource(TContainer kind, TImageFile& file,
                                                TContainerMessage message) {
  switch (kind) {
    case TContainer::Raw: return MakeRawRecords(file, std::move(message));
    case TContainer::Simh: return MakeSimhRecords(file, std::move(message));
    default: return MakeTapeRecords(file);
  }
}
