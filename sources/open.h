// The image source for a name the user gave, for a reader of one image.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sources/source.h"

// Opens the image `name` read-only (TImageSet): a file, standard input, a pipe or a compressed
// image as it stands; of an archive, the first member that `isImage` accepts (the first member
// where it is empty), or an error when there is none.
std::unique_ptr<TImageSource> OpenImageSource(const std::string& name,
                                              const std::function<bool(const TImageSource&)>& isImage = {});
