// The layout of a Windows version resource (VS_VERSIONINFO) and a writer for it.
//
// A version block is a tree of nodes. Every node starts on a 4-byte boundary (counted from
// the start of the block) and reads:
//
//   u16 wLength        bytes of the node, its value and its children, without trailing padding
//   u16 wValueLength   text value: UTF-16 code units, the closing NUL included; binary: bytes
//   u16 wType          1 text, 0 binary
//   u16 szKey[]        the node's name, UTF-16, NUL-terminated
//   padding to 4
//   value              wValueLength units of the kind wType gives
//   padding to 4
//   children           nodes, each padded to 4
//
// The root is named "VS_VERSION_INFO" and holds the fixed part (VS_FIXEDFILEINFO) as its
// value; its children are "StringFileInfo", holding one string table per language and code
// page (named by eight hexadecimal digits, "041D04E4") whose children are the text values,
// and "VarFileInfo", holding "Translation": pairs of u16 language and code page.
//
// The writer is constexpr so that the program's own block is built by the compiler and lands
// in the executable as plain bytes; tests use the same writer at run time for blocks of their
// own. All numbers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace versionblock {

// Offsets in a node's header.
constexpr size_t kLengthOffset = 0;
constexpr size_t kValueLengthOffset = 2;
constexpr size_t kTypeOffset = 4;
constexpr size_t kKeyOffset = 6;

constexpr uint16_t kTypeBinary = 0;
constexpr uint16_t kTypeText = 1;

// Name of the section of an ELF file that holds the block (see platform/versioninfo.cpp).
constexpr std::string_view kSectionName = ".vs_version_info";

constexpr std::u16string_view kRootKey = u"VS_VERSION_INFO";
constexpr std::u16string_view kStringFileInfoKey = u"StringFileInfo";
constexpr std::u16string_view kVarFileInfoKey = u"VarFileInfo";
constexpr std::u16string_view kTranslationKey = u"Translation";

// VS_FIXEDFILEINFO: thirteen u32 fields.
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedStrucVersion = 0x00010000;
constexpr uint32_t kFixedFileFlagsMask = 0x3F;
constexpr uint32_t kOsWindows32 = 0x00000004;  // VOS__WINDOWS32
constexpr uint32_t kFileTypeApp = 0x00000001;  // VFT_APP
constexpr size_t kFixedSize = 13 * 4;
// Offsets of the fields in the fixed part.
constexpr size_t kFixedSignatureOffset = 0;
constexpr size_t kFixedStrucVersionOffset = 4;
constexpr size_t kFixedFileVersionMsOffset = 8;
constexpr size_t kFixedFileVersionLsOffset = 12;
constexpr size_t kFixedProductVersionMsOffset = 16;
constexpr size_t kFixedProductVersionLsOffset = 20;
constexpr size_t kFixedFileFlagsMaskOffset = 24;
constexpr size_t kFixedFileFlagsOffset = 28;
constexpr size_t kFixedFileOsOffset = 32;
constexpr size_t kFixedFileTypeOffset = 36;

// A version number a.b.c.d as the fixed part stores it: (a << 16 | b) and (c << 16 | d).
struct TVersionNumber {
  uint16_t a = 0, b = 0, c = 0, d = 0;
  constexpr uint32_t Ms() const { return uint32_t{a} << 16 | b; }
  constexpr uint32_t Ls() const { return uint32_t{c} << 16 | d; }
};

struct TVersionText {
  std::u16string_view key;
  std::u16string_view text;
};

// What one block holds: the fixed part, one string table and its one translation pair.
struct TVersionContent {
  TVersionNumber fileVersion;
  TVersionNumber productVersion;
  uint32_t fileFlags = 0;
  uint32_t fileOs = kOsWindows32;
  uint32_t fileType = kFileTypeApp;
  std::u16string_view table;  // "041D04E4"
  uint16_t language = 0;      // translation pair
  uint16_t codePage = 0;
  const TVersionText* texts = nullptr;
  size_t count = 0;
};

class TVersionWriter {
 public:
  // Opens a node: header with lengths still open, the key, padding. Returns the node's start.
  constexpr size_t Open(std::u16string_view key, uint16_t type) {
    Pad();
    const size_t start = out_.size();
    U16(0);
    U16(0);
    U16(type);
    for (const char16_t ch : key) U16(static_cast<uint16_t>(ch));
    U16(0);
    Pad();
    return start;
  }
  // The node's value as text: the UTF-16 units and a closing NUL.
  constexpr void Text(size_t node, std::u16string_view text) {
    for (const char16_t ch : text) U16(static_cast<uint16_t>(ch));
    U16(0);
    Patch(node + kValueLengthOffset, static_cast<uint16_t>(text.size() + 1));
  }
  constexpr void U32Value(size_t node, const uint32_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) U32(values[i]);
    Patch(node + kValueLengthOffset, static_cast<uint16_t>(count * 4));
  }
  // Closes a node: its length runs to the end of what was written for it.
  constexpr void Close(size_t node) { Patch(node + kLengthOffset, static_cast<uint16_t>(out_.size() - node)); }

  constexpr void U16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
  }
  constexpr void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  constexpr void Pad() {
    while (out_.size() % 4 != 0) out_.push_back(0);
  }
  constexpr std::vector<uint8_t> Take() {
    Pad();
    return out_;
  }

 private:
  constexpr void Patch(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  std::vector<uint8_t> out_;
};

// The whole block, padded to a multiple of 4 bytes.
constexpr std::vector<uint8_t> BuildVersionBlock(const TVersionContent& c) {
  TVersionWriter w;
  const size_t root = w.Open(kRootKey, kTypeBinary);
  const uint32_t fixed[13] = {kFixedSignature,
                              kFixedStrucVersion,
                              c.fileVersion.Ms(),
                              c.fileVersion.Ls(),
                              c.productVersion.Ms(),
                              c.productVersion.Ls(),
                              kFixedFileFlagsMask,
                              c.fileFlags,
                              c.fileOs,
                              c.fileType,
                              0,   // subtype
                              0,   // date, high part
                              0};  // date, low part
  w.U32Value(root, fixed, 13);

  const size_t strings = w.Open(kStringFileInfoKey, kTypeText);
  const size_t table = w.Open(c.table, kTypeText);
  for (size_t i = 0; i < c.count; ++i) {
    const size_t entry = w.Open(c.texts[i].key, kTypeText);
    w.Text(entry, c.texts[i].text);
    w.Close(entry);
  }
  w.Close(table);
  w.Close(strings);

  const size_t vars = w.Open(kVarFileInfoKey, kTypeText);
  const size_t translation = w.Open(kTranslationKey, kTypeBinary);
  const uint32_t pair[1] = {uint32_t{c.codePage} << 16 | c.language};
  w.U32Value(translation, pair, 1);
  w.Close(translation);
  w.Close(vars);

  w.Close(root);
  return w.Take();
}

}  // namespace versionblock
