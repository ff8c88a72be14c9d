// The code page's table of code points, the same on every system.
#include "platform/codepage.h"

namespace {

// Code points of 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHighBlock[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

}  // namespace

char32_t Windows1252ToUnicode(uint8_t byte) {
  // Only 0x80 to 0x9F go through the table, less 0x80 as the index: 0x80 reads entry 0, U+20AC.
  // Other bytes equal their code points.
  if (byte >= 0x80 && byte < 0xA0) return kHighBlock[byte - 0x80];
  return byte;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf8ToWindows1252(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    char32_t cp = 0;
    size_t n = 0;
    if (lead < 0x80) cp = lead, n = 1;
    else if ((lead & 0xE0) == 0xC0) cp = lead & 0x1Fu, n = 2;
    else if ((lead & 0xF0) == 0xE0) cp = lead & 0x0Fu, n = 3;
    else if ((lead & 0xF8) == 0xF0) cp = lead & 0x07u, n = 4;
    // n stays 0 for a stray continuation byte or a lead of 0xF8 and up; a sequence running past
    // the end fails here before its bytes are read.
    bool sound = n != 0 && i + n <= text.size();
    for (size_t k = 1; sound && k < n; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      sound = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    if (!sound) {
      out += '?';
      ++i;
      continue;
    }
    i += n;
    char byte = '?';
    if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) {
      byte = static_cast<char>(cp);
    } else {
      // Searches the table backwards, U+20AC giving 0x80. U+0081 finds itself, but U+0080 has no
      // entry and stays "?".
      for (int b = 0x80; b < 0xA0; ++b)
        if (Windows1252ToUnicode(static_cast<uint8_t>(b)) == cp) byte = static_cast<char>(b);
    }
    out += byte;
  }
  return out;
}
