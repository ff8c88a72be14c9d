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

// The name rule in its two parts behind out: the part made from the name (SafeFileName's ASCII),
// then the suffix of version and type, which keeps the stored bytes but for the unsafe ones.
// Returns where the suffix begins. Built in place, a file after another: a list computes the
// name of every file it lists.
size_t AppendNameParts(std::string& out, const std::string& vmsname) {
  // Whatever the first character is, it goes: as a rule the directory's opening bracket.
  std::string_view w = vmsname.empty() ? std::string_view() : std::string_view(vmsname).substr(1);
  const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  // The characters of part, lower-cased and made safe, behind out.
  const auto appendSafe = [&](std::string_view part) {
    for (const char ch : part) out += SafeChar(lower(ch));
  };
  // SafeFileName lower-cases by the code page, A to Z among the rest, so the part before the
  // suffix goes to it as stored.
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
    AppendSafeFileName(out, w.data(), dot);
    const size_t suffix = out.size();
    if (!ver.empty()) out += '-';
    appendSafe(ver);
    appendSafe(ext);
    return suffix;
  }
  const size_t semi = w.find(';');
  AppendSafeFileName(out, w.data(), semi == std::string_view::npos ? w.size() : semi);
  const size_t suffix = out.size();
  out += '.';
  if (semi != std::string_view::npos) appendSafe(w.substr(semi + 1, kTailSize));
  return suffix;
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
  std::string name;
  AppendNameParts(name, vmsname);
  return name;
}

std::string OutputFolder(const std::string& tapename) { return tapename.substr(0, FolderPartLength(tapename)); }

std::string OutputPath(const std::string& vmsname, const std::string& tapename, bool* shortened) {
  if (shortened) *shortened = false;
  const size_t folder = FolderPartLength(tapename);
  std::string path;
  path.reserve(folder + vmsname.size() + 1);
  path.append(tapename, 0, folder);
  const size_t suffixAt = AppendNameParts(path, vmsname);
  const std::string_view stem(path.data() + folder, suffixAt - folder);  // ASCII: one byte a character
  const std::string_view suffix(path.data() + suffixAt, path.size() - suffixAt);
  if ((stem.empty() && suffix == ".") || (stem == "." && suffix.empty())) return {};
  // The suffix keeps the stored bytes: in UTF-8 those of the code page's upper half take more.
  if (std::any_of(suffix.begin(), suffix.end(), [](char ch) { return static_cast<uint8_t>(ch) >= 0x80; })) {
    const std::string utf8 = Windows1252ToUtf8(std::string(suffix));
    path.replace(suffixAt, std::string::npos, utf8);
  }
  const size_t stemSize = suffixAt - folder, suffixSize = path.size() - suffixAt;
  if (stemSize + suffixSize > kMaxNameBytes) {
    // Keep the version and type, cut the name part, and mark the cut with the hash.
    const std::string mark = "~" + NameHash(vmsname);
    const std::string tail = path.substr(suffixAt);
    path.resize(folder + std::min(stemSize, kMaxNameBytes - mark.size() - suffixSize));
    path += mark;
    path += tail;
    if (shortened) *shortened = true;
  }
  // No output name is a hidden file: a leading "." (".bashrc" from a stored "X.BASHRC") becomes "_".
  if (path[folder] == '.') path[folder] = '_';
  return path;
}
