/*
 * Tries the members in turn; each refused source is destroyed at the end of its loop pass, before
 * Next reads the archive again.
 */
#include "sources/open.h"

#include "platform/errors.h"
#include "sources/imageset.h"

std::unique_ptr<TImageSource> OpenImageSource(const std::string& name,
                                              const std::function<bool(const TImageSource&)>& isImage) {
  TImageSet set(name);
  std::string member;
  while (std::unique_ptr<TImageSource> source = set.Next(member)) {
    if (!set.IsArchive() || !isImage || isImage(*source)) return source;
  }
  throw TIOError(0, "No save set or tape image in the archive");
}
