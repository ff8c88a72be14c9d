// Windows-1252 on Linux: tables of the project's own, as Windows has them.
#include "platform/codepage.h"

namespace {

uint8_t LowerByte(uint8_t b) {
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) return static_cast<uint8_t>(b + 0x20);
  switch (b) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE ligature
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: return b;
  }
}

}  // namespace

namespace platform {

void CharLowerBuffA(std::string& text) {
  for (char& ch : text) ch = static_cast<char>(LowerByte(static_cast<uint8_t>(ch)));
}

}  // namespace platform

std::string Windows1252ToUtf8(const std::string& text) {
  // Below 0x80 the code page is ASCII, which UTF-8 keeps as it is.
  bool ascii = true;
  for (const char ch : text) ascii &= static_cast<uint8_t>(ch) < 0x80;
  if (ascii) return text;
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) AppendUtf8(out, Windows1252ToUnicode(static_cast<uint8_t>(ch)));
  return out;
}
