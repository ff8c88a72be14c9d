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
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "drive.h"
#include "platform/errors.h"
#include "app/report.h"
#include "support/recorder.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
#include "ui/ansi.h"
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

// A reader text as the log shows it: Windows-1252 converted, C0 controls as their symbols.
QString ExpectedLine(const std::string& line) {
  QString text = FromAnsi(line);
  for (QChar& c : text)
    if (c.unicode() < 0x20) c = QChar(static_cast<char16_t>(0x2400 + c.unicode()));
  return text;
}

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

// A labelled image: VOL1, HDR1, HDR2 and tape marks (blockno 1 to first - 1), the data blocks
// (the first at blockno `first`), then a tape mark, EOF1 and two tape marks. The blocks are
// numbered 1, 2, 3, ... as BACKUP numbers them, so that the block checks find no damage.
void WriteImage(const fs::path& path, const std::vector<tw::Block>& blocks, int32_t first = 5) {
  tw::Tape tape;
  tape.Vol1("QUELMO").Hdr1("S1.BCK").Hdr2(kBlockSize);
  for (int32_t b = 4; b < first; ++b) tape.Mark();
  uint32_t number = 1;
  for (tw::Block b : blocks) tape.Data(b.Number(number++));
  tape.Mark().Eof1("S1.BCK").Mark().Mark();
  tape.Write(path.string());
}

// Blocks that hold no record, from blockno `from` to `to` (both included).
void AddEmptyBlocks(std::vector<tw::Block>& blocks, int32_t from, int32_t to) {
  for (int32_t b = from; b <= to; ++b) blocks.push_back(Block({}));
}

// Sees every event processing of a run. A posted event that posts itself again on delivery
// arrives at the next event processing, wherever that is, so each delivery during a run
// records the running reader's blockno, and may act as a user would at that moment.
class TEventProbe : public QObject {
 public:
  std::vector<int32_t> seen;
  std::function<void(int32_t blockno)> act;

  TEventProbe() { Post(); }

  // The blocknos at which events were processed, each once.
  std::vector<int32_t> Blocks() const {
    std::vector<int32_t> b = seen;
    b.erase(std::unique(b.begin(), b.end()), b.end());
    return b;
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    if (Fvms->vms != nullptr) {
      seen.push_back(Fvms->vms->blockno);
      if (act) act(Fvms->vms->blockno);
    }
    Post();
    return true;
  }

 private:
  void Post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
};

size_t FilesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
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
// The line that ends a listing of the example set.
const QString kExampleDone = QStringLiteral("Done: 3 files listed");

// The reader's reports, with its damage reports (a line of the log each) where they came:
// damage[i].first is the number of reports before it.
class TDamageRecorder : public TRecorder {
 public:
  using TRecorder::TRecorder;
  void DoDamage(const TDamage& d) override { damage.emplace_back(reports.size(), d.text); }
  std::vector<std::pair<size_t, std::string>> damage;
};

}  // namespace

Q_DECLARE_METATYPE(std::vector<int32_t>)

class RunTest : public QObject {
  Q_OBJECT

 private slots:
  // Settings go to the throw-away folder of tests/ui/store.h, never to the user's own.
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
    QCOMPARE(LogLines(), kExampleLog + QStringList{kExampleDone});
    QCOMPARE(Fvms->Esaveset->text(), QStringLiteral("S1"));
    QCOMPARE(Fvms->Evmsfilename->text(), QString::fromUtf8("[USER]A.B\u00C9;1"));
    // The path on disk: the folder as typed, the name in UTF-8.
    QCOMPARE(Fvms->Ewinfilename->text(), Path(dir_->Path()) + QString::fromUtf8("/user_a-1.b\u00C9"));
    QCOMPARE(Fvms->SB->currentMessage(), QString());  // blockno 5 and 9: no multiple of 50
    QCOMPARE(FilesIn(dir_->Path()), size_t{1});        // nothing written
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
    QCOMPARE(LogLines().size(), 4);
    QCOMPARE(LogLines().last(), QStringLiteral("Done: 2 files written, 0 listed only"));
    QCOMPARE(Fvms->Esaveset->text(), QStringLiteral("S2"));
    QCOMPARE(ReadWhole(dir_->Path() / "user_login-3.com"), std::string("$ SET TERM/VT100\r\n\r\n$ EXIT\r\n"));
    QCOMPARE(ReadWhole(dir_->Path() / "user_s-1.dat"), std::string("abc\nd\n"));
    QCOMPARE(Fvms->Evmsfilename->text(), QStringLiteral("[USER]S.DAT;1"));
    QCOMPARE(Fvms->Ewinfilename->text(), Path(dir_->Path() / "user_s-1.dat"));
  }

  // Extract's end line: a file is written when its output got text, listed only otherwise.
  void extractEndsWithTheFilesWrittenAndListedOnly() {
    const fs::path image = dir_->Path() / "t.mtd";
    tw::SaveSet set("S3");
    set.AddRecords("[U]VAR.TXT;1", {"one", "two"});                  // text: written
    set.AddFile("[U]FIX.DAT;1", 1, tw::Text(std::string(512, 'x')));  // fixed records: no text
    set.AddRecords("[U]EMPTY.TXT;1", {});                            // no data at all
    set.AddFile("[U]LF.LIS;1", 5, tw::Text("a\nb\n"));                // stream: written
    set.AddFile("[U]NUL.LIS;1", 5, tw::Text(std::string(8, '\0')));  // stream of NULs: no text
    set.WriteTape(image.string());
    Fvms->Efile->setText(Path(image));
    Fvms->Bextract->click();
    QVERIFY(boxes.empty());
    QCOMPARE(LogLines().size(), 7);
    QCOMPARE(LogLines().last(), QStringLiteral("Done: 2 files written, 3 listed only"));
    QCOMPARE(FilesIn(dir_->Path()), size_t{3});  // the image and the two written
    // A second run appends to the same files: they are written again.
    Fvms->Bextract->click();
    QCOMPARE(LogLines().last(), QStringLiteral("Done: 2 files written, 3 listed only"));
    // File List counts every file reported, and "1 file" stands alone.
    tw::SaveSet one("S4");
    one.AddRecords("[U]ONE.TXT;1", {"x"});
    one.WriteTape(image.string());
    Fvms->Bfilelist->click();
    QCOMPARE(LogLines().last(), QStringLiteral("Done: 1 file listed"));
    Fvms->Bextract->click();
    QCOMPARE(LogLines().last(), QStringLiteral("Done: 1 file written, 0 listed only"));
  }

  // An output file that cannot be written: the box shows the error as it stands, and the
  // log's end line names the output file, not the image. What was written before stays.
  void anOutputFileThatFailsIsNamedInTheLog() {
    const fs::path image = dir_->Path() / "t.mtd";
    tw::SaveSet set("S5");
    set.AddRecords("[U]A.TXT;1", {"first"});
    set.AddRecords("[U]B.TXT;1", {"second"});
    set.WriteTape(image.string());
    fs::create_directory(dir_->Path() / "u_b-1.txt");  // a folder where B's text should go
    Fvms->Efile->setText(Path(image));
    Fvms->Bextract->click();
    QCOMPARE(boxes.size(), size_t{1});
    QCOMPARE(boxes[0].text, QStringLiteral("File access denied."));
    QCOMPARE(LogLines().size(), 4);
    QCOMPARE(LogLines().last(), "Failed after 1 file written, 1 listed only: " + Path(dir_->Path() / "u_b-1.txt") +
                                    ": File access denied.");
    QCOMPARE(ReadWhole(dir_->Path() / "u_a-1.txt"), std::string("first\r\n"));
  }

  // The reader's warnings are lines of the log, and the run goes on: an output file that is
  // the image itself is passed over, an over-long name is shortened.
  void warningsAreLinesOfTheLog() {
    const fs::path image = dir_->Path() / "i.mtd";
    tw::SaveSet set("S6");
    set.AddRecords("XI.MTD", {"would damage the image"});
    set.AddRecords("[U]" + std::string(300, 'L') + ".TXT;1", {"long"});
    set.AddRecords("[U]LAST.TXT;1", {"last"});
    set.WriteTape(image.string());
    const std::string before = ReadWhole(image);
    Fvms->Efile->setText(Path(image));
    Fvms->Bextract->click();
    QVERIFY(boxes.empty());
    const QStringList lines = LogLines();
    QCOMPARE(lines.filter(QStringLiteral("is the image being read")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("too long for the file system: shortened to")).size(), 1);
    QCOMPARE(ReadWhole(image), before);
    QCOMPARE(ReadWhole(dir_->Path() / "u_last-1.txt"), std::string("last\r\n"));
  }

  // The first report of the run, the first data block's, copies the tick into stop: that
  // block is not walked and nothing after it is read. SB shows the count only when that
  // block's blockno is a multiple of 50, and events are processed only then.
  void stopTickedBeforeThePressEndsAfterTheFirstBlock_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("count");
    QTest::addColumn<std::vector<int32_t>>("processed");
    QTest::newRow("first block at 5") << 5 << QString() << std::vector<int32_t>{};
    QTest::newRow("first block at 50") << 50 << QStringLiteral("50") << std::vector<int32_t>{50};
  }
  void stopTickedBeforeThePressEndsAfterTheFirstBlock() {
    QFETCH(int, first);
    QFETCH(QString, count);
    QFETCH(std::vector<int32_t>, processed);
    const fs::path image = dir_->Path() / "t.mtd";
    std::vector<tw::Block> blocks = {Block({Summary("S1", "C"), File("A.TXT;1")})};
    AddEmptyBlocks(blocks, first + 1, first + 120);
    blocks.push_back(Block({File("B.TXT;1")}));
    WriteImage(image, blocks, first);
    Fvms->Efile->setText(Path(image));
    Fvms->CBstop->setChecked(true);
    for (QPushButton* button : {Fvms->Bfilelist, Fvms->Bextract}) {
      TEventProbe probe;
      button->click();
      QVERIFY(boxes.empty());
      QCOMPARE(probe.Blocks(), processed);
    }
    // Only the lines that end the two runs.
    QCOMPARE(LogLines(), (QStringList{"Stopped: 0 files listed", "Stopped: 0 files written, 0 listed only"}));
    QCOMPARE(Fvms->Esaveset->text(), QString());
    QCOMPARE(Fvms->Evmsfilename->text(), QString());
    QCOMPARE(Fvms->SB->currentMessage(), count);
    QCOMPARE(FilesIn(dir_->Path()), size_t{1});
    QVERIFY(Fvms->CBstop->isChecked());  // the program never unticks it
  }

  // Ticked from the file report of A: the rest of A's block is still walked (B and its data),
  // the next block (C) is read but not walked. What was written stays.
  void stopTickedAtAFileReportEndsAtTheNextBlock() {
    const fs::path image = dir_->Path() / "t.mtd";
    const tw::Bytes text = tw::VariableRecords({"line"});
    tw::RecordAttributes rat;
    tw::SetFileSize(rat, text.size());
    WriteImage(image, {Block({Summary("S1", ""), File("[U]A.TXT;1", rat), tw::DataRecord(text), File("[U]B.TXT;1", rat),
                              tw::DataRecord(text)}),
                       Block({File("[U]C.TXT;1", rat), tw::DataRecord(text)})});
    Fvms->Efile->setText(Path(image));
    TOnFile tick([](const QString& name) {
      if (name == QLatin1String("[U]A.TXT;1")) QTest::mouseClick(Fvms->CBstop, Qt::LeftButton);
    });
    Fvms->Bextract->click();
    QVERIFY(boxes.empty());
    QVERIFY(Fvms->CBstop->isChecked());
    const QStringList log = LogLines();
    QCOMPARE(log.size(), 4);
    QCOMPARE(log[0], QStringLiteral("S1 | "));  // an empty command
    QVERIFY(log[2].startsWith(QLatin1String("[U]B.TXT;1 | ")));
    QCOMPARE(log[3], QStringLiteral("Stopped: 2 files written, 0 listed only"));
    QCOMPARE(Fvms->Evmsfilename->text(), QStringLiteral("[U]B.TXT;1"));
    QCOMPARE(ReadWhole(dir_->Path() / "u_a-1.txt"), std::string("line\r\n"));
    QCOMPARE(ReadWhole(dir_->Path() / "u_b-1.txt"), std::string("line\r\n"));
    QVERIFY(!fs::exists(dir_->Path() / "u_c-1.txt"));
  }

  // Ticked while a block count is shown: the block just read is not walked, the walk ends,
  // and no event is processed after that.
  void stopTickedAtAProgressReportEndsTheRunThere() {
    // A file in the block at 5, the count at 55, another file in that block, more at 60.
    std::vector<tw::Block> blocks = {Block({Summary("S1", "C"), File("A.TXT;1")})};
    AddEmptyBlocks(blocks, 6, 54);
    blocks.push_back(Block({File("B.TXT;1")}));
    AddEmptyBlocks(blocks, 56, 59);
    blocks.push_back(Block({File("C.TXT;1")}));
    const fs::path image = dir_->Path() / "t.mtd";
    WriteImage(image, blocks);
    Fvms->Efile->setText(Path(image));
    TEventProbe probe;
    probe.act = [](int32_t blockno) {
      if (blockno == 55 && !Fvms->CBstop->isChecked()) QTest::mouseClick(Fvms->CBstop, Qt::LeftButton);
    };
    Fvms->Bfilelist->click();
    QVERIFY(boxes.empty());
    QCOMPARE(probe.Blocks(), (std::vector<int32_t>{5, 55}));
    QCOMPARE(LogLines().size(), 3);
    QCOMPARE(LogLines().last(), QStringLiteral("Stopped: 1 file listed"));
    QCOMPARE(Fvms->Evmsfilename->text(), QStringLiteral("A.TXT;1"));
    QCOMPARE(Fvms->SB->currentMessage(), QStringLiteral("55"));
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
    const QStringList twice = kExampleLog + QStringList{kExampleDone} + kExampleLog + QStringList{kExampleDone};
    QCOMPARE(LogLines(), twice);
    Fvms->Efile->setText(Path(empty));
    Fvms->Bfilelist->click();
    QVERIFY(boxes.empty());
    QCOMPARE(LogLines(), twice + QStringList{"Done: 0 files listed"});
    QCOMPARE(Fvms->Esaveset->text(), QStringLiteral("S1"));
    QCOMPARE(Fvms->Evmsfilename->text(), QString::fromUtf8("[USER]A.B\u00C9;1"));
    QCOMPARE(Fvms->Ewinfilename->text(), Path(dir_->Path()) + QString::fromUtf8("/user_a-1.b\u00C9"));
    QCOMPARE(Fvms->SB->currentMessage(), QStringLiteral("7"));
  }

  // The count is shown, painted at once, on the blocks where blockno has grown by a multiple
  // of 50 since the latest file attribute record (before the first file: where blockno is a
  // multiple of 50), and events are processed only there and at the file reports.
  void blockCountFollowsTheProgressRule() {
    // Data blocks at blockno 5 to 229, files in the blocks at 60 and 170; behind them a tape
    // mark, EOF1 and two tape marks, so the last report comes at 233 (63 after 170).
    std::vector<tw::Block> blocks;
    AddEmptyBlocks(blocks, 5, 59);
    blocks.push_back(Block({File("F1.TXT;1")}));
    AddEmptyBlocks(blocks, 61, 169);
    blocks.push_back(Block({File("F2.TXT;1")}));
    AddEmptyBlocks(blocks, 171, 229);
    const fs::path image = dir_->Path() / "t.mtd";
    WriteImage(image, blocks);
    Fvms->Efile->setText(Path(image));

    QStringList counts;  // every count set
    QObject::connect(Fvms->SB, &QStatusBar::messageChanged, [&](const QString& t) { counts << t; });
    TPaintWatch paints;
    Fvms->SB->installEventFilter(&paints);
    TEventProbe probe;

    Fvms->Bfilelist->click();
    QVERIFY(boxes.empty());
    QCOMPARE(counts, (QStringList{"50", "110", "160", "220"}));
    // 60 and 170 are the file reports; at the block that holds a file the count still runs
    // from the file before (60 - 0 and 170 - 60 are no multiples of 50).
    QCOMPARE(probe.Blocks(), (std::vector<int32_t>{50, 60, 110, 160, 170, 220}));
    for (const QString& count : counts)
      QVERIFY2(paints.painted.contains({count, count.toInt()}), qPrintable(count));
    QCOMPARE(LogLines().size(), 3);
  }

  // The log's lines wait for the window's next paint, but every paint during a run shows all
  // lines reported so far: the summary and one per file.
  void everyPaintShowsEveryLineSoFar() {
    const fs::path image = dir_->Path() / "t.mtd";
    tw::SaveSet set("S6");
    for (int i = 0; i < 6; ++i) set.AddRecords("[U]F" + std::to_string(i) + ".TXT;1", {"x"});
    set.WriteTape(image.string());
    Fvms->Efile->setText(Path(image));
    int reported = 0;  // the summary and the files, as their reports set the edits
    const QMetaObject::Connection summary =
        QObject::connect(Fvms->Esaveset, &QLineEdit::textChanged, [&] { ++reported; });
    // A slow file report, so that the next report's event processing is due to paint.
    TOnFile slow([&](const QString&) {
      ++reported;
      QTest::qSleep(60);
    });
    TLogPaintWatch paints(reported);
    Fvms->Mlog->viewport()->installEventFilter(&paints);
    Fvms->Bfilelist->click();
    QObject::disconnect(summary);
    QVERIFY(boxes.empty());
    QVERIFY(paints.shown.size() >= 3);  // most file reports after the first paint
    for (const auto& [lines, sofar] : paints.shown) QCOMPARE(lines, sofar);
    QCOMPARE(LogLines().size(), 8);
  }

  // Files fewer than 50 blocks apart: after the first file the count never moves.
  void filesCloserThanFiftyBlocksLeaveTheCount() {
    std::vector<tw::Block> blocks;
    for (int32_t b = 5; b <= 200; ++b) blocks.push_back(b % 40 == 0 ? Block({File("F.TXT;1")}) : Block({}));
    const fs::path image = dir_->Path() / "t.mtd";
    WriteImage(image, blocks);
    Fvms->Efile->setText(Path(image));
    QStringList counts;
    QObject::connect(Fvms->SB, &QStatusBar::messageChanged, [&](const QString& t) { counts << t; });
    Fvms->Bfilelist->click();
    QVERIFY(boxes.empty());
    QCOMPARE(LogLines().size(), 6);  // 40, 80, 120, 160, 200, and the end
    QCOMPARE(counts, QStringList());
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
    QCOMPARE(LogLines(), kExampleLog + QStringList{kExampleDone});  // one run, one end line
    QCOMPARE(readers.size(), size_t{3});
    QVERIFY(readers[0] != nullptr && readers[1] == readers[0] && readers[2] == readers[0]);
    QCOMPARE(FilesIn(dir_->Path()), size_t{1});  // the ignored "Extract..." wrote nothing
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
    QCOMPARE(LogLines(), kExampleLog + QStringList{kExampleDone});
    QVERIFY(!Fvms->isVisible());
  }

  // The box shows the error as it stands; the log's last line names the file it concerns.
  void errorsBeforeAndDuringTheWalkReachTheBox() {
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
    const QString none = Path(dir_->Path() / "none.mtd");
    const QString noFolder = Path(dir_->Path() / "none" / "x.mtd");
    const Row rows[] = {
        {"missing file", none, "File not found.", before + QStringList{"Failed: " + none + ": File not found."}},
        {"missing folder", noFolder, "Invalid filename.",
         before + QStringList{"Failed: " + noFolder + ": Invalid filename."}},
        {"a folder", Path(dir_->Path()), "A folder, not a file.",
         before + QStringList{"Failed: " + Path(dir_->Path()) + ": A folder, not a file."}},
        {"cut image", Path(cut), "Read beyond end of file.",
         before + QStringList{"S1 | C", "A.TXT;1 | 0 | blocks=1, fmt=2, att=2, rec=0",
                              "Failed after 1 file listed: " + Path(cut) + ": Read beyond end of file."}},
    };
    for (const Row& row : rows) {
      boxes.clear();
      Fvms->Mlog->setPlainText(QStringLiteral("earlier line"));
      Fvms->Efile->setText(row.file);
      Fvms->Bfilelist->click();
      QCOMPARE(boxes.size(), size_t{1});
      QVERIFY2(boxes[0].text == row.message, row.name);
      QVERIFY2(!boxes[0].busy, row.name);  // the cursor is restored before the box
      QCOMPARE(QApplication::overrideCursor(), nullptr);
      QCOMPARE(LogLines(), row.log);
      QVERIFY(Fvms->vms == nullptr);
    }
    // The window is ready for the next press.
    WriteExampleImage(dir_->Path() / "t.mtd");
    Fvms->Efile->setText(Path(dir_->Path() / "t.mtd"));
    Fvms->Bfilelist->click();
    QCOMPARE(LogLines().mid(LogLines().size() - kExampleLog.size() - 1), kExampleLog + QStringList{kExampleDone});
  }

  // Every real save set of the corpus, listed through the window, gives the lines, the error
  // and the block count that the reader's own reports call for (the two zip archives among
  // them give damage lines too: their bytes are no save-set blocks).
  void corpusListsAsTheReaderReports() {
    const fs::path corpus = QUELMORAY_CORPUS_DIR;
    if (!fs::is_directory(corpus)) QSKIP(qPrintable("no corpus folder at " + Path(corpus)));
    std::vector<fs::path> images;
    for (const auto& e : fs::directory_iterator(corpus))
      if (e.is_regular_file() && e.path().filename() != "SOURCES.md") images.push_back(e.path());
    std::sort(images.begin(), images.end());
    size_t sets = 0;
    for (const fs::path& image : images) {
      const QByteArray name = image.filename().string().c_str();
      // What the reader reports, walked on its own.
      QStringList lines;
      QString count = QStringLiteral("none");
      QStringList errors;
      // The end line: what the walk did, or the error and the image it concerns.
      std::unique_ptr<TDamageRecorder> reader;
      QString failure;
      try {
        reader = std::make_unique<TDamageRecorder>(image.string());
        reader->List();
      } catch (const std::exception& e) {
        errors << FromAnsi(WithFullStop(e.what()));
        failure = ": " + Path(image) + ": " + ExpectedLine(WithFullStop(e.what()));
      }
      int files = 0;
      size_t next = 0;  // the next report
      size_t damage = 0;  // the next damage report
      auto damageBefore = [&](size_t report) {
        for (; reader && damage < reader->damage.size() && reader->damage[damage].first <= report; ++damage)
          lines << ExpectedLine(reader->damage[damage].second);
      };
      for (const TReport& r : reader ? reader->reports : std::vector<TReport>{}) {
        damageBefore(next++);
        if (r.kind == TReport::kSummary) lines << ExpectedLine(SummaryLine(r.sum));
        if (r.kind == TReport::kFile) lines << ExpectedLine(FileLine(r.fil)), ++files;
        const auto grown = static_cast<int32_t>(static_cast<uint32_t>(r.blockno) - static_cast<uint32_t>(r.fileblockno));
        if (r.kind == TReport::kBlock && grown % 50 == 0) count = QString::number(r.blockno);
      }
      damageBefore(next);
      const QString listed = QStringLiteral("%1 file%2 listed").arg(files).arg(files == 1 ? "" : "s");
      if (failure.isEmpty())
        lines << "Done: " + listed;
      else
        lines << (reader ? "Failed after " + listed : QStringLiteral("Failed")) + failure;

      Fvms->Mlog->clear();
      Fvms->SB->showMessage(QStringLiteral("none"));
      boxes.clear();
      Fvms->Efile->setText(Path(image));
      Fvms->Bfilelist->click();
      QStringList shown;
      for (const TBoxSeen& b : boxes) shown << b.text;
      QVERIFY2(shown == errors, name);
      QVERIFY2(LogLines() == lines, name);
      QVERIFY2(Fvms->SB->currentMessage() == count, name);
      if (lines.size() >= 3) ++sets;  // a summary, at least one file and the end
    }
    QVERIFY(sets >= images.size() - 2);  // all but the two zip archives hold a save set
  }

 private:
  // Records, for each paint of SB during a run, its text and the running reader's blockno.
  class TPaintWatch : public QObject {
   public:
    QList<QPair<QString, int>> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && Fvms->vms != nullptr)
        painted.append({static_cast<QStatusBar*>(watched)->currentMessage(), Fvms->vms->blockno});
      return false;
    }
  };

  // Records, for each paint of the log during a run, its lines and the reports so far.
  class TLogPaintWatch : public QObject {
   public:
    explicit TLogPaintWatch(const int& reported) : reported_(reported) {}
    std::vector<std::pair<qsizetype, int>> shown;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && Fvms->vms != nullptr) shown.emplace_back(LogLines().size(), reported_);
      return false;
    }

   private:
    const int& reported_;
  };

  std::unique_ptr<TScratchDir> dir_;
};

QTEST_MAIN(RunTest)
#include "run_test.moc"
