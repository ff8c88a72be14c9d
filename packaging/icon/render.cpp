// Writes the program's icon (ui/icon.cpp) as PNG files for an icon theme: one file
// FOLDER/<N>x<N>/apps/NAME.png for each size the icon is painted at, so the installed icons
// are the very pixels the window shows. Runs at build time on Qt's offscreen platform.
// Usage: quelmoray_icon_render FOLDER NAME
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

#include "ui/icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quelmoray_icon_render FOLDER NAME\n", stderr);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  const QIcon icon = ProgramIcon();
  const QList<QSize> sizes = icon.availableSizes();
  if (sizes.isEmpty()) {
    std::fputs("quelmoray_icon_render: the icon has no sizes\n", stderr);
    return 1;
  }
  for (const QSize& size : sizes) {
    const QString dir = QStringLiteral("%1/%2x%3/apps").arg(folder).arg(size.width()).arg(size.height());
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    const QPixmap pixmap = icon.pixmap(size);
    if (!QDir().mkpath(dir) || pixmap.size() != size || !pixmap.save(file, "PNG")) {
      std::fprintf(stderr, "quelmoray_icon_render: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
