// The real save sets of the corpus folder, and their files read straight from the blocks by
// the tests themselves, independently of the reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tapewriter.h"

// A raw save set begins with a block header of 256 bytes that gives the block size at 40;
// the folder also holds zip archives and notes, which are not.
bool IsSaveSet(const tw::Bytes& raw);

// The save sets of the folder, sorted by name.
std::vector<std::filesystem::path> SaveSets(const std::filesystem::path& folder);

// One file as the save set holds it: its name, record format and attributes, its
// characteristics (entry 51), where it ends, and its data: each data record's bytes at the
// file position its address gives ((VBN - 1) * 512).
struct StoredFile {
  std::string vmsname;
  uint8_t fmt = 0;
  uint8_t att = 0;
  uint32_t characteristics = 0;
  uint64_t end = 0;
  std::string data;
};

// The save set's files, from its data blocks (XOR blocks passed over).
std::vector<StoredFile> StoredFiles(const tw::Bytes& raw);

// The records of a variable-length (or VFC) file up to its end: each a 16-bit count and its
// bytes, a pad byte behind an odd count, a count of 0xFFFF ending the records of its 512-byte
// block. A last record cut by the file's end is given as far as it goes, and `cut` is set.
std::vector<std::string> StoredRecords(const StoredFile& f, bool& cut);
