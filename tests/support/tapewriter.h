// The project's own save-set writer: builds tape images and BACKUP save sets byte by byte,
// so that a test states the image it needs in a few lines.
//
// Layers, from the bottom up:
//   little-endian helpers            PutWord, PutLong, SetWord, SetLong, Text
//   attribute bodies                 Attributes, RecordAttributes / RecordAttributeBlock
//   BACKUP records                   Record, SummaryRecord, FileRecord, DataRecord, EmptyRecord
//   data blocks                      Block (256-byte block header, records, zero padding)
//   tape images                      Tape (prefixes, lead record, tape marks, labels, blocks, raw bytes)
//   SIMH tape images                 Simh (framed records, marks, gaps, error records, bad framing)
//   whole save sets                  SaveSet (summary and files laid out into blocks, XOR blocks)
//   wrapping a raw save set          WrapSaveSet, SimhImage
//
// Nothing here checks what it is asked to write: a test may build any damaged image it likes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Little-endian helpers.

void PutByte(Bytes& out, uint8_t v);
void PutWord(Bytes& out, uint16_t v);
void PutLong(Bytes& out, uint32_t v);
void PutBytes(Bytes& out, const Bytes& bytes);
void PutText(Bytes& out, std::string_view text);
// Overwrite in place; the vector grows (zero-filled) when the field lies past its end.
void SetWord(Bytes& out, size_t offset, uint16_t v);
void SetLong(Bytes& out, size_t offset, uint32_t v);
uint16_t GetWord(const Bytes& in, size_t offset);
uint32_t GetLong(const Bytes& in, size_t offset);
// The bytes of a text, one byte per character.
Bytes Text(std::string_view text);
// Bytes joined one after the other.
Bytes Join(std::initializer_list<Bytes> parts);

// ---------------------------------------------------------------------------------------------
// Attribute bodies: the body of a summary (type 1) or file attribute (type 3) record, a 2-byte
// structure level followed by entries of (value size, type, value).

// Summary entry types and the file entry types the reader knows.
enum : uint16_t {
  kSumEnd = 0,
  kSumName = 1,
  kSumCommand = 2,
  kSumUser = 4,
  kSumSysver = 8,
  kSumNode = 9,
  kSumDrive = 11,
  kSumBackver = 12,
  kSumBlocksize = 13,
  kSumXorsize = 14,
  kSumBuffers = 15,
  kFileName = 42,
  kFileRecordAttributes = 52,
};

class Attributes {
 public:
  // The structure level: two bytes, 01 01 unless a test says otherwise.
  explicit Attributes(uint8_t level0 = 1, uint8_t level1 = 1);

  // An entry whose value size is the value's length, or `size` where given (a size that
  // differs from the bytes written makes the scan step by `size` all the same).
  Attributes& Entry(uint16_t type, const Bytes& value, std::optional<uint16_t> size = {});
  Attributes& TextEntry(uint16_t type, std::string_view text);
  Attributes& WordEntry(uint16_t type, uint16_t v);
  Attributes& LongEntry(uint16_t type, uint32_t v);
  // The end entry: type 0, value size 0.
  Attributes& End();
  // Any bytes at all, appended to the body as they are.
  Attributes& Raw(const Bytes& bytes);

  const Bytes& Body() const { return body_; }
  operator const Bytes&() const { return body_; }

 private:
  Bytes body_;
};

// The 32-byte record attribute block, the value of file entry 52.
struct RecordAttributes {
  uint8_t fmt = 2;      // record type byte (format in the low nibble, organisation above)
  uint8_t att = 2;      // record attributes (2: carriage return carriage control)
  uint16_t rec = 0;     // record size
  uint32_t hiblk = 0;   // allocated blocks, stored high word first at offset 4
  uint32_t blocks = 1;  // end-of-file block, stored high word first at offset 8
  uint16_t ffb = 0;     // first free byte in the end-of-file block, offset 12
  uint8_t bktsize = 0;  // offset 14
  uint8_t vfcsize = 0;  // fixed control area size, offset 15 (0 reads as 2)
  uint16_t maxrec = 0;  // longest record, offset 16
};
Bytes RecordAttributeBlock(const RecordAttributes& rat);
// blocks and ffb of a file of `size` bytes: (blocks - 1) * 512 + ffb == size.
void SetFileSize(RecordAttributes& rat, uint64_t size);

// A typical summary body: save-set name, command, user, system version, node, BACKUP version,
// block size, XOR group size, buffer count, and the end entry.
Attributes StandardSummary(std::string_view ssname, uint32_t blocksize, uint16_t xorsize = 0);
// A typical file attribute body: name (entry 42), record attributes (entry 52), end entry.
Attributes StandardFile(std::string_view vmsname, const RecordAttributes& rat);

// ---------------------------------------------------------------------------------------------
// BACKUP records: a 16-byte header (size word, type word, 12 bytes that the reader does not
// interpret) followed by the body.

enum : uint16_t {
  kRecEmpty = 0,
  kRecSummary = 1,
  kRecVolume = 2,
  kRecFile = 3,
  kRecData = 4,
};

// The header's size word is the body's length unless `size` is given. `rest` fills header
// bytes 4-15 (flags at 4, address at 8, reserved at 12), zero when absent or short.
Bytes Record(uint16_t type, const Bytes& body, std::optional<uint16_t> size = {},
             const Bytes& rest = {});
Bytes SummaryRecord(const Bytes& body);
Bytes FileRecord(const Bytes& body);
// A data record; `vbn` goes into the header's address field at offset 8.
Bytes DataRecord(const Bytes& data, uint32_t vbn = 1);
// A record of type 0: a header of the given size word and no body.
Bytes EmptyRecord(uint16_t size = 0);

// ---------------------------------------------------------------------------------------------
// Data blocks: the 256-byte block header, then records, then zeros up to the block size.

constexpr size_t kBlockHeaderSize = 256;
constexpr uint16_t kApplicData = 1;
constexpr uint16_t kApplicXor = 2;

// The block header: header size 256 at offset 0, applic at 6, block number at 8, structure
// level 0x0101 at 32, block size at 40.
Bytes BlockHeader(int32_t blocksize, uint32_t number = 1, uint16_t applic = kApplicData);
// The block's CRC: zlib's crc32 over its n bytes with offsets 36..39 and 254..255 as zeros;
// StoreCrc writes it at offset 36.
uint32_t BlockCrc(const uint8_t* block, size_t n);
void StoreCrc(uint8_t* block, size_t n);

class Block {
 public:
  explicit Block(uint32_t blocksize = 8192);

  Block& Applic(uint16_t v);
  Block& Number(uint32_t v);
  // The block size written at offset 40, when it is to differ from the padded length.
  Block& SizeField(int32_t v);
  // Sets any word or longword of the header.
  Block& HeaderWord(size_t offset, uint16_t v);
  Block& HeaderLong(size_t offset, uint32_t v);
  Block& Add(const Bytes& record);
  // Leaves the block as long as its header and records, without the zero padding.
  Block& NoPadding();
  // No CRC: flag bit 0 at offset 44 set and the CRC field 0. By default Build writes the CRC
  // of the built bytes at offset 36.
  Block& NoCrc();

  // The block's bytes: header, records, zero padding up to the block size (never cut).
  Bytes Build() const;
  operator Bytes() const { return Build(); }

 private:
  uint32_t blocksize_;
  bool pad_ = true;
  bool crc_ = true;
  Bytes header_;
  Bytes records_;
};

// ---------------------------------------------------------------------------------------------
// Tape images: records behind 4-byte length prefixes.

// 80-byte ANSI labels, blank-filled, fields placed at their columns (column 1 = byte 0).
// VOL1: volume identifier in columns 5-10 (longer names run on through column 18).
Bytes Vol1Label(std::string_view volname);
// HDR1/EOF1: file identifier in columns 5-21, file set identifier 22-27, section 28-31,
// sequence number 32-35 (4 digits), generation 36-39, version 40-41, dates, block count 55-60.
Bytes Hdr1Label(std::string_view fileid, int seq = 1, std::string_view volname = "");
Bytes Eof1Label(std::string_view fileid, int seq = 1, uint32_t blockcount = 0);
// HDR2: record format in column 5 ("F"), block length in columns 6-10 (5 digits), record
// length in 11-15.
Bytes Hdr2Label(uint32_t blocksize);
// Any 80-byte label: the text, blank-filled or cut to 80 bytes, with fields written over it.
Bytes LabelText(std::string_view text);
// Writes `field` into an 80-byte label at byte offset `offset`.
Bytes& PutField(Bytes& label, size_t offset, std::string_view field);

// What the two record containers share: labels and data blocks written as records of the
// container, bytes with no framing at all, and the image itself. `Builder` is the builder
// (Tape or Simh), which writes a record through its Record(bytes).
template <class Builder>
class Records {
 public:
  Builder& Vol1(std::string_view volname) { return Self().Record(Vol1Label(volname)); }
  Builder& Hdr1(std::string_view fileid, int seq = 1) { return Self().Record(Hdr1Label(fileid, seq)); }
  Builder& Hdr2(uint32_t blocksize) { return Self().Record(Hdr2Label(blocksize)); }
  Builder& Eof1(std::string_view fileid, int seq = 1, uint32_t blockcount = 0) {
    return Self().Record(Eof1Label(fileid, seq, blockcount));
  }
  // An 80-byte label record from raw text (blank-filled to 80).
  Builder& Label(std::string_view text) { return Self().Record(LabelText(text)); }
  Builder& Data(const Block& block) { return Self().Record(block.Build()); }
  // Bytes with no prefix or framing at all: garbage, or a cut-off prefix or length.
  Builder& Raw(const Bytes& bytes) {
    PutBytes(image_, bytes);
    return Self();
  }

  const Bytes& Image() const { return image_; }
  // Writes the image to a file, replacing it.
  void Write(const std::string& path) const;

 protected:
  Bytes image_;

 private:
  Builder& Self() { return static_cast<Builder&>(*this); }
};

class Tape : public Records<Tape> {
 public:
  // A record behind its prefix; `high` goes into the prefix's upper two bytes.
  Tape& Record(const Bytes& bytes, uint16_t high = 0);
  // A prefix alone, announcing `length` bytes; follow it with Raw() to cut a record short.
  Tape& Prefix(uint16_t length, uint16_t high = 0);
  // The lead record: a prefix of 52 and 48 bytes behind it.
  Tape& Lead(const Bytes& body = Bytes(48, 0));
  Tape& Mark(uint16_t high = 0);
};

// ---------------------------------------------------------------------------------------------
// SIMH tape images: every record is a 32-bit length, its bytes, a pad byte when the length is
// odd, and the same 32-bit length again. A tape mark (0), an erase gap (0xFFFFFFFE) and the end
// of the medium (0xFFFFFFFF) are a length word alone. Bit 31 of a record's length marks a
// record that the drive read with an error.

constexpr uint32_t kSimhTapeMark = 0;
constexpr uint32_t kSimhGap = 0xFFFFFFFE;
constexpr uint32_t kSimhEndOfMedium = 0xFFFFFFFF;
constexpr uint32_t kSimhErrorFlag = 0x80000000;

class Simh : public Records<Simh> {
 public:
  // A record framed by its length on both sides; an odd length is followed by one pad byte.
  // `pad` is the value of that byte (SIMH writes 0; a reader must not care).
  Simh& Record(const Bytes& bytes, uint8_t pad = 0);
  // A record flagged with an error: both lengths carry bit 31.
  Simh& ErrorRecord(const Bytes& bytes);
  // A record whose trailing length is `trailer` rather than its own: broken framing.
  Simh& BadTrailer(const Bytes& bytes, uint32_t trailer);
  Simh& Mark();
  Simh& Gap();
  // The half gap SIMH writes where an erase began half a length in: the marker 0xFFFEFFFF and,
  // as SIMH leaves it, the rest of a gap (bytes FF FF FE FF FF FF in all).
  Simh& HalfGap();
  Simh& EndOfMedium();
  // A 32-bit word alone, e.g. a leading length with nothing behind it.
  Simh& Length(uint32_t v);

 private:
  Simh& Framed(const Bytes& bytes, uint32_t lead, uint32_t trail, uint8_t pad);
};

// Writes bytes to a file, replacing it; throws std::runtime_error on failure.
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Whole save sets.

// File contents as VMS stores a sequential file of variable-length records: each record a
// 16-bit count and its bytes, a pad byte after an odd length. With `nospan`, a record never
// crosses a 512-byte block boundary: the rest of the block is a count of 0xFFFF (when two bytes
// are left) and zeros, and the record starts the next block. The result is the file's bytes up
// to its end of file.
Bytes VariableRecords(const std::vector<std::string>& records, bool nospan = false);

struct File {
  std::string vmsname;
  RecordAttributes rat;                 // blocks and ffb are set from the data's size
  std::shared_ptr<const Bytes> data;    // the file's bytes; shared so large sets stay cheap
  bool keepSize = false;                // true: blocks and ffb stay as given in rat
  Attributes extra{};                   // entries added to the attribute body (after 42 and 52)
};

// A binary file (undefined format, no carriage control) of these bytes.
File BinaryFile(const std::string& vmsname, const Bytes& data);

class SaveSet {
 public:
  SaveSet(std::string ssname = "QUELMORAY.BCK", uint32_t blocksize = 8192);

  SaveSet& BlockSize(uint32_t v);
  // An XOR block after every `n` data blocks (and after a last partial group); 0 for none.
  SaveSet& XorGroup(uint16_t n);
  // Blocks without CRCs, as BACKUP/NOCRC writes them: flag bit 0 at offset 44 set, CRC 0.
  // By default every block carries its CRC.
  SaveSet& NoCrc();
  // The set name in every block header (offset 48: a count byte, then up to 31 characters),
  // as BACKUP writes it; by default the field is left zero.
  SaveSet& NameInHeaders(std::string_view name);
  SaveSet& Summary(const Attributes& body);  // replaces the standard summary body
  SaveSet& Volume(std::string_view volname);  // VOL1's volume identifier for Tape()

  // A file of the given record format byte whose contents are the raw bytes.
  SaveSet& AddFile(std::string_view vmsname, uint8_t fmt, const Bytes& data);
  SaveSet& AddFile(std::string_view vmsname, uint8_t fmt, std::shared_ptr<const Bytes> data);
  // A variable-length (fmt 2) or VFC (fmt 3) file made of these records.
  SaveSet& AddRecords(std::string_view vmsname, const std::vector<std::string>& records,
                      uint8_t fmt = 2);
  SaveSet& Add(File file);

  uint32_t BlockSizeValue() const { return blocksize_; }
  const std::vector<File>& Files() const { return files_; }

  // Lays the save set out block by block and hands each block (blocksize bytes) to `sink`:
  // block 1 starts with the summary record, then every file's attribute record followed by
  // its data in records of whole 512-byte VMS blocks, as many as fit; no record crosses a
  // block. XOR blocks follow their groups.
  void EachBlock(const std::function<void(const uint8_t* block, size_t size)>& sink) const;
  // The raw save set: its blocks back to back.
  Bytes Raw() const;
  // A tape image: VOL1, HDR1, HDR2 (block size), tape mark, one record per block, tape mark,
  // EOF1, two tape marks.
  Bytes TapeImage() const;
  // The same framing (labels, marks, one record per block) as a SIMH tape image.
  Bytes SimhImage() const;
  // The same written straight to a file, without holding the image in memory.
  void WriteTape(const std::string& path) const;
  void WriteRaw(const std::string& path) const;
  void WriteSimh(const std::string& path) const;

 private:
  std::string ssname_;
  std::string volname_ = "QUELMO";
  uint32_t blocksize_;
  uint16_t xorgroup_ = 0;
  bool crc_ = true;
  std::string headerName_;
  std::optional<Attributes> summary_;
  std::vector<File> files_;
};

// The standard tape framing around a raw save set: VOL1, HDR1, HDR2 (block size), tape mark,
// one record per block, tape mark, EOF1, two tape marks. Bytes behind the last whole block
// (padding or junk that a disk copy of a save set may carry) are not part of any block and are
// left out unless `keepTail` is true, which writes them as one short last record.
Bytes WrapSaveSet(const Bytes& raw, uint32_t blocksize, bool keepTail = false,
                  std::string_view fileid = "SAVESET.BCK");
// The same framing around a raw save set as WrapSaveSet, written as a SIMH tape image.
Bytes SimhImage(const Bytes& raw, uint32_t blocksize, bool keepTail = false,
                std::string_view fileid = "SAVESET.BCK");
// The block size of a raw save set: offset 40 of its first block header.
uint32_t RawBlockSize(const Bytes& raw);

// ---------------------------------------------------------------------------------------------
// Damaged copies of an image that this writer framed (SaveSet::Raw, TapeImage, SimhImage,
// WrapSaveSet, SimhImage of a raw set), for the tests of the block checks, repair and resync.

enum class Framing { Raw, Tape, Simh };

// Where the data block of the given index (0: block 1) lies: the offset of its framing (its
// prefix or leading length; for Raw the block itself) and of its first byte.
struct BlockPlace {
  size_t framing = 0;
  size_t block = 0;
};
BlockPlace PlaceOfBlock(const Bytes& image, Framing framing, uint32_t blocksize, size_t index);
// The number of data blocks (records of the block size) in the image.
size_t BlockCount(const Bytes& image, Framing framing, uint32_t blocksize);

enum class Damage {
  ZeroBlock,    // the block's bytes all zero, its framing kept
  FlipByte,     // one byte of the block inverted, at `offset` in it
  DropBlock,    // the block and its framing gone
  CutBytes,     // 10 bytes of the block gone, at `offset` in it
  InsertBytes,  // 10 bytes added inside the block, at `offset` in it
  BadPrefix,    // its length prefix (Tape) or leading length (Simh) with a bit flipped
};
const char* DamageName(Damage d);
Bytes Damaged(const Bytes& image, Framing framing, uint32_t blocksize, size_t index, Damage d,
              size_t offset = 1000);

}  // namespace tw
