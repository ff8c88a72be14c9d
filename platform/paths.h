// The characters that end a path's folder part. Linux knows "/" alone. Windows takes "\" and
// "/" alike, and the ":" behind a drive letter: "c:x.mtd" is x.mtd in drive c's current folder,
// so its folder part is "c:".
#pragma once

#include <string>
#include <string_view>

#ifdef _WIN32
inline constexpr std::string_view kFolderSeparators = "\\:/";
#else
inline constexpr std::string_view kFolderSeparators = "/";
#endif

// The length of path's folder part, its last separator included; 0 when it has none.
inline size_t FolderPartLength(const std::string& path) {
  // One separator is looked for as a character: find_last_of looks each character up in the set.
  size_t last = std::string::npos;
  if constexpr (kFolderSeparators.size() == 1) {
    last = path.rfind(kFolderSeparators[0]);
  } else {
    last = path.find_last_of(kFolderSeparators);
  }
  return last == std::string::npos ? 0 : last + 1;
}
