#include "reader/names.h"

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

std::string OutputName(const std::string& vmsname) {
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
    std::string name = SafeFileName(w);
    if (!ver.empty()) name += '-';
    name += ver;
    name += ext;
    return name;
  }
  const size_t semi = w.find(';');
  std::string ver = semi == std::string::npos ? std::string() : w.substr(semi + 1, kTailSize);
  MakeSafe(ver);
  const std::string base = semi == std::string::npos ? w : w.substr(0, semi);
  return SafeFileName(base) + "." + ver;
}

std::string OutputFolder(const std::string& tapename) { return tapename.substr(0, FolderPartLength(tapename)); }

std::string OutputPath(const std::string& vmsname, const std::string& tapename) {
  const std::string name = OutputName(vmsname);
  if (name == ".") return {};
  std::string path = OutputFolder(tapename);
  path += Windows1252ToUtf8(name);
  return path;
}
