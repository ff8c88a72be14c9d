// The menu bar and what the window does besides its two buttons: every menu entry, the
// image file dialog and the recent images, the restore dialog and its choices, files dropped
// on the window, and Return in the image file name.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <functional>
#include <string>

#include "drive.h"
#include "lib/appinfo.h"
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

// A small image: a summary and two text files.
void WriteImage(const fs::path& path) {
  tw::SaveSet set("M1");
  set.AddRecords("[U]A.TXT;1", {"a"});
  set.AddRecords("[U]B.TXT;1", {"b"});
  set.WriteTape(path.string());
}

// Sends a drag of the URLs onto target, entering and dropping, as a file manager does.
bool DropUrls(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const QPoint at(5, 5);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

}  // namespace

class MenuTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName(QStringLiteral("Quelmoray")); }

  void init() {
    ClearStore();
    boxes.clear();
    ErrorBox = RecordBox;
    AppName = "quelmoray";
    dir_ = std::make_unique<TScratchDir>();
    Fvms = new TFvms;
    Fvms->show();
    QVERIFY(QTest::qWaitForWindowExposed(Fvms));
  }

  void cleanup() {
    delete Fvms;
    Fvms = nullptr;
    dir_.reset();
    ErrorBox = CriticalBox;
    AppName.clear();
    AppInfo.reset();
  }

  // Three menus, their entries in order, with the shortcuts Linux programs use.
  void menusHoldTheirEntries() {
    struct Row {
      QString menu;
      QStringList entries;
    };
    const Row rows[] = {
        {"&File", {"&Open Image...", "Open &Recent", "&Browse...", "", "&Quit"}},
        {"&Actions", {"&File List", "&Extract", "", "&Restore To Folder...", "&Verify"}},
        {"&Help", {"&About"}},
    };
    const QList<QAction*> menus = Fvms->MainMenu->actions();
    QCOMPARE(menus.size(), qsizetype{std::size(rows)});
    for (size_t i = 0; i < std::size(rows); ++i) {
      QCOMPARE(menus[i]->text(), rows[i].menu);
      QStringList entries;
      for (QAction* a : menus[i]->menu()->actions()) entries << a->text();
      QCOMPARE(entries, rows[i].entries);
    }
    QCOMPARE(Fvms->AOpen->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(Fvms->AQuit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    for (QAction* a : {Fvms->AFilelist, Fvms->AExtract, Fvms->ARestore, Fvms->AVerify, Fvms->AAbout})
      QVERIFY2(a->isEnabled(), qPrintable(a->text()));
    QVERIFY(!Fvms->MRecent->isEnabled());  // no image yet
  }

  // "File List" and "Extract" do what the two buttons do, log lines and files alike.
  void actionsRunAsTheButtons() {
    const fs::path image = dir_->Path() / "t.mtd";
    WriteImage(image);
    Fvms->Efile->setText(Path(image));
    Fvms->Bfilelist->click();
    const QStringList byButton = LogLines();
    Fvms->Mlog->clear();
    Fvms->AFilelist->trigger();
    QCOMPARE(LogLines(), byButton);
    QCOMPARE(LogLines().last(), QStringLiteral("Done: 2 files listed"));
    Fvms->Mlog->clear();
    Fvms->AExtract->trigger();
    QCOMPARE(LogLines().last(), QStringLiteral("Done: 2 files written, 0 listed only"));
    QCOMPARE(ReadWhole(dir_->Path() / "u_a-1.txt"), std::string("a\r\n"));
    QVERIFY(boxes.empty());
  }

  // Return in the image file name lists the image; in the other edits it does nothing.
  void returnInEfileListsTheImage() {
    const fs::path image = dir_->Path() / "t.mtd";
    WriteImage(image);
    Fvms->Efile->setText(Path(image));
    QTest::keyClick(Fvms->Evmsfilename, Qt::Key_Return);
    QCOMPARE(LogLines(), QStringList());
    QTest::keyClick(Fvms->Efile, Qt::Key_Return);
    QCOMPARE(LogLines().size(), 4);
    QCOMPARE(LogLines().last(), QStringLiteral("Done: 2 files listed"));
    QTest::keyClick(Fvms->Efile, Qt::Key_Enter);  // the keypad's Enter too
    QCOMPARE(LogLines().size(), 8);
    QCOMPARE(FilesIn(), size_t{1});  // listed, not extracted
  }

  // The dialog starts in the folder of the current image, offers the kinds of image, and
  // the file chosen goes into Efile and heads the recent images. Ctrl+O opens it as well.
  void openImageTakesTheFileChosen() {
    const fs::path image = dir_->Path() / "chosen.mtd";
    WriteImage(image);
    Fvms->Efile->setText(Path(dir_->Path() / "old.mtd"));  // need not exist; its folder does
    QString folder;
    QStringList filters;
    TWhenModal<QFileDialog> choose([&](QFileDialog* d) {
      folder = d->directory().absolutePath();
      filters = d->nameFilters();
      // The name typed into the dialog's own edit: selectFile leaves that edit alone once it has
      // the focus, which a loaded machine may have given it before this runs.
      if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(Path(image));
      else d->selectFile(Path(image));
      static_cast<QDialog*>(d)->accept();  // the file dialog's own accept, through QDialog
    });
    QTest::keySequence(Fvms, QKeySequence::Open);
    QVERIFY(choose.Seen());
    QCOMPARE(folder, Path(dir_->Path()));
    QCOMPARE(filters, (QStringList{"All supported files (*.mtd *.MTD *.tap *.TAP *.bck *.BCK *.sav *.SAV *.[a-zA-Z] *.gz *.bz2 *.xz *.zst *.lz4 *.zip *.ZIP *.tar *.tgz *.7z *.iso *.ISO)",
                                   "Tape images (*.mtd *.MTD)", "Raw save sets (*.bck *.BCK *.sav *.SAV *.[a-zA-Z])",
                                   "SIMH images (*.tap *.TAP)", "All files (*)"}));
    QCOMPARE(Fvms->Efile->text(), Path(image));
    QCOMPARE(Fvms->recent, QStringList{Path(image)});
    QVERIFY(Fvms->MRecent->isEnabled());
    QCOMPARE(Fvms->MRecent->actions()[0]->text(), "&1 " + Path(image));
    QVERIFY(Fvms->MRecent->actions()[0]->isVisible());
    QVERIFY(!Fvms->MRecent->actions()[1]->isVisible());  // one image: one entry shown

    // Cancelled: nothing changes.
    TWhenModal<QFileDialog> cancel([](QFileDialog* d) { d->reject(); });
    Fvms->AOpen->trigger();
    QVERIFY(cancel.Seen());
    QCOMPARE(Fvms->Efile->text(), Path(image));
    QCOMPARE(Fvms->recent.size(), 1);
    QVERIFY(LogLines().isEmpty());  // opening lists nothing
  }

  // The last eight images, latest first, each once; a run that opened its image counts, one
  // that could not does not. An entry puts its image into Efile. Kept with the settings.
  void recentImagesAreKeptLatestFirst() {
    for (int i = 1; i <= 9; ++i) Fvms->ChooseImage(QStringLiteral("/tapes/%1.mtd").arg(i));
    Fvms->ChooseImage(QStringLiteral("/tapes/5.mtd"));
    const QStringList expected = {"/tapes/5.mtd", "/tapes/9.mtd", "/tapes/8.mtd", "/tapes/7.mtd",
                                  "/tapes/6.mtd", "/tapes/4.mtd", "/tapes/3.mtd", "/tapes/2.mtd"};
    QCOMPARE(Fvms->recent, expected);
    const QList<QAction*> entries = Fvms->MRecent->actions();
    QCOMPARE(entries.size(), 8);
    for (QAction* entry : entries) QVERIFY(entry->isVisible());
    QCOMPARE(entries[0]->text(), QStringLiteral("&1 /tapes/5.mtd"));
    entries[3]->trigger();
    QCOMPARE(Fvms->Efile->text(), QStringLiteral("/tapes/7.mtd"));
    QCOMPARE(Fvms->recent.first(), QStringLiteral("/tapes/7.mtd"));

    const fs::path image = dir_->Path() / "run.mtd";
    WriteImage(image);
    Fvms->Efile->setText(Path(image));
    Fvms->Bfilelist->click();
    QCOMPARE(Fvms->recent.first(), Path(image));
    Fvms->Efile->setText(Path(dir_->Path() / "missing.mtd"));
    Fvms->Bfilelist->click();
    QCOMPARE(boxes, QStringList{"File not found."});
    QCOMPARE(Fvms->recent.first(), Path(image));
    QCOMPARE(Fvms->recent.size(), 8);
    const QStringList kept = Fvms->recent;

    delete Fvms;  // the settings are written
    Fvms = new TFvms;
    QCOMPARE(Fvms->recent, kept);
    QCOMPARE(Fvms->MRecent->actions().size(), 8);
    // A name with "&" shows as it is, not as a keyboard mark.
    Fvms->ChooseImage(QStringLiteral("/tapes/a&b.mtd"));
    QCOMPARE(Fvms->MRecent->actions().first()->text(), QStringLiteral("&1 /tapes/a&&b.mtd"));
  }

  // Quit closes the window as its close button does; Ctrl+Q too.
  void quitClosesTheWindow() {
    Fvms->AQuit->trigger();
    QVERIFY(!Fvms->isVisible());
    Fvms->show();
    QVERIFY(QTest::qWaitForWindowExposed(Fvms));
    QTest::keyClick(Fvms, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!Fvms->isVisible());
  }

  void aboutShowsTheNameAndVersion() {
    AppInfo = OwnInfo();
    QString title, text;
    TWhenModal<QMessageBox> read([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      box->accept();
    });
    Fvms->AAbout->trigger();
    QVERIFY(read.Seen());
    QCOMPARE(title, QStringLiteral("About Quelmoray"));
    QVERIFY2(text.startsWith(QLatin1String("Quelmoray\nSandreval, SAVE_SET to files v" QUELMORAY_VERSION "\nVelmorak\n")),
             qPrintable(text));
    QVERIFY(boxes.empty());
  }

  // The restore dialog first proposes the image's folder; the choices accepted are kept for
  // the next restore and with the settings; a cancelled dialog changes nothing.
  void restoreAsksForTheChoicesAndKeepsThem() {
    const fs::path image = dir_->Path() / "t.mtd";
    WriteImage(image);
    Fvms->Efile->setText(Path(image));
    RestoreChoices shown;
    TWhenModal<TRestoreDialog> choose([&](TRestoreDialog* d) {
      shown = d->Choices();
      d->Efolder->setText(Path(dir_->Path() / "out"));
      d->RBbinary->click();
      d->CBreplace->click();
      d->Epattern->setText(QStringLiteral("[U]*.TXT"));
      d->Buttons->button(QDialogButtonBox::Ok)->click();
    });
    Fvms->ARestore->trigger();
    QVERIFY(choose.Seen());
    RestoreChoices defaults;
    defaults.folder = Path(dir_->Path()).toStdString();
    QCOMPARE(shown, defaults);
    RestoreChoices chosen{Path(dir_->Path() / "out").toStdString(), RestoreChoices::Mode::Binary, true, true, "[U]*.TXT"};
    QCOMPARE(Fvms->restoreChoices, chosen);
    // The restore ran with them (tests/ui/restore_test.cpp holds the restore itself).
    QCOMPARE(LogLines().last(), QStringLiteral("2 files: 2 restored (0 text, 2 binary), 0 folders, 0 skipped, 0 damaged"));
    QVERIFY(boxes.empty());

    TWhenModal<TRestoreDialog> cancel([&](TRestoreDialog* d) {
      shown = d->Choices();
      d->CBdates->click();
      d->reject();
    });
    Fvms->ARestore->trigger();
    QVERIFY(cancel.Seen());
    QCOMPARE(shown, chosen);
    QCOMPARE(Fvms->restoreChoices, chosen);

    delete Fvms;
    Fvms = new TFvms;
    QCOMPARE(Fvms->restoreChoices, chosen);
  }

  // Verify reads the image in Efile (tests/ui/restore_test.cpp holds damaged images).
  void verifyRunsOnTheImage() {
    const fs::path image = dir_->Path() / "t.mtd";
    WriteImage(image);
    Fvms->Efile->setText(Path(image));
    Fvms->AVerify->trigger();
    QCOMPARE(LogLines(), QStringList{"1 blocks: 1 CRC good, 0 without CRC, 0 bad, 0 missing"});
    QVERIFY(boxes.empty());
  }

  // Each control of the dialog reaches its field of RestoreChoices, and only that one.
  void restoreDialogChoicesReachTheStruct() {
    struct Row {
      const char* what;
      std::function<void(TRestoreDialog&)> act;
      std::function<void(RestoreChoices&)> expect;
    };
    const Row rows[] = {
        {"nothing changed", [](TRestoreDialog&) {}, [](RestoreChoices&) {}},
        {"folder typed", [](TRestoreDialog& d) { d.Efolder->setText("/data/out dir"); },
         [](RestoreChoices& c) { c.folder = "/data/out dir"; }},
        {"binary", [](TRestoreDialog& d) { d.RBbinary->click(); },
         [](RestoreChoices& c) { c.mode = RestoreChoices::Mode::Binary; }},
        {"binary, then auto again",
         [](TRestoreDialog& d) {
           d.RBbinary->click();
           d.RBauto->click();
         },
         [](RestoreChoices&) {}},
        {"dates not kept", [](TRestoreDialog& d) { d.CBdates->click(); }, [](RestoreChoices& c) { c.keepDates = false; }},
        {"replace", [](TRestoreDialog& d) { d.CBreplace->click(); }, [](RestoreChoices& c) { c.replace = true; }},
        {"pattern", [](TRestoreDialog& d) { QTest::keyClicks(d.Epattern, "[USER...]*.COM;*"); },
         [](RestoreChoices& c) { c.pattern = "[USER...]*.COM;*"; }},
    };
    RestoreChoices start;
    start.folder = "/data";
    for (const Row& row : rows) {
      TRestoreDialog dialog(start);
      row.act(dialog);
      RestoreChoices expected = start;
      row.expect(expected);
      QVERIFY2(dialog.Choices() == expected, row.what);
    }
    // Shown as given, every field at once.
    const RestoreChoices all{"/x", RestoreChoices::Mode::Binary, false, true, "*.LIS"};
    QVERIFY(TRestoreDialog(all).Choices() == all);
  }

  // "Restore" needs a folder; Browse takes the folder chosen in a folder dialog.
  void restoreDialogNeedsAFolder() {
    TRestoreDialog dialog(RestoreChoices{});
    // The folder's label shows "Folder:" with F as its mnemonic, which reaches the edit.
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("Lfolder"));
    QVERIFY(label != nullptr);
    QCOMPARE(label->buddy(), dialog.Efolder);
    QPushButton* ok = dialog.Buttons->button(QDialogButtonBox::Ok);
    QVERIFY(!ok->isEnabled());
    dialog.Efolder->setText(QStringLiteral("/"));
    QVERIFY(ok->isEnabled());
    dialog.Efolder->clear();
    QVERIFY(!ok->isEnabled());

    dialog.show();
    TWhenModal<QFileDialog> pick([&](QFileDialog* d) {
      QCOMPARE(d->fileMode(), QFileDialog::Directory);
      d->setDirectory(Path(dir_->Path()));  // inside the folder, as a user who opened it
      static_cast<QDialog*>(d)->accept();  // the file dialog's own accept, through QDialog
    });
    dialog.Bbrowse->click();
    QVERIFY(pick.Seen());
    QCOMPARE(dialog.Efolder->text(), Path(dir_->Path()));
    QVERIFY(ok->isEnabled());
  }

  void modeNamesInTheSettings() {
    RestoreChoices::Mode mode = RestoreChoices::Mode::Auto;
    QVERIFY(ModeFromName(ModeName(RestoreChoices::Mode::Binary), mode));
    QCOMPARE(mode, RestoreChoices::Mode::Binary);
    QVERIFY(ModeFromName(ModeName(RestoreChoices::Mode::Auto), mode));
    QCOMPARE(mode, RestoreChoices::Mode::Auto);
    QVERIFY(!ModeFromName("Binary", mode));  // names are exact
    QCOMPARE(mode, RestoreChoices::Mode::Auto);
  }

  // A local file dropped anywhere on the window, the edits and the log included, names the
  // image; a drop of something that is no local file is refused and changes nothing.
  void aDroppedFileNamesTheImage() {
    const fs::path image = dir_->Path() / "dropped.mtd";
    WriteImage(image);
    const QUrl file = QUrl::fromLocalFile(Path(image));
    for (QWidget* target : {static_cast<QWidget*>(Fvms), static_cast<QWidget*>(Fvms->Efile),
                            static_cast<QWidget*>(Fvms->Evmsfilename), Fvms->Mlog->viewport()}) {
      Fvms->Efile->setText(QStringLiteral("before"));
      QVERIFY2(DropUrls(target, {QUrl(QStringLiteral("https://example.invalid/x.mtd")), file}),
               qPrintable(target->objectName()));
      QCOMPARE(Fvms->Efile->text(), Path(image));
      QCOMPARE(Fvms->Evmsfilename->text(), QString());  // nothing typed into the edit dropped on
      QVERIFY(Fvms->Mlog->toPlainText().isEmpty());
    }
    QCOMPARE(Fvms->recent, QStringList{Path(image)});
    Fvms->Efile->setText(QStringLiteral("before"));
    QVERIFY(!DropUrls(Fvms, {QUrl(QStringLiteral("https://example.invalid/x.mtd"))}));
    QCOMPARE(Fvms->Efile->text(), QStringLiteral("before"));
  }

 private:
  size_t FilesIn() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_->Path()), fs::directory_iterator()));
  }

  std::unique_ptr<TScratchDir> dir_;
};

QTEST_MAIN(MenuTest)
#include "menu_test.moc"
