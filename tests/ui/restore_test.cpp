// Actions > "Restore To Folder..." and "Verify" run for real: the dialog's choices reaching the
// files restored, the report lines and the totals in the log, existing files, "Stop", errors
// in the box with the log naming the file; verify on whole and damaged images; and the damage
// that "File List..." shows on a damaged image.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive.h"
#include "store.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
#include "ui/errorbox.h"
#include "ui/restoredialog.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;

QStringList boxes;
void RecordBox(const QString& text) { boxes.push_back(text); }

// 19-JUL-1993 09:21:32.54 as VMS stores it: 100-nanosecond units since 17-Nov-1858.
constexpr uint64_t kRevised = ((uint64_t{49187} * 86400 + 9 * 3600 + 21 * 60 + 32) * 100 + 54) * 100000;

// The same moment as the restore sets it, in local time as VMS keeps dates.
time_t RevisedTime() {
  std::tm tm{};
  tm.tm_year = 93, tm.tm_mon = 6, tm.tm_mday = 19, tm.tm_hour = 9, tm.tm_min = 21, tm.tm_sec = 32;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

time_t Modified(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_mtime : 0;
}

tw::File Dated(const std::string& name, uint8_t fmt, const tw::Bytes& data) {
  tw::File f;
  f.vmsname = name;
  f.rat.fmt = fmt;
  f.rat.att = 2;  // carriage control
  f.data = std::make_shared<const tw::Bytes>(data);
  tw::Bytes date;
  tw::PutLong(date, static_cast<uint32_t>(kRevised));
  tw::PutLong(date, static_cast<uint32_t>(kRevised >> 32));
  f.extra = tw::Attributes().WordEntry(48, 0xAA00).Entry(55, date);
  return f;
}

// A kit: a text file of variable records, a stream text file, and a binary file.
void WriteKit(const fs::path& path) {
  tw::SaveSet set("KIT", 2048);
  set.Add(Dated("[KIT]README.TXT;2", 2, tw::VariableRecords({"Hello", "", "World"})));
  set.Add(Dated("[KIT]NOTES.LIS;1", 5, tw::Text("a\nb\n")));
  tw::Bytes bin(700);
  for (size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<uint8_t>(i * 7 + 1);
  set.Add(Dated("[KIT.BIN]PROG.EXE;1", 1, bin));
  set.WriteTape(path.string());
}

// Takes the restore dialog with the choices given, from inside its event loop, and presses
// "Restore".
class TChoose {
 public:
  explicit TChoose(const RestoreChoices& c)
      : modal_([c](TRestoreDialog* d) {
          d->Efolder->setText(QString::fromStdString(c.folder));
          (c.mode == RestoreChoices::Mode::Binary ? d->RBbinary : d->RBauto)->setChecked(true);
          d->CBdates->setChecked(c.keepDates);
          d->CBreplace->setChecked(c.replace);
          d->Epattern->setText(QString::fromStdString(c.pattern));
          d->Buttons->button(QDialogButtonBox::Ok)->click();
        }) {}
  bool Seen() const { return modal_.Seen(); }

 private:
  TWhenModal<TRestoreDialog> modal_;
};

}  // namespace

class RestoreTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName(QStringLiteral("Quelmoray")); }

  void init() {
    ClearStore();
    boxes.clear();
    ErrorBox = RecordBox;
    dir_ = std::make_unique<TScratchDir>();
    image_ = dir_->Path() / "kit.mtd";
    WriteKit(image_);
    Fvms = new TFvms;
    Fvms->show();
    Fvms->Efile->setText(Path(image_));
  }

  void cleanup() {
    delete Fvms;
    Fvms = nullptr;
    dir_.reset();
    ErrorBox = CriticalBox;
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  // Each choice of the dialog reaches the files: the mode their contents, the dates their
  // times, the pattern which are restored. The log holds one line per file, as the command
  // line prints them, and the totals.
  void theChoicesReachTheFiles() {
    struct Row {
      const char* what;
      RestoreChoices::Mode mode;
      bool keepDates;
      QString pattern;
      QStringList log;
      std::vector<std::pair<const char*, std::string>> files;  // expected; every other is absent
    };
    const std::string variable = [] {
      const tw::Bytes b = tw::VariableRecords({"Hello", "", "World"});
      return std::string(b.begin(), b.end());
    }();
    const Row rows[] = {
        {"auto, every file",
         RestoreChoices::Mode::Auto,
         true,
         "",
         {"restored [KIT]README.TXT;2 -> KIT/README.TXT (13 bytes, text)",
          "restored [KIT]NOTES.LIS;1 -> KIT/NOTES.LIS (4 bytes, text)",
          "restored [KIT.BIN]PROG.EXE;1 -> KIT/BIN/PROG.EXE (700 bytes, binary)",
          "3 files: 3 restored (2 text, 1 binary), 0 folders, 0 skipped, 0 damaged"},
         {{"KIT/README.TXT", "Hello\n\nWorld\n"}, {"KIT/NOTES.LIS", "a\nb\n"}}},
        {"binary keeps the stored bytes",
         RestoreChoices::Mode::Binary,
         true,
         "[KIT]README.TXT",
         {"restored [KIT]README.TXT;2 -> KIT/README.TXT (" + QString::number(variable.size()) + " bytes, binary)",
          "1 file: 1 restored (0 text, 1 binary), 0 folders, 0 skipped, 0 damaged"},
         {{"KIT/README.TXT", variable}}},
        {"two patterns, dates not kept",
         RestoreChoices::Mode::Auto,
         false,
         " [KIT.BIN]*.EXE , *.lis ",
         {"restored [KIT]NOTES.LIS;1 -> KIT/NOTES.LIS (4 bytes, text)",
          "restored [KIT.BIN]PROG.EXE;1 -> KIT/BIN/PROG.EXE (700 bytes, binary)",
          "2 files: 2 restored (1 text, 1 binary), 0 folders, 0 skipped, 0 damaged"},
         {{"KIT/NOTES.LIS", "a\nb\n"}}},
        {"a pattern that selects nothing",
         RestoreChoices::Mode::Auto,
         true,
         "*.COM",
         {"0 files: 0 restored (0 text, 0 binary), 0 folders, 0 skipped, 0 damaged"},
         {}},
    };
    int n = 0;
    for (const Row& row : rows) {
      const fs::path out = dir_->Path() / ("out" + std::to_string(n++));
      Fvms->Mlog->clear();
      TChoose choose({Path(out).toStdString(), row.mode, row.keepDates, false, row.pattern.toStdString()});
      const time_t before = std::time(nullptr);
      Fvms->ARestore->trigger();
      QVERIFY2(choose.Seen(), row.what);
      QVERIFY2(boxes.empty(), row.what);
      QCOMPARE(LogLines(), row.log);
      for (const auto& [name, content] : row.files) QVERIFY2(ReadWhole(out / name) == content, name);
      size_t files = 0;
      for (const auto& e : fs::recursive_directory_iterator(out)) {
        if (!e.is_regular_file()) continue;
        ++files;
        const time_t modified = Modified(e.path());
        if (row.keepDates)
          QVERIFY2(modified == RevisedTime(), qPrintable(Path(e.path())));
        else
          QVERIFY2(modified >= before - 1, qPrintable(Path(e.path())));
      }
      QCOMPARE(files, size_t(row.log.size() - 1));
    }
    // The last file's path on disk is shown.
    QCOMPARE(Fvms->Ewinfilename->text(), Path(dir_->Path() / "out2" / "KIT/BIN/PROG.EXE"));
  }

  // An existing file is kept and reported skipped, saying how to replace it; with "Replace
  // existing files" it is replaced.
  void existingFilesAreKeptUnlessReplaced() {
    const fs::path out = dir_->Path() / "out";
    fs::create_directories(out / "KIT");
    {
      std::ofstream(out / "KIT/README.TXT") << "mine";
    }
    TChoose keep({Path(out).toStdString(), RestoreChoices::Mode::Auto, true, false, "[KIT]README.TXT"});
    Fvms->ARestore->trigger();
    QVERIFY(keep.Seen());
    QCOMPARE(LogLines(),
             (QStringList{"skipped  [KIT]README.TXT;2 -> KIT/README.TXT: exists (\"Replace existing files\" replaces it)",
                          "1 file: 0 restored (0 text, 0 binary), 0 folders, 1 skipped, 0 damaged"}));
    QCOMPARE(ReadWhole(out / "KIT/README.TXT"), std::string("mine"));

    Fvms->Mlog->clear();
    TChoose replace({Path(out).toStdString(), RestoreChoices::Mode::Auto, true, true, "[KIT]README.TXT"});
    Fvms->ARestore->trigger();
    QVERIFY(replace.Seen());
    QCOMPARE(LogLines().last(), QStringLiteral("1 file: 1 restored (1 text, 0 binary), 0 folders, 0 skipped, 0 damaged"));
    QCOMPARE(ReadWhole(out / "KIT/README.TXT"), std::string("Hello\n\nWorld\n"));
    QVERIFY(boxes.empty());
  }

  // "Stop" ticked at a file's report ends the restore at the next block: the file being
  // written keeps what it got and is reported cut short; nothing behind it is read.
  void stopEndsTheRestoreAtTheNextBlock() {
    tw::SaveSet set("BIG", 2048);
    set.AddRecords("[U]A.TXT;1", {"first"});
    set.AddFile("[U]B.DAT;1", 1, tw::Bytes(20 * 512, 0x42));  // over several blocks
    set.AddRecords("[U]C.TXT;1", {"never"});
    set.WriteTape(image_.string());
    const fs::path out = dir_->Path() / "out";
    TOnFile tick([](const QString& name) {
      if (name == QLatin1String("[U]B.DAT;1")) QTest::mouseClick(Fvms->CBstop, Qt::LeftButton);
    });
    TChoose choose({Path(out).toStdString(), RestoreChoices::Mode::Auto, true, false, ""});
    Fvms->ARestore->trigger();
    QVERIFY(choose.Seen());
    QVERIFY(boxes.empty());
    const QStringList log = LogLines();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0], QStringLiteral("restored [U]A.TXT;1 -> U/A.TXT (6 bytes, text)"));
    QVERIFY2(log[1].startsWith(QLatin1String("damaged  [U]B.DAT;1 -> U/B.DAT (")), qPrintable(log[1]));
    QVERIFY2(log[1].endsWith(QLatin1String(" bytes, binary): cut short: the restore was stopped")), qPrintable(log[1]));
    QCOMPARE(log[2], QStringLiteral("Stopped: 2 files: 1 restored (1 text, 0 binary), 0 folders, 0 skipped, 1 damaged"));
    const uintmax_t written = fs::file_size(out / "U/B.DAT");
    QVERIFY(written > 0 && written < 20 * 512);
    QCOMPARE(ReadWhole(out / "U/B.DAT"), std::string(written, 'B'));  // no zeros put in for the rest
    QVERIFY(!fs::exists(out / "U/C.TXT"));
  }

  // A stored name outside ASCII: the log shows it as stored (Windows-1252) and the file's path
  // as the file system has it (UTF-8), and so do the edits at the end.
  void aNameOutsideAsciiReachesTheLogAndTheEdits() {
    tw::SaveSet set("NAMES", 2048);
    set.AddRecords("[U]CAF\xC9.TXT;1", {"x"});
    set.WriteTape(image_.string());
    const fs::path out = dir_->Path() / "out";
    TChoose choose({Path(out).toStdString(), RestoreChoices::Mode::Auto, true, false, ""});
    Fvms->ARestore->trigger();
    QVERIFY(choose.Seen());
    QVERIFY(boxes.empty());
    std::vector<fs::path> made;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) made.push_back(e.path());
    QCOMPARE(made.size(), size_t{1});
    const QString below = Path(fs::relative(made[0], out));
    QVERIFY2(below.contains(QChar(0xC9)), qPrintable(below));
    QCOMPARE(LogLines(), (QStringList{QString::fromUtf8("restored [U]CAF\u00C9.TXT;1 -> ") + below + " (2 bytes, text)",
                                      "1 file: 1 restored (1 text, 0 binary), 0 folders, 0 skipped, 0 damaged"}));
    QCOMPARE(Fvms->Evmsfilename->text(), QString::fromUtf8("[U]CAF\u00C9.TXT;1"));
    QCOMPARE(Fvms->Ewinfilename->text(), Path(out) + QLatin1Char('/') + below);
  }

  // Errors reach the box with the cursor back to normal; the log's last line names the file
  // the error is about: the image, or the folder that cannot be made. An image cut short is no
  // error: the file it ends in is damaged, and the totals say so.
  void errorsReachTheBoxAndTheLogNamesTheFile() {
    const fs::path plain = dir_->Path() / "plain";
    std::ofstream(plain) << "x";
    const fs::path cut = dir_->Path() / "cut.mtd";
    {
      const tw::Bytes whole = tw::ReadFile(image_.string());
      tw::WriteFile(cut.string(), tw::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 900)));
    }
    struct Row {
      const char* what;
      QString image;
      QString folder;
      QString box;
      QString last;
    };
    const QString none = Path(dir_->Path() / "none.mtd");
    const QString under = Path(plain / "out");
    const Row rows[] = {
        {"missing image", none, Path(dir_->Path() / "o1"), "File not found.", "Failed: " + none + ": File not found."},
        {"folder under a file", Path(image_), under, "Invalid filename.", "Failed: " + under + ": Invalid filename."},
        {"cut image", Path(cut), Path(dir_->Path() / "o2"), "",
         // The binary file's data lay in the block that the cut ends inside.
         "3 files: 2 restored (2 text, 0 binary), 0 folders, 0 skipped, 1 damaged"},
    };
    for (const Row& row : rows) {
      boxes.clear();
      Fvms->Efile->setText(row.image);
      TChoose choose({row.folder.toStdString(), RestoreChoices::Mode::Auto, true, false, ""});
      Fvms->ARestore->trigger();
      QVERIFY2(choose.Seen(), row.what);
      QVERIFY2(boxes == (row.box.isEmpty() ? QStringList{} : QStringList{row.box}),
               qPrintable(row.what + (": " + boxes.join('|'))));
      QVERIFY2(LogLines().last() == row.last, qPrintable(LogLines().last()));
      QVERIFY(Fvms->Reader() == nullptr);
    }
  }

  // Verify on a whole image logs the totals alone; on one with a zeroed block the problem,
  // with the file that had data in it, then the file cut short, then the totals.
  void verifyLogsTheProblemsAndTheTotals() {
    Fvms->AVerify->trigger();
    QVERIFY(boxes.empty());
    QCOMPARE(LogLines(), QStringList{"2 blocks: 2 CRC good, 0 without CRC, 0 bad, 0 missing"});

    const fs::path damaged = DamagedImage();
    Fvms->Mlog->clear();
    Fvms->Efile->setText(Path(damaged));
    Fvms->AVerify->trigger();
    QVERIFY(boxes.empty());
    const QStringList log = LogLines();
    QVERIFY2(log.size() >= 2, qPrintable(log.join('\n')));
    QCOMPARE(log.first(), QStringLiteral("block 2: header size 0, not 256; files: [U]B.DAT;1; no XOR group can rebuild it"));
    QCOMPARE(log.last(), QStringLiteral("3 blocks: 2 CRC good, 0 without CRC, 1 bad, 0 missing"));
    // B's data behind the zeroed block are placed where they belong: only its blocks 2 to 4 are lost.
    QVERIFY2(log.filter(QStringLiteral("[U]B.DAT;1: its blocks 2 to 4 lost")).size() == 1, qPrintable(log.join('\n')));
  }

  // Restore on the damaged image logs verify's account of the damage and the file it cost:
  // B's data behind the zeroed block are placed at their address, only its blocks 2 to 4 lost.
  void restoreLogsTheDamageAsVerifyDoes() {
    Fvms->Efile->setText(Path(DamagedImage()));
    const fs::path out = dir_->Path() / "out";
    TChoose choose({Path(out).toStdString(), RestoreChoices::Mode::Binary, true, false, ""});
    Fvms->ARestore->trigger();
    QVERIFY(choose.Seen());
    QVERIFY(boxes.empty());
    const QStringList log = LogLines();
    QVERIFY2(log.contains(QStringLiteral("block 2: header size 0, not 256; files: [U]B.DAT;1; no XOR group can rebuild it")),
             qPrintable(log.join('\n')));
    QVERIFY2(log.contains(QStringLiteral("File [U]B.DAT;1: its blocks 2 to 4 lost; its data go on at block 5")),
             qPrintable(log.join('\n')));
    QVERIFY2(log.contains(QStringLiteral("damaged  [U]B.DAT;1 -> U/B.DAT (3072 bytes, binary): blocks 2-4 lost, zeros in "
                                         "their place; save-set block 2: header size 0, not 256")),
             qPrintable(log.join('\n')));
    QCOMPARE(ReadWhole(out / "U/B.DAT"), std::string(512, 'B') + std::string(3 * 512, '\0') + std::string(2 * 512, 'B'));
    QCOMPARE(log.last(), QStringLiteral("3 files: 2 restored (0 text, 2 binary), 0 folders, 0 skipped, 1 damaged"));
  }

  // "File List..." on the damaged image: the damage is a line of the log where the walk met
  // it, and the run ends as before.
  void fileListShowsTheDamage() {
    Fvms->Efile->setText(Path(DamagedImage()));
    Fvms->Bfilelist->click();
    QVERIFY(boxes.empty());
    const QStringList log = LogLines();
    const qsizetype at = log.indexOf(QStringLiteral("block 2: header size 0, not 256"));
    QVERIFY2(at > 0, qPrintable(log.join('\n')));
    QVERIFY(log[at - 1].startsWith(QLatin1String("[U]B.DAT;1 | ")));  // B's data begin in block 1
    QVERIFY(log.last().startsWith(QLatin1String("Done: ")));
  }

 private:
  // A raw save set of three 2048-byte blocks, its second block zeroed: B's data run into it.
  fs::path DamagedImage() const {
    tw::SaveSet set("DMG", 2048);
    set.AddRecords("[U]A.TXT;1", {"first"});
    set.AddFile("[U]B.DAT;1", 1, tw::Bytes(6 * 512, 0x42));
    set.AddRecords("[U]C.TXT;1", {"last"});
    const tw::Bytes raw = set.Raw();
    const fs::path path = dir_->Path() / "dmg.bck";
    tw::WriteFile(path.string(), tw::Damaged(raw, tw::Framing::Raw, 2048, 1, tw::Damage::ZeroBlock));
    return path;
  }

  std::unique_ptr<TScratchDir> dir_;
  fs::path image_;
};

QTEST_MAIN(RestoreTest)
#include "restore_test.moc"
