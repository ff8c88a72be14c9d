// Windows-1252 on Windows: the system's own case rules and conversions.
#include "platform/codepage.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace {

constexpr UINT kWindows1252 = 1252;

// text (Windows-1252) as UTF-16, one unit per byte: every byte of the code page has a code
// point, the five undefined ones included.
std::wstring From1252(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  if (!text.empty())
    MultiByteToWideChar(kWindows1252, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        static_cast<int>(wide.size()));
  return wide;
}

}  // namespace

namespace platform {

// CharLowerBuffA follows the system's ANSI code page. Where that is Windows-1252, as on the
// systems the program was written for, the system's function is called as it is; elsewhere the
// text goes to UTF-16 by Windows-1252 and is lower-cased there, which gives the same bytes: each
// upper-case letter of the code page has its lower-case letter in the code page too.
void CharLowerBuffA(std::string& text) {
  if (text.empty()) return;
  if (GetACP() == kWindows1252) {
    ::CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return;
  }
  std::wstring wide = From1252(text);
  ::CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  WideCharToMultiByte(kWindows1252, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                      static_cast<int>(text.size()), nullptr, nullptr);
}

}  // namespace platform

std::string Windows1252ToUtf8(const std::string& text) {
  for (const char ch : text)
    if (static_cast<uint8_t>(ch) >= 0x80) return win32::Narrow(From1252(text));
  return text;  // ASCII: UTF-8 keeps it as it is
}
