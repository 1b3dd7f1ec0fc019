// X11Screen's still held in the server, against a real Xvfb at every depth: it holds the
// screen as it was when taken, shows it as a window's background, reads back as the screen
// read, and takes changed areas back; areas it cannot hold are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "X11Connection.h"
#include "X11Screen.h"
#include "XServer.h"

namespace {

xcb_screen_t* FirstScreen(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data;
}

void Sync(xcb_connection_t* c) {
  XcbPtr<xcb_get_input_focus_reply_t> r(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

uint32_t Pixel(xcb_connection_t* c, uint8_t r, uint8_t g, uint8_t b) {
  XcbPtr<xcb_alloc_color_reply_t> reply(xcb_alloc_color_reply(
      c, xcb_alloc_color(c, FirstScreen(c)->default_colormap, r * 257, g * 257, b * 257), nullptr));
  EXPECT_TRUE(reply);
  return reply ? reply->pixel : 0;
}

// An override-redirect window of the root's depth, mapped unless told otherwise.
xcb_window_t MakeWindow(xcb_connection_t* c, const TRect& r, uint32_t pixel, bool map = true) {
  xcb_screen_t* s = FirstScreen(c);
  xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {pixel, 1u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, int16_t(r.Left), int16_t(r.Top),
                    uint16_t(r.Width()), uint16_t(r.Height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  if (map) xcb_map_window(c, w);
  Sync(c);
  return w;
}

// The first row whose pixels differ, as text; empty when the bitmaps hold the same pixels.
std::string Differences(const Bitmap& a, const Bitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitsPerPixel() != b.BitsPerPixel())
    return "sizes or formats differ";
  const size_t rowBytes = size_t(a.Width()) * size_t(a.BitsPerPixel()) / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), rowBytes) != 0)
      return "row " + std::to_string(y) + " differs";
  if (a.Palette() != b.Palette()) return "palettes differ";
  return "";
}

class ServerStillTest : public ::testing::TestWithParam<int> {};

TEST_P(ServerStillTest, HoldsShowsReadsAndTakesBackTheStill) {
  XServer server({.width = 160, .height = 120, .depth = GetParam()});
  XcbConnection conn = server.Connect();
  xcb_connection_t* c = conn.get();
  MakeWindow(c, {0, 0, 160, 120}, Pixel(c, 255, 255, 255));
  MakeWindow(c, {20, 30, 70, 55}, Pixel(c, 255, 0, 0));

  XcbConnection plainConn = server.Connect();
  X11Screen screen(c);
  setenv("FK_NO_SHM", "1", 1);
  X11Screen plain(plainConn.get());
  unsetenv("FK_NO_SHM");
  ASSERT_EQ(screen.ServerStill(), &screen);

  const TRect area{10, 5, 150, 110};
  Bitmap before;
  ASSERT_TRUE(screen.ReadPixels(area, before));
  ASSERT_TRUE(screen.TakeStill(area));
  ASSERT_TRUE(plain.TakeStill(area));

  // The screen changes; the still does not.
  MakeWindow(c, {0, 0, 160, 120}, Pixel(c, 0, 255, 0));
  Bitmap still, viaPlain;
  ASSERT_TRUE(screen.ReadStill(still));
  ASSERT_TRUE(plain.ReadStill(viaPlain));
  EXPECT_EQ(Differences(still, before), "");
  EXPECT_EQ(Differences(viaPlain, before), "");

  // A window over the area, mapped before or after, shows the still.
  const xcb_window_t window = MakeWindow(c, area, Pixel(c, 0, 0, 255));
  ASSERT_TRUE(screen.ShowStillOn(window));
  Bitmap shown;
  ASSERT_TRUE(screen.ReadPixels(area, shown));
  EXPECT_EQ(Differences(shown, before), "");

  // Changed areas go back into the still and onto the window; parts outside are dropped.
  still.DrawFocusRect({20, 20, 60, 40});
  still.DrawFocusRect({-5, -5, 3, 3});
  still.DrawFocusRect({130, 100, 200, 200});
  screen.UpdateStill(still, {{20, 20, 60, 40}, {-5, -5, 3, 3}, {130, 100, 200, 200}});
  Bitmap updated;
  ASSERT_TRUE(screen.ReadStill(updated));
  EXPECT_EQ(Differences(updated, still), "");
  ASSERT_TRUE(screen.ReadPixels(area, shown));
  EXPECT_EQ(Differences(shown, still), "");
  EXPECT_NE(Differences(shown, before), "");

  // Unmapped and mapped again, the window shows it still.
  xcb_unmap_window(c, window);
  xcb_map_window(c, window);
  Sync(c);
  ASSERT_TRUE(screen.ReadPixels(area, shown));
  EXPECT_EQ(Differences(shown, still), "");

  screen.DropStill();
  EXPECT_FALSE(screen.ReadStill(updated));
  screen.UpdateStill(still, {{0, 0, 10, 10}});  // nothing held: nothing happens
}

INSTANTIATE_TEST_SUITE_P(Depths, ServerStillTest, ::testing::Values(24, 16, 15, 8),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

TEST(ServerStill, RefusesAreasBeyondTheScreenAndWindowsOfAnotherDepth) {
  XServer server({.width = 160, .height = 120});
  XcbConnection conn = server.Connect();
  xcb_connection_t* c = conn.get();
  X11Screen screen(c);
  for (const TRect& area : {TRect{-1, 0, 10, 10}, TRect{150, 100, 170, 130}, TRect{5, 5, 5, 20},
                            TRect{30, 30, 20, 40}}) {
    SCOPED_TRACE(::testing::Message()
                 << area.Left << "," << area.Top << " " << area.Right << "," << area.Bottom);
    EXPECT_FALSE(screen.TakeStill(area));
    Bitmap still;
    EXPECT_FALSE(screen.ReadStill(still));
  }
  ASSERT_TRUE(screen.TakeStill({0, 0, 160, 120}));
  EXPECT_FALSE(screen.ShowStillOn(XCB_WINDOW_NONE));
  // An input-only window has no background to show.
  xcb_window_t inputOnly = xcb_generate_id(c);
  xcb_create_window(c, 0, inputOnly, FirstScreen(c)->root, 0, 0, 160, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  EXPECT_FALSE(screen.ShowStillOn(inputOnly));
  // A still taken again lets the first go and holds the new one.
  ASSERT_TRUE(screen.TakeStill({10, 10, 20, 30}));
  Bitmap still;
  ASSERT_TRUE(screen.ReadStill(still));
  EXPECT_EQ(still.Width(), 10);
  EXPECT_EQ(still.Height(), 20);
}

}  // namespace
