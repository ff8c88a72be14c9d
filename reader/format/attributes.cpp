// Summary and file attribute records: a structure level, then a list of attribute entries.
#include "reader/format/layout.h"
#include "reader/format/le.h"
#include "reader/format/names.h"
#include "reader/vms.h"

namespace {

uint16_t RecordSize(const std::array<uint8_t, 16>& rechdr) {
  return le::U16(rechdr.data() + layout::kRecordSizeOffset);
}

}  // namespace

// The structure level: two bytes, of which at least one must be 1. Looked at, not consumed.
bool Tvms::StructureLevelOk(int32_t offset) const {
  const int64_t pos = int64_t{ix} + offset;
  return buf.At(pos) == 1 || buf.At(pos + 1) == 1;
}

// Entries are read while their first byte lies before the end of the body, and then read in
// full even where they run past it; values are taken from the first bytes of the value
// whatever its size says, and the scan steps by the size. All of it reads buf through the
// accessors, which give zeros outside the record, so no entry reads outside the buffer. The
// scan position only grows (by 4 at least), so the scan ends within the record size.
// The entry scan that both attribute records share: each entry is a word pair (value size,
// type) and its value; an entry of type 0 ends the list. take(type, at, size) gets every
// entry before the end entry, at the value's offset.
template <class Take>
void Tvms::ScanEntries(int32_t offset, Take&& take) {
  using namespace layout;
  const uint16_t recordSize = RecordSize(rechdr);
  int64_t p = int64_t{offset} + kStructureLevelSize;
  while (p < recordSize) {
    const uint32_t pair = static_cast<uint32_t>(GetWordPair(static_cast<int32_t>(p)));
    const uint16_t valueSize = static_cast<uint16_t>(pair & 0xFFFF);
    const uint16_t type = static_cast<uint16_t>(pair >> 16);
    p += kEntryHeaderSize;
    if (type == kSumEnd) break;
    take(type, static_cast<int32_t>(p), valueSize);
    p += valueSize;
  }
}

// At offset 0 an attribute record is consumed whole, whatever its entries said.
void Tvms::ConsumeRecord(int32_t offset) {
  if (offset == 0) ix = static_cast<uint16_t>(ix + RecordSize(rechdr));
}

void Tvms::ParseSummary(int32_t offset, Tsum& summary) {
  using namespace layout;
  if (!StructureLevelOk(offset)) {
    DoMessage("Cannot print summary; invalid data header");
    return;
  }
  summary = Tsum{};
  ScanEntries(offset, [&](uint16_t type, int32_t at, uint16_t valueSize) {
    switch (type) {
      case kSumName: summary.ssname = GetText(at, valueSize); break;
      case kSumCommand: summary.command = GetText(at, valueSize); break;
      case kSumUser: summary.username = GetText(at, valueSize); break;
      case kSumUic: summary.uic = static_cast<uint32_t>(GetLong(at)); break;
      case kSumDate:
        summary.date = uint64_t{static_cast<uint32_t>(GetLong(at))} |
                       (uint64_t{static_cast<uint32_t>(GetLong(at + 4))} << 32);
        break;
      case kSumOpsys: summary.opsys = GetWord(at); break;
      case kSumSysver: summary.sysver = GetText(at, valueSize); break;
      case kSumNode: summary.nodename = GetText(at, valueSize); break;
      case kSumDrive: summary.driveid = GetText(at, valueSize); break;
      case kSumBackver: summary.backver = GetText(at, valueSize); break;
      case kSumBlocksize: summary.blocksize = GetLong(at); break;
      case kSumXorsize: summary.xorsize = GetWord(at); break;
      case kSumBuffers: summary.buffers = GetWord(at); break;
      default: break;
    }
  });
  ConsumeRecord(offset);
}

// The entries that list --long, list --json and restore read; a value shorter than its field
// reads the zeros behind it, like every other entry.
void Tvms::ParseFileEntry(uint16_t type, int32_t at, Tfil& file) {
  using namespace layout;
  auto date = [&] { return uint64_t{static_cast<uint32_t>(GetLong(at))} |
                           (uint64_t{static_cast<uint32_t>(GetLong(at + 4))} << 32); };
  auto id = [&](std::array<uint16_t, 3>& dest) {
    for (int i = 0; i < 3; ++i) dest[static_cast<size_t>(i)] = GetWord(at + 2 * i);
  };
  switch (type) {
    case kFileStructure: file.structure = GetWord(at); break;
    case kFileId: id(file.fid); break;
    case kFileDirectoryId: id(file.did); break;
    case kFileOwner: file.uic = static_cast<uint32_t>(GetLong(at)); break;
    case kFileProtection: file.protection = GetWord(at); break;
    case kFileCharacteristics: file.characteristics = static_cast<uint32_t>(GetLong(at)); break;
    case kFileRevision: file.revision = GetWord(at); break;
    case kFileCreated: file.created = date(); break;
    case kFileRevised: file.revised = date(); break;
    case kFileExpires: file.expires = date(); break;
    case kFileBackedUp: file.backedup = date(); break;
    case kFileAccessed: file.accessed = date(); break;
    case kFileAttributesChanged: file.attrchanged = date(); break;
    default: break;
  }
}

void Tvms::ParseFile(int32_t offset, Tfil& file) {
  using namespace layout;
  if (!StructureLevelOk(offset)) {
    DoMessage("Snark: invalid data header");
    return;
  }
  file = Tfil{};
  ScanEntries(offset, [&](uint16_t type, int32_t at, uint16_t valueSize) {
    if (type == kFileName) {
      file.vmsname = GetText(at, valueSize);
      if (outputPaths) file.winname = OutputPath(file.vmsname, tapename, &file.shortened);
    } else if (type == kFileRecordAttributes) {
      file.fmt = GetByte(at + kRatFormat);
      file.att = GetByte(at + kRatAttributes);
      file.rec = GetWord(at + kRatRecordSize);
      // The end-of-file block is stored as two words, the high one first.
      file.blocks = static_cast<int32_t>((uint32_t{GetWord(at + kRatEofHigh)} << 16) |
                                         GetWord(at + kRatEofLow));
      file.ffb = GetWord(at + kRatFirstFree);
      file.vfcsize = GetByte(at + kRatVfcSize);
      if (file.vfcsize == 0) file.vfcsize = 2;
      // 32-bit two's-complement arithmetic that wraps: blocks 0 gives ffb - 512.
      file.size = static_cast<int32_t>((static_cast<uint32_t>(file.blocks) - 1u) * kVmsBlock + file.ffb);
      file.allocated = (uint32_t{GetWord(at + kRatAllocHigh)} << 16) | GetWord(at + kRatAllocLow);
      file.maxrec = GetWord(at + kRatMaxRecord);
    } else {
      ParseFileEntry(type, at, file);
    }
  });
  // A stored name that leaves the name rule nothing to name a file by (or no name entry at
  // all) leaves winname empty; the file is still reported and the walk goes on.
  if (outputPaths && file.winname.empty())
    DoMessage("No output name for file '" + file.vmsname + "'; its data are passed over");
  ConsumeRecord(offset);
  fileblockno = blockno;
}
