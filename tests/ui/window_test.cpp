// The window as built: every control with its name, kind, place, size, caption and place
// in the focus order; the fixed border; the fonts; the log and the status bar.
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include "ui/errorbox.h"
#include "ui/window.h"

namespace {
QStringList shown;
void RecordBox(const QString& text) { shown.push_back(text); }
}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // No modal box may wait in a test: a box that the window's handlers raise is recorded.
  void init() {
    shown.clear();
    ErrorBox = RecordBox;
    Fvms = new TFvms;
  }
  void cleanup() {
    delete Fvms;
    Fvms = nullptr;
    ErrorBox = CriticalBox;
  }

  void controlsStandWhereTheTablePutsThem() {
    struct Row {
      const char* name;
      const char* kind;
      QRect rect;
      QString text;
    };
    const Row rows[] = {
        {"Label15", "QLabel", {0, 5, 76, 13}, "Tape Image File"},
        {"Efile", "QLineEdit", {0, 20, 466, 21}, "d:\\usr\\vms\\test2.mtd"},
        {"Bextract", "QPushButton", {470, 15, 75, 26}, "Extract..."},
        {"CBstop", "QCheckBox", {550, 20, 56, 17}, "Stop"},
        {"Lssname", "QLabel", {0, 45, 41, 13}, "SaveSet"},
        {"Bfilelist", "QPushButton", {470, 45, 75, 26}, "File List..."},
        {"Esaveset", "QLineEdit", {0, 60, 116, 21}, ""},
        {"Lfilename", "QLabel", {0, 85, 123, 13}, "Filename  VMS / windows"},
        {"Evmsfilename", "QLineEdit", {0, 100, 466, 21}, ""},
        {"Ewinfilename", "QLineEdit", {0, 125, 466, 21}, ""},
        {"Mlog", "QPlainTextEdit", {0, 150, 611, 170}, ""},
        {"SB", "QStatusBar", {0, 320, 611, 19}, ""},
    };
    for (const Row& row : rows) {
      QWidget* w = Fvms->findChild<QWidget*>(QString::fromLatin1(row.name));
      QVERIFY2(w != nullptr, row.name);
      QVERIFY2(w->inherits(row.kind), row.name);
      QString text;
      if (auto* label = qobject_cast<QLabel*>(w)) {
        // A label keeps its place and grows to its caption where the face needs more room.
        text = label->text();
        QCOMPARE(w->pos(), row.rect.topLeft());
        QCOMPARE(w->height(), row.rect.height());
        QVERIFY(w->width() >= row.rect.width());
        QVERIFY(w->width() >= w->fontMetrics().horizontalAdvance(text));
      } else {
        QCOMPARE(w->geometry(), row.rect);
      }
      if (auto* edit = qobject_cast<QLineEdit*>(w)) text = edit->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
      if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) text = memo->toPlainText();
      if (auto* bar = qobject_cast<QStatusBar*>(w)) text = bar->currentMessage();
      QCOMPARE(text, row.text);
    }
    QVERIFY(!Fvms->CBstop->isChecked());
    // The fields are the controls of the same name.
    QCOMPARE(Fvms->Efile->objectName(), QStringLiteral("Efile"));
    QCOMPARE(Fvms->SB->objectName(), QStringLiteral("SB"));
    QVERIFY(Fvms->Reader() == nullptr);
  }

  void focusOrderRunsThroughTheEightControls() {
    Fvms->show();
    QVERIFY(QTest::qWaitForWindowActive(Fvms));
    const QWidget* expected[] = {Fvms->Esaveset, Fvms->Evmsfilename, Fvms->Mlog,
                                 Fvms->Efile, Fvms->Bextract, Fvms->CBstop,
                                 Fvms->Ewinfilename, Fvms->Bfilelist, Fvms->Esaveset};
    QWidget* w = Fvms->Esaveset;
    w->setFocus();
    for (const QWidget* want : expected) {
      QCOMPARE(QApplication::focusWidget(), want);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Labels and the status bar take no focus.
    for (QWidget* none : {static_cast<QWidget*>(Fvms->Label15), static_cast<QWidget*>(Fvms->Lssname),
                          static_cast<QWidget*>(Fvms->Lfilename), static_cast<QWidget*>(Fvms->SB)})
      QCOMPARE(none->focusPolicy(), Qt::NoFocus);
  }

  // The client area is 611 by 339 below the menu bar; the window is as much taller as the
  // menu bar is high, and its outer corner stands at 220, 250.
  void windowIsFixedWithoutMaximise() {
    const int menu = Fvms->MainMenu->sizeHint().height();
    QVERIFY(menu > 0);
    QCOMPARE(Fvms->MainMenu->geometry(), QRect(0, 0, 611, menu));
    QCOMPARE(Fvms->Client->geometry(), QRect(0, menu, 611, 339));
    QCOMPARE(Fvms->size(), QSize(611, 339 + menu));
    QCOMPARE(Fvms->minimumSize(), Fvms->size());
    QCOMPARE(Fvms->maximumSize(), Fvms->size());
    QCOMPARE(Fvms->pos(), QPoint(220, 250));
    // Every control of the table lies in the client area.
    for (QWidget* w : {static_cast<QWidget*>(Fvms->Efile), static_cast<QWidget*>(Fvms->Mlog),
                       static_cast<QWidget*>(Fvms->SB), static_cast<QWidget*>(Fvms->Bfilelist)})
      QCOMPARE(w->parentWidget(), Fvms->Client);
    const Qt::WindowFlags flags = Fvms->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // The caption comes from the program information, which this test does not read.
    QCOMPARE(Fvms->windowTitle(), QStringLiteral(" v"));
  }

  void logIsMonospacedAndScrollsBothWays() {
    QPlainTextEdit* log = Fvms->Mlog;
    QCOMPARE(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(log->font().pixelSize(), 12);
    QVERIFY(QFontInfo(log->font()).fixedPitch());
    QCOMPARE(Fvms->font().pixelSize(), 11);
    QVERIFY(!QFontInfo(Fvms->font()).fixedPitch());
    QVERIFY(!Fvms->SB->isSizeGripEnabled());
  }

  // The standard box: critical, titled with the application name, one OK button.
  void errorBoxIsACriticalBoxTitledQuelmoray() {
    QApplication::setApplicationName(QStringLiteral("Quelmoray"));
    Fvms->show();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* over = nullptr;
    // Looks for the box until it is up and closes it, so the test never waits on it.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      over = box->parentWidget();
      box->accept();
    });
    closer.start();
    ErrorBox = CriticalBox;
    ShowError("File not found");
    QCOMPARE(title, QStringLiteral("Quelmoray"));
    QCOMPARE(text, QStringLiteral("File not found."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(over, static_cast<QWidget*>(Fvms));  // modal over the shown window
  }

  // Messages are Windows-1252 bytes, shown with the full stop rule.
  void errorTextsAreConvertedAndEndInAFullStop() {
    struct Row {
      std::string message;
      QString shown;
    };
    const Row rows[] = {
        {"Read beyond end of file", QStringLiteral("Read beyond end of file.")},
        {"Ends in a stop.", QStringLiteral("Ends in a stop.")},
        {"Ends in a blank ", QStringLiteral("Ends in a blank ")},  // code below "."
        {"'\x80\xE9' is not a valid integer value",
         QString::fromUtf8("'\u20AC\u00E9' is not a valid integer value.")},
    };
    for (const Row& row : rows) ShowError(row.message);
    QCOMPARE(shown.size(), qsizetype{std::size(rows)});
    for (size_t i = 0; i < std::size(rows); ++i) QCOMPARE(shown[i], rows[i].shown);
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
