// The tray icon's drawing and how host activations become double clicks and menu requests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include "TrayIcon.h"

using fkeep::TrayGlyph;
using fkeep::TTrayIcon;

namespace {

const QSet<QRgb> kSixteen = {
    qRgb(0, 0, 0),          qRgb(0x80, 0, 0),    qRgb(0, 0x80, 0),    qRgb(0x80, 0x80, 0),
    qRgb(0, 0, 0x80),       qRgb(0x80, 0, 0x80), qRgb(0, 0x80, 0x80), qRgb(0xC0, 0xC0, 0xC0),
    qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0, 0),    qRgb(0, 0xFF, 0),    qRgb(0xFF, 0xFF, 0),
    qRgb(0, 0, 0xFF),       qRgb(0xFF, 0, 0xFF), qRgb(0, 0xFF, 0xFF), qRgb(0xFF, 0xFF, 0xFF)};

}  // namespace

TEST(TrayGlyph, SizeAndSixteenColours) {
  for (bool started : {false, true}) {
    QImage img = TrayGlyph(started).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(32, 32));
    int opaque = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        QRgb px = img.pixel(x, y);
        ASSERT_TRUE(qAlpha(px) == 0 || qAlpha(px) == 255) << x << "," << y;
        if (qAlpha(px) == 0) continue;
        ++opaque;
        EXPECT_TRUE(kSixteen.contains(px | 0xFF000000))
            << std::hex << px << " at " << x << "," << y;
      }
    }
    EXPECT_GT(opaque, 300);  // a drawing, not a speck
  }
}

TEST(TrayGlyph, RedAndGreenDifferOnlyInTheAccent) {
  QImage red = TrayGlyph(false).convertToFormat(QImage::Format_ARGB32);
  QImage green = TrayGlyph(true).convertToFormat(QImage::Format_ARGB32);
  const QRgb bright[2] = {qRgb(0xFF, 0, 0), qRgb(0, 0xFF, 0)};
  const QRgb dark[2] = {qRgb(0x80, 0, 0), qRgb(0, 0x80, 0)};
  int accent = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      QRgb r = red.pixel(x, y), g = green.pixel(x, y);
      ASSERT_EQ(qAlpha(r), qAlpha(g)) << x << "," << y;
      if (qAlpha(r) == 0) continue;
      if (r == bright[0] || r == dark[0]) {
        EXPECT_EQ(g, r == bright[0] ? bright[1] : dark[1]) << x << "," << y;
        ++accent;
      } else {
        EXPECT_EQ(r, g) << x << "," << y;
      }
    }
  }
  EXPECT_GT(accent, 200);  // most of the drawing carries the state colour
}

class TrayActivation : public ::testing::Test {
 protected:
  TTrayIcon tray;
  QSignalSpy doubles{&tray, &TTrayIcon::DoubleClicked};
  QSignalSpy menus{&tray, &TTrayIcon::ContextMenuRequested};
};

TEST_F(TrayActivation, DoubleClickAndContextReported) {
  tray.Activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(doubles.count(), 1);
  tray.Activated(QSystemTrayIcon::Context);
  EXPECT_EQ(menus.count(), 1);
  tray.Activated(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(doubles.count(), 1);
  EXPECT_EQ(menus.count(), 1);
}

TEST_F(TrayActivation, SingleTriggerDoesNothing) {
  tray.Activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(doubles.count(), 0);
  EXPECT_EQ(menus.count(), 0);
}

TEST_F(TrayActivation, TwoTriggersWithinTheIntervalMakeOneDoubleClick) {
  tray.Activated(QSystemTrayIcon::Trigger);
  tray.Activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(doubles.count(), 1);
  // A third does not pair with the second again.
  tray.Activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(doubles.count(), 1);
}

TEST_F(TrayActivation, TriggersFarApartStaySingle) {
  QApplication::setDoubleClickInterval(30);
  tray.Activated(QSystemTrayIcon::Trigger);
  QTest::qWait(120);
  tray.Activated(QSystemTrayIcon::Trigger);
  QApplication::setDoubleClickInterval(400);
  EXPECT_EQ(doubles.count(), 0);
}

TEST_F(TrayActivation, HostThatReportsDoubleClickGivesOneNotTwo) {
  // Such hosts send Trigger for the first press and DoubleClick for the second.
  tray.Activated(QSystemTrayIcon::Trigger);
  tray.Activated(QSystemTrayIcon::DoubleClick);
  tray.Activated(QSystemTrayIcon::Trigger);  // the next click starts afresh
  EXPECT_EQ(doubles.count(), 1);
}

TEST(TrayIcon, AddModifyDeleteKeepIconAndTip) {
  TTrayIcon tray;
  QIcon red(QPixmap::fromImage(TrayGlyph(false)));
  QIcon green(QPixmap::fromImage(TrayGlyph(true)));
  EXPECT_FALSE(tray.Visible());
  tray.Add(red, "Framekeep - Stopped");
  EXPECT_TRUE(tray.Visible());
  EXPECT_EQ(tray.Tip(), "Framekeep - Stopped");
  EXPECT_EQ(tray.Icon().cacheKey(), red.cacheKey());
  tray.Modify(green, "Framekeep - Started");
  EXPECT_EQ(tray.Tip(), "Framekeep - Started");
  EXPECT_EQ(tray.Icon().cacheKey(), green.cacheKey());
  tray.Delete();
  EXPECT_FALSE(tray.Visible());
}
