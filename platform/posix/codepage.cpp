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
  for (const char ch : text) {
    const char32_t cp = Windows1252ToUnicode(static_cast<uint8_t>(ch));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}
