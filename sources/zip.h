// The members of a ZIP file read with zlib, for builds without libarchive (the Windows build):
// the central directory tells where each member lies; stored members are read as they stand
// and deflated ones inflated as they stream. Other methods, and ZIP64 archives, are refused
// with the command that unpacks them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/source.h"

class TZipMembers {
 public:
  // Reads the central directory of the ZIP file `name`; a file whose directory cannot be found
  // or read raises the input/output error.
  explicit TZipMembers(const std::string& name);

  // The next member that is a file, as a stream of its bytes, its name in `member`; null once
  // none is left.
  std::unique_ptr<TImageSource> Next(std::string& member);

 private:
  struct Entry {
    std::string name;
    uint16_t method = 0;
    uint64_t compressed = 0;
    uint64_t header = 0;  // where its local header begins
  };
  std::string name_;
  std::vector<Entry> entries_;
  size_t next_ = 0;
};
