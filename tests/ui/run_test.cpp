// The window driven through its buttons: runs on written images fill the log, the edits and
// the status bar; "Stop"; errors reach the error box with the cursor back to normal; one
// run at a time; a close asked for during a run.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/tapewriter.h"
#include "ui/errorbox.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;

// What the error box was asked to show, and whether the busy cursor was still set then.
struct TBoxSeen {
  QString text;
  bool busy;
};
std::vector<TBoxSeen> boxes;

void RecordBox(const QString& text) {
  boxes.push_back({text, QApplication::overrideCursor() != nullptr});
}

QStringList LogLines() {
  const QString text = Fvms->Mlog->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QString Path(const fs::path& p) { return QFile::decodeName(p.c_str()); }

constexpr uint32_t kBlockSize = 2048;

tw::Bytes Summary(std::string_view ssname, std::string_view command) {
  return tw::SummaryRecord(
      tw::Attributes().TextEntry(tw::kSumName, ssname).TextEntry(tw::kSumCommand, command).End());
}

tw::Bytes File(std::string_view vmsname, const tw::RecordAttributes& rat = {}) {
  return tw::FileRecord(tw::StandardFile(vmsname, rat));
}

// A block holding these records.
tw::Block Block(std::initializer_list<tw::Bytes> records) {
  tw::Block block(kBlockSize);
  for (const tw::Bytes& r : records) block.Add(r);
  return block;
}

// A labelled image: VOL1, HDR1, HDR2 and a tape mark (blockno 1 to 4), the data blocks (the
// first at blockno 5), then a tape mark, EOF1 and two tape marks.
void WriteImage(const fs::path& path, const std::vector<tw::Block>& blocks) {
  tw::Tape tape;
  tape.Vol1("QUELMO").Hdr1("S1.BCK").Hdr2(kBlockSize).Mark();
  for (const tw::Block& b : blocks) tape.Data(b);
  tape.Mark().Eof1("S1.BCK").Mark().Mark();
  tape.Write(path.string());
}

// The set of the examples: a summary and three files in one block (blockno 5). The second
// name carries a line feed, the third a Windows-1252 letter in its type.
const char kNameA[] = "A.TXT;1";
const char kNameB[] = "[USER]X\nY.TXT;2";
const char kNameC[] = "[USER]A.B\xC9;1";

void WriteExampleImage(const fs::path& path) {
  tw::RecordAttributes a;  // 1234 bytes: (3 - 1) * 512 + 210
  a.fmt = 2, a.att = 2, a.rec = 80, a.blocks = 3, a.ffb = 210;
  // A block count at and above 2^31 shows a minus sign, and so does the size it gives:
  // (0x80400001 - 1) * 512 + 5 wraps to 0x80000005.
  tw::RecordAttributes big;
  big.fmt = 0x15, big.att = 0, big.rec = 65535, big.blocks = 0x80400001u, big.ffb = 5;
  WriteImage(path, {Block({Summary("S1", "BACKUP/LOG [USER]*.* S1"), File(kNameA, a), File(kNameB, big),
                           File(kNameC)})});
}

const QStringList kExampleLog = {
    QStringLiteral("S1 | BACKUP/LOG [USER]*.* S1"),
    QStringLiteral("A.TXT;1 | 1234 | blocks=3, fmt=2, att=2, rec=80"),
    QString::fromUtf8("[USER]X\u240AY.TXT;2 | -2147483643 | blocks=-2143289343, fmt=21, att=0, rec=65535"),
    QString::fromUtf8("[USER]A.B\u00C9;1 | 0 | blocks=1, fmt=2, att=2, rec=0"),
};

// Calls act from inside the run, at each file report (Evmsfilename changes there).
class TOnFile {
 public:
  explicit TOnFile(std::function<void(const QString&)> act)
      : connection_(QObject::connect(Fvms->Evmsfilename, &QLineEdit::textChanged, std::move(act))) {}
  ~TOnFile() { QObject::disconnect(connection_); }

 private:
  QMetaObject::Connection connection_;
};

}  // namespace

class RunTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName(QStringLiteral("Quelmoray")); }

  void init() {
    boxes.clear();
    ErrorBox = RecordBox;
    dir_ = std::make_unique<TScratchDir>();
    Fvms = new TFvms;
    Fvms->show();
  }

  void cleanup() {
    delete Fvms;
    Fvms = nullptr;
    dir_.reset();
    ErrorBox = CriticalBox;
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  void listFillsTheLogAndTheEdits() {
    const fs::path image = dir_->Path() / "t.mtd";
    WriteExampleImage(image);
    Fvms->Efile->setText(Path(image));
    Fvms->Bfilelist->click();
    QVERIFY(boxes.empty());
    QCOMPARE(LogLines(), kExampleLog);
    QCOMPARE(Fvms->Esaveset->text(), QStringLiteral("S1"));
    QCOMPARE(Fvms->Evmsfilename->text(), QString::fromUtf8("[USER]A.B\u00C9;1"));
    // The path on disk: the folder as typed, the name in UTF-8.
    QCOMPARE(Fvms->Ewinfilename->text(), Path(dir_->Path()) + QString::fromUtf8("/user_a-1.b\u00C9"));
    QCOMPARE(Fvms->SB->currentMessage(), QString());  // blockno 5 and 9: no multiple of 50
    QCOMPARE(std::distance(fs::directory_iterator(dir_->Path()), fs::directory_iterator()), 1);  // nothing written
    QVERIFY(Fvms->vms == nullptr);
  }

  void extractWritesTheFiles() {
    const fs::path image = dir_->Path() / "t.mtd";
    tw::SaveSet set("S2");
    set.AddRecords("[USER]LOGIN.COM;3", {"$ SET TERM/VT100", "", "$ EXIT"});
    set.AddFile("[USER]S.DAT;1", 5, tw::Text(std::string("ab\0c\nd\n", 7)));
    set.WriteTape(image.string());
    Fvms->Efile->setText(Path(image));
    Fvms->Bextract->click();
    QVERIFY(boxes.empty());
    QCOMPARE(LogLines().size(), 3);
    QCOMPARE(ReadWhole(dir_->Path() / "user_login-3.com"), std::string("$ SET TERM/VT100\r\n\r\n$ EXIT\r\n"));
    QCOMPARE(ReadWhole(dir_->Path() / "user_s-1.dat"), std::string("abc\nd\n"));
    QCOMPARE(Fvms->Ewinfilename->text(), Path(dir_->Path() / "user_s-1.dat"));
  }

  void stopTickedBeforeThePressEndsAfterTheFirstBlock() {
    const fs::path image = dir_->Path() / "t.mtd";
    WriteExampleImage(image);
    Fvms->Efile->setText(Path(image));
    Fvms->CBstop->setChecked(true);
    Fvms->Bfilelist->click();
    Fvms->Bextract->click();
    QVERIFY(boxes.empty());
    QCOMPARE(LogLines(), QStringList());
    QCOMPARE(Fvms->Esaveset->text(), QString());
    QCOMPARE(Fvms->SB->currentMessage(), QString());
    QCOMPARE(std::distance(fs::directory_iterator(dir_->Path()), fs::directory_iterator()), 1);
    QVERIFY(Fvms->CBstop->isChecked());  // the program never unticks it
  }

  // Ticked from the report of A: the rest of A's block is still walked (B), the next block
  // (C) is read but not walked.
  void stopTickedDuringARunEndsAtTheNextBlock() {
    const fs::path image = dir_->Path() / "t.mtd";
    WriteImage(image, {Block({Summary("S1", "C"), File("A.TXT;1"), File("B.TXT;1")}), Block({File("C.TXT;1")})});
    Fvms->Efile->setText(Path(image));
    TOnFile tick([](const QString& name) {
      if (name == QLatin1String("A.TXT;1")) QTest::mouseClick(Fvms->CBstop, Qt::LeftButton);
    });
    Fvms->Bfilelist->click();
    QVERIFY(Fvms->CBstop->isChecked());
    const QStringList log = LogLines();
    QCOMPARE(log.size(), 3);
    QVERIFY(log[2].startsWith(QLatin1String("B.TXT;1 | ")));
    QCOMPARE(Fvms->Evmsfilename->text(), QStringLiteral("B.TXT;1"));
  }

  // Nothing is cleared before a run: the second run's lines follow the first's; an image
  // without a save set changes nothing at all.
  void laterRunsAddToWhatEarlierRunsLeft() {
    const fs::path image = dir_->Path() / "t.mtd";
    const fs::path empty = dir_->Path() / "empty.mtd";
    WriteExampleImage(image);
    tw::Tape().Vol1("QUELMO").Hdr1("S1.BCK").Hdr2(kBlockSize).Mark().Mark().Write(empty.string());
    Fvms->SB->showMessage(QStringLiteral("7"));
    Fvms->Efile->setText(Path(image));
    Fvms->Bfilelist->click();
    Fvms->Bfilelist->click();
    QCOMPARE(LogLines(), kExampleLog + kExampleLog);
    Fvms->Efile->setText(Path(empty));
    Fvms->Bfilelist->click();
    QVERIFY(boxes.empty());
    QCOMPARE(LogLines(), kExampleLog + kExampleLog);
    QCOMPARE(Fvms->Esaveset->text(), QStringLiteral("S1"));
    QCOMPARE(Fvms->Evmsfilename->text(), QString::fromUtf8("[USER]A.B\u00C9;1"));
    QCOMPARE(Fvms->Ewinfilename->text(), Path(dir_->Path()) + QString::fromUtf8("/user_a-1.b\u00C9"));
    QCOMPARE(Fvms->SB->currentMessage(), QStringLiteral("7"));
  }

  // The count is shown, painted at once, on the blocks where blockno has grown by a multiple
  // of 50 since the latest file attribute record, and events are processed only there.
  void blockCountFollowsTheProgressRule() {
    // Data blocks at blockno 5 to 229; files in the blocks at 60 and 170; the end at 231.
    std::vector<tw::Block> blocks;
    for (int32_t b = 5; b <= 229; ++b) {
      if (b == 60) blocks.push_back(Block({File("F1.TXT;1")}));
      else if (b == 170) blocks.push_back(Block({File("F2.TXT;1")}));
      else blocks.push_back(Block({}));
    }
    const fs::path image = dir_->Path() / "t.mtd";
    WriteImage(image, blocks);
    Fvms->Efile->setText(Path(image));

    // Every count set, and the blockno at which SB was painted with it.
    QStringList counts;
    QObject::connect(Fvms->SB, &QStatusBar::messageChanged, [&](const QString& t) { counts << t; });
    TPaintWatch paints;
    Fvms->SB->installEventFilter(&paints);
    // An event posted before the press is delivered at the first event processing.
    TPostedWatch posted;
    QCoreApplication::postEvent(&posted, new QEvent(QEvent::User));

    Fvms->Bfilelist->click();
    QVERIFY(boxes.empty());
    QCOMPARE(counts, (QStringList{"50", "110", "160", "220"}));
    QCOMPARE(posted.blockno, 50);
    for (const QString& count : counts)
      QVERIFY2(paints.painted.contains({count, count.toInt()}), qPrintable(count));
    QCOMPARE(LogLines().size(), 2);
  }

  // A press during a run is ignored: no second walk, no second busy cursor.
  void aPressDuringARunStartsNoSecondWalk() {
    const fs::path image = dir_->Path() / "t.mtd";
    WriteExampleImage(image);
    Fvms->Efile->setText(Path(image));
    std::vector<const Tvms*> readers;
    TOnFile press([&](const QString&) {
      readers.push_back(Fvms->vms);
      Fvms->Bfilelist->click();
      QTest::mouseClick(Fvms->Bextract, Qt::LeftButton);
    });
    Fvms->Bfilelist->click();
    QVERIFY(boxes.empty());
    QCOMPARE(LogLines(), kExampleLog);
    QCOMPARE(readers.size(), size_t{3});
    QVERIFY(readers[0] != nullptr && readers[1] == readers[0] && readers[2] == readers[0]);
    QCOMPARE(std::distance(fs::directory_iterator(dir_->Path()), fs::directory_iterator()), 1);
  }

  // A close during a run waits for the run to end; the window then closes.
  void closeDuringARunLetsTheRunEndFirst() {
    const fs::path image = dir_->Path() / "t.mtd";
    WriteExampleImage(image);
    Fvms->Efile->setText(Path(image));
    std::vector<bool> visible;
    TOnFile close([&](const QString&) {
      visible.push_back(Fvms->isVisible());
      Fvms->close();
    });
    Fvms->Bfilelist->click();
    QCOMPARE(visible, (std::vector<bool>{true, true, true}));
    QCOMPARE(LogLines(), kExampleLog);
    QVERIFY(!Fvms->isVisible());
  }

  void errorsBeforeAndDuringTheWalkReachTheBox() {
    Fvms->Mlog->appendPlainText(QStringLiteral("earlier line"));
    const fs::path cut = dir_->Path() / "cut.mtd";
    {
      tw::Tape tape;
      tape.Vol1("QUELMO").Hdr1("S1.BCK").Hdr2(kBlockSize).Mark();
      tape.Data(Block({Summary("S1", "C"), File("A.TXT;1")}));
      tape.Prefix(kBlockSize).Raw(tw::Bytes(100, 0));  // the image ends inside a record
      tape.Write(cut.string());
    }
    struct Row {
      const char* name;
      QString file;
      QString message;
      QStringList log;
    };
    const QStringList before = {QStringLiteral("earlier line")};
    const Row rows[] = {
        {"missing file", Path(dir_->Path() / "none.mtd"), "File not found.", before},
        {"missing folder", Path(dir_->Path() / "none" / "x.mtd"), "Invalid filename.", before},
        {"a folder", Path(dir_->Path()), "File access denied.", before},
        {"cut image", Path(cut), "Read beyond end of file.",
         before + QStringList{"S1 | C", "A.TXT;1 | 0 | blocks=1, fmt=2, att=2, rec=0"}},
    };
    for (const Row& row : rows) {
      boxes.clear();
      Fvms->Efile->setText(row.file);
      Fvms->Bfilelist->click();
      QCOMPARE(boxes.size(), size_t{1});
      QVERIFY2(boxes[0].text == row.message, row.name);
      QVERIFY2(!boxes[0].busy, row.name);  // the cursor is restored before the box
      QCOMPARE(QApplication::overrideCursor(), nullptr);
      QCOMPARE(LogLines(), row.log);
      QVERIFY(Fvms->vms == nullptr);
    }
  }

 private:
  // Records, for each paint of SB, its text and the running reader's blockno.
  class TPaintWatch : public QObject {
   public:
    QList<QPair<QString, int>> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && Fvms->vms != nullptr)
        painted.append({static_cast<QStatusBar*>(watched)->currentMessage(), Fvms->vms->blockno});
      return false;
    }
  };
  // Records the running reader's blockno when a posted event arrives.
  class TPostedWatch : public QObject {
   public:
    int blockno = -1;
    bool event(QEvent* event) override {
      if (event->type() != QEvent::User) return QObject::event(event);
      blockno = Fvms->vms != nullptr ? Fvms->vms->blockno : 0;
      return true;
    }
  };

  std::unique_ptr<TScratchDir> dir_;
};

QTEST_MAIN(RunTest)
#include "run_test.moc"
