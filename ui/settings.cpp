// The window's create and destroy handlers: the caption from the program's version texts, and
// the window position and the last image file name kept between runs.
#include "ui/settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <string>

#include "app/settings.h"
#include "lib/appinfo.h"
#include "ui/ansi.h"
#include "ui/window.h"

namespace {

[[noreturn]] void Fail(const char* what, const QString& name) {
  throw TRegistryError(std::string(what) + " '" + name.toLatin1().toStdString() + "'");
}

// A decimal number within 32 bits, with an optional "-": the text QSettings writes for an
// integer.
bool DecimalInt32(const QString& text, int32_t& value) {
  qsizetype i = text.startsWith(QLatin1Char('-')) ? 1 : 0;
  if (i == text.size()) return false;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
    if (n > int64_t{INT32_MAX} + 1) return false;
  }
  if (text.startsWith(QLatin1Char('-'))) n = -n;
  if (n > INT32_MAX) return false;
  value = static_cast<int32_t>(n);
  return true;
}

// A file that QSettings found malformed, as it was then. QSettings keeps the files it has
// read for the whole process and reads one again only when its size or time has changed; a
// store opened later on the same unchanged file reports no error, and writing it would replace
// the file with what could be read of it. So a file once found malformed stays so until it
// changes.
struct TMalformed {
  qint64 size;
  qint64 time;  // last change, milliseconds since the epoch
};
QHash<QString, TMalformed>& MalformedFiles() {
  static QHash<QString, TMalformed> files;
  return files;
}

bool KnownMalformed(const QFileInfo& file) {
  const auto it = MalformedFiles().constFind(file.absoluteFilePath());
  return it != MalformedFiles().cend() && it->size == file.size() &&
         it->time == file.lastModified().toMSecsSinceEpoch();
}

// Makes sure the store's file can be read and written, creating it (and its folder) when
// missing and allowed. QSettings writes a file by way of a new file and a lock file beside
// it, so its folder must be writable too.
bool Reachable(const QSettings& store, bool canCreate) {
  const QFileInfo file(store.fileName());
  if (store.status() == QSettings::FormatError)
    MalformedFiles().insert(file.absoluteFilePath(),
                            TMalformed{file.size(), file.lastModified().toMSecsSinceEpoch()});
  if (store.status() != QSettings::NoError || KnownMalformed(file)) return false;
  if (!file.exists()) {
    if (!canCreate || !QDir().mkpath(file.absolutePath())) return false;
  } else if (!file.isFile()) {
    return false;
  }
  QFile probe(file.absoluteFilePath());
  if (!probe.open(QIODevice::ReadWrite)) return false;  // creates an empty file, never truncates
  probe.close();
  return QFileInfo(file.absolutePath()).isWritable();
}

}  // namespace

// AppName is part of a file name: bytes in the file system's encoding.
QString SettingsKey() {
  return QStringLiteral("\\Software\\Velmorak\\") + QFile::decodeName(QByteArray::fromStdString(AppName));
}

bool TRegistry::OpenKey(const QString& key, bool CanCreate) {
  CloseKey();
  QString path = key.startsWith(QLatin1Char('\\')) ? key.mid(1) : key;
  const QString software = QStringLiteral("Software\\");
  if (!path.startsWith(software, Qt::CaseInsensitive)) return false;
  path = path.mid(software.size());
  const qsizetype cut = path.indexOf(QLatin1Char('\\'));
  const QString organisation = cut < 0 ? path : path.left(cut);
  const QString application = cut < 0 ? QString() : path.mid(cut + 1);
  if (organisation.isEmpty()) return false;

  auto store = std::make_unique<QSettings>(QSettings::NativeFormat, RootKey, organisation, application);
  store->setFallbacksEnabled(false);
  if (!Reachable(*store, CanCreate)) return false;
  key_ = std::move(store);
  return true;
}

bool TRegistry::ValueExists(const QString& name) const { return key_ != nullptr && key_->contains(name); }

int32_t TRegistry::ReadInteger(const QString& name) const {
  if (key_ == nullptr) Fail("Failed to get data for", name);
  const QVariant value = key_->value(name);
  int32_t n = 0;
  switch (value.typeId()) {
    case QMetaType::Int:
      return value.toInt();
    case QMetaType::UInt:  // four bytes, read as a signed number
      return static_cast<int32_t>(value.toUInt());
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      Fail("Failed to get data for", name);
    case QMetaType::QString:
      if (DecimalInt32(value.toString(), n)) return n;
      break;
    default:
      break;
  }
  Fail("Invalid data type for", name);
}

QString TRegistry::ReadString(const QString& name) const {
  if (key_ == nullptr) Fail("Failed to get data for", name);
  const QVariant value = key_->value(name);
  if (value.typeId() != QMetaType::QString) Fail("Invalid data type for", name);
  QString text = value.toString();
  const qsizetype nul = text.indexOf(QChar(u'\0'));
  if (nul >= 0) text.truncate(nul);
  return text;
}

void TRegistry::Write(const QString& name, const QVariant& value) {
  if (key_ == nullptr) Fail("Failed to set data for", name);
  key_->setValue(name, value);
  key_->sync();
  if (key_->status() != QSettings::NoError) Fail("Failed to set data for", name);
}

void TRegistry::WriteInteger(const QString& name, int32_t value) { Write(name, QVariant(int{value})); }

void TRegistry::WriteString(const QString& name, const QString& value) { Write(name, QVariant(value)); }

void TRegistry::DeleteValue(const QString& name) {
  if (key_ == nullptr) Fail("Failed to delete data for", name);
  if (!key_->contains(name)) return;
  key_->remove(name);
  key_->sync();
  if (key_->status() != QSettings::NoError) Fail("Failed to delete data for", name);
}

void TRegistry::CloseKey() { key_.reset(); }

namespace {

// The store as the settings of app/settings.h read and write it: names ASCII, texts UTF-8.
class TStore : public TSettingsStore {
 public:
  explicit TStore(TRegistry& reg) : reg_(reg) {}
  bool ValueExists(const std::string& name) const override { return reg_.ValueExists(Name(name)); }
  int32_t ReadInteger(const std::string& name) const override { return reg_.ReadInteger(Name(name)); }
  std::string ReadString(const std::string& name) const override { return reg_.ReadString(Name(name)).toStdString(); }
  void WriteInteger(const std::string& name, int32_t value) override { reg_.WriteInteger(Name(name), value); }
  void WriteString(const std::string& name, const std::string& value) override {
    reg_.WriteString(Name(name), QString::fromStdString(value));
  }
  void DeleteValue(const std::string& name) override { reg_.DeleteValue(Name(name)); }

 private:
  static QString Name(const std::string& name) { return QString::fromLatin1(name); }
  TRegistry& reg_;
};

}  // namespace

// The caption is set first, so that it stands whatever happens to the settings. Each value
// that the store holds is applied as it stands (app/settings.h); the first that cannot be read
// ends the handler, and the error reaches the error box (TFvms::RunHandler).
void TFvms::FormCreate() {
  const std::string caption =
      AppInfo != nullptr ? AppInfo->FileDescription + " v" + AppInfo->FileVersion : std::string(" v");
  setWindowTitle(FromAnsi(caption));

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
      for (const std::string& image : kept.recent) w.recent.append(QString::fromStdString(image));
      w.restoreChoices = kept.restore;
      w.restoreKept = kept.restoreKept;
    }
  } take{*this, kept};
  ReadSettings(store,
               {[this](int32_t top) { move(x(), top); }, [this](int32_t left) { move(left, y()); },
                [this](const std::string& file) { Efile->setText(QString::fromStdString(file)); }},
               kept);
}

// Writes the position and the image file name back; a store that cannot be opened gets
// nothing, and no message.
void TFvms::FormDestroy() {
  TRegistry Reg;
  if (!Reg.OpenKey(SettingsKey(), true)) return;
  TStore store(Reg);
  TKeptValues kept{{}, restoreChoices, restoreKept};
  for (const QString& image : recent) kept.recent.push_back(image.toStdString());
  WriteSettings(store, y(), x(), Efile->text().toStdString(), kept);
}
