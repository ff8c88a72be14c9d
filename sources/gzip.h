// A gzip image undone with zlib, for builds without libarchive (the Windows build): zlib is
// linked for the block CRCs already, and its gz functions read gzip's members and check their
// CRC.
#pragma once

#include <memory>
#include <string>

#include "sources/source.h"

// Opens the gzip file `name` as a stream of its decompressed bytes; a damaged stream raises
// "gzip data damaged at byte N of the compressed file" after the bytes before it.
std::unique_ptr<TImageSource> OpenGzip(const std::string& name);
