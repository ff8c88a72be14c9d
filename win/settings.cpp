// The window's create and destroy handlers: the caption from the program's version resource,
// and the window position, the last image file name and the restore's choices kept in the
// registry.
#include "win/settings.h"

#include <vector>

#include "app/settings.h"
#include "lib/appinfo.h"
#include "platform/win32/wide.h"
#include "win/window.h"

namespace {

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

namespace {

// The registry as the settings of app/settings.h read and write it: names ASCII, texts UTF-8.
class TStore : public TSettingsStore {
 public:
  explicit TStore(TRegistry& reg) : reg_(reg) {}
  bool ValueExists(const std::string& name) const override { return reg_.ValueExists(Name(name)); }
  int32_t ReadInteger(const std::string& name) const override { return reg_.ReadInteger(Name(name)); }
  std::string ReadString(const std::string& name) const override { return win32::Narrow(reg_.ReadString(Name(name))); }
  void WriteInteger(const std::string& name, int32_t value) override { reg_.WriteInteger(Name(name), value); }
  void WriteString(const std::string& name, const std::string& value) override {
    reg_.WriteString(Name(name), Wide(value));
  }
  void DeleteValue(const std::string& name) override { reg_.DeleteValue(Name(name)); }

 private:
  static std::wstring Name(const std::string& name) { return std::wstring(name.begin(), name.end()); }
  static std::wstring Wide(const std::string& text) {
    std::wstring wide;
    if (!win32::Widen(text, wide)) wide = FromAnsi(text);
    return wide;
  }
  TRegistry& reg_;
};

}  // namespace

// The caption is set first, so that it stands whatever happens to the settings. Each value
// that the key holds is applied as it stands (app/settings.h); the first that cannot be read
// ends the handler, and the error reaches the error box (TFvms::RunHandler).
void TFvms::FormCreate() {
  const std::string caption =
      AppInfo != nullptr ? AppInfo->FileDescription + " v" + AppInfo->FileVersion : std::string(" v");
  SetWindowTextW(handle, FromAnsi(caption).c_str());

  TRegistry Reg;
  if (!Reg.OpenKey(SettingsKey(), true)) return;
  TStore store(Reg);
  TKeptValues kept{{}, restoreChoices, restoreKept};
  recent.clear();
  // What the menus keep is taken even where a later value fails.
  struct TTake {
    TFvms& w;
    TKeptValues& kept;
    ~TTake() {
      for (const std::string& image : kept.recent) {
        std::wstring wide;
        w.recent.push_back(win32::Widen(image, wide) ? wide : FromAnsi(image));
      }
      w.restoreChoices = kept.restore;
      w.restoreKept = kept.restoreKept;
    }
  } take{*this, kept};
  ReadSettings(store,
               {[this](int32_t top) { MoveTo(Left(), top); }, [this](int32_t left) { MoveTo(left, Top()); },
                [this](const std::string& file) {
                  std::wstring wide;
                  SetWindowTextW(Efile, (win32::Widen(file, wide) ? wide : FromAnsi(file)).c_str());
                }},
               kept);
}

// Writes the position and the image file name back; a key that cannot be opened gets
// nothing, and no message.
void TFvms::FormDestroy() {
  TRegistry Reg;
  if (!Reg.OpenKey(SettingsKey(), true)) return;
  TStore store(Reg);
  TKeptValues kept{{}, restoreChoices, restoreKept};
  for (const std::wstring& image : recent) kept.recent.push_back(win32::Narrow(image));
  WriteSettings(store, Top(), Left(), win32::Narrow(TextOf(Efile)), kept);
}
