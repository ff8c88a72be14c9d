// The window's create and destroy handlers: the caption from the program's version resource,
// and the window position, the last image file name and the restore's choices kept in the
// registry.
#include "win/settings.h"

#include <vector>

#include "lib/appinfo.h"
#include "platform/win32/wide.h"
#include "win/window.h"

namespace {

const std::wstring kWinTop = L"WinTop";
const std::wstring kWinLeft = L"WinLeft";
const std::wstring kFile = L"File";
const std::wstring kRecent = L"Recent";  // Recent1 the latest
const std::wstring kRestoreFolder = L"RestoreFolder";
const std::wstring kRestoreMode = L"RestoreMode";
const std::wstring kRestoreKeepDates = L"RestoreKeepDates";
const std::wstring kRestoreReplace = L"RestoreReplace";
const std::wstring kRestorePattern = L"RestorePattern";
const std::wstring kRestoreValues[] = {kRestoreFolder, kRestoreMode, kRestoreKeepDates, kRestoreReplace,
                                       kRestorePattern};

[[noreturn]] void Fail(const char* what, const std::wstring& name) {
  // The names are ASCII.
  throw TRegistryError(std::string(what) + " '" + win32::Narrow(name) + "'");
}

}  // namespace

std::wstring SettingsKey() {
  std::wstring app;
  if (!win32::Widen(AppName, app)) app = FromAnsi(AppName);
  return L"\\Software\\Velmorak\\" + app;
}

bool TRegistry::OpenKey(const std::wstring& key, bool CanCreate) {
  CloseKey();
  const std::wstring path = !key.empty() && key[0] == L'\\' ? key.substr(1) : key;
  LSTATUS status = 0;
  if (CanCreate) {
    status = RegCreateKeyExW(RootKey, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                             nullptr, &key_, nullptr);
  } else {
    status = RegOpenKeyExW(RootKey, path.c_str(), 0, KEY_READ | KEY_WRITE, &key_);
  }
  if (status != ERROR_SUCCESS) key_ = nullptr;
  return key_ != nullptr;
}

bool TRegistry::ValueExists(const std::wstring& name) const {
  return key_ != nullptr && RegQueryValueExW(key_, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

int32_t TRegistry::ReadInteger(const std::wstring& name) const {
  DWORD type = 0;
  uint32_t value = 0;
  DWORD size = sizeof value;
  // Four bytes of room: a longer value does not fit and fails as data that cannot be got.
  if (key_ == nullptr ||
      RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    Fail("Failed to get data for", name);
  if (type != REG_DWORD) Fail("Invalid data type for", name);
  return static_cast<int32_t>(value);
}

std::wstring TRegistry::ReadString(const std::wstring& name) const {
  DWORD type = 0;
  DWORD size = 0;
  if (key_ == nullptr || RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    Fail("Failed to get data for", name);
  if (type != REG_SZ && type != REG_EXPAND_SZ) Fail("Invalid data type for", name);
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = size;
  if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) !=
      ERROR_SUCCESS)
    Fail("Failed to get data for", name);
  text[got / sizeof(wchar_t)] = L'\0';
  return std::wstring(text.data());  // up to the first NUL
}

void TRegistry::WriteInteger(const std::wstring& name, int32_t value) {
  const auto data = static_cast<uint32_t>(value);
  if (key_ == nullptr || RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                        sizeof data) != ERROR_SUCCESS)
    Fail("Failed to set data for", name);
}

void TRegistry::WriteString(const std::wstring& name, const std::wstring& value) {
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  if (key_ == nullptr || RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        bytes) != ERROR_SUCCESS)
    Fail("Failed to set data for", name);
}

void TRegistry::DeleteValue(const std::wstring& name) {
  if (key_ != nullptr) RegDeleteValueW(key_, name.c_str());
}

void TRegistry::CloseKey() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
}

// The caption is set first, so that it stands whatever happens to the settings. Each value
// that the key holds is applied as it stands, in this order; the first that cannot be read
// ends the handler, and the error reaches the error box (TFvms::RunHandler).
void TFvms::FormCreate() {
  const std::string caption =
      AppInfo != nullptr ? AppInfo->FileDescription + " v" + AppInfo->FileVersion : std::string(" v");
  SetWindowTextW(handle, FromAnsi(caption).c_str());

  TRegistry Reg;
  if (!Reg.OpenKey(SettingsKey(), true)) return;
  if (Reg.ValueExists(kWinTop)) MoveTo(Left(), Reg.ReadInteger(kWinTop));
  if (Reg.ValueExists(kWinLeft)) MoveTo(Reg.ReadInteger(kWinLeft), Top());
  if (Reg.ValueExists(kFile)) SetWindowTextW(Efile, Reg.ReadString(kFile).c_str());
  recent.clear();
  for (int i = 1; i <= kRecentImages; ++i)
    if (Reg.ValueExists(kRecent + std::to_wstring(i))) recent.push_back(Reg.ReadString(kRecent + std::to_wstring(i)));
  for (const std::wstring& name : kRestoreValues) restoreKept = restoreKept || Reg.ValueExists(name);
  if (Reg.ValueExists(kRestoreFolder)) restoreChoices.folder = Reg.ReadString(kRestoreFolder);
  if (Reg.ValueExists(kRestoreMode)) ModeFromName(Reg.ReadString(kRestoreMode), restoreChoices.mode);
  if (Reg.ValueExists(kRestoreKeepDates)) restoreChoices.keepDates = Reg.ReadInteger(kRestoreKeepDates) != 0;
  if (Reg.ValueExists(kRestoreReplace)) restoreChoices.replace = Reg.ReadInteger(kRestoreReplace) != 0;
  if (Reg.ValueExists(kRestorePattern)) restoreChoices.pattern = Reg.ReadString(kRestorePattern);
  Reg.CloseKey();
}

// Writes the position and the image file name back; a key that cannot be opened gets
// nothing, and no message.
void TFvms::FormDestroy() {
  TRegistry Reg;
  if (!Reg.OpenKey(SettingsKey(), true)) return;
  Reg.WriteInteger(kWinTop, Top());
  Reg.WriteInteger(kWinLeft, Left());
  Reg.WriteString(kFile, TextOf(Efile));
  // Only what was used is written: a window whose menus kept nothing leaves the three values.
  for (int i = 1; i <= kRecentImages; ++i) {
    const std::wstring name = kRecent + std::to_wstring(i);
    if (static_cast<size_t>(i) <= recent.size())
      Reg.WriteString(name, recent[static_cast<size_t>(i) - 1]);
    else
      Reg.DeleteValue(name);
  }
  // The restore's choices once a restore has been chosen (or was, in an earlier run).
  if (restoreKept) {
    Reg.WriteString(kRestoreFolder, restoreChoices.folder);
    Reg.WriteString(kRestoreMode, ModeName(restoreChoices.mode));
    Reg.WriteInteger(kRestoreKeepDates, restoreChoices.keepDates ? 1 : 0);
    Reg.WriteInteger(kRestoreReplace, restoreChoices.replace ? 1 : 0);
    Reg.WriteString(kRestorePattern, restoreChoices.pattern);
  }
  Reg.CloseKey();
}
