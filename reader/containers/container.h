// The three kinds of image file the reader takes, and how it tells them apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sources/source.h"
#include "reader/vms.h"

// The kind of image that the file's first bytes show: Raw, Simh or, for anything else, Tape.
// Never Auto. Reads through Peek only, so the file's read position stays at its start.
TContainer DetectContainer(const TImageSource& file);

// True when the image's first bytes show a save set or a tape image: a raw save set or a SIMH
// image by the tests above, a first prefix that a tape image begins with, or, within the first
// MiB, a block header (header size 256,
// structure level 1.1, a block size BACKUP writes) or an ANSI label (VOL1, HDR1, EOF1) behind
// a prefix of 80. A damaged image still shows one of them; a file of any other kind does not.
bool HoldsImage(const TImageSource& file);

// Why a file cannot be read as an image at all: "Empty file", or what it is ("A PDF document,
// not a save set or tape image"); "" where it holds an image (HoldsImage).
std::string NotAnImageText(const TImageSource& file);

// "auto", "tape", "raw", "simh".
const char* ContainerName(TContainer container);

// The container a name of ContainerName stands for; nothing for any other text.
std::optional<TContainer> ContainerFromName(std::string_view name);

// The block size of a raw save set, from its first block header; a size outside 2048 to 65535
// (none that BACKUP writes, or no header at all) raises an input/output error.
uint32_t RawBlockSize(const TImageSource& file);
