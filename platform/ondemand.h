// Shared libraries that only some inputs need, loaded on their first use rather than when the
// program starts: libarchive (compressed images and archives, with the dozen libraries it pulls
// in), libmagic (what a file that holds no save set is) and libfuse3 (mount). The dynamic
// loader's work on them took longer than a list of a 1 MB save set itself; a list of a plain
// save set now pays none of it.
//
// Built so (QUELMORAY_LOAD_ON_DEMAND, Linux) the program does not link them: each function it
// calls is defined here, once, by QUELMORAY_ON_DEMAND, as one that loads the library on the first
// call and goes on to the library's own. Elsewhere (Windows) a library is linked where the build
// has it, and HaveLibrary says so.
#pragma once

#include <string>

enum class TLibrary { Archive, Magic, Fuse };

// True when the library's functions can be called: loaded now (on the first call) or linked in.
// Where it cannot be loaded, `missing` (when given) says which library file is not there.
bool HaveLibrary(TLibrary library, std::string* missing = nullptr);

// The address of the library's function `name`, the library loaded first. A library or a
// function that is missing raises the input/output error that names it: the callers ask
// HaveLibrary first, so that a user without the library is told what to do instead.
void* LibraryFunction(TLibrary library, const char* name);

#if defined(QUELMORAY_LOAD_ON_DEMAND)
// The library's file as the dynamic loader looks for it: its soname ("libarchive.so.13").
const char* LibraryFile(TLibrary library);

// Defines the library function `name`, declared by the library's own header, with its return
// type, its parameter list and the names that pass the parameters on:
//   QUELMORAY_ON_DEMAND(TLibrary::Magic, int, magic_load, (magic_t m, const char* f), (m, f))
#define QUELMORAY_ON_DEMAND(library, result, name, params, args)                                   \
  extern "C" result name params {                                                                 \
    static const auto function = reinterpret_cast<decltype(&name)>(LibraryFunction(library, #name)); \
    return function args;                                                                         \
  }
#endif
