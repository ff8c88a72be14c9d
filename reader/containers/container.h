// The three kinds of image file the reader takes, and how it tells them apart.
#pragma once

#include <optional>
#include <string_view>

#include "sources/source.h"
#include "reader/vms.h"

// The kind of image that the file's first bytes show: Raw, Simh or, for anything else, Tape.
// Never Auto. Reads through Peek only, so the file's read position stays at its start.
TContainer DetectContainer(const TImageSource& file);

// "auto", "tape", "raw", "simh".
const char* ContainerName(TContainer container);

// The container a name of ContainerName stands for; nothing for any other text.
std::optional<TContainer> ContainerFromName(std::string_view name);

// The block size of a raw save set, from its first block header; a size outside 2048 to 65535
// (none that BACKUP writes, or no header at all) raises an input/output error.
uint32_t RawBlockSize(const TImageSource& file);
