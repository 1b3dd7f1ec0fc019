// The portal's screen and the windows it does not know: a window action is told why it
// cannot be done, and never turns into a shot of the whole desktop.
#include <gtest/gtest.h>

#include "PortalScreen.h"

using namespace fkeep;

namespace {

TEST(PortalScreenTest, WithoutTheCompositorsWordTheActiveWindowFailsWithTheReason) {
  PortalScreen screen(std::chrono::milliseconds(1));
  const WindowId active = screen.ForegroundWindow();
  ASSERT_NE(active, screen.DesktopWindow());
  ASSERT_TRUE(screen.IsWindow(active));
  TRect rect;
  EXPECT_FALSE(screen.GetWindowRect(active, rect));
  EXPECT_EQ(screen.Failure(), "The Screenshot portal knows no windows; use a rectangle action");
  EXPECT_FALSE(screen.GetClientRect(active, rect));
}

TEST(PortalScreenTest, TheActiveWindowIsWhatTheLookupTells) {
  std::vector<bool> asked;
  PortalScreen screen(std::chrono::milliseconds(1),
                      [&asked](bool frame, std::string& error) -> std::optional<TRect> {
                        asked.push_back(frame);
                        if (!frame) {
                          error = "The active window cannot be known on GNOME";
                          return std::nullopt;
                        }
                        return TRect{10, 20, 110, 220};
                      });
  TRect rect;
  ASSERT_TRUE(screen.GetWindowRect(screen.ForegroundWindow(), rect));
  EXPECT_EQ(rect.Left, 10);
  EXPECT_EQ(rect.Bottom, 220);
  EXPECT_EQ(screen.Failure(), "");
  EXPECT_FALSE(screen.GetClientRect(screen.ForegroundWindow(), rect));
  EXPECT_EQ(screen.Failure(), "The active window cannot be known on GNOME");
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
}

}  // namespace
