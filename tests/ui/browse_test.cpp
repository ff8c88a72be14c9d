// The browse window run for real on the offscreen platform: the tree and the table of a kit,
// sorting by a column header, the filter, the preview of a text and of a binary file, Restore
// Selected... through its dialog with the files equal to those of a restore of the same
// files, the block map of a damaged set, the size kept in the settings, and the classic
// window's File > Browse....
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/restorerun.h"
#include "drive.h"
#include "store.h"
#include "support/scratch.h"
#include "support/tapewriter.h"
#include "ui/browse.h"
#include "ui/errorbox.h"
#include "ui/restoredialog.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;

QStringList boxes;
void RecordBox(const QString& text) { boxes.push_back(text); }

// A kit in two folders: texts of variable records, a stream text, a binary file.
void WriteKit(const fs::path& path, bool damaged = false) {
  tw::SaveSet set("KIT", 2048);
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) lines.push_back("line " + std::to_string(i));
  set.XorGroup(3)
      .AddRecords("[KIT]README.TXT;2", {"Hello", "", "World"})
      .AddFile("[KIT]NOTES.LIS;1", 5, tw::Text("a\nb\n"))
      .AddFile("[KIT.BIN]PROG.EXE;1", 1, tw::Bytes(700, 0x41))
      .AddRecords("[KIT.DOC]LONG.TXT;1", lines);
  tw::Bytes raw = set.Raw();
  if (damaged) raw = tw::Damaged(raw, tw::Framing::Raw, 2048, 1, tw::Damage::FlipByte);
  tw::WriteFile(path.string(), raw);
}

QStringList Column(TBrowseWindow* w, TColumn column) {
  QStringList cells;
  QAbstractItemModel* m = w->Table->model();
  for (int r = 0; r < m->rowCount(); ++r) cells << m->index(r, static_cast<int>(column)).data().toString();
  return cells;
}

void SelectRows(TBrowseWindow* w, const std::vector<int>& rows) {
  w->Table->clearSelection();
  for (int r : rows)
    w->Table->selectionModel()->select(w->Table->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int RowOf(TBrowseWindow* w, const QString& name) { return static_cast<int>(Column(w, TColumn::Name).indexOf(name)); }

}  // namespace

class BrowseTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName(QStringLiteral("Quelmoray")); }

  void init() {
    ClearStore();
    boxes.clear();
    ErrorBox = RecordBox;
    dir_ = std::make_unique<TScratchDir>();
    image_ = dir_->Path() / "kit.bck";
    WriteKit(image_);
  }

  void cleanup() {
    dir_.reset();
    ErrorBox = CriticalBox;
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  void treeTableSortAndFilter() {
    auto* w = new TBrowseWindow;
    w->show();
    QVERIFY(w->Open(Path(image_)));
    QCOMPARE(w->Status->text(), QStringLiteral("Done: 4 files listed; 4 blocks: 4 CRC good, 0 without CRC, 0 bad, 0 missing"));
    // The set at the top, its folders below: KIT with BIN and DOC.
    QCOMPARE(w->Tree->topLevelItemCount(), 1);
    QTreeWidgetItem* set = w->Tree->topLevelItem(0);
    QCOMPARE(set->text(0), QStringLiteral("KIT"));
    QCOMPARE(set->child(0)->text(0), QStringLiteral("KIT"));
    QCOMPARE(set->child(0)->childCount(), 2);
    QCOMPARE(Column(w, TColumn::Name),
             (QStringList{"README.TXT", "NOTES.LIS", "PROG.EXE", "LONG.TXT"}));
    // A click on the header sorts by size, a second the other way.
    const int size = static_cast<int>(TColumn::Size);
    const QPoint at(w->Table->horizontalHeader()->sectionViewportPosition(size) + 5, 5);
    QTest::mouseClick(w->Table->horizontalHeader()->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(Column(w, TColumn::Name), (QStringList{"NOTES.LIS", "README.TXT", "PROG.EXE", "LONG.TXT"}));
    QTest::mouseClick(w->Table->horizontalHeader()->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(Column(w, TColumn::Name).first(), QStringLiteral("LONG.TXT"));
    // The filter: wildcards, then plain text; the sort stays.
    QTest::keyClicks(w->Efilter, QStringLiteral("*.TXT"));
    QCOMPARE(Column(w, TColumn::Name), (QStringList{"LONG.TXT", "README.TXT"}));
    w->Efilter->setText(QStringLiteral("bin"));
    QCOMPARE(Column(w, TColumn::Name), (QStringList{"PROG.EXE"}));
    w->Efilter->clear();
    // A folder shows its own files.
    w->Tree->setCurrentItem(set->child(0)->child(1));  // KIT.DOC
    QCOMPARE(Column(w, TColumn::Name), (QStringList{"LONG.TXT"}));
    QCOMPARE(Column(w, TColumn::Folder), (QStringList{"[KIT.DOC]"}));
    w->close();
  }

  void previewShowsTextOrHex() {
    auto* w = new TBrowseWindow;
    w->show();
    QVERIFY(w->Open(Path(image_)));
    w->Table->setCurrentIndex(w->Table->model()->index(RowOf(w, "README.TXT"), 0));
    QTRY_COMPARE(w->Preview->toPlainText(), QStringLiteral("Hello\n\nWorld\n"));
    w->Table->setCurrentIndex(w->Table->model()->index(RowOf(w, "PROG.EXE"), 0));
    QTRY_VERIFY(w->Preview->toPlainText().startsWith(QStringLiteral("00000000  41 41 41")));
    w->close();
  }

  // Two files selected, restored through the dialog: the same files, bytes and paths as a
  // restore of those two names gives.
  void restoreSelectedEqualsRestore() {
    auto* w = new TBrowseWindow;
    w->show();
    QVERIFY(w->Open(Path(image_)));
    SelectRows(w, {RowOf(w, "README.TXT"), RowOf(w, "PROG.EXE")});
    const fs::path out = dir_->Path() / "out";
    TWhenModal<TRestoreDialog> choose([&](TRestoreDialog* d) {
      QCOMPARE(d->Epattern->text(), QStringLiteral("[KIT]README.TXT;2, [KIT.BIN]PROG.EXE;1"));
      QVERIFY(d->Epattern->isReadOnly());
      d->Efolder->setText(Path(out));
      d->Buttons->button(QDialogButtonBox::Ok)->click();
    });
    w->RestoreSelectedClick();
    QVERIFY(choose.Seen());
    QCOMPARE(w->Status->text(), QStringLiteral("2 files: 2 restored (1 text, 1 binary), 0 folders, 0 skipped, 0 damaged"));

    const fs::path expected = dir_->Path() / "expected";
    TRestoreSettings settings;
    settings.selection = TSelection({"[KIT]README.TXT;2", "[KIT.BIN]PROG.EXE;1"}, {});
    TRestoreRun run(settings, [](const TRestoreOutcome&) {});
    QVERIFY(run.Run(expected.string(), {image_.string()},
                    [](const std::string& image) { return std::make_unique<Tvms>(image); }));
    for (const char* file : {"KIT/README.TXT", "BIN/PROG.EXE"}) {
      const fs::path rel = std::string(file) == "BIN/PROG.EXE" ? fs::path("KIT/BIN/PROG.EXE") : fs::path(file);
      QVERIFY2(fs::exists(out / rel), file);
      QCOMPARE(ReadWhole(out / rel), ReadWhole(expected / rel));
    }
    QVERIFY(!fs::exists(out / "KIT/NOTES.LIS"));
    w->close();
  }

  void blockMapOfADamagedSet() {
    WriteKit(image_, true);
    auto* w = new TBrowseWindow;
    w->show();
    QVERIFY(w->Open(Path(image_)));
    QVERIFY(w->Status->text().contains(QStringLiteral("1 bad")));
    QVERIFY(w->Status->text().contains(QStringLiteral("1 rebuilt")));
    const QStringList states = Column(w, TColumn::State);
    QVERIFY(states.contains(QStringLiteral("rebuilt")));
    w->VerifyClick();
    QCOMPARE(w->Tabs->currentIndex(), 1);
    const TMapGrid grid = w->Map->Grid();
    // Block 2 is the one damaged; a click on it names it and its files.
    TBlockMap map = MakeBlockMap(w->Listing());
    int x = 0, y = 0;
    grid.CellAt(map, 0, 2, x, y);
    QTest::mouseClick(w->Map, Qt::LeftButton, {}, QPoint(x + 2, y + 2));
    QVERIFY2(w->Lblock->text().startsWith(QStringLiteral("Block 2 of KIT: rebuilt; files: ")), qPrintable(w->Lblock->text()));
    w->close();
  }

  // A read processes events as it goes: whatever the table shows (a paint, a tooltip) in the
  // meantime comes from the listing before it, whole, never from the one half read.
  void aSecondReadLeavesTheTableWhole() {
    auto* w = new TBrowseWindow;
    w->show();
    QVERIFY(w->Open(Path(image_)));
    const QStringList names = Column(w, TColumn::Name);
    QTest::qWait(100);  // past the window's interval between progress updates: the read's first one processes events
    QStringList during;
    bool seen = false;
    QTimer::singleShot(0, w, [&] {
      seen = w->Running();
      during = Column(w, TColumn::Name);
      for (int c = 0; c < static_cast<int>(TColumn::Count); ++c) Column(w, static_cast<TColumn>(c));
    });
    QVERIFY(w->Open(Path(image_)));
    QVERIFY(seen);
    QCOMPARE(during, names);
    QCOMPARE(Column(w, TColumn::Name), names);
    w->close();
  }

  void sizeIsKeptAndTheClassicWindowOpensIt() {
    {
      auto* w = new TBrowseWindow;
      w->resize(777, 555);
      w->show();
      w->close();  // deletes itself, writing the size
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Fvms = new TFvms;
    Fvms->show();
    Fvms->Efile->setText(Path(image_));
    QAction* browse = Fvms->findChild<QAction*>(QStringLiteral("ABrowse"));
    QVERIFY(browse != nullptr);
    QCOMPARE(browse->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_B));
    browse->trigger();
    TBrowseWindow* w = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<TBrowseWindow*>(top); b && b->isVisible()) w = b;
    QVERIFY(w != nullptr);
    QCOMPARE(w->size(), QSize(777, 555));
    QCOMPARE(w->Image(), Path(image_));
    QCOMPARE(w->Listing().files.size(), size_t{4});
    w->close();
    delete Fvms;
    Fvms = nullptr;
  }

 private:
  std::unique_ptr<TScratchDir> dir_;
  fs::path image_;
};

QTEST_MAIN(BrowseTest)
#include "browse_test.moc"
