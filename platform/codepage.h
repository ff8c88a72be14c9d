// The Windows ANSI code page, Windows-1252, as the reader's texts use it: one byte per
// character. Case rules for the output name rule, and conversion to Unicode for the edges
// (the window, the terminal, file names on Linux).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Lower-cases text in place by the case rules of Windows-1252, as Windows' CharLowerBuffA
// does under that code page: "A" to "Z", 0xC0 to 0xDE except the multiplication sign 0xD7
// (each to the letter 0x20 higher), and the four upper-case letters of the 0x80 block:
// 0x8A to 0x9A, 0x8C to 0x9C, 0x8E to 0x9E and 0x9F to 0xFF. Every other byte, NUL
// included, stays as it is; the length never changes. On Linux a table of its own; on Windows
// the system's CharLowerBuffA (platform/<system>/codepage.cpp).
void CharLowerBuffA(std::string& text);

}  // namespace platform

// The Unicode code point of one Windows-1252 byte. The five bytes that the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the same value, as
// Windows converts them, so that every byte has a code point and the conversion loses
// nothing.
char32_t Windows1252ToUnicode(uint8_t byte);

// text converted byte by byte to UTF-8; NUL bytes become NUL bytes. On Windows the system
// converts.
std::string Windows1252ToUtf8(const std::string& text);

// Appends the UTF-8 form of a code point of the Basic Multilingual Plane (below 0x10000).
void AppendUtf8(std::string& out, char32_t cp);

// UTF-8 text converted to Windows-1252: every character the code page holds becomes its byte;
// any other character, and every byte that is no sound UTF-8, becomes "?".
std::string Utf8ToWindows1252(const std::string& text);
