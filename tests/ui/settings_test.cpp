// The caption from the program's version texts, and the settings kept between runs: the first
// run, a position and a file name restored, values applied as they stand, a bad value ending
// the create handler, a store that cannot be opened, a write the store refuses, and the key
// named after the program file.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "lib/appinfo.h"
#include "store.h"
#include "support/scratch.h"
#include "ui/errorbox.h"
#include "ui/window.h"

namespace {

const QString kDefaultFile = QStringLiteral("d:\\usr\\vms\\test2.mtd");
const QPoint kDefaultPos(220, 250);

QStringList boxes;
void RecordBox(const QString& text) { boxes.push_back(text); }

QString KeyFile(const QString& application) {
  return StoreFolder() + QStringLiteral("/Velmorak/") + application + QStringLiteral(".conf");
}

// Writes a settings file by hand, as the user or another program might leave it.
void Seed(const QString& application, const QByteArray& text) {
  QDir().mkpath(StoreFolder() + QStringLiteral("/Velmorak"));
  QFile file(KeyFile(application));
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  // A time of its own: QSettings reads a file again only when its size or time has changed.
  static qint64 serial = 0;
  file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + serial++), QFileDevice::FileModificationTime);
}

QByteArray Bytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The values of a key, read back as QSettings reads them.
QVariantMap Values(const QString& application) {
  QSettings store(QStringLiteral("Velmorak"), application);
  store.setFallbacksEnabled(false);
  QVariantMap values;
  for (const QString& name : store.allKeys()) values[name] = store.value(name);
  return values;
}

QVariantMap Stored(int top, int left, const QString& file) {
  return {{QStringLiteral("WinTop"), QString::number(top)},
          {QStringLiteral("WinLeft"), QString::number(left)},
          {QStringLiteral("File"), file}};
}

// One run of the program's window: created (FormCreate runs) and shown.
void Open() {
  Fvms = new TFvms;
  Fvms->show();
}

// The end of that run: the window destroyed (FormDestroy runs).
void Close() {
  delete Fvms;
  Fvms = nullptr;
}


}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Never the user's real settings: QSettings must use the throw-away folder.
    QSettings probe(QStringLiteral("Velmorak"), QStringLiteral("quelmoray"));
    QVERIFY2(probe.fileName().startsWith(StoreFolder() + QLatin1Char('/')), qPrintable(probe.fileName()));
  }

  void init() {
    ClearStore();
    boxes.clear();
    ErrorBox = RecordBox;
    AppName = "quelmoray";
    AppInfo = OwnInfo();
  }

  void cleanup() {
    Close();
    ErrorBox = CriticalBox;
    AppInfo.reset();
    AppName.clear();
  }

  void captionFromTheVersionTexts() {
    TScratchDir scratch;
    const std::filesystem::path plain = scratch.Path() / "plain.txt";
    WriteWhole(plain, "FileDescription FileVersion");
    struct Row {
      const char* what;
      std::function<void()> setUp;
      QString caption;
    };
    const Row rows[] = {
        {"the program's own texts", [] { AppInfo = OwnInfo(); },
         QStringLiteral("Sandreval, SAVE_SET to files v" QUELMORAY_VERSION)},
        {"a file without version information",
         [&] {
           AppInfo = std::make_unique<TAppInfo>();
           AppInfo->lang = "041D";
           AppInfo->filename = plain.string();
           AppInfo->ReadInfo();
         },
         QStringLiteral(" v")},
        {"no program information", [] { AppInfo.reset(); }, QStringLiteral(" v")},
        {"Windows-1252 texts",
         [] {
           AppInfo = std::make_unique<TAppInfo>();
           AppInfo->FileDescription = "Sm\xF6rg\xE5s \x80";
           AppInfo->FileVersion = "1\x99";
         },
         QString::fromUtf8("Sm\u00F6rg\u00E5s \u20AC v1\u2122")},
    };
    for (const Row& row : rows) {
      row.setUp();
      Open();
      QVERIFY2(Fvms->windowTitle() == row.caption, row.what);
      Close();
    }
    QVERIFY(boxes.isEmpty());
  }

  void firstRunUsesTheDesignValuesAndWritesThemAtExit() {
    QVERIFY(!QFile::exists(KeyFile("quelmoray")));
    Open();
    QCOMPARE(Fvms->pos(), kDefaultPos);
    QCOMPARE(Fvms->Efile->text(), kDefaultFile);
    // The key is created at start, without values.
    QVERIFY(QFile::exists(KeyFile("quelmoray")));
    QCOMPARE(Values("quelmoray"), QVariantMap());
    Close();
    QCOMPARE(Values("quelmoray"), Stored(250, 220, kDefaultFile));
    QVERIFY(boxes.isEmpty());
  }

  void positionAndFileRestoredOnTheNextStart() {
    // A name that an INI file must quote and escape.
    const QString file = QString::fromUtf8("/tapes/\u00E5, b; \"c\" @x \\ [General]=#y.mtd");
    Open();
    Fvms->move(300, 400);
    Fvms->Efile->setText(file);
    Close();
    Open();
    QCOMPARE(Fvms->pos(), QPoint(300, 400));
    QCOMPARE(Fvms->Efile->text(), file);
    Close();
    QCOMPARE(Values("quelmoray"), Stored(400, 300, file));
    QVERIFY(boxes.isEmpty());
  }

  // Stored values are applied without any check.
  void storedValuesAppliedAsTheyStand() {
    struct Row {
      const char* what;
      QByteArray stored;
      QPoint pos;
      QString file;
    };
    const Row rows[] = {
        {"an empty file name", "[General]\nFile=\n", kDefaultPos, QString()},
        {"a file name that does not exist", "[General]\nFile=/no/such/image.mtd\n", kDefaultPos,
         QStringLiteral("/no/such/image.mtd")},
        {"a position outside every screen", "[General]\nWinTop=-30000\nWinLeft=100000\n",
         QPoint(100000, -30000), kDefaultFile},
        {"only the left edge", "[General]\nWinLeft=5\n", QPoint(5, 250), kDefaultFile},
        {"a text ends at its first NUL", "[General]\nFile=a\\0b\n", kDefaultPos, QStringLiteral("a")},
        {"values written by another program", "[General]\nWinTop=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x7)\n",
         QPoint(220, 7), kDefaultFile},
    };
    for (const Row& row : rows) {
      ClearStore();
      Seed("quelmoray", row.stored);
      Open();
      QVERIFY2(Fvms->pos() == row.pos, row.what);
      QVERIFY2(Fvms->Efile->text() == row.file, row.what);
      Close();
    }
    QVERIFY(boxes.isEmpty());
  }

  // The first value that cannot be read ends the create handler: the caption is set, the
  // values before it are applied, those after it are not, the error reaches the box, and the
  // window opens all the same. At exit the destroy handler writes the current values.
  void aBadValueEndsTheCreateHandler() {
    struct Row {
      const char* what;
      QByteArray stored;
      QString message;
      QPoint pos;
      QString file;
    };
    const Row rows[] = {
        {"a text for WinTop", "[General]\nWinTop=abc\nWinLeft=5\nFile=x\n",
         QStringLiteral("Invalid data type for 'WinTop'"), kDefaultPos, kDefaultFile},
        {"WinTop beyond 32 bits", "[General]\nWinTop=2147483648\nWinLeft=5\nFile=x\n",
         QStringLiteral("Invalid data type for 'WinTop'"), kDefaultPos, kDefaultFile},
        {"a fraction for WinTop", "[General]\nWinTop=1.5\nWinLeft=5\nFile=x\n",
         QStringLiteral("Invalid data type for 'WinTop'"), kDefaultPos, kDefaultFile},
        {"an empty WinTop", "[General]\nWinTop=\nWinLeft=5\nFile=x\n",
         QStringLiteral("Invalid data type for 'WinTop'"), kDefaultPos, kDefaultFile},
        {"binary data for WinTop", "[General]\nWinTop=@ByteArray(12)\nWinLeft=5\nFile=x\n",
         QStringLiteral("Invalid data type for 'WinTop'"), kDefaultPos, kDefaultFile},
        // qlonglong 5: eight bytes.
        {"a 64-bit WinTop", "[General]\nWinTop=@Variant(\\0\\0\\0\\x4\\0\\0\\0\\0\\0\\0\\0\\x5)\nWinLeft=5\n",
         QStringLiteral("Failed to get data for 'WinTop'"), kDefaultPos, kDefaultFile},
        {"a bad WinLeft", "[General]\nWinTop=10\nWinLeft=x\nFile=x\n",
         QStringLiteral("Invalid data type for 'WinLeft'"), QPoint(220, 10), kDefaultFile},
        // Unquoted, the comma makes a list of two texts.
        {"a list for File", "[General]\nWinTop=10\nWinLeft=20\nFile=a, b\n",
         QStringLiteral("Invalid data type for 'File'"), QPoint(20, 10), kDefaultFile},
        {"binary data for File", "[General]\nWinTop=10\nWinLeft=20\nFile=@ByteArray(x)\n",
         QStringLiteral("Invalid data type for 'File'"), QPoint(20, 10), kDefaultFile},
    };
    for (const Row& row : rows) {
      ClearStore();
      boxes.clear();
      Seed("quelmoray", row.stored);
      Open();
      QVERIFY2(boxes == QStringList{row.message}, row.what);
      QVERIFY2(Fvms->windowTitle() == QStringLiteral("Sandreval, SAVE_SET to files v" QUELMORAY_VERSION), row.what);
      QVERIFY2(Fvms->isVisible(), row.what);
      QVERIFY2(Fvms->pos() == row.pos, row.what);
      QVERIFY2(Fvms->Efile->text() == row.file, row.what);
      Close();
      QVERIFY2(boxes.size() == 1, row.what);
      QVERIFY2(Values("quelmoray") == Stored(row.pos.y(), row.pos.x(), row.file), row.what);
    }
  }

  // What the menus keep comes after the three values: the recent images (Recent1 the latest)
  // and the last restore's choices. Written back at exit only once there is something to
  // keep; a bad value ends the create handler as any other.
  void recentImagesAndRestoreChoicesAreKept() {
    struct Row {
      const char* what;
      QByteArray stored;
      QStringList recent;
      RestoreChoices restore;
      QString message;  // the box, if any
    };
    const RestoreChoices defaults;
    const RestoreChoices stored{"/out", RestoreChoices::Mode::Binary, false, true, "*.COM"};
    const Row rows[] = {
        {"nothing stored", "[General]\nFile=x\n", {}, defaults, {}},
        {"recent images, one missing between",
         "[General]\nRecent1=/a.mtd\nRecent3=/c.mtd\nRecent9=/ninth.mtd\n", {"/a.mtd", "/c.mtd"}, defaults, {}},
        {"every restore choice",
         "[General]\nRestoreFolder=/out\nRestoreMode=binary\nRestoreKeepDates=0\nRestoreReplace=1\n"
         "RestorePattern=*.COM\n",
         {}, stored, {}},
        {"an unknown mode is the default mode", "[General]\nRestoreMode=text\n", {}, defaults, {}},
        {"a text for RestoreKeepDates", "[General]\nRestoreFolder=/out\nRestoreKeepDates=yes\nRestorePattern=p\n", {},
         RestoreChoices{"/out", RestoreChoices::Mode::Auto, true, false, ""},
         "Invalid data type for 'RestoreKeepDates'"},
        {"a list for Recent1", "[General]\nRecent1=a, b\n", {}, defaults, "Invalid data type for 'Recent1'"},
    };
    for (const Row& row : rows) {
      ClearStore();
      boxes.clear();
      Seed("quelmoray", row.stored);
      Open();
      QVERIFY2(boxes == (row.message.isEmpty() ? QStringList() : QStringList{row.message}), row.what);
      QVERIFY2(Fvms->recent == row.recent, row.what);
      QVERIFY2(Fvms->restoreChoices == row.restore, row.what);
      Close();
    }

    // Kept at exit, and read back the same by the next window.
    ClearStore();
    boxes.clear();
    Open();
    Fvms->ChooseImage(QStringLiteral("/b.mtd"));
    Fvms->ChooseImage(QStringLiteral("/a.mtd"));
    Fvms->restoreChoices = stored;
    Fvms->restoreKept = true;
    Close();
    QVariantMap values = Stored(250, 220, QStringLiteral("/a.mtd"));
    values.insert({{"Recent1", "/a.mtd"}, {"Recent2", "/b.mtd"}, {"RestoreFolder", "/out"},
                   {"RestoreMode", "binary"}, {"RestoreKeepDates", "0"}, {"RestoreReplace", "1"},
                   {"RestorePattern", "*.COM"}});
    QCOMPARE(Values("quelmoray"), values);
    Open();
    QCOMPARE(Fvms->recent, (QStringList{"/a.mtd", "/b.mtd"}));
    QVERIFY(Fvms->restoreChoices == stored);
    // Fewer images than stored: the values behind them go.
    Fvms->recent = QStringList{"/only.mtd"};
    Close();
    QVERIFY(!Values("quelmoray").contains("Recent2"));
    QCOMPARE(Values("quelmoray").value("Recent1").toString(), QStringLiteral("/only.mtd"));
    QCOMPARE(boxes, QStringList());
  }

  // A key that cannot be opened: the design values, no message, and nothing written at exit.
  void aStoreThatCannotBeOpened() {
    struct Row {
      const char* what;
      std::function<void()> setUp;
      QString path;  // left as it was
    };
    const Row rows[] = {
        {"the organisation's folder is a file",
         [] {
           QFile file(StoreFolder() + QStringLiteral("/Velmorak"));
           QVERIFY(file.open(QIODevice::WriteOnly));
           file.write("not a folder\n");
         },
         StoreFolder() + QStringLiteral("/Velmorak")},
        {"the key's file is a folder",
         [] { QVERIFY(QDir().mkpath(KeyFile("quelmoray") + QStringLiteral("/WinTop=5"))); },
         KeyFile("quelmoray")},
        // A file that QSettings finds malformed is never written over: its user may mend it.
        {"a malformed file", [] { Seed("quelmoray", "[General\nWinTop=10\n=3\n"); }, KeyFile("quelmoray")},
    };
    for (const Row& row : rows) {
      ClearStore();
      row.setUp();
      const QByteArray before = Bytes(row.path);
      const bool wasFolder = QFileInfo(row.path).isDir();
      Open();
      QVERIFY2(Fvms->pos() == kDefaultPos, row.what);
      QVERIFY2(Fvms->Efile->text() == kDefaultFile, row.what);
      QVERIFY2(Fvms->windowTitle() == QStringLiteral("Sandreval, SAVE_SET to files v" QUELMORAY_VERSION), row.what);
      Fvms->move(1, 2);
      Fvms->Efile->setText(QStringLiteral("/changed.mtd"));
      Close();
      QVERIFY2(Bytes(row.path) == before, row.what);
      QVERIFY2(QFileInfo(row.path).isDir() == wasFolder, row.what);
    }
    QVERIFY(boxes.isEmpty());
  }

  // A folder that only the permissions keep from being written: read as unopenable, as a
  // registry key that may not be written does not open. Root is not held by the permissions.
  void aReadOnlyStore() {
    Seed("quelmoray", "[General]\nWinTop=10\nWinLeft=20\nFile=x\n");
    const QString folder = StoreFolder() + QStringLiteral("/Velmorak");
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool held = access(folder.toLocal8Bit().constData(), W_OK) != 0;
    if (held) {
      const QByteArray before = Bytes(KeyFile("quelmoray"));
      Open();
      QCOMPARE(Fvms->pos(), kDefaultPos);
      QCOMPARE(Fvms->Efile->text(), kDefaultFile);
      Close();
      QCOMPARE(Bytes(KeyFile("quelmoray")), before);
      QVERIFY(boxes.isEmpty());
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!held) QSKIP("permissions do not hold for this user");
  }

  // A write the store refuses (here: no file may grow) ends the destroy handler with its
  // message; the program ends all the same.
  void aWriteTheStoreRefuses() {
    Open();
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit none = old;
    none.rlim_cur = 0;
    auto* previous = signal(SIGXFSZ, SIG_IGN);  // a refused write fails; it must not end the test
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &none), 0);
    Close();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    QCOMPARE(boxes, QStringList{QStringLiteral("Failed to set data for 'WinTop'")});
    QCOMPARE(Values("quelmoray"), QVariantMap());
  }

  // The key is named by the program file's base name: tool.old.exe shares the settings of
  // tool.exe; other.exe has its own.
  void keyNamedAfterTheProgramFile() {
    AppName = AppNameFor("/opt/q/tool.exe");
    Open();
    Fvms->move(10, 20);
    Close();
    struct Row {
      const char* program;
      QPoint pos;
    };
    const Row rows[] = {
        {"/opt/q/tool.old.exe", QPoint(10, 20)},
        {"/opt/q/tool.exe", QPoint(10, 20)},
        {"/opt/q/other.exe", kDefaultPos},
    };
    for (const Row& row : rows) {
      AppName = AppNameFor(row.program);
      Open();
      QVERIFY2(Fvms->pos() == row.pos, row.program);
      Close();
    }
    QVERIFY(QFile::exists(KeyFile("tool")));
    QVERIFY(QFile::exists(KeyFile("other")));
    QVERIFY(!QFile::exists(KeyFile("tool.old")));
    QCOMPARE(Values("other"), Stored(250, 220, kDefaultFile));
  }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
