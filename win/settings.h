// The registry, as the window's create and destroy handlers use it: one key below
// HKEY_CURRENT_USER, integers (REG_DWORD) and texts (REG_SZ), with the failures of the
// classic registry class.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/errors.h"

// A value that cannot be read or written; the message names the value.
class TRegistryError : public TError {
 public:
  using TError::TError;
};

// The key of the program's settings: "\Software\Velmorak\" followed by AppName.
std::wstring SettingsKey();

class TRegistry {
 public:
  TRegistry() = default;
  ~TRegistry() { CloseKey(); }
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey = HKEY_CURRENT_USER;

  // Opens `key` below RootKey (a leading "\" is optional), creating it when missing if
  // CanCreate is set. True when the key is open for reading and writing.
  bool OpenKey(const std::wstring& key, bool CanCreate);
  bool ValueExists(const std::wstring& name) const;
  // A REG_DWORD value as a signed number. A value longer than four bytes fails with
  // "Failed to get data for '<name>'"; one of four bytes or fewer of another kind with
  // "Invalid data type for '<name>'".
  int32_t ReadInteger(const std::wstring& name) const;
  // A REG_SZ or REG_EXPAND_SZ value (not expanded), up to its first NUL; another kind fails
  // with "Invalid data type for '<name>'".
  std::wstring ReadString(const std::wstring& name) const;
  // Fail with "Failed to set data for '<name>'" when the registry refuses the value.
  void WriteInteger(const std::wstring& name, int32_t value);
  void WriteString(const std::wstring& name, const std::wstring& value);
  // Removes a value; one that is not there is no failure.
  void DeleteValue(const std::wstring& name);
  void CloseKey();

 private:
  HKEY key_ = nullptr;
};
