// The program's own version block, built by the compiler and placed in a section of the
// executable named ".vs_version_info".
//
// Why a section: Linux program files carry no version resource, but an ELF file names its
// sections, so the block can be found again in any program file by name, exactly and
// without guessing, whether the program is running or not and whatever it was renamed to;
// a stripped program keeps the section. A marker searched for in the file's bytes would also
// be met in the code that searches for it, and a file generated at build time beside the
// program would not travel with a copy of it. The bytes follow the layout of a Windows
// version resource, so the lookup reads them as Windows reads its own.
//
// This file is linked as an object library: nothing refers to the block, so a static library
// would leave it out of the program; `used` keeps the compiler from dropping it.
#include <array>
#include <cstdint>

#include "platform/version/texts.h"
#include "platform/versionblock.h"

namespace {

using versionblock::TVersionContent;
using versionblock::TVersionText;

constexpr TVersionText kTexts[] = {
    {u"CompanyName", u"" QUELMORAY_COMPANY_NAME},
    {u"FileDescription", u"" QUELMORAY_FILE_DESCRIPTION},
    {u"FileVersion", u"" QUELMORAY_VERSION},
    {u"InternalName", u""},
    {u"LegalCopyright", u""},
    {u"LegalTrademarks", u""},
    {u"OriginalFilename", u""},
    {u"ProductName", u""},
    {u"ProductVersion", u"" QUELMORAY_PRODUCT_VERSION_TEXT},
    {u"Comments", u"" QUELMORAY_COMMENTS},
};

constexpr TVersionContent kContent = {
    .fileVersion = {QUELMORAY_VERSION_PARTS},
    .productVersion = {QUELMORAY_PRODUCT_VERSION_PARTS},
    .table = u"041D04E4",
    .language = 0x041D,  // Swedish
    .codePage = 0x04E4,  // 1252, Windows Western European
    .texts = kTexts,
    .count = std::size(kTexts),
};

constexpr size_t kBlockSize = versionblock::BuildVersionBlock(kContent).size();

constexpr std::array<uint8_t, kBlockSize> MakeBlock() {
  const auto bytes = versionblock::BuildVersionBlock(kContent);
  std::array<uint8_t, kBlockSize> block{};
  for (size_t i = 0; i < kBlockSize; ++i) block[i] = bytes[i];
  return block;
}

[[gnu::used, gnu::section(".vs_version_info"), gnu::aligned(4)]] constexpr std::array<uint8_t, kBlockSize>
    kVersionBlock = MakeBlock();

}  // namespace
