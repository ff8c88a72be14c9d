// Acting on a modal dialog from inside its event loop, so that a test never waits on one.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

// Acts on the next modal dialog of class T once it is up, from inside its event loop. Closes
// whatever other modal widget is up when none comes within a few seconds; Seen() then fails.
template <class T>
class TWhenModal {
 public:
  explicit TWhenModal(std::function<void(T*)> act) : act_(std::move(act)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
        timer_.stop();
        seen_ = true;
        act_(dialog);
      } else if (++ticks_ > 500) {
        timer_.stop();
        if (QWidget* other = QApplication::activeModalWidget()) other->close();
      }
    });
    timer_.start();
  }
  bool Seen() const { return seen_; }

 private:
  std::function<void(T*)> act_;
  QTimer timer_;
  int ticks_ = 0;
  bool seen_ = false;
};
