/*
 * Builds save sets and the tape images around them for tests, in memory or on disk, and makes
 * damaged copies. Small helpers append little-endian numbers; from these come attribute bodies,
 * records, and blocks with header and CRC. SaveSet collects a description, and EachBlock turns it
 * into blocks afresh for each output, handing them to a sink. Raw, tape and SIMH outputs differ in
 * the sink and in the labels and marks that Frame adds, not in the blocks. Damaged finds a block
 * again through the framing before it changes it.
 */
#include "tapewriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tw {

// ---------------------------------------------------------------------------------------------
// Little-endian helpers.

void PutByte(Bytes& out, uint8_t v) { out.push_back(v); }

// The low byte goes first: 0x0102 becomes 02 01.
void PutWord(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLong(Bytes& out, uint32_t v) {
  PutWord(out, static_cast<uint16_t>(v));
  PutWord(out, static_cast<uint16_t>(v >> 16));
}

void PutBytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void PutText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Writing past the end is allowed: the buffer grows and the bytes between are zero.
void SetWord(Bytes& out, size_t offset, uint16_t v) {
  if (out.size() < offset + 2) out.resize(offset + 2, 0);
  out[offset] = static_cast<uint8_t>(v);
  out[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void SetLong(Bytes& out, size_t offset, uint32_t v) {
  SetWord(out, offset, static_cast<uint16_t>(v));
  SetWord(out, offset + 2, static_cast<uint16_t>(v >> 16));
}

// A read that reaches past the end gives 0, so a caller cannot tell it from a stored zero and must
// check the length itself where that matters.
uint16_t GetWord(const Bytes& in, size_t offset) {
  if (offset + 2 > in.size()) return 0;
  return static_cast<uint16_t>(in[offset] | (in[offset + 1] << 8));
}

// The halves are read one by one: when just two bytes are left, they become the low word and the
// high word is 0.
uint32_t GetLong(const Bytes& in, size_t offset) {
  return uint32_t{GetWord(in, offset)} | (uint32_t{GetWord(in, offset + 2)} << 16);
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) PutBytes(out, p);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Attribute bodies.

Attributes::Attributes(uint8_t level0, uint8_t level1) { body_ = {level0, level1}; }

// A given size replaces the length field alone; the value is still written whole. A test can so
// make an entry whose stated length disagrees with its bytes.
Attributes& Attributes::Entry(uint16_t type, const Bytes& value, std::optional<uint16_t> size) {
  PutWord(body_, size ? *size : static_cast<uint16_t>(value.size()));
  PutWord(body_, type);
  PutBytes(body_, value);
  return *this;
}

Attributes& Attributes::TextEntry(uint16_t type, std::string_view text) {
  return Entry(type, Text(text));
}

Attributes& Attributes::WordEntry(uint16_t type, uint16_t v) {
  Bytes value;
  PutWord(value, v);
  return Entry(type, value);
}

Attributes& Attributes::LongEntry(uint16_t type, uint32_t v) {
  Bytes value;
  PutLong(value, v);
  return Entry(type, value);
}

// The end entry is four zero bytes, size 0 and type 0. EachBlock counts on that length when it
// takes the entry off again.
Attributes& Attributes::End() { return Entry(0, {}); }

// Appends bytes as they are, without size and type, for bodies that the entry methods cannot form.
Attributes& Attributes::Raw(const Bytes& bytes) {
  PutBytes(body_, bytes);
  return *this;
}

namespace {

// A 32-bit number as VMS keeps block numbers in file attributes: the high word first.
void SetSwapped(Bytes& out, size_t offset, uint32_t v) {
  // Each word is still little-endian: 0x00010002 is stored as 01 00 02 00.
  SetWord(out, offset, static_cast<uint16_t>(v >> 16));
  SetWord(out, offset + 2, static_cast<uint16_t>(v));
}

}  // namespace

Bytes RecordAttributeBlock(const RecordAttributes& rat) {
  Bytes v(32, 0);
  v[0] = rat.fmt;
  v[1] = rat.att;
  SetWord(v, 2, rat.rec);
  // A hiblk of 0 means not set, and the used block count stands in for it.
  SetSwapped(v, 4, rat.hiblk ? rat.hiblk : rat.blocks);
  SetSwapped(v, 8, rat.blocks);
  SetWord(v, 12, rat.ffb);
  v[14] = rat.bktsize;
  v[15] = rat.vfcsize;
  SetWord(v, 16, rat.maxrec);
  return v;
}

// The end is kept as a block number counted from 1 and the bytes used in that block. 1000 bytes
// give blocks 2, ffb 488 and hiblk 2; 1024 bytes give blocks 3, ffb 0 and hiblk 2, as the end then
// lies at the start of a third block.
void SetFileSize(RecordAttributes& rat, uint64_t size) {
  rat.blocks = static_cast<uint32_t>(size / 512 + 1);
  rat.ffb = static_cast<uint16_t>(size % 512);
  rat.hiblk = static_cast<uint32_t>((size + 511) / 512);
}

Attributes StandardSummary(std::string_view ssname, uint32_t blocksize, uint16_t xorsize) {
  Attributes a;
  a.TextEntry(kSumName, ssname)
      .TextEntry(kSumCommand, "BACKUP [QUELMORAY...]*.*;* QUELMORAY.BCK/SAVE_SET")
      .TextEntry(kSumUser, "SYSTEM")
      .Entry(5, {0x04, 0x00, 0x01, 0x00})  // owner UIC: stepped over by the reader
      .Entry(6, Bytes(8, 0))               // date: stepped over
      .WordEntry(7, 0x0800)                // operating system: stepped over
      .TextEntry(kSumSysver, "V7.3")
      .TextEntry(kSumNode, "QUELMO")
      .Entry(10, Bytes(4, 0))              // system id: stepped over
      .TextEntry(kSumDrive, "_QUELMO$DKA0:")
      .TextEntry(kSumBackver, "V7.3")
      .LongEntry(kSumBlocksize, blocksize)
      .WordEntry(kSumXorsize, xorsize)
      .WordEntry(kSumBuffers, 3)
      .End();
  return a;
}

// The end entry must stay last: EachBlock removes the final four bytes to make room for a file's
// extra entries.
Attributes StandardFile(std::string_view vmsname, const RecordAttributes& rat) {
  Attributes a;
  a.TextEntry(kFileName, vmsname).Entry(kFileRecordAttributes, RecordAttributeBlock(rat)).End();
  return a;
}

// ---------------------------------------------------------------------------------------------
// BACKUP records.

Bytes Record(uint16_t type, const Bytes& body, std::optional<uint16_t> size, const Bytes& rest) {
  Bytes out;
  out.reserve(16 + body.size());
  PutWord(out, size ? *size : static_cast<uint16_t>(body.size()));
  PutWord(out, type);
  Bytes tail(12, 0);
  // rest fills the record header from offset 4 to 15. A shorter one is followed by zeros and a
  // longer one is cut, so the header stays 16 bytes long.
  std::copy_n(rest.begin(), std::min<size_t>(rest.size(), 12), tail.begin());
  PutBytes(out, tail);
  PutBytes(out, body);
  return out;
}

Bytes SummaryRecord(const Bytes& body) { return Record(kRecSummary, body); }

Bytes FileRecord(const Bytes& body) { return Record(kRecFile, body); }

Bytes DataRecord(const Bytes& data, uint32_t vbn) {
  Bytes rest(12, 0);
  // Offset 4 of rest is offset 8 of the record, behind the size and type words. The address counts
  // 512-byte blocks from 1.
  SetLong(rest, 4, vbn);
  return Record(kRecData, data, {}, rest);
}

// The size is stated but no body follows, so the record takes 16 bytes whatever size says.
Bytes EmptyRecord(uint16_t size) { return Record(kRecEmpty, {}, size); }

// ---------------------------------------------------------------------------------------------
// Data blocks.

Bytes BlockHeader(int32_t blocksize, uint32_t number, uint16_t applic) {
  // Fields not set below stay zero, among them the CRC at 36, which StoreCrc fills in once the
  // block is complete.
  Bytes h(kBlockHeaderSize, 0);
  SetWord(h, 0, kBlockHeaderSize);  // header size
  SetWord(h, 2, 0x0800);            // operating system (not read)
  SetWord(h, 4, 1);                 // subsystem (not read)
  SetWord(h, 6, applic);
  SetLong(h, 8, number);
  SetWord(h, 32, 0x0101);  // structure level
  SetWord(h, 34, 1);       // volume number (not read)
  SetLong(h, 40, static_cast<uint32_t>(blocksize));
  return h;
}

// The CRC is taken with its own field (36 to 39) and the header's last two bytes (254 and 255)
// counted as zero. Working on a copy leaves the block alone, and the result is the same before and
// after the CRC is stored.
uint32_t BlockCrc(const uint8_t* block, size_t n) {
  Bytes copy(block, block + n);
  for (size_t i = 36; i < 40 && i < n; ++i) copy[i] = 0;
  for (size_t i = 254; i < 256 && i < n; ++i) copy[i] = 0;
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), copy.data(), static_cast<uInt>(n)));
}

void StoreCrc(uint8_t* block, size_t n) {
  // A block that ends before offset 40 has no room for the field and is left as it is.
  if (n < 40) return;
  const uint32_t crc = BlockCrc(block, n);
  for (int i = 0; i < 4; ++i) block[36 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

Block::Block(uint32_t blocksize)
    : blocksize_(blocksize), header_(BlockHeader(static_cast<int32_t>(blocksize))) {}

Block& Block::Applic(uint16_t v) { return HeaderWord(6, v); }
Block& Block::Number(uint32_t v) { return HeaderLong(8, v); }
// Changes the size the header states, not blocksize_, so Build still pads to the real size.
Block& Block::SizeField(int32_t v) { return HeaderLong(40, static_cast<uint32_t>(v)); }

Block& Block::HeaderWord(size_t offset, uint16_t v) {
  SetWord(header_, offset, v);
  return *this;
}

Block& Block::HeaderLong(size_t offset, uint32_t v) {
  SetLong(header_, offset, v);
  return *this;
}

// Nothing checks that the record fits: Build returns a block longer than its size when the records
// run over.
Block& Block::Add(const Bytes& record) {
  PutBytes(records_, record);
  return *this;
}

Block& Block::NoPadding() {
  pad_ = false;
  return *this;
}

Block& Block::NoCrc() {
  crc_ = false;
  // Bit 0 of the flags at 44 says that the block carries no CRC; the other flag bits are kept.
  SetLong(header_, 44, tw::GetLong(header_, 44) | 1);
  return *this;
}

Bytes Block::Build() const {
  Bytes out = header_;
  PutBytes(out, records_);
  // Padding comes before the CRC, which covers it. Without padding the block ends right behind its
  // last record.
  if (pad_ && out.size() < blocksize_) out.resize(blocksize_, 0);
  if (crc_) StoreCrc(out.data(), out.size());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Labels and tape images.

Bytes LabelText(std::string_view text) {
  Bytes label(80, ' ');
  std::copy_n(text.begin(), std::min<size_t>(text.size(), 80), label.begin());
  return label;
}

// Characters that would fall behind the label's end are dropped, so the label keeps its length.
Bytes& PutField(Bytes& label, size_t offset, std::string_view field) {
  for (size_t i = 0; i < field.size() && offset + i < label.size(); ++i)
    label[offset + i] = static_cast<uint8_t>(field[i]);
  return label;
}

namespace {

std::string Digits(uint64_t v, int width) {
  char text[32];
  // width is a minimum: 7 at width 4 gives 0007, while a number with more digits keeps them all.
  std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(v));
  return text;
}

Bytes FileLabel(std::string_view id, std::string_view fileid, int seq, std::string_view volname,
                uint32_t blockcount) {
  // Columns count from 1 and offsets from 0, so column 5 is offset 4. What no field covers stays a
  // space.
  Bytes l = LabelText(id);
  PutField(l, 4, fileid.substr(0, 17));            // file identifier, columns 5-21
  PutField(l, 21, volname.substr(0, 6));           // file set identifier, 22-27
  PutField(l, 27, "0001");                         // file section number, 28-31
  PutField(l, 31, Digits(static_cast<uint64_t>(seq), 4));  // file sequence number, 32-35
  PutField(l, 35, "0001");                         // generation number, 36-39
  PutField(l, 39, "00");                           // generation version, 40-41
  PutField(l, 41, " 00000");                       // creation date, 42-47
  PutField(l, 47, " 00000");                       // expiration date, 48-53
  PutField(l, 54, Digits(blockcount, 6));          // block count, 55-60
  PutField(l, 60, "DECFILE11A");                   // system code, 61-73
  return l;
}

}  // namespace

Bytes Vol1Label(std::string_view volname) {
  Bytes l = LabelText("VOL1");
  PutField(l, 4, volname.substr(0, 14));
  PutField(l, 37, "D%C");  // owner identifier area as VMS writes it
  l[79] = '3';             // label standard version
  return l;
}

Bytes Hdr1Label(std::string_view fileid, int seq, std::string_view volname) {
  return FileLabel("HDR1", fileid, seq, volname, 0);
}

// The file set identifier is left as spaces here, and the block count is the number of blocks
// between the tape marks.
Bytes Eof1Label(std::string_view fileid, int seq, uint32_t blockcount) {
  return FileLabel("EOF1", fileid, seq, "", blockcount);
}

Bytes Hdr2Label(uint32_t blocksize) {
  Bytes l = LabelText("HDR2");
  PutField(l, 4, "F");                        // record format, column 5
  PutField(l, 5, Digits(blocksize, 5));       // block length, columns 6-10
  PutField(l, 10, Digits(blocksize, 5));      // record length, columns 11-15
  PutField(l, 50, "00");                      // buffer offset, columns 51-52
  return l;
}

Tape& Tape::Record(const Bytes& bytes, uint16_t high) {
  // The length prefix has 16 bits, so a record may hold at most 65535 bytes: 65536 would be
  // written as 0, which reads as a tape mark.
  Prefix(static_cast<uint16_t>(bytes.size()), high);
  PutBytes(image_, bytes);
  return *this;
}

Tape& Tape::Prefix(uint16_t length, uint16_t high) {
  PutWord(image_, length);
  PutWord(image_, high);
  return *this;
}

Tape& Tape::Lead(const Bytes& body) {
  // The prefix states 52 bytes whatever the length of body; a test that wants the two to agree
  // must pass 52.
  Prefix(52);
  PutBytes(image_, body);
  return *this;
}

Tape& Tape::Mark(uint16_t high) { return Prefix(0, high); }

template <class Builder>
void Records<Builder>::Write(const std::string& path) const {
  WriteFile(path, image_);
}
// Write is defined in this source file, so other files can link against it just for the types
// instantiated here.
template class Records<Tape>;
template class Records<Simh>;

// The pad byte is not counted in the lengths: 5 bytes take 4 + 5 + 1 + 4 = 14 in the image.
Simh& Simh::Framed(const Bytes& bytes, uint32_t lead, uint32_t trail, uint8_t pad) {
  PutLong(image_, lead);
  PutBytes(image_, bytes);
  if (bytes.size() & 1) PutByte(image_, pad);
  PutLong(image_, trail);
  return *this;
}

Simh& Simh::Record(const Bytes& bytes, uint8_t pad) {
  const auto n = static_cast<uint32_t>(bytes.size());
  return Framed(bytes, n, n, pad);
}

Simh& Simh::ErrorRecord(const Bytes& bytes) {
  // The flag goes into both lengths, and the data still follows in full.
  const uint32_t n = static_cast<uint32_t>(bytes.size()) | kSimhErrorFlag;
  return Framed(bytes, n, n, 0);
}

Simh& Simh::BadTrailer(const Bytes& bytes, uint32_t trailer) {
  return Framed(bytes, static_cast<uint32_t>(bytes.size()), trailer, 0);
}

Simh& Simh::Mark() { return Length(kSimhTapeMark); }
Simh& Simh::Gap() { return Length(kSimhGap); }
// Two bytes of 0xFF, then FE FF FF FF, which is a whole gap marker. The six bytes move what
// follows off the four-byte step that whole markers keep.
Simh& Simh::HalfGap() { return Raw({0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}); }
Simh& Simh::EndOfMedium() { return Length(kSimhEndOfMedium); }

Simh& Simh::Length(uint32_t v) {
  PutLong(image_, v);
  return *this;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, because the stream stays failed through the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Whole save sets.

Bytes VariableRecords(const std::vector<std::string>& records, bool nospan) {
  Bytes out;
  for (const std::string& r : records) {
    const size_t need = 2 + r.size() + (r.size() & 1);
    const size_t used = out.size() % 512;
    // A record that starts a block is written there even when it is longer than 512 bytes, since
    // no other block would hold it better. With 500 bytes used, a record of 20 needs 22 and moves
    // on: 0xFFFF goes to 500 and zeros follow up to 512.
    if (nospan && used != 0 && used + need > 512) {
      // The record does not fit in what is left of this block: end the block's records.
      if (512 - used >= 2) PutWord(out, 0xFFFF);
      out.resize((out.size() + 511) / 512 * 512, 0);
    }
    PutWord(out, static_cast<uint16_t>(r.size()));
    PutText(out, r);
    if (r.size() & 1) PutByte(out, 0);
  }
  return out;
}

SaveSet::SaveSet(std::string ssname, uint32_t blocksize)
    : ssname_(std::move(ssname)), blocksize_(blocksize) {}

// The value is not checked here; EachBlock throws when it is out of range.
SaveSet& SaveSet::BlockSize(uint32_t v) {
  blocksize_ = v;
  return *this;
}

// After every n data blocks comes one XOR block; 0 leaves them out.
SaveSet& SaveSet::XorGroup(uint16_t n) {
  xorgroup_ = n;
  return *this;
}

SaveSet& SaveSet::NoCrc() {
  crc_ = false;
  return *this;
}

SaveSet& SaveSet::NameInHeaders(std::string_view name) {
  headerName_ = std::string(name);
  return *this;
}

// Takes the place of the whole standard summary, so the body must bring its own block size and end
// entry if the test needs them.
SaveSet& SaveSet::Summary(const Attributes& body) {
  summary_ = body;
  return *this;
}

SaveSet& SaveSet::Volume(std::string_view volname) {
  volname_ = volname;
  return *this;
}

SaveSet& SaveSet::AddFile(std::string_view vmsname, uint8_t fmt, const Bytes& data) {
  return AddFile(vmsname, fmt, std::make_shared<const Bytes>(data));
}

// Shares the buffer instead of copying it, so several files or sets can use the same large data.
SaveSet& SaveSet::AddFile(std::string_view vmsname, uint8_t fmt, std::shared_ptr<const Bytes> data) {
  File f;
  f.vmsname = vmsname;
  f.rat.fmt = fmt;
  f.data = std::move(data);
  return Add(std::move(f));
}

SaveSet& SaveSet::AddRecords(std::string_view vmsname, const std::vector<std::string>& records,
                             uint8_t fmt) {
  size_t longest = 0;
  for (const auto& r : records) longest = std::max(longest, r.size());
  File f;
  f.vmsname = vmsname;
  f.rat.fmt = fmt;
  f.rat.maxrec = static_cast<uint16_t>(longest);
  // The records must already begin with their two control bytes; none are added, and they count
  // towards maxrec.
  if (fmt == 3) f.rat.vfcsize = 2;
  f.data = std::make_shared<const Bytes>(VariableRecords(records));
  return Add(std::move(f));
}

SaveSet& SaveSet::Add(File file) {
  // EachBlock dereferences data, so a file without any gets an empty buffer.
  if (!file.data) file.data = std::make_shared<const Bytes>();
  // With keepSize the caller's size fields stand, even where they disagree with the data.
  if (!file.keepSize) SetFileSize(file.rat, file.data->size());
  files_.push_back(std::move(file));
  return *this;
}

namespace {

// Fills blocks one after the other and hands each on when it is full, with the XOR blocks of
// the groups behind them.
class Layout {
 public:
  Layout(uint32_t blocksize, uint16_t xorgroup, bool crc, std::string name,
         const std::function<void(const uint8_t*, size_t)>& sink)
      : size_(blocksize), group_(xorgroup), crc_(crc), name_(std::move(name)), sink_(sink), block_(blocksize, 0) {
    if (group_) xor_.assign(blocksize, 0);
    Start();
  }

  // Counts the record header too: a body has 16 bytes less.
  size_t Room() const { return size_ - fill_; }
  bool Empty() const { return fill_ == kBlockHeaderSize; }

  // Room for a record header and `body` bytes, starting a new block when needed.
  uint8_t* Reserve(uint16_t type, size_t body, uint32_t address) {
    // A block without records is not flushed here, as a fresh one would have no more room.
    if (16 + body > Room() && !Empty()) Flush();
    // Checked again on the fresh block: a record that no block can hold is refused.
    if (16 + body > Room()) throw std::invalid_argument("tapewriter: record larger than a block");
    // The header bytes not written here are zero because Start cleared the block. The pointer
    // returned is good until the block is flushed, so the caller must fill the body before asking
    // for the next record.
    uint8_t* h = block_.data() + fill_;
    h[0] = static_cast<uint8_t>(body);
    h[1] = static_cast<uint8_t>(body >> 8);
    h[2] = static_cast<uint8_t>(type);
    h[3] = static_cast<uint8_t>(type >> 8);
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<uint8_t>(address >> (8 * i));
    fill_ += 16 + body;
    return h + 16;
  }

  void Put(uint16_t type, const Bytes& body) {
    std::memcpy(Reserve(type, body.size(), 0), body.data(), body.size());
  }

  void Flush() {
    Emit(block_.data(), kApplicData);
    if (group_) {
      // The XOR starts behind the header, so it covers the records and their padding but no header
      // or CRC.
      for (size_t i = kBlockHeaderSize; i < size_; ++i) xor_[i] ^= block_[i];
      if (++ingroup_ == group_) EmitXor();
    }
    Start();
  }

  // Must be called once at the end: it sends the last, partly filled block, and gives a group with
  // fewer blocks than the others its XOR block as well.
  void Finish() {
    if (!Empty()) Flush();
    if (group_ && ingroup_ > 0) EmitXor();
  }

 private:
  void Start() {
    // Clearing removes the former block's records, so the unused end of a block is zero.
    std::fill(block_.begin(), block_.end(), 0);
    WriteHeader(block_.data(), kApplicData);
    fill_ = kBlockHeaderSize;
  }

  void WriteHeader(uint8_t* dst, uint16_t applic) {
    Bytes h = BlockHeader(static_cast<int32_t>(size_), number_, applic);
    if (!crc_) SetLong(h, 44, 1);  // flag bit 0: no CRCs
    if (!name_.empty()) {  // the set name at offset 48: a count byte, then the name
      h[48] = static_cast<uint8_t>(std::min<size_t>(name_.size(), 31));
      for (size_t i = 0; i < h[48]; ++i) h[49 + i] = static_cast<uint8_t>(name_[i]);
    }
    std::memcpy(dst, h.data(), h.size());
  }

  void Emit(uint8_t* block, uint16_t applic) {
    // The header is written here with the final number, and before the CRC, which covers it.
    WriteHeader(block, applic);
    if (crc_) StoreCrc(block, size_);
    sink_(block, size_);
    ++number_;
  }

  void EmitXor() {
    // Emit fills just the first 256 bytes with a header; the XOR of the group's data lies behind
    // them.
    Emit(xor_.data(), kApplicXor);
    std::fill(xor_.begin(), xor_.end(), 0);
    ingroup_ = 0;
  }

  size_t size_;
  uint16_t group_;
  bool crc_;
  std::string name_;  // the set name the block headers carry, or none
  // A reference, so the function passed to the constructor must outlive the Layout.
  const std::function<void(const uint8_t*, size_t)>& sink_;
  Bytes block_;
  Bytes xor_;
  // Offset in block_ where the next record goes; kBlockHeaderSize when the block has none.
  size_t fill_ = 0;
  // Data and XOR blocks share one count from 1: with groups of 2, the data blocks are 1, 2, 4 and
  // 5 and the XOR blocks 3 and 6.
  uint32_t number_ = 1;
  uint16_t ingroup_ = 0;
};

}  // namespace

void SaveSet::EachBlock(const std::function<void(const uint8_t*, size_t)>& sink) const {
  // The least size, 256 + 16 + 512 = 784, lets a fresh block hold one data record of 512 bytes;
  // below that the loop over the data would flush without end. The greatest is what a tape image's
  // 16-bit length can state.
  if (blocksize_ < kBlockHeaderSize + 16 + 512 || blocksize_ > 65535)
    throw std::invalid_argument("tapewriter: block size must lie between 784 and 65535");
  Layout out(blocksize_, xorgroup_, crc_, headerName_, sink);
  out.Put(kRecSummary, summary_ ? summary_->Body() : StandardSummary(ssname_, blocksize_, xorgroup_).Body());
  for (const File& f : files_) {
    Attributes body = StandardFile(f.vmsname, f.rat);
    // The extra entries go in front of the end entry.
    Bytes b = body.Body();
    b.resize(b.size() - 4);
    const Bytes& extra = f.extra.Body();
    // extra has two level bytes of its own in front, which the body already has, so they are
    // skipped.
    b.insert(b.end(), extra.begin() + 2, extra.end());
    PutLong(b, 0);
    out.Put(kRecFile, b);

    const Bytes& data = *f.data;
    const size_t vmsblocks = (data.size() + 511) / 512;
    size_t done = 0;  // VMS blocks written
    while (done < vmsblocks) {
      // As many whole 512-byte blocks as fit behind a record header. A fresh block of 2048 bytes
      // has 1792 left, so (1792 - 16) / 512 = 3, and the 240 bytes left over may take a small
      // record of the next file.
      size_t fit = out.Room() >= 16 ? (out.Room() - 16) / 512 : 0;
      if (fit == 0) {
        out.Flush();
        continue;
      }
      const size_t n = std::min(fit, vmsblocks - done);
      // The address is the number of the record's first block in the file, counted from 1.
      uint8_t* dst = out.Reserve(kRecData, n * 512, static_cast<uint32_t>(done + 1));
      const size_t from = done * 512;
      // The last piece may be short: 700 bytes take a record of 1024 whose last 324 bytes stay
      // zero. The true end is told by the file's attributes. An empty file gets no data record at
      // all.
      const size_t bytes = std::min(n * 512, data.size() - from);
      std::memcpy(dst, data.data() + from, bytes);
      done += n;
    }
  }
  out.Finish();
}

Bytes SaveSet::Raw() const {
  Bytes out;
  EachBlock([&](const uint8_t* b, size_t n) { out.insert(out.end(), b, b + n); });
  return out;
}

namespace {

// The standard framing: VOL1, HDR1, HDR2, tape mark, the blocks, tape mark, EOF1, two tape
// marks. `record` writes one record in the container's own way; a record of 0 bytes is a
// tape mark.
using RecordSink = std::function<void(const uint8_t*, size_t)>;

void Frame(const RecordSink& record, std::string_view volname, std::string_view fileid,
           uint32_t blocksize, const std::function<void(const RecordSink&)>& blocks) {
  uint32_t count = 0;
  auto label = [&](const Bytes& l) { record(l.data(), l.size()); };
  label(Vol1Label(volname));
  label(Hdr1Label(fileid, 1, volname));
  label(Hdr2Label(blocksize));
  record(nullptr, 0);
  // Counts what goes through this sink, XOR blocks included but labels not, for the EOF1 label,
  // which can be written only after the blocks.
  blocks([&](const uint8_t* b, size_t n) {
    record(b, n);
    ++count;
  });
  record(nullptr, 0);
  label(Eof1Label(fileid, 1, count));
  record(nullptr, 0);
  record(nullptr, 0);
}

// A record behind a tape image's 4-byte prefix.
template <typename Write>
RecordSink TapeRecords(Write& write) {
  // write is held by reference and must outlive the returned function. A length of 0 leaves the
  // bare prefix, which is the tape mark.
  return [&write](const uint8_t* b, size_t n) {
    const uint8_t prefix[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
    write(prefix, 4);
    if (n) write(b, n);
  };
}

// A record between its two SIMH lengths, padded to an even length; a tape mark is one 0.
template <typename Write>
RecordSink SimhRecords(Write& write) {
  // Like TapeRecords, this refers to write without owning it.
  return [&write](const uint8_t* b, size_t n) {
    const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    write(length, 4);
    if (n == 0) return;
    write(b, n);
    if (n & 1) {
      const uint8_t pad = 0;
      write(&pad, 1);
    }
    write(length, 4);
  };
}

}  // namespace

Bytes SaveSet::TapeImage() const {
  Bytes out;
  auto write = [&](const uint8_t* b, size_t n) { out.insert(out.end(), b, b + n); };
  Frame(TapeRecords(write), volname_, ssname_, blocksize_, [&](const auto& sink) { EachBlock(sink); });
  return out;
}

Bytes SaveSet::SimhImage() const {
  Bytes out;
  auto write = [&](const uint8_t* b, size_t n) { out.insert(out.end(), b, b + n); };
  Frame(SimhRecords(write), volname_, ssname_, blocksize_, [&](const auto& sink) { EachBlock(sink); });
  return out;
}

namespace {

class OutFile {
 public:
  explicit OutFile(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    if (!f_) throw std::runtime_error("cannot write " + path);
    // The images are written in many small pieces, such as 4-byte prefixes; a buffer of 1 MiB
    // gathers them. It must be set before the first write.
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
  }
  // Closes the file when an exception skips Close; errors are not reported on that path.
  ~OutFile() {
    if (f_) std::fclose(f_);
  }
  void Write(const uint8_t* b, size_t n) {
    if (std::fwrite(b, 1, n, f_) != n) throw std::runtime_error("cannot write " + path_);
  }
  // Buffered bytes may fail to reach the disk only now, so the result of fclose is checked. f_ is
  // cleared first so that the destructor does not close the file again.
  void Close() {
    FILE* f = f_;
    f_ = nullptr;
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path_);
  }

 private:
  std::string path_;
  FILE* f_;
};

}  // namespace

// Blocks go to the file as they are made, so a large set need not fit in memory as an image.
void SaveSet::WriteTape(const std::string& path) const {
  OutFile out(path);
  auto write = [&](const uint8_t* b, size_t n) { out.Write(b, n); };
  Frame(TapeRecords(write), volname_, ssname_, blocksize_, [&](const auto& sink) { EachBlock(sink); });
  out.Close();
}

void SaveSet::WriteRaw(const std::string& path) const {
  OutFile out(path);
  EachBlock([&](const uint8_t* b, size_t n) { out.Write(b, n); });
  out.Close();
}

void SaveSet::WriteSimh(const std::string& path) const {
  OutFile out(path);
  auto write = [&](const uint8_t* b, size_t n) { out.Write(b, n); };
  Frame(SimhRecords(write), volname_, ssname_, blocksize_, [&](const auto& sink) { EachBlock(sink); });
  out.Close();
}

namespace {

// The blocks of a raw save set, and optionally the bytes behind the last whole one.
std::function<void(const RecordSink&)> RawBlocks(const Bytes& raw, uint32_t blocksize, bool keepTail) {
  if (blocksize == 0 || blocksize > 65535)
    throw std::invalid_argument("tapewriter: block size must lie between 1 and 65535");
  // The function refers to raw, which must stay alive until the blocks have been written. With
  // 5000 bytes and blocks of 2048 it sends two blocks and, with keepTail, the last 904 bytes as a
  // short record.
  return [&raw, blocksize, keepTail](const RecordSink& sink) {
    size_t at = 0;
    for (; at + blocksize <= raw.size(); at += blocksize) sink(raw.data() + at, blocksize);
    if (keepTail && at < raw.size()) sink(raw.data() + at, raw.size() - at);
  };
}

}  // namespace

Bytes WrapSaveSet(const Bytes& raw, uint32_t blocksize, bool keepTail, std::string_view fileid) {
  // Comes before the reserve below, because it refuses a block size of 0, by which that line
  // divides.
  const auto blocks = RawBlocks(raw, blocksize, keepTail);
  Bytes out;
  out.reserve(raw.size() + raw.size() / blocksize * 4 + 1024);
  auto write = [&](const uint8_t* b, size_t n) { out.insert(out.end(), b, b + n); };
  Frame(TapeRecords(write), "QUELMO", fileid, blocksize, blocks);
  return out;
}

Bytes SimhImage(const Bytes& raw, uint32_t blocksize, bool keepTail, std::string_view fileid) {
  const auto blocks = RawBlocks(raw, blocksize, keepTail);
  Bytes out;
  // Two 4-byte lengths for each block, and 1024 bytes for labels and marks.
  out.reserve(raw.size() + raw.size() / blocksize * 8 + 1024);
  auto write = [&](const uint8_t* b, size_t n) { out.insert(out.end(), b, b + n); };
  Frame(SimhRecords(write), "QUELMO", fileid, blocksize, blocks);
  return out;
}

// Read from the header of the first block, without checks: a buffer too short to hold the field's
// low word gives 0.
uint32_t RawBlockSize(const Bytes& raw) { return GetLong(raw, 40); }

// ---------------------------------------------------------------------------------------------
// Damaged copies.

namespace {

// The places of every data block: for Tape and Simh the records of the block size, in order.
std::vector<BlockPlace> Places(const Bytes& image, Framing framing, uint32_t blocksize) {
  std::vector<BlockPlace> places;
  if (framing == Framing::Raw) {
    // Raw blocks have no framing, so both places are the block's own start.
    for (size_t at = 0; at + blocksize <= image.size(); at += blocksize) places.push_back({at, at});
    return places;
  }
  for (size_t at = 0; at + 4 <= image.size();) {
    const uint32_t n = framing == Framing::Tape ? GetWord(image, at) : GetLong(image, at);
    // Blocks are told from labels by their length alone, so the block size must differ from a
    // label's 80 bytes. A short tail record is passed over.
    if (n == blocksize) places.push_back({at, at + 4});
    if (framing == Framing::Tape) {
      at += 4 + n;
    } else {
      // A tape mark or one of the two highest values is a marker of 4 bytes; other records have a
      // length on both sides and a pad byte when odd. A record of 2048 takes 2056.
      at += n == 0 || n >= 0xFFFFFFFEu ? 4 : 8 + n + (n & 1);
    }
  }
  return places;
}

}  // namespace

BlockPlace PlaceOfBlock(const Bytes& image, Framing framing, uint32_t blocksize, size_t index) {
  const std::vector<BlockPlace> places = Places(image, framing, blocksize);
  // index counts from 0, and XOR blocks count as well.
  if (index >= places.size()) throw std::out_of_range("tapewriter: no such block");
  return places[index];
}

size_t BlockCount(const Bytes& image, Framing framing, uint32_t blocksize) {
  return Places(image, framing, blocksize).size();
}

const char* DamageName(Damage d) {
  switch (d) {
    case Damage::ZeroBlock: return "block zeroed";
    case Damage::FlipByte: return "byte flipped";
    case Damage::DropBlock: return "block dropped";
    case Damage::CutBytes: return "bytes cut";
    case Damage::InsertBytes: return "bytes inserted";
    case Damage::BadPrefix: return "length prefix damaged";
  }
  return "";
}

Bytes Damaged(const Bytes& image, Framing framing, uint32_t blocksize, size_t index, Damage d,
              size_t offset) {
  const BlockPlace p = PlaceOfBlock(image, framing, blocksize, index);
  Bytes out = image;
  const auto at = [&](size_t n) { return out.begin() + static_cast<std::ptrdiff_t>(n); };
  // Keeps the 10 bytes that CutBytes removes within the block: for 2048 the last offset is 2038.
  // The block size must be at least 10.
  offset = std::min<size_t>(offset, blocksize - 10);
  switch (d) {
    case Damage::ZeroBlock:
      // The lengths around the block stay whole, so the framing can still be followed.
      std::fill(at(p.block), at(p.block + blocksize), 0);
      break;
    case Damage::FlipByte:
      out[p.block + offset] ^= 0xFF;
      break;
    case Damage::DropBlock: {
      // The block goes together with the length in front of it and, for SIMH, the four bytes
      // behind it, where a block of even size has its second length. The rest of the image still
      // lines up.
      const size_t end = p.block + blocksize + (framing == Framing::Simh ? 4 : 0);
      out.erase(at(p.framing), at(end));
      break;
    }
    case Damage::CutBytes:
      // The stated lengths are not adjusted, so in a framed image the record now ends 10 bytes
      // before the place its length gives. InsertBytes shifts it the other way.
      out.erase(at(p.block + offset), at(p.block + offset + 10));
      break;
    case Damage::InsertBytes:
      out.insert(at(p.block + offset), 10, 0x5A);
      break;
    case Damage::BadPrefix:
      if (framing == Framing::Raw) throw std::invalid_argument("tapewriter: a raw set has no prefixes");
      // 2048 (0x0800) becomes 2304 (0x0900). For SIMH the length behind the block keeps its value,
      // so the two no longer agree.
      out[p.framing + 1] ^= 0x01;  // the length's bit 8
      break;
  }
  return out;
}

// The size fields are left for SaveSet::Add to fill in from the data.
File BinaryFile(const std::string& vmsname, const Bytes& data) {
  File f;
  f.vmsname = vmsname;
  f.rat.fmt = 0;
  f.rat.att = 0;
  f.data = std::make_shared<const Bytes>(data);
  return f;
}

}  // namespace tw
