// Layout of the tape image and of the BACKUP save set: offsets and sizes of every fixed
// header and field the reader looks at, in one place.
#pragma once

#include <cstdint>

namespace layout {

// Tape image: each record is a 4-byte prefix (16-bit length, 2 bytes not interpreted)
// followed by the record's bytes.
constexpr uint32_t kPrefixSize = 4;
constexpr uint16_t kLeadRecordPrefix = 52;  // a first prefix of 52 announces a lead record
constexpr uint16_t kLeadRecordBody = 48;    // that is skipped whole
constexpr uint16_t kLabelSize = 80;         // records of up to 80 bytes lie between data blocks

// ANSI labels: identifier in bytes 0-3; fields by byte offset and length.
constexpr int32_t kLabelIdSize = 4;
constexpr int32_t kVol1NameOffset = 4, kVol1NameSize = 14;   // columns 5-18
constexpr int32_t kHdr1NameOffset = 4, kHdr1NameSize = 14;   // columns 5-18
constexpr int32_t kHdr1SeqOffset = 31, kHdr1SeqSize = 4;     // columns 32-35
constexpr int32_t kHdr2BlockOffset = 5, kHdr2BlockSize = 5;  // columns 6-10

// BACKUP block header, the first 256 bytes of every data block.
constexpr uint32_t kBlockHeaderSize = 256;
constexpr int32_t kBlockHeaderSizeOffset = 0;  // 16-bit: the header's own size, 256
constexpr int32_t kBlockApplicOffset = 6;  // 16-bit: 1 data block, 2 XOR (redundancy) block
constexpr uint16_t kApplicData = 1;
constexpr uint16_t kApplicXor = 2;
constexpr int32_t kBlockNumberOffset = 8;      // 32-bit: 1 for the save set's first block
constexpr int32_t kBlockStructureOffset = 32;  // 16-bit structure level
constexpr uint16_t kBlockStructureLevel = 0x0101;
constexpr int32_t kBlockCrcOffset = 36;        // 32-bit CRC of the block, 0 without CRCs
constexpr int32_t kBlockSizeOffset = 40;  // 32-bit signed: bounds the walk through the block
constexpr int32_t kBlockFlagsOffset = 44;      // 32-bit flags
constexpr uint32_t kBlockFlagNoCrc = 1;        // the set was written without CRCs
constexpr int32_t kBlockSetNameOffset = 48;    // the save-set name: a count byte, then the name
constexpr uint32_t kBlockSetNameSize = 32;     // count byte included
constexpr int32_t kBlockChecksumOffset = 254;  // 16-bit header checksum, left out of the CRC

// Block sizes BACKUP writes: the raw save set's blocks are of the first header's block size.
constexpr uint32_t kMinSaveSetBlock = 2048;
constexpr uint32_t kMaxSaveSetBlock = 65535;

// SIMH tape image: each record is a 32-bit length, the record's bytes, a pad byte when the
// length is odd, and the same 32-bit length again. Some lengths are marks with no bytes and
// no trailing length.
constexpr uint32_t kSimhLengthSize = 4;
constexpr uint32_t kSimhTapeMark = 0;
constexpr uint32_t kSimhGap = 0xFFFFFFFE;          // erase gap
constexpr uint32_t kSimhHalfGap = 0xFFFEFFFF;      // erase gap beginning half a length in
constexpr uint32_t kSimhEndOfMedium = 0xFFFFFFFF;  // nothing behind it belongs to the tape
constexpr uint32_t kSimhErrorFlag = 0x80000000;    // the drive reported an error on the record
constexpr uint32_t kSimhLengthMask = 0x7FFFFFFF;

// BACKUP record header, 16 bytes in front of every record in a block.
constexpr uint32_t kRecordHeaderSize = 16;
constexpr int32_t kRecordSizeOffset = 0;  // 16-bit: data bytes behind the header
constexpr int32_t kRecordTypeOffset = 2;  // 16-bit
constexpr int32_t kRecordAddressOffset = 8;  // 32-bit: a data record's first file block (VBN, from 1)

enum RecordType : uint16_t {
  kRecordEmpty = 0,
  kRecordSummary = 1,
  kRecordFile = 3,
  kRecordData = 4,
};

// Attribute lists (summary and file attribute records): a 2-byte structure level, then
// entries of a 16-bit value size, a 16-bit type and the value.
constexpr int32_t kStructureLevelSize = 2;
constexpr int32_t kEntryHeaderSize = 4;

enum SummaryEntry : uint16_t {
  kSumEnd = 0,
  kSumName = 1,
  kSumCommand = 2,
  kSumUser = 4,
  kSumUic = 5,
  kSumDate = 6,
  kSumOpsys = 7,
  kSumSysver = 8,
  kSumNode = 9,
  kSumDrive = 11,
  kSumBackver = 12,
  kSumBlocksize = 13,
  kSumXorsize = 14,
  kSumBuffers = 15,
};

enum FileEntry : uint16_t {
  kFileEnd = 0,
  kFileName = 42,
  kFileStructure = 43,
  kFileId = 44,
  kFileDirectoryId = 45,
  kFileOwner = 47,
  kFileProtection = 48,
  kFileCharacteristics = 51,
  kFileRecordAttributes = 52,
  kFileRevision = 53,
  kFileCreated = 54,
  kFileRevised = 55,
  kFileExpires = 56,
  kFileBackedUp = 57,
  kFileAccessed = 93,
  kFileAttributesChanged = 94,
};


// Record attribute block, the value of a file entry of type 52.
constexpr int32_t kRatFormat = 0;      // record type byte
constexpr int32_t kRatAttributes = 1;  // record attributes byte
constexpr int32_t kRatRecordSize = 2;  // 16-bit
constexpr int32_t kRatAllocHigh = 4;   // highest block allocated, high word first
constexpr int32_t kRatAllocLow = 6;
constexpr int32_t kRatEofHigh = 8;     // end-of-file block, high word first
constexpr int32_t kRatEofLow = 10;
constexpr int32_t kRatFirstFree = 12;  // first free byte in the end-of-file block
constexpr int32_t kRatVfcSize = 15;    // fixed control area of VFC records, 0 meaning 2
constexpr int32_t kRatMaxRecord = 16;  // 16-bit maximum record size

constexpr uint32_t kVmsBlock = 512;  // a VMS disk block: the unit of the end-of-file block

// Record formats (the record type byte, compared whole).
enum RecordFormat : uint16_t {
  kFmtUndefined = 0,
  kFmtFixed = 1,
  kFmtVariable = 2,
  kFmtVfc = 3,
  kFmtStream = 4,
  kFmtStreamLf = 5,
  kFmtStreamCr = 6,
};

}  // namespace layout
