// The images that the command line's names open, one after the other: a file, standard input,
// a compressed image, and each member of an archive that holds a save set or tape image.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sources/imageset.h"

class TImageWalk {
 public:
  // memberGlob: only archive members whose name matches (* any characters, ? one); "" all.
  // rewind: a tape drive among the names is rewound before it is read.
  TImageWalk(std::vector<std::string> names, std::string memberGlob, bool rewind = false);

  // The next image's source; `name` the name it came from, `member` its name in the archive
  // ("" where the name is no archive). Null once none is left. A name that holds no image
  // raises the input/output error that says what it is ("Empty file", "A PDF document, not a
  // save set or tape image"), as does an archive with no member that holds one.
  std::unique_ptr<TImageSource> Next(std::string& name, std::string& member);

 private:
  std::vector<std::string> names_;
  std::string glob_;
  bool rewind_ = false;
  size_t next_ = 0;
  std::unique_ptr<TImageSet> set_;
  bool found_ = false;  // the archive being read had an image among its members
};

// "NAME" or "NAME/MEMBER": how reports name an image.
std::string ImageLabel(const std::string& name, const std::string& member);

// True when text matches the pattern: * any characters, ? one, everything else itself.
bool GlobMatch(const std::string& pattern, const std::string& text);
