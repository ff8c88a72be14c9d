// The choice of image source for a name the user gave.
#pragma once

#include <memory>
#include <string>

#include "sources/source.h"

// Opens the image `name` read-only, with the file layer's errors (TImageFile::Open).
std::unique_ptr<TImageSource> OpenImageSource(const std::string& name);
