// Program path and version information on Windows: the system's own functions. Names are
// UTF-8 in the program and go to the "W" forms; the texts come out of VerQueryValueA in the
// system's ANSI code page, Windows-1252 on the systems the program was written for.
#include "platform/versioninfo.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace platform {

std::string GetModuleFileNameA() {
  // The classic 260 characters are the first try; a longer path is asked for again with more
  // room, so that it is never cut short.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (got == 0) return {};
    if (got < buf.size()) return win32::Narrow(std::wstring_view(buf.data(), got));
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

uint32_t GetFileVersionInfoSizeA(const char* filename, uint32_t* handle) {
  if (handle != nullptr) *handle = 0;
  std::wstring wide;
  if (filename == nullptr || !win32::Widen(filename, wide) || wide.empty()) return 0;
  DWORD ignored = 0;
  return ::GetFileVersionInfoSizeW(wide.c_str(), &ignored);
}

bool GetFileVersionInfoA(const char* filename, uint32_t handle, uint32_t len, void* data) {
  std::wstring wide;
  if (filename == nullptr || data == nullptr || !win32::Widen(filename, wide) || wide.empty()) return false;
  return ::GetFileVersionInfoW(wide.c_str(), handle, len, data) != FALSE;
}

bool VerQueryValueA(const void* block, const char* subBlock, const void** buffer, uint32_t* len) {
  if (block == nullptr || subBlock == nullptr) return false;
  void* found = nullptr;
  UINT size = 0;
  if (!::VerQueryValueA(block, subBlock, &found, &size)) return false;
  if (buffer != nullptr) *buffer = found;
  if (len != nullptr) *len = size;
  return true;
}

}  // namespace platform
