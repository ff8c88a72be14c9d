// What a name the user gave opens: a file on disk, standard input ("-", /dev/stdin), a pipe,
// a compressed image or an archive whose members are images. Each image comes out as a source
// of its own, one after the other, as several save sets on a tape do.
#pragma once

#include <memory>
#include <string>

#include "sources/source.h"

class TArchiveReader;
class TZipMembers;

class TImageSet {
 public:
  // Opens `name`. A missing or unreadable file fails with the file layer's errors
  // (TImageFile::Open); a folder with "A folder, not a file"; a device that is not a tape, or
  // a socket, with "Not a regular file or tape device"; a packing this build cannot undo with
  // a message that names it and the command that unpacks it.
  // A tape drive is read record by record (sources/tape.h), rewound first when `rewind`.
  explicit TImageSet(const std::string& name, bool rewind = false);
  ~TImageSet();
  TImageSet(const TImageSet&) = delete;
  TImageSet& operator=(const TImageSet&) = delete;

  // The next image, its name inside the archive in `member` ("" where the name is no archive);
  // null once none is left. The source from the call before must be gone first. For an
  // archive, every member that is a regular file comes out: which are images is the caller's
  // to tell (HoldsImage, reader/containers/container.h).
  std::unique_ptr<TImageSource> Next(std::string& member);
  bool IsArchive() const;
  // True where the name is standard input.
  static bool IsStandardInput(const std::string& name);

 private:
  std::unique_ptr<TImageSource> single_;  // a file on disk or a pipe read alone, handed out once
  std::unique_ptr<TArchiveReader> archive_;
  std::unique_ptr<TZipMembers> zip_;  // a ZIP file read with zlib, where libarchive is not built in
};
