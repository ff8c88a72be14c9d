// Writes the program's icon (ui/icon.cpp) as a Windows icon file, for the Win32 window's
// resource: build/ui/quelmoray_icon_ico win/quelmoray.ico. The file holds one PNG image for each
// size the icon is painted at, as Windows reads icons since Vista; a test checks that the stored
// file is what this writes.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <cstdio>

#include "ui/icon.h"

namespace {

void U16(QByteArray& out, int v) {
  out.append(static_cast<char>(v & 0xFF));
  out.append(static_cast<char>((v >> 8) & 0xFF));
}
void U32(QByteArray& out, qsizetype v) {
  U16(out, static_cast<int>(v & 0xFFFF));
  U16(out, static_cast<int>((v >> 16) & 0xFFFF));
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quelmoray_icon_ico OUTPUT.ico\n");
    return 2;
  }
  const QIcon icon = ProgramIcon();
  QList<int> sizes;
  QList<QByteArray> images;
  for (const QSize& size : icon.availableSizes()) {
    if (size.width() > 256) continue;  // the largest an icon file holds
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    sizes.push_back(size.width());
    images.push_back(png);
  }
  // ICONDIR, then one ICONDIRENTRY per image (a width or height of 256 is written as 0), then
  // the images.
  QByteArray out;
  U16(out, 0);
  U16(out, 1);
  U16(out, static_cast<int>(images.size()));
  qsizetype offset = 6 + 16 * images.size();
  for (qsizetype i = 0; i < images.size(); ++i) {
    const int size = sizes[i] == 256 ? 0 : sizes[i];
    out.append(static_cast<char>(size));
    out.append(static_cast<char>(size));
    out.append('\0');  // no palette
    out.append('\0');
    U16(out, 1);   // planes
    U16(out, 32);  // bits per pixel
    U32(out, images[i].size());
    U32(out, offset);
    offset += images[i].size();
  }
  for (const QByteArray& png : images) out.append(png);
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
    std::fprintf(stderr, "quelmoray_icon_ico: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
