#include "platform/codepage.h"

namespace {

// Code points of 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHighBlock[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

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

void CharLowerBuffA(std::string& text) {
  for (char& ch : text) ch = static_cast<char>(LowerByte(static_cast<uint8_t>(ch)));
}

char32_t Windows1252ToUnicode(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHighBlock[byte - 0x80];
  return byte;
}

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

void AppendUtf8(std::string& out, char32_t cp) {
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
