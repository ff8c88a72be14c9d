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
#include <string>
#include <vector>

#include "support/scratch.h"
#include "ui/errorbox.h"
#include "ui/window.h"

namespace {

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

QString Path(const std::filesystem::path& p) { return QFile::decodeName(p.c_str()); }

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

  void missingImageGivesTheErrorBox() {
    Fvms->Mlog->appendPlainText(QStringLiteral("earlier line"));
    struct Row {
      const char* name;
      QString file;
      QString message;
    };
    const Row rows[] = {
        {"missing file", Path(dir_->Path() / "none.mtd"), QStringLiteral("File not found.")},
        {"missing folder", Path(dir_->Path() / "none" / "x.mtd"), QStringLiteral("Invalid filename.")},
        {"a folder", Path(dir_->Path()), QStringLiteral("File access denied.")},
    };
    for (const Row& row : rows) {
      boxes.clear();
      Fvms->Efile->setText(row.file);
      Fvms->Bfilelist->click();
      QCOMPARE(boxes.size(), size_t{1});
      QVERIFY2(boxes[0].text == row.message, row.name);
      QVERIFY2(!boxes[0].busy, row.name);  // the cursor is restored before the box
      QCOMPARE(QApplication::overrideCursor(), nullptr);
      QCOMPARE(LogLines(), QStringList{QStringLiteral("earlier line")});
      QVERIFY(Fvms->vms == nullptr);
    }
  }

 private:
  std::unique_ptr<TScratchDir> dir_;
};

QTEST_MAIN(RunTest)
#include "run_test.moc"
