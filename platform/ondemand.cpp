#include "platform/ondemand.h"

#include "platform/errors.h"

#if defined(QUELMORAY_LOAD_ON_DEMAND)

#include <dlfcn.h>

#include <mutex>

namespace {

// The library files by the names the dynamic loader looks for (their sonames, from the build).
struct TLoaded {
  TLoaded(const char* file) : file(file) {}  // not explicit: the table lists the files alone
  const char* file;
  std::once_flag once;
  void* handle = nullptr;
  std::string error;  // the loader's words where the file could not be loaded
};

#ifndef QUELMORAY_LIBARCHIVE_FILE
#define QUELMORAY_LIBARCHIVE_FILE "libarchive.so.13"
#endif
#ifndef QUELMORAY_LIBMAGIC_FILE
#define QUELMORAY_LIBMAGIC_FILE "libmagic.so.1"
#endif
#ifndef QUELMORAY_LIBFUSE_FILE
#define QUELMORAY_LIBFUSE_FILE "libfuse3.so.3"
#endif

TLoaded& Entry(TLibrary library) {
  static TLoaded loaded[] = {QUELMORAY_LIBARCHIVE_FILE, QUELMORAY_LIBMAGIC_FILE, QUELMORAY_LIBFUSE_FILE};
  return loaded[static_cast<int>(library)];
}

TLoaded& Loaded(TLibrary library) {
  TLoaded& l = Entry(library);
  std::call_once(l.once, [&l] {
    // Lazy binding: of a library's functions only the few called here are ever bound.
    l.handle = dlopen(l.file, RTLD_LAZY | RTLD_LOCAL);
    if (!l.handle) {
      const char* why = dlerror();
      l.error = why ? why : l.file;
    }
  });
  return l;
}

}  // namespace

const char* LibraryFile(TLibrary library) { return Entry(library).file; }

bool HaveLibrary(TLibrary library, std::string* missing) {
  const TLoaded& l = Loaded(library);
  if (!l.handle && missing) *missing = l.file;
  return l.handle != nullptr;
}

void* LibraryFunction(TLibrary library, const char* name) {
  const TLoaded& l = Loaded(library);
  if (!l.handle) throw TIOError(0, "Cannot load " + std::string(l.file) + " (" + l.error + ")");
  void* function = dlsym(l.handle, name);
  if (!function) throw TIOError(0, std::string(l.file) + " has no function " + name);
  return function;
}

#else  // linked in where the build has them: the callers' build switches say where

bool HaveLibrary(TLibrary, std::string*) { return true; }

void* LibraryFunction(TLibrary, const char* name) {
  throw TIOError(0, std::string("No library loaded on demand for ") + name);
}

#endif
