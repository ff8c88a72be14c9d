#include "reader/format/names.h"

#include <algorithm>
#include <cstdint>

#include "lib/text.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace {

// The type and version windows hold at most 16 characters from the last dot on.
constexpr size_t kTailSize = 16;

// Characters that Windows refuses in a file name, and "/" that Linux takes for a folder.
void MakeSafe(std::string& part) {
  for (char& ch : part) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b == '<' || b == '>' || b == ':' || b == '"' || b == '/' || b == '\\' || b == '|' ||
        b == '?' || b == '*')
      ch = '_';
  }
}

}  // namespace

namespace {

// The name rule in its two parts: the part made from the name (SafeFileName's ASCII) and the
// suffix of version and type, which keeps the stored bytes but for the unsafe ones.
struct TNameParts {
  std::string stem;
  std::string suffix;
};

TNameParts OutputNameParts(const std::string& vmsname) {
  // Whatever the first character is, it goes: as a rule the directory's opening bracket.
  std::string w = vmsname.empty() ? std::string() : vmsname.substr(1);
  for (char& ch : w)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');

  const size_t dot = w.rfind('.');
  if (dot != std::string::npos) {
    // The last dot splits even inside the directory; what lies before it is made safe,
    // what follows keeps its characters (but for those no file system takes).
    const std::string tail = w.substr(dot, kTailSize);
    std::string ext = GetToken(tail, 1, ';');
    std::string ver = GetToken(tail, 2, ';');
    MakeSafe(ext);
    MakeSafe(ver);
    w.resize(dot);
    TNameParts parts{SafeFileName(w), {}};
    if (!ver.empty()) parts.suffix += '-';
    parts.suffix += ver;
    parts.suffix += ext;
    return parts;
  }
  const size_t semi = w.find(';');
  std::string ver = semi == std::string::npos ? std::string() : w.substr(semi + 1, kTailSize);
  MakeSafe(ver);
  const std::string base = semi == std::string::npos ? w : w.substr(0, semi);
  return {SafeFileName(base), "." + ver};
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
  const TNameParts parts = OutputNameParts(vmsname);
  if (parts.stem + parts.suffix == ".") return {};
  std::string stem = parts.stem;  // ASCII: one byte a character
  std::string suffix = Windows1252ToUtf8(parts.suffix);
  if (stem.size() + suffix.size() > kMaxNameBytes) {
    // Keep the version and type, cut the name part, and mark the cut with the hash.
    const std::string mark = "~" + NameHash(vmsname);
    stem.resize(std::min(stem.size(), kMaxNameBytes - mark.size() - suffix.size()));
    stem += mark;
    if (shortened) *shortened = true;
  }
  std::string name = stem + suffix;
  // No output name is a hidden file: a leading "." (".bashrc" from a stored "X.BASHRC") becomes "_".
  if (name[0] == '.') name[0] = '_';
  return OutputFolder(tapename) + name;
}
