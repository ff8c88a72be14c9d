/*
 * Converts between Windows-1252 bytes and Unicode text one character at a time, with
 * Windows1252ToUnicode as the single table for both directions.
 */
#include "ui/ansi.h"

#include "platform/codepage.h"

QString FromAnsi(const std::string& text) {
  QString out;
  out.resize(static_cast<qsizetype>(text.size()));
  QChar* dst = out.data();
  // Every Windows-1252 character lies in the Basic Multilingual Plane: one QChar per byte.
  for (const char c : text)
    *dst++ = QChar(static_cast<char16_t>(Windows1252ToUnicode(static_cast<uint8_t>(c))));
  return out;
}

std::string ToAnsi(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (const QChar c : text) {
    char byte = '?';
    // Windows1252ToUnicode has no inverse here, so all bytes are tried; a surrogate matches none.
    for (int b = 0; b < 256; ++b) {
      if (Windows1252ToUnicode(static_cast<uint8_t>(b)) == c.unicode()) {
        byte = static_cast<char>(b);
        break;
      }
    }
    out += byte;
  }
  return out;
}
