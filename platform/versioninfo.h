// What Windows gives a program to learn about program files: its own path, and the version
// information that a program file carries. The functions bear the names of their Windows
// namesakes, in a namespace of their own so that they never meet those of windows.h. Names
// of files are UTF-8.
//
// On Windows they call the system's functions (platform/win32/versioninfo.cpp), through the
// "W" forms for names, so that a program path outside the ANSI code page works.
//
// On Linux a program file carries its version information as a block in the layout of a
// Windows version resource (platform/versionblock.h), in an ELF section named
// ".vs_version_info" (platform/version/ownversion.cpp puts the program's own block there).
// The block's texts are UTF-16; the query hands them out as NUL-terminated Windows-1252 bytes,
// as the "A" functions of Windows do.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The full path of the running program's file, from /proc/self/exe; empty when the system
// does not tell. Unlike its Windows namesake it has no limit of 260 characters: a path is never
// cut short.
std::string GetModuleFileNameA();

// The number of bytes that GetFileVersionInfoA needs for the version information of the file
// `filename`: the block and room behind it for the Windows-1252 copies of its texts. 0 when
// the file is missing or unreadable, is not an ELF file, has no ".vs_version_info" section,
// or the section does not begin with a sound "VS_VERSION_INFO" node. `handle`, when given, is
// set to 0.
uint32_t GetFileVersionInfoSizeA(const char* filename, uint32_t* handle);

// Copies the version information of `filename` into `data`, `len` bytes long, and fills the
// room behind the block with the Windows-1252 copies of its texts. `handle` is ignored. Fails,
// leaving `data` untouched, when the file has no version information or `len` is smaller than
// GetFileVersionInfoSizeA reports.
bool GetFileVersionInfoA(const char* filename, uint32_t handle, uint32_t len, void* data);

// Looks up `subBlock` in a block filled by GetFileVersionInfoA. The path names nodes from the
// root, separated by "\" (a leading "\" is optional), compared without regard to the case of
// ASCII letters: "\" is the fixed part, "\VarFileInfo\Translation" the translation pairs,
// "StringFileInfo\041D04E4\FileVersion" a text. For a text, `buffer` gets the address of its
// Windows-1252 copy, ended by a NUL, and `len` its length in characters as the block states
// it (the NUL included); for a binary value, its address in the block and its size in bytes.
// Fails when a node of the path is missing or the block is not sound.
bool VerQueryValueA(const void* block, const char* subBlock, const void** buffer, uint32_t* len);

}  // namespace platform
