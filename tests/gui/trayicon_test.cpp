// How the tray host's activations become double clicks and menu requests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "TrayGlyph.h"
#include "TrayIcon.h"

using fkeep::TTrayIcon;
using fkui::TrayGlyph;

// Each test gets its own fixture, so a trigger waiting for its partner in one test can't pair in
// the next. The spies connect to tray as they are constructed, so tray must stay declared before
// them.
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
  // The counts are running totals, so staying at 1 shows that a middle click raises neither
  // signal.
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
  // The interval holds for the whole application. With 30 ms set, the 120 ms wait puts the second
  // trigger well past pairing.
  QApplication::setDoubleClickInterval(30);
  tray.Activated(QSystemTrayIcon::Trigger);
  QTest::qWait(120);
  tray.Activated(QSystemTrayIcon::Trigger);
  // Set back before the check, or later tests that need two triggers to pair would run with 30 ms.
  QApplication::setDoubleClickInterval(400);
  EXPECT_EQ(doubles.count(), 0);
}

TEST_F(TrayActivation, HostThatReportsDoubleClickGivesOneNotTwo) {
  // Such hosts send Trigger for the first press and DoubleClick for the second.
  tray.Activated(QSystemTrayIcon::Trigger);
  tray.Activated(QSystemTrayIcon::DoubleClick);
  // If the DoubleClick left the first trigger pending, this one would pair with it and the count
  // would be 2.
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
  // QIcon has no equality operator. Copies share a cacheKey, while red and green, built
  // separately, have different ones.
  EXPECT_EQ(tray.Icon().cacheKey(), red.cacheKey());
  tray.Modify(green, "Framekeep - Started");
  EXPECT_EQ(tray.Tip(), "Framekeep - Started");
  EXPECT_EQ(tray.Icon().cacheKey(), green.cacheKey());
  tray.Delete();
  EXPECT_FALSE(tray.Visible());
}
