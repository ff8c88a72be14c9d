// Compressed images and archives undone on the fly with libarchive's read filters and format
// readers: the members come out one after the other as streams (sources/stream.h), nothing is
// unpacked to disk. Built where libarchive is (QUELMORAY_HAVE_LIBARCHIVE); elsewhere the
// image set (sources/imageset.h) says which packing it cannot read.
#pragma once

#include <memory>
#include <string>

#include "sources/source.h"

class TArchiveReader {
 public:
  // Opens the file `name`, or with fd >= 0 that open descriptor (standard input, a pipe), which
  // stays open unless ownFd, which closes it with the last member's source. A compressed file
  // that is no archive has one member, named "".
  TArchiveReader(const std::string& name, int fd, bool ownFd = false);
  ~TArchiveReader();
  TArchiveReader(const TArchiveReader&) = delete;
  TArchiveReader& operator=(const TArchiveReader&) = delete;

  // The next member that is a regular file, as a stream of its bytes, its name in `member`;
  // null once no member is left. The source from the call before must be gone first: both
  // read the same archive. A damaged archive raises the input/output error.
  std::unique_ptr<TImageSource> Next(std::string& member);
  // True when the file is an archive of members, not a compressed file alone.
  bool IsArchive() const;

  struct TState;

 private:
  std::shared_ptr<TState> state_;
};
