// What the window's tests share: the log's lines, paths as the window shows them, and acting
// from inside a run (at a file report) or inside a modal dialog's event loop, so that a test
// never waits on a dialog.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <utility>

#include "ui/window.h"

inline QString Path(const std::filesystem::path& p) { return QFile::decodeName(p.c_str()); }

// The lines of the window's log.
inline QStringList LogLines() {
  const QString text = Fvms->Mlog->toPlainText();
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Calls act from inside the run, at each file report (the window's fileShown).
class TOnFile {
 public:
  explicit TOnFile(std::function<void(const QString&)> act)
      : connection_(QObject::connect(Fvms, &TFvms::fileShown, std::move(act))) {}
  ~TOnFile() { QObject::disconnect(connection_); }

 private:
  QMetaObject::Connection connection_;
};

// Acts on the next modal dialog of class T once it is up, from inside its event loop. Closes
// whatever other modal widget is up when none comes within a few seconds; Seen() then fails.
template <class T>
class TWhenModal {
 public:
  explicit TWhenModal(std::function<void(T*)> act) : act_(std::move(act)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (!seen_) {
        if (T* dialog = Shown()) {
          seen_ = true;
          ticks_ = 0;
          act_(dialog);
        } else if (++ticks_ > 3000) {
          // Half a minute without it (a loaded machine can take seconds to show a dialog): any
          // dialog up now is closed, so that the test ends and fails rather than waits.
          CloseDialogs();
        }
        return;
      }
      // After the act, the watch goes on until no dialog is up: one that the act left or
      // brought up (a file dialog's "File not found" box) is closed after half a minute.
      if (!AnyDialogUp()) timer_.stop();
      else if (++ticks_ > 3000) CloseDialogs();
    });
    timer_.start();
  }
  bool Seen() const { return seen_; }

 private:
  // The dialog once it is up: the active modal widget, or, where a loaded machine has not made
  // it the active one yet, a visible modal top-level widget of the class.
  static T* Shown() {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) return dialog;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<T*>(w); dialog && dialog->isVisible() && dialog->isModal()) return dialog;
    return nullptr;
  }

  static bool AnyDialogUp() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w) && w->isVisible()) return true;
    return false;
  }

  void CloseDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* other = qobject_cast<QDialog*>(w); other && other->isVisible()) {
        qWarning("closing a dialog left up: %s %s", other->metaObject()->className(), qPrintable(other->windowTitle()));
        other->reject();
      }
    ticks_ = 0;
  }

  std::function<void(T*)> act_;
  QTimer timer_;
  int ticks_ = 0;
  bool seen_ = false;
};
