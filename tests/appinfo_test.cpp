// The program's knowledge of itself: the base-name rule, the version block embedded in our
// programs, its lookup in ELF files, and TAppInfo reading it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/appinfo.h"
#include "platform/versionblock.h"
#include "platform/versioninfo.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace versionblock;

// Writes a file into the scratch folder and gives its path.
std::string File(const TScratchDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path p = dir.Path() / name;
  WriteWhole(p, std::string(bytes.begin(), bytes.end()));
  return p.string();
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The ten texts of a TAppInfo in the order ReadInfo fills them.
std::vector<std::string> Texts(const TAppInfo& info) {
  return {info.CompanyName,      info.FileDescription, info.FileVersion, info.InternalName,
          info.LegalCopyright,   info.LegalTradeMarks, info.OriginalFilename,
          info.ProductName,      info.ProductVersion,  info.Comments};
}

#ifdef _WIN32
std::string SelfPath() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return fs::path(buf).string();
}
#else
std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }
#endif

// The version block of a file as GetFileVersionInfoA hands it out; empty when there is none.
std::vector<uint8_t> Block(const std::string& file) {
  const uint32_t size = platform::GetFileVersionInfoSizeA(file.c_str(), nullptr);
  std::vector<uint8_t> block(size);
  if (size > 0) {
    EXPECT_TRUE(platform::GetFileVersionInfoA(file.c_str(), 0, size, block.data()));
  }
  return block;
}

// The text at a path of a block, or "(missing)".
std::string Query(const std::vector<uint8_t>& block, const char* path) {
  const void* p = nullptr;
  uint32_t len = 0;
  if (!platform::VerQueryValueA(block.data(), path, &p, &len)) return "(missing)";
  return static_cast<const char*>(p);
}

uint32_t U32At(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// ---------------------------------------------------------------------------------------------

TEST(AppName, RuleOnTheFileName) {
  struct Row {
    const char* path;
    const char* name;
  };
  const Row rows[] = {
      {"/opt/q/tool.exe", "tool"},
      {"/opt/q/tool.old.exe", "tool"},  // fewer than 12 characters from the first "."
      {"/opt/q/a.b.c.d.e.f.g.exe", "a.exe"},  // exactly 12 go: ".b.c.d.e.f.g"
      {"/usr/bin/quelmoray", "quelmoray"},  // no "." at all: the name whole
      {"/usr/bin/other", "other"},
      {"/home/u/v1.2/quelmoray", "quelmoray"},  // a "." in a folder does not count
#ifdef _WIN32
      // Windows: the name follows the last "\\", ":" or "/".
      {"C:\\Program Files\\Q\\tool.exe", "tool"},
      {"d:tool.old.exe", "tool"},  // a drive's current folder
      {"\\\\server\\share\\v1.2/other.exe", "other"},
      {"C:\\q\\tool:x.exe", "x"},
#else
      {"/opt/q/tool:x.exe", "tool:x"},  // ":" is part of a Linux file name
      {"C:\\q\\tool.exe", "C:\\q\\tool"},  // "\\" too
#endif
      {"quelmoray", "quelmoray"},
      {"/opt/q/.hidden", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(AppNameFor(row.path), row.name);
  }
}

TEST(AppInfo, ConstructedEmptyWithLang0409) {
  const TAppInfo info;
  EXPECT_EQ(info.lang, "0409");
  EXPECT_EQ(info.filename, "");
  for (const std::string& text : Texts(info)) EXPECT_EQ(text, "");
}

// LibStart on this test program, which carries the program's own version block.
TEST(AppInfo, LibStartReadsTheRunningProgram) {
  LibStart();
  EXPECT_EQ(AppPath, SelfPath());
  EXPECT_EQ(AppName, "quelmoray_tests");
  ASSERT_NE(AppInfo, nullptr);
  EXPECT_EQ(AppInfo->lang, "041D");
  EXPECT_EQ(AppInfo->filename, AppPath);
  const std::vector<std::string> want = {
      "Velmorak", "Sandreval, SAVE_SET to files", QUELMORAY_VERSION, "", "", "", "", "", "1.0.0.0"};
  std::vector<std::string> got = Texts(*AppInfo);
  EXPECT_FALSE(got.back().empty());  // Comments: a text of our own
  got.pop_back();
  EXPECT_EQ(got, want);
  EXPECT_EQ(AppInfo->FileDescription + " v" + AppInfo->FileVersion, "Sandreval, SAVE_SET to files v" QUELMORAY_VERSION);
  LibEnd();
  EXPECT_EQ(AppInfo, nullptr);
}

// The string table is chosen by lang: the program has no table 0409.
TEST(AppInfo, ReadInfoUsesTheTableOfLang) {
  TAppInfo info;
  info.filename = SelfPath();
  info.ReadInfo();
  for (const std::string& text : Texts(info)) EXPECT_EQ(text, "");
  info.lang = "041d";  // table names compare without regard to case
  info.ReadInfo();
  EXPECT_EQ(info.FileVersion, QUELMORAY_VERSION);
}

TEST(AppInfo, FileWithoutVersionBlock) {
  TScratchDir dir;
  struct Row {
    const char* what;
    std::string file;
  };
  const Row rows[] = {
      {"a program of ours without the block", QUELMORAY_CLI},
      {"a text file", File(dir, "notes.txt", Bytes("VS_VERSION_INFO FileDescription\n"))},
      {"an empty file", File(dir, "empty", {})},
      {"a missing file", (dir.Path() / "missing").string()},
      {"a folder", dir.Path().string()},
      {"an empty name", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(platform::GetFileVersionInfoSizeA(row.file.c_str(), nullptr), 0u);
    TAppInfo info;
    info.lang = "041D";
    info.filename = row.file;
    info.ReadInfo();
    for (const std::string& text : Texts(info)) EXPECT_EQ(text, "");
    EXPECT_EQ(info.FileDescription + " v" + info.FileVersion, " v");
    // Without version information ReadInfo stops at once: what the values held stays.
    info.CompanyName = "kept";
    info.ReadInfo();
    EXPECT_EQ(info.CompanyName, "kept");
  }
}

// The embedded block read back as bytes and through the query.
TEST(VersionBlock, OwnBlockLayout) {
  const std::vector<uint8_t> block = Block(SelfPath());
  ASSERT_GT(block.size(), 100u);
  const uint8_t* b = block.data();
  const uint16_t n = static_cast<uint16_t>(b[0] | b[1] << 8);
  EXPECT_EQ(n % 4, 0u);
#ifndef _WIN32
  EXPECT_EQ(block.size(), n + n / 2 + 4u);  // the block, then room for its Windows-1252 texts
#endif
  EXPECT_EQ(b[2] | b[3] << 8, int{kFixedSize});  // wValueLength of the root: the fixed part
  EXPECT_EQ(b[4] | b[5] << 8, 0);                // binary
  const char16_t key[] = u"VS_VERSION_INFO";
  EXPECT_EQ(std::memcmp(b + kKeyOffset, key, sizeof key), 0);  // UTF-16LE on this machine

  // The fixed part follows the key at the next 4-byte boundary: 6 + 32 bytes, padded to 40.
  const void* fixed = nullptr;
  uint32_t len = 0;
  ASSERT_TRUE(platform::VerQueryValueA(b, "\\", &fixed, &len));
  EXPECT_EQ(fixed, b + 40);
  EXPECT_EQ(len, kFixedSize);
  const auto* f = static_cast<const uint8_t*>(fixed);
  EXPECT_EQ(U32At(f + kFixedSignatureOffset), 0xFEEF04BDu);
  EXPECT_EQ(U32At(f + kFixedStrucVersionOffset), 0x00010000u);
  EXPECT_EQ(U32At(f + kFixedFileVersionMsOffset), 0x00000002u);  // 0.2
  EXPECT_EQ(U32At(f + kFixedFileVersionLsOffset), 0x00000002u);  // .0.2
  EXPECT_EQ(U32At(f + kFixedProductVersionMsOffset), 0x00000002u);
  EXPECT_EQ(U32At(f + kFixedProductVersionLsOffset), 0x00000002u);
  EXPECT_EQ(U32At(f + kFixedFileFlagsOffset), 0u);
  EXPECT_EQ(U32At(f + kFixedFileOsOffset), 0x00000004u);  // 32-bit Windows
  EXPECT_EQ(U32At(f + kFixedFileTypeOffset), 0x00000001u);  // application

  const void* pair = nullptr;
  ASSERT_TRUE(platform::VerQueryValueA(b, "\\VarFileInfo\\Translation", &pair, &len));
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(U32At(static_cast<const uint8_t*>(pair)), 0x04E4041Du);  // language 041D, code page 04E4

  struct Row {
    const char* path;
    const char* text;
  };
  const Row rows[] = {
      {"StringFileInfo\\041D04E4\\CompanyName", "Velmorak"},
      {"\\StringFileInfo\\041D04E4\\FileDescription", "Sandreval, SAVE_SET to files"},
      {"StringFileInfo\\041D04E4\\FileVersion", QUELMORAY_VERSION},
      {"StringFileInfo\\041D04E4\\InternalName", ""},
      {"StringFileInfo\\041D04E4\\LegalCopyright", ""},
      {"StringFileInfo\\041D04E4\\LegalTrademarks", ""},
      {"StringFileInfo\\041D04E4\\LegalTradeMarks", ""},  // keys compare without regard to case
      {"stringfileinfo\\041d04e4\\fileversion", QUELMORAY_VERSION},
      {"StringFileInfo\\041D04E4\\OriginalFilename", ""},
      {"StringFileInfo\\041D04E4\\ProductName", ""},
      {"StringFileInfo\\041D04E4\\ProductVersion", "1.0.0.0"},
      {"StringFileInfo\\041D04E4\\Nothing", "(missing)"},
      {"StringFileInfo\\040904E4\\FileVersion", "(missing)"},
      {"StringFileInfo\\041D04E4\\FileVersion\\More", "(missing)"},
      {"StringFileInfo\\041D04E4\\FileVersio", "(missing)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(Query(block, row.path), row.text);
  }
}

TEST(VersionBlock, CopyNeedsTheWholeSize) {
  const std::string self = SelfPath();
  const uint32_t size = platform::GetFileVersionInfoSizeA(self.c_str(), nullptr);
  ASSERT_GT(size, 0u);
#ifndef _WIN32
  // The Linux lookup refuses a short block; Windows' own copies what fits.
  std::vector<uint8_t> block(size, 0xAA);
  EXPECT_FALSE(platform::GetFileVersionInfoA(self.c_str(), 0, size - 1, block.data()));
  EXPECT_EQ(block, std::vector<uint8_t>(size, 0xAA));  // untouched
#endif
  // A zero-filled block, as ReadInfo leaves it after a failed copy, has no values.
  std::vector<uint8_t> zeros(size, 0);
  EXPECT_EQ(Query(zeros, "StringFileInfo\\041D04E4\\FileVersion"), "(missing)");
#ifndef _WIN32
  EXPECT_EQ(Query(zeros, "\\"), "(missing)");
#endif
}

#ifndef _WIN32  // the Linux lookup alone reads ELF files
// ---------------------------------------------------------------------------------------------
// ELF files of our own making, to show where the lookup finds the block and where it does not.

struct ElfLayout {
  bool is64 = true;
  bool bigEndian = false;
  std::string section = std::string(kSectionName);
  uint32_t type = 1;  // SHT_PROGBITS
  std::vector<uint8_t> contents;
  bool extendedNumbering = false;  // section count and name table index kept in section 0
  uint64_t offsetShift = 0;        // added to the block section's file offset
};

std::vector<uint8_t> MakeElf(const ElfLayout& s) {
  std::vector<uint8_t> out;
  auto put = [&](size_t at, uint64_t v, size_t n) {
    if (out.size() < at + n) out.resize(at + n);
    for (size_t i = 0; i < n; ++i) out[at + (s.bigEndian ? n - 1 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  const size_t header = s.is64 ? 64 : 52;
  const size_t entsize = s.is64 ? 64 : 40;
  const size_t word = s.is64 ? 8 : 4;
  const std::string names = std::string("\0.shstrtab\0", 11) + s.section + '\0';
  const size_t blockOff = header;
  const size_t namesOff = blockOff + s.contents.size();
  const size_t shoff = (namesOff + names.size() + 7) & ~size_t{7};

  out.resize(shoff + 3 * entsize);
  std::memcpy(out.data(), "\x7F" "ELF", 4);
  out[4] = s.is64 ? 2 : 1;
  out[5] = s.bigEndian ? 2 : 1;
  out[6] = 1;
  std::memcpy(out.data() + blockOff, s.contents.data(), s.contents.size());
  std::memcpy(out.data() + namesOff, names.data(), names.size());
  put(s.is64 ? 0x28 : 0x20, shoff, word);                       // e_shoff
  put(s.is64 ? 0x3A : 0x2E, entsize, 2);                        // e_shentsize
  put(s.is64 ? 0x3C : 0x30, s.extendedNumbering ? 0 : 3, 2);    // e_shnum
  put(s.is64 ? 0x3E : 0x32, s.extendedNumbering ? 0xFFFF : 1, 2);  // e_shstrndx
  auto section = [&](size_t i, uint32_t name, uint32_t type, uint64_t off, uint64_t size, uint32_t link) {
    const size_t at = shoff + i * entsize;
    put(at + 0, name, 4);
    put(at + 4, type, 4);
    put(at + (s.is64 ? 24 : 16), off, word);
    put(at + (s.is64 ? 32 : 20), size, word);
    put(at + (s.is64 ? 40 : 24), link, 4);
  };
  if (s.extendedNumbering) section(0, 0, 0, 0, 3, 1);
  section(1, 1, 3, namesOff, names.size(), 0);  // .shstrtab, SHT_STRTAB
  section(2, 11, s.type, blockOff + s.offsetShift, s.contents.size(), 0);
  return out;
}

// A block of our own with texts that show the conversion to Windows-1252.
std::vector<uint8_t> TestBlock(std::u16string_view table = u"040904E4") {
  static const TVersionText texts[] = {
      {u"CompanyName", u"Smörgås € \u2122"},  // ö å from Latin-1, € and ™ from the 0x80 row
      {u"FileDescription", u"\u4E2D \U0001F600"},  // beyond the code page: "?" each
      {u"FileVersion", u"9.8.7.6"},
      {u"InternalName", u"inner"},
  };
  TVersionContent content;
  content.fileVersion = {9, 8, 7, 6};
  content.table = table;
  content.language = 0x0409;
  content.codePage = 0x04E4;
  content.texts = texts;
  content.count = std::size(texts);
  return BuildVersionBlock(content);
}

TEST(VersionBlock, FoundInElfFilesByItsSection) {
  TScratchDir dir;
  const std::vector<uint8_t> good = TestBlock();
  std::vector<uint8_t> badKey = good;
  badKey[kKeyOffset] = 'W';  // the root must be VS_VERSION_INFO
  std::vector<uint8_t> tooLong = good;
  tooLong[1] = 0xFF;  // a root length beyond the section

  struct Row {
    const char* what;
    std::function<void(ElfLayout&)> change;
    bool found;
  };
  const Row rows[] = {
      {"64-bit little-endian", [](ElfLayout&) {}, true},
      {"32-bit big-endian", [](ElfLayout& s) { s.is64 = false, s.bigEndian = true; }, true},
      {"extended section numbering", [](ElfLayout& s) { s.extendedNumbering = true; }, true},
      {"another section name", [](ElfLayout& s) { s.section = ".vs_version_info2"; }, false},
      {"a shorter section name", [](ElfLayout& s) { s.section = ".vs_version"; }, false},
      {"a section without contents", [](ElfLayout& s) { s.type = 8; }, false},  // SHT_NOBITS
      {"a section beyond the file", [](ElfLayout& s) { s.offsetShift = 1 << 20; }, false},
      {"an offset near 2^64", [](ElfLayout& s) { s.offsetShift = ~uint64_t{0} - 9 - 64; }, false},
      {"a root of another name", [&](ElfLayout& s) { s.contents = badKey; }, false},
      {"a root longer than its section", [&](ElfLayout& s) { s.contents = tooLong; }, false},
      {"an empty section", [](ElfLayout& s) { s.contents.clear(); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ElfLayout layout;
    layout.contents = good;
    row.change(layout);
    const std::string file = File(dir, "prog", MakeElf(layout));
    TAppInfo info;
    info.filename = file;
    info.ReadInfo();
    if (row.found) {
      EXPECT_EQ(info.FileVersion, "9.8.7.6");
      EXPECT_EQ(info.CompanyName, "Sm\xF6rg\xE5s \x80 \x99");
      EXPECT_EQ(info.FileDescription, "? ?");
      EXPECT_EQ(info.InternalName, "inner");
      EXPECT_EQ(info.ProductVersion, "");  // a key the table lacks
      EXPECT_EQ(info.Comments, "");
    } else {
      EXPECT_EQ(platform::GetFileVersionInfoSizeA(file.c_str(), nullptr), 0u);
      for (const std::string& text : Texts(info)) EXPECT_EQ(text, "");
    }
  }
}

// Damage inside the tree: the query stays within the block and finds what is still sound.
TEST(VersionBlock, DamagedNodes) {
  TScratchDir dir;
  const std::vector<uint8_t> good = TestBlock();
  // Offsets of the string table entries, found by their keys.
  auto keyAt = [&](std::u16string_view key) {
    for (size_t at = 0; at + 2 * key.size() <= good.size(); at += 2)
      if (std::memcmp(good.data() + at, key.data(), 2 * key.size()) == 0) return at - kKeyOffset;
    return size_t{0};
  };
  const size_t company = keyAt(u"CompanyName");
  const size_t version = keyAt(u"FileVersion");
  ASSERT_GT(company, 0u);
  ASSERT_GT(version, company);

  struct Row {
    const char* what;
    size_t at;
    uint16_t value;
    const char* companyText;
    const char* versionText;
  };
  const Row rows[] = {
      // A node longer than its parent ends the list of children at that node.
      {"entry longer than its table", company + kLengthOffset, 0xF000, "(missing)", "(missing)"},
      // A text longer than its node: the node is not sound, nor are those behind it.
      {"text longer than its node", company + kValueLengthOffset, 0x4000, "(missing)", "(missing)"},
      // A node too short to hold its own header.
      {"entry of length 2", version + kLengthOffset, 2, "Sm\xF6rg\xE5s \x80 \x99", "(missing)"},
      // The key's NUL missing within the node: a node shorter than its key.
      {"key cut short", version + kLengthOffset, 10, "Sm\xF6rg\xE5s \x80 \x99", "(missing)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ElfLayout layout;
    layout.contents = good;
    layout.contents[row.at] = static_cast<uint8_t>(row.value);
    layout.contents[row.at + 1] = static_cast<uint8_t>(row.value >> 8);
    const std::vector<uint8_t> block = Block(File(dir, "prog", MakeElf(layout)));
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(Query(block, "StringFileInfo\\040904E4\\CompanyName"), row.companyText);
    EXPECT_EQ(Query(block, "StringFileInfo\\040904E4\\FileVersion"), row.versionText);
    uint32_t len = 0;  // the sibling tree stays
    EXPECT_TRUE(platform::VerQueryValueA(block.data(), "VarFileInfo\\Translation", nullptr, &len));
    EXPECT_EQ(len, 4u);
  }
}

#endif

}  // namespace
