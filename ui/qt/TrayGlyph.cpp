#include "TrayGlyph.h"

#include <QPainter>

namespace fkui {

QImage TrayGlyph(bool started) {
  // Colours of the standard 16-colour palette only, drawn without anti-aliasing, so the
  // icon holds nothing but those colours, and red and green differ in the accent alone.
  const QColor accent = started ? QColor(0x00, 0xFF, 0x00) : QColor(0xFF, 0x00, 0x00);
  const QColor shade = started ? QColor(0x00, 0x80, 0x00) : QColor(0x80, 0x00, 0x00);
  const QColor black(0, 0, 0), gray(0x80, 0x80, 0x80), silver(0xC0, 0xC0, 0xC0),
      white(0xFF, 0xFF, 0xFF), yellow(0xFF, 0xFF, 0x00);

  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(black);
  // Viewfinder hump, then the body over its lower edge.
  p.setBrush(accent);
  p.drawRect(10, 5, 10, 5);
  p.drawRoundedRect(1, 9, 29, 19, 3, 3, Qt::AbsoluteSize);
  // A darker band along the bottom of the body.
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  p.drawRect(3, 23, 26, 3);
  // Flash window.
  p.setPen(black);
  p.setBrush(yellow);
  p.drawRect(24, 11, 3, 2);
  // Lens: rim, glass, glint.
  p.setBrush(silver);
  p.drawEllipse(QPoint(15, 18), 8, 8);
  p.setBrush(black);
  p.drawEllipse(QPoint(15, 18), 6, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(gray);
  p.drawEllipse(QPoint(15, 18), 3, 3);
  p.setBrush(white);
  p.drawRect(12, 15, 2, 2);
  p.end();
  return img;
}

}  // namespace fkui
