// Texts at the edge of the Windows functions: the program keeps names in UTF-8 and texts in
// Windows-1252; the "W" functions take UTF-16. A narrow "A" function would read a name in the
// system's ANSI code page and garble every name outside it, so names always go through these.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace win32 {

// text (UTF-8) as UTF-16. False when text is not sound UTF-8 or holds a NUL, so that no
// name is cut short or changed on its way to the system.
inline bool Widen(std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  if (text.find('\0') != std::string_view::npos) return false;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return true;
}

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A name for CreateFileW. A name longer than the classic limit of 260 characters is made
// absolute and given the "\\?\" prefix, under which Windows takes paths of up to 32767
// characters; the prefix turns off the system's own tidying of the name, so the full path is
// taken first ("." and "..", "/" for "\"). Shorter names go as they are.
inline std::wstring LongPath(std::wstring name) {
  constexpr size_t kClassicLimit = MAX_PATH - 12;  // room for an 8.3 name behind a folder
  if (name.size() < kClassicLimit || name.rfind(L"\\\\?\\", 0) == 0) return name;
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return name;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return name;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

}  // namespace win32
