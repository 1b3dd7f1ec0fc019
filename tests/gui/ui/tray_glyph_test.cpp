// The camera both programs show: FKeep's tray icon in its two states, config's window icon.
#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

#include "TrayGlyph.h"

using fkui::TrayGlyph;

namespace {

// qRgb gives alpha 255, so only fully opaque pixels can match an entry.
const QSet<QRgb> kSixteen = {
    qRgb(0, 0, 0),          qRgb(0x80, 0, 0),    qRgb(0, 0x80, 0),    qRgb(0x80, 0x80, 0),
    qRgb(0, 0, 0x80),       qRgb(0x80, 0, 0x80), qRgb(0, 0x80, 0x80), qRgb(0xC0, 0xC0, 0xC0),
    qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0, 0),    qRgb(0, 0xFF, 0),    qRgb(0xFF, 0xFF, 0),
    qRgb(0, 0, 0xFF),       qRgb(0xFF, 0, 0xFF), qRgb(0, 0xFF, 0xFF), qRgb(0xFF, 0xFF, 0xFF)};

}  // namespace

TEST(TrayGlyph, SizeAndSixteenColours) {
  for (bool started : {false, true}) {
    // ARGB32 is not premultiplied and gives a fixed layout, so pixels compare directly with qRgb
    // values.
    QImage img = TrayGlyph(started).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(32, 32));
    int opaque = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        QRgb px = img.pixel(x, y);
        // Partial transparency would blend with whatever lies behind the icon and show colours
        // outside the sixteen.
        ASSERT_TRUE(qAlpha(px) == 0 || qAlpha(px) == 255) << x << "," << y;
        if (qAlpha(px) == 0) continue;
        ++opaque;
        EXPECT_TRUE(kSixteen.contains(px | 0xFF000000))
            << std::hex << px << " at " << x << "," << y;
      }
    }
    // Of 32 x 32 = 1024 pixels, more than 300 must be opaque.
    EXPECT_GT(opaque, 300);  // a drawing, not a speck
  }
}

TEST(TrayGlyph, RedAndGreenDifferOnlyInTheAccent) {
  QImage red = TrayGlyph(false).convertToFormat(QImage::Format_ARGB32);
  QImage green = TrayGlyph(true).convertToFormat(QImage::Format_ARGB32);
  // In both arrays index 0 is the stopped red and index 1 its started green.
  const QRgb bright[2] = {qRgb(0xFF, 0, 0), qRgb(0, 0xFF, 0)};
  const QRgb dark[2] = {qRgb(0x80, 0, 0), qRgb(0, 0x80, 0)};
  int accent = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      QRgb r = red.pixel(x, y), g = green.pixel(x, y);
      // Equal alpha means one outline for both states, so the skip below can test r alone.
      ASSERT_EQ(qAlpha(r), qAlpha(g)) << x << "," << y;
      if (qAlpha(r) == 0) continue;
      if (r == bright[0] || r == dark[0]) {
        // Shades must keep their level: (0xFF, 0, 0) becomes (0, 0xFF, 0), and (0x80, 0, 0)
        // becomes (0, 0x80, 0).
        EXPECT_EQ(g, r == bright[0] ? bright[1] : dark[1]) << x << "," << y;
        ++accent;
      } else {
        // This also catches a green pixel in the started picture where the stopped one has no red.
        EXPECT_EQ(r, g) << x << "," << y;
      }
    }
  }
  EXPECT_GT(accent, 200);  // most of the drawing carries the state colour
}
