/*
 * Takes the running program's path and derives its base name and version texts from it. LibStart
 * fills the path first, since the name and the TAppInfo both come from it; LibEnd drops only
 * AppInfo, so the path and name outlive it.
 */
#include "lib/appinfo.h"

#include <cstdint>
#include <vector>

#include "platform/paths.h"
#include "platform/versioninfo.h"

std::string AppPath;
std::string AppName;
std::unique_ptr<TAppInfo> AppInfo;

TAppInfo::TAppInfo() : lang("0409") {}

void TAppInfo::ReadInfo() {
  uint32_t handle = 0;
  const uint32_t size = platform::GetFileVersionInfoSizeA(filename.c_str(), &handle);
  // Read as signed, a size of 0x80000000 or more counts as negative and is turned away with 0,
  // before the block is allocated.
  if (static_cast<int32_t>(size) <= 0) return;
  std::vector<uint8_t> block(size, 0);
  // A failed copy leaves the block zero-filled, which every query below reads as missing.
  platform::GetFileVersionInfoA(filename.c_str(), 0, size, block.data());

  struct TKey {
    const char* name;
    std::string TAppInfo::*field;
  };
  static const TKey kKeys[] = {
      {"CompanyName", &TAppInfo::CompanyName},
      {"FileDescription", &TAppInfo::FileDescription},
      {"FileVersion", &TAppInfo::FileVersion},
      {"InternalName", &TAppInfo::InternalName},
      {"LegalCopyright", &TAppInfo::LegalCopyright},
      {"LegalTradeMarks", &TAppInfo::LegalTradeMarks},
      {"OriginalFilename", &TAppInfo::OriginalFilename},
      {"ProductName", &TAppInfo::ProductName},
      {"ProductVersion", &TAppInfo::ProductVersion},
      {"Comments", &TAppInfo::Comments},
  };
  for (const TKey& key : kKeys) {
    // With lang "041D" the first key gives StringFileInfo\041D04E4\CompanyName.
    const std::string path = "StringFileInfo\\" + lang + "04E4" + "\\" + key.name;
    const void* text = nullptr;
    uint32_t len = 0;  // not used: the text runs to its NUL
    const bool found = platform::VerQueryValueA(block.data(), path.c_str(), &text, &len);
    this->*key.field = found && text != nullptr ? std::string(static_cast<const char*>(text)) : std::string();
  }
}

std::string AppNameFor(const std::string& path) {
  std::string name = path.substr(FolderPartLength(path));
  const size_t dot = name.find('.');
  // The dot counts among the 12, so a name that begins with one, such as .tool, comes out empty.
  if (dot != std::string::npos) name.erase(dot, 12);
  return name;
}

void LibStart() {
  AppPath = platform::GetModuleFileNameA();
  AppName = AppNameFor(AppPath);
  AppInfo = std::make_unique<TAppInfo>();
  // Both fields must be set before ReadInfo, which builds its query from them.
  AppInfo->lang = "041D";
  AppInfo->filename = AppPath;
  AppInfo->ReadInfo();
}

void LibEnd() { AppInfo.reset(); }
