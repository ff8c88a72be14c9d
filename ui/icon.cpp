#include "ui/icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace {

// Paints the icon on a 64 by 64 grid, scaled to size.
QPixmap Paint(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);

  // Background tile.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x4e, 0x79));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);

  // The text page the tape runs onto, with a few lines of text.
  p.setBrush(QColor(0xfa, 0xfa, 0xf2));
  p.drawRect(QRectF(36, 30, 22, 28));
  p.setPen(QPen(QColor(0x55, 0x66, 0x77), 2.2, Qt::SolidLine, Qt::FlatCap));
  for (int i = 0; i < 4; ++i) p.drawLine(QPointF(40, 36 + 6 * i), QPointF(i == 3 ? 48 : 54, 36 + 6 * i));

  // The reel: a rim, the wound tape, a hub with three windows.
  const QPointF centre(24, 25);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xd8, 0xdd, 0xe3));
  p.drawEllipse(centre, 19, 19);
  p.setBrush(QColor(0x7a, 0x4a, 0x1c));
  p.drawEllipse(centre, 14, 14);
  p.setBrush(QColor(0xd8, 0xdd, 0xe3));
  p.drawEllipse(centre, 8, 8);
  p.setBrush(QColor(0x1f, 0x4e, 0x79));
  p.drawEllipse(centre, 2.5, 2.5);
  for (int i = 0; i < 3; ++i) {
    const double a = (90 + 120 * i) * M_PI / 180;
    p.drawEllipse(QPointF(centre.x() + 5.2 * std::cos(a), centre.y() - 5.2 * std::sin(a)), 1.8, 1.8);
  }

  // The tape, leaving the wound tape on the right and running onto the page.
  p.setPen(QPen(QColor(0x7a, 0x4a, 0x1c), 3.5, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(36.5, 24), QPointF(46, 31));
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(Paint(size));
  return icon;
}
