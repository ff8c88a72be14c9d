// Compressed files and archives, told by their first bytes: what the image is packed in, so
// that it is undone on the fly (sources/archive.cpp) or, where this build cannot, the user is
// told how to unpack it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class TPacking {
  None,
  Gzip, Bzip2, Xz, Zstd, Lz4, Compress,  // compressed streams
  Zip, Tar, SevenZip, Iso9660,                   // archives of members
};

// The number of first bytes PackingOf looks at; an ISO 9660 image shows itself further on, in
// the kIsoSize bytes at kIsoAt, which are read apart (a few bytes, not 32 KiB).
constexpr size_t kPackingHead = 512;
constexpr uint64_t kIsoAt = 32769;
constexpr size_t kIsoSize = 5;

// The packing that the first n bytes of a file show (fewer than kPackingHead where the file is
// shorter) and the kIsoSize bytes at kIsoAt (null where the file ends first); None for
// anything else.
TPacking PackingOf(const uint8_t* head, size_t n, const uint8_t* iso);

// "gzip", "ZIP archive", ...
std::string PackingName(TPacking packing);
// True for the archives, whose members are images of their own.
bool IsArchive(TPacking packing);
// The command that unpacks such a file: "gzip -d FILE", "unzip FILE", ...
std::string UnpackHint(TPacking packing);

// What a file that holds no save set is, from its first n bytes, as a phrase ("a PDF
// document", "an ELF executable", "text"): libmagic's description where this build has it,
// else the few signatures known here; "data of no known kind" for anything else.
std::string DescribeContent(const uint8_t* head, size_t n);
