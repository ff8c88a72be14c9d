#include "reader/format/names.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "lib/text.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace {

// The type and version windows hold at most 16 characters from the last dot on.
constexpr size_t kTailSize = 16;

// Characters that Windows refuses in a file name, and "/" that Linux takes for a folder.
char SafeChar(char ch) {
  const auto b = static_cast<uint8_t>(ch);
  if (b < 0x20 || b == '<' || b == '>' || b == ':' || b == '"' || b == '/' || b == '\\' || b == '|' || b == '?' ||
      b == '*')
    return '_';
  return ch;
}

}  // namespace

namespace {

// The name rule in its two parts: the part made from the name (SafeFileName's ASCII) and the
// suffix of version and type, which keeps the stored bytes but for the unsafe ones.
struct TNameParts {
  std::string stem;
  std::string suffix;
};

// Built in place, a file after another: a list computes the name of every file it lists.
TNameParts OutputNameParts(const std::string& vmsname) {
  // Whatever the first character is, it goes: as a rule the directory's opening bracket.
  std::string_view w = vmsname.empty() ? std::string_view() : std::string_view(vmsname).substr(1);
  const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  // The characters of part, lower-cased and made safe, behind out.
  const auto appendSafe = [&](std::string& out, std::string_view part) {
    for (const char ch : part) out += SafeChar(lower(ch));
  };
  TNameParts parts;
  const size_t dot = w.rfind('.');
  if (dot != std::string_view::npos) {
    // The last dot splits even inside the directory; what lies before it is made safe,
    // what follows keeps its characters (but for those no file system takes): the type up to
    // the first ";" of the 16 characters from the dot on, the version up to the next.
    const std::string_view tail = w.substr(dot, kTailSize);
    const size_t semi = tail.find(';');
    const std::string_view ext = tail.substr(0, semi);
    std::string_view ver;
    if (semi != std::string_view::npos) ver = tail.substr(semi + 1, tail.find(';', semi + 1) - (semi + 1));
    std::string lowered(w.substr(0, dot));
    for (char& ch : lowered) ch = lower(ch);
    AppendSafeFileName(parts.stem, lowered.data(), lowered.size());
    if (!ver.empty()) parts.suffix += '-';
    appendSafe(parts.suffix, ver);
    appendSafe(parts.suffix, ext);
    return parts;
  }
  const size_t semi = w.find(';');
  std::string lowered(semi == std::string_view::npos ? w : w.substr(0, semi));
  for (char& ch : lowered) ch = lower(ch);
  AppendSafeFileName(parts.stem, lowered.data(), lowered.size());
  parts.suffix = ".";
  if (semi != std::string_view::npos) appendSafe(parts.suffix, w.substr(semi + 1, kTailSize));
  return parts;
}

// The longest file name the file systems in use take, in bytes.
constexpr size_t kMaxNameBytes = 255;

// A short hash of the whole stored name (32-bit FNV-1a), so that two long names cut to the same
// stem stay apart.
std::string NameHash(const std::string& vmsname) {
  uint32_t h = 2166136261u;
  for (const char ch : vmsname) h = (h ^ static_cast<uint8_t>(ch)) * 16777619u;
  static const char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = kHex[h & 15];
  return out;
}

}  // namespace

std::string OutputName(const std::string& vmsname) {
  const TNameParts parts = OutputNameParts(vmsname);
  return parts.stem + parts.suffix;
}

std::string OutputFolder(const std::string& tapename) { return tapename.substr(0, FolderPartLength(tapename)); }

std::string OutputPath(const std::string& vmsname, const std::string& tapename, bool* shortened) {
  if (shortened) *shortened = false;
  TNameParts parts = OutputNameParts(vmsname);
  if ((parts.stem.empty() && parts.suffix == ".") || (parts.stem == "." && parts.suffix.empty())) return {};
  std::string& stem = parts.stem;  // ASCII: one byte a character
  const std::string suffix = Windows1252ToUtf8(parts.suffix);
  if (stem.size() + suffix.size() > kMaxNameBytes) {
    // Keep the version and type, cut the name part, and mark the cut with the hash.
    const std::string mark = "~" + NameHash(vmsname);
    stem.resize(std::min(stem.size(), kMaxNameBytes - mark.size() - suffix.size()));
    stem += mark;
    if (shortened) *shortened = true;
  }
  const size_t folder = FolderPartLength(tapename);
  std::string path;
  path.reserve(folder + stem.size() + suffix.size());
  path.append(tapename, 0, folder);
  path += stem;
  path += suffix;
  // No output name is a hidden file: a leading "." (".bashrc" from a stored "X.BASHRC") becomes "_".
  if (path[folder] == '.') path[folder] = '_';
  return path;
}
