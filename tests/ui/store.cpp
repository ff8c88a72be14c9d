#include "store.h"

#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class TStoreFolder {
 public:
  TStoreFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quelmoray-store-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      // Without a folder of its own the test must not run: it would use the real settings.
      std::perror("store: mkdtemp");
      std::abort();
    }
    path_ = pattern;
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  ~TStoreFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TStoreFolder(const TStoreFolder&) = delete;
  TStoreFolder& operator=(const TStoreFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const TStoreFolder folder;

}  // namespace

QString StoreFolder() { return QString::fromStdString(folder.Path()); }

void ClearStore() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path(), ec)) {
    // A test may leave a read-only folder behind; make it removable first.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(entry.path(), ec);
  }
}

std::unique_ptr<TAppInfo> OwnInfo() {
  auto info = std::make_unique<TAppInfo>();
  info->lang = "041D";
  info->filename = QCoreApplication::applicationFilePath().toStdString();
  info->ReadInfo();
  return info;
}
