// X11Screen against a real Xvfb: pixels read back exactly as drawn at every depth, both
// read paths agree, windows and their frames under openbox and without a window manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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

struct Colour {
  uint32_t pixel;
  RGBColor rgb;  // as the colour map holds it
};

Colour Alloc(xcb_connection_t* c, uint8_t r, uint8_t g, uint8_t b) {
  xcb_screen_t* s = FirstScreen(c);
  XcbPtr<xcb_alloc_color_reply_t> reply(xcb_alloc_color_reply(
      c, xcb_alloc_color(c, s->default_colormap, r * 257, g * 257, b * 257), nullptr));
  EXPECT_TRUE(reply);
  if (!reply) return {};
  return {reply->pixel, RGBColor{uint8_t(reply->red >> 8), uint8_t(reply->green >> 8),
                                 uint8_t(reply->blue >> 8)}};
}

xcb_window_t MakeWindow(xcb_connection_t* c, const TRect& r, uint32_t pixel,
                        bool overrideRedirect = true, uint16_t border = 0,
                        xcb_window_t parent = XCB_WINDOW_NONE) {
  xcb_screen_t* s = FirstScreen(c);
  xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {pixel, s->black_pixel, overrideRedirect ? 1u : 0u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent ? parent : s->root, int16_t(r.Left),
                    int16_t(r.Top), uint16_t(r.Width()), uint16_t(r.Height()), border,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  Sync(c);
  return w;
}

// ---- pixels ----------------------------------------------------------------------------

// Puts the bands of a read back together, checking they come bottom band first, each ending
// where the one before began.
struct Collect : IBandReceiver {
  Bitmap image;
  int32_t next = -1;
  int bands = 0;
  void Started(const Bitmap& format, int32_t height) override {
    EXPECT_EQ(next, -1) << "started twice";
    image = Bitmap::Device(format.Width(), height, format.DeviceDepth(), format.Palette());
    if (format.UnusedByteClear()) image.MarkUnusedByteClear();
    next = height;
  }
  void Band(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
    ASSERT_GT(count, 0);
    ASSERT_EQ(top + count, next) << "band out of order";
    const Bitmap& view = image;
    uint8_t* bits = const_cast<uint8_t*>(view.Bits());  // keeps the mark
    for (int32_t i = 0; i < count; ++i)
      std::memcpy(bits + size_t(top + i) * view.Stride(), rows + size_t(i) * stride, view.Stride());
    next = top;
    ++bands;
  }
};

// The band read gives the bytes and palette of the whole read; at depth 24 the rows are
// marked as having the unused byte clear.
void ExpectBandsAsWhole(X11Screen& screen, const TRect& area, const Bitmap& whole) {
  Collect bands;
  ASSERT_TRUE(screen.ReadBandsFromBottom(area, bands));
  ASSERT_EQ(bands.next, 0) << "rows missing";
  ASSERT_EQ(bands.image.Width(), whole.Width());
  ASSERT_EQ(bands.image.Height(), whole.Height());
  EXPECT_EQ(bands.image.Palette(), whole.Palette());
  EXPECT_EQ(bands.image.UnusedByteClear(), whole.DeviceDepth() == 24);
  for (int y = 0; y < whole.Height(); ++y)
    ASSERT_EQ(std::memcmp(bands.image.ScanLine(y), whole.ScanLine(y), whole.Stride()), 0)
        << "row " << y;
}

struct DepthCase {
  int depth;
  int bitsPerPixel;
  uint32_t redRaw;  // pure red as the bitmap stores it (8 bits: not fixed, the colour map's index)
};

class ReadPixelsTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ReadPixelsTest, ReadsWhatWasDrawnAndBlackOutsideTheScreen) {
  const DepthCase& dc = GetParam();
  XServer server({.width = 160, .height = 120, .depth = dc.depth});
  XcbConnection conn = server.Connect();
  xcb_connection_t* c = conn.get();

  // A backdrop, a red block, and one blue pixel in the bottom-right corner.
  const Colour back = Alloc(c, 255, 255, 255), red = Alloc(c, 255, 0, 0),
               blue = Alloc(c, 0, 0, 255);
  const TRect block{20, 30, 70, 55}, corner{159, 119, 160, 120};
  MakeWindow(c, {0, 0, 160, 120}, back.pixel);
  MakeWindow(c, block, red.pixel);
  MakeWindow(c, corner, blue.pixel);

  auto inside = [](const TRect& r, int x, int y) {
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
  };
  auto expected = [&](int x, int y) {
    if (!inside({0, 0, 160, 120}, x, y)) return RGBColor{0, 0, 0};
    if (inside(block, x, y)) return red.rgb;
    if (inside(corner, x, y)) return blue.rgb;
    return back.rgb;
  };

  XcbConnection plainConn = server.Connect();
  X11Screen screen(c);
  setenv("FK_NO_SHM", "1", 1);
  X11Screen plain(plainConn.get());
  unsetenv("FK_NO_SHM");
  EXPECT_TRUE(screen.UsesShm());
  EXPECT_FALSE(plain.UsesShm());
  EXPECT_EQ(screen.Depth(), dc.depth);
  EXPECT_EQ(screen.BitsPerPixel(), dc.bitsPerPixel);

  const TRect areas[] = {
      {0, 0, 160, 120},      // the whole screen
      {-10, -7, 40, 50},     // over the top-left edge
      {150, 100, 175, 130},  // over the bottom-right edge
      {-5, 20, 170, 40},     // wider than the screen
      {500, 500, 507, 503},  // wholly outside
      {21, 31, 22, 32},      // a single pixel
  };
  for (const TRect& area : areas) {
    SCOPED_TRACE(::testing::Message() << "area " << area.Left << "," << area.Top << " "
                                      << area.Right << "," << area.Bottom);
    Bitmap viaShm, viaPlain;
    ASSERT_TRUE(screen.ReadPixels(area, viaShm));
    ASSERT_TRUE(plain.ReadPixels(area, viaPlain));
    ASSERT_EQ(viaShm.Width(), area.Width());
    ASSERT_EQ(viaShm.Height(), area.Height());
    EXPECT_EQ(viaShm.PixelFormat(), PixelFormats::pfDevice);
    EXPECT_EQ(viaShm.DeviceDepth(), dc.depth);
    int bad = 0;
    for (int y = 0; y < area.Height(); ++y)
      for (int x = 0; x < area.Width(); ++x) {
        const RGBColor want = expected(area.Left + x, area.Top + y);
        const RGBColor got = viaShm.GetPixel(x, y);
        if (!(got == want) && ++bad <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got.r) << "/" << int(got.g)
                        << "/" << int(got.b) << ", want " << int(want.r) << "/" << int(want.g)
                        << "/" << int(want.b);
      }
    EXPECT_EQ(bad, 0);
    // Both read paths fill the same bytes (the unused byte of 32-bit pixels included).
    const size_t rowBytes = size_t(area.Width()) * size_t(viaShm.BitsPerPixel()) / 8;
    for (int y = 0; y < area.Height(); ++y) {
      ASSERT_EQ(std::memcmp(viaShm.ScanLine(y), viaPlain.ScanLine(y), rowBytes), 0) << "row " << y;
    }
    if (dc.depth == 8) {
      EXPECT_EQ(viaShm.Palette(), viaPlain.Palette());
    }
    // Band by band, both ways, the same again.
    ExpectBandsAsWhole(screen, area, viaShm);
    ExpectBandsAsWhole(plain, area, viaShm);
  }

  // The memory layout the rest of the program relies on, for pure red.
  Bitmap one;
  ASSERT_TRUE(screen.ReadPixels({25, 35, 26, 36}, one));
  const uint8_t* p = one.ScanLine(0);
  switch (dc.bitsPerPixel) {
    case 32:
      EXPECT_EQ(p[0], 0);
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[2], 0xff);
      break;
    case 16:
      EXPECT_EQ(uint32_t(p[0] | p[1] << 8), dc.redRaw);
      break;
    case 8:
      EXPECT_EQ(p[0], red.pixel);
      ASSERT_GT(one.Palette().size(), size_t(p[0]));
      EXPECT_EQ(one.Palette()[p[0]], red.rgb);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, ReadPixelsTest,
                         ::testing::Values(DepthCase{24, 32, 0}, DepthCase{16, 16, 0xf800},
                                           DepthCase{15, 16, 0x7c00}, DepthCase{8, 8, 0}),
                         [](const auto& info) {
                           return "Depth" + std::to_string(info.param.depth);
                         });

TEST(ReadPixels, RefusesEmptyAndInvertedAreas) {
  XServer server({});
  XcbConnection conn = server.Connect();
  X11Screen screen(conn.get());
  Bitmap b;
  for (const TRect& area : {TRect{10, 10, 10, 20}, TRect{10, 10, 20, 10}, TRect{20, 10, 10, 20},
                            TRect{INT32_MIN, 0, INT32_MAX, 1}})
    EXPECT_FALSE(screen.ReadPixels(area, b));
}

// Large screens are read through several image requests without SHM; the rows must line up.
TEST(ReadPixels, LargeScreenWithoutShmMatchesShm) {
  XServer server({.width = 2400, .height = 2000, .depth = 24});
  XcbConnection conn = server.Connect();
  xcb_connection_t* c = conn.get();
  xcb_screen_t* s = FirstScreen(c);
  xcb_window_t w = MakeWindow(c, {0, 0, 2400, 2000}, s->white_pixel);
  // One distinct colour per row, so a misplaced band shows.
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  for (int y = 0; y < 2000; ++y) {
    const uint32_t colour = uint32_t(y * 2654435761u) & 0xffffff;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t r{0, int16_t(y), 2400, 1};
    xcb_poly_fill_rectangle(c, w, gc, 1, &r);
  }
  Sync(c);
  X11Screen screen(c);
  setenv("FK_NO_SHM", "1", 1);
  X11Screen plain(c);
  unsetenv("FK_NO_SHM");
  Bitmap a, b;
  ASSERT_TRUE(screen.ReadPixels({0, 0, 2400, 2000}, a));
  ASSERT_TRUE(plain.ReadPixels({0, 0, 2400, 2000}, b));
  for (int y = 0; y < 2000; ++y) {
    const uint32_t colour = uint32_t(y * 2654435761u) & 0xffffff;
    const RGBColor want{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    ASSERT_EQ(b.GetPixel(2399, y), want) << "row " << y;
    ASSERT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), 2400 * 4), 0) << "row " << y;
  }
  // Band by band, in many bands both ways.
  ExpectBandsAsWhole(screen, {0, 0, 2400, 2000}, a);
  ExpectBandsAsWhole(plain, {0, 0, 2400, 2000}, a);
  Bitmap edges;
  ASSERT_TRUE(screen.ReadPixels({-3, -100, 2390, 2150}, edges));
  ExpectBandsAsWhole(screen, {-3, -100, 2390, 2150}, edges);
  // A smaller read after a large one reuses the segment and still lands right.
  ASSERT_TRUE(screen.ReadPixels({10, 1990, 20, 2010}, a));
  EXPECT_EQ(a.GetPixel(0, 0), b.GetPixel(10, 1990));
  EXPECT_EQ(a.GetPixel(0, 15), (RGBColor{0, 0, 0}));
}

// ---- windows ---------------------------------------------------------------------------

TEST(Windows, WithoutWindowManagerTheFocusWindowServes) {
  XServer server({});
  XcbConnection conn = server.Connect();
  xcb_connection_t* c = conn.get();
  X11Screen screen(c);
  const WindowId root = screen.DesktopWindow();
  EXPECT_EQ(root, FirstScreen(c)->root);

  // Nothing focused (PointerRoot): the desktop, whose rectangle is the screen.
  EXPECT_EQ(screen.ForegroundWindow(), root);
  TRect r;
  ASSERT_TRUE(screen.GetWindowRect(root, r));
  EXPECT_EQ(r, (TRect{0, 0, 320, 240}));
  ASSERT_TRUE(screen.GetClientRect(root, r));
  EXPECT_EQ(r, (TRect{0, 0, 320, 240}));

  // A top-level with a 3-pixel border and a child inside it that takes the focus.
  xcb_window_t top = MakeWindow(c, {40, 30, 240, 180}, 0, false, 3);
  xcb_window_t child = MakeWindow(c, {10, 20, 60, 50}, 0, false, 0, top);
  screen.SetForegroundWindow(child);
  EXPECT_EQ(screen.ForegroundWindow(), child);
  ASSERT_TRUE(screen.GetWindowRect(child, r));
  EXPECT_EQ(r, (TRect{40, 30, 246, 186}));  // the top-level with its border
  ASSERT_TRUE(screen.GetClientRect(child, r));
  EXPECT_EQ(r, (TRect{53, 53, 103, 83}));  // inside the parent's border
  ASSERT_TRUE(screen.GetClientRect(top, r));
  EXPECT_EQ(r, (TRect{43, 33, 243, 183}));

  // A second top-level takes the focus and comes to the top.
  xcb_window_t other = MakeWindow(c, {0, 0, 50, 50}, 0, false);
  xcb_window_t again = MakeWindow(c, {0, 0, 10, 10}, 0, false);  // covers `other`
  screen.SetForegroundWindow(other);
  EXPECT_EQ(screen.ForegroundWindow(), other);
  XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  ASSERT_TRUE(tree);
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  EXPECT_EQ(kids[xcb_query_tree_children_length(tree.get()) - 1], other);
  (void)again;

  // Gone windows: not windows, no rectangles; the focus falls back to the desktop.
  xcb_destroy_window(c, other);
  Sync(c);
  EXPECT_FALSE(screen.IsWindow(other));
  EXPECT_FALSE(screen.IsWindow(0));
  EXPECT_FALSE(screen.GetWindowRect(other, r));
  EXPECT_FALSE(screen.GetClientRect(other, r));
  const WindowId now = screen.ForegroundWindow();
  EXPECT_TRUE(now == root || screen.IsWindow(now));
  screen.SetForegroundWindow(other);  // harmless
  screen.SetForegroundWindow(0);
}

TEST(Windows, UnderOpenboxTheFrameAndTheClient) {
  XServer server({.width = 640, .height = 480, .windowManager = true});
  XcbConnection conn = server.Connect();
  xcb_connection_t* c = conn.get();
  X11Screen screen(c);
  const xcb_window_t root = FirstScreen(c)->root;
  const xcb_atom_t activeAtom = X11InternAtom(c, "_NET_ACTIVE_WINDOW");
  const xcb_atom_t extentsAtom = X11InternAtom(c, "_NET_FRAME_EXTENTS");
  auto active = [&] {
    auto v = X11GetProperty32(c, root, activeAtom, XCB_ATOM_WINDOW);
    return v.empty() ? xcb_window_t(0) : v[0];
  };

  // Nothing active yet: the desktop.
  EXPECT_EQ(screen.ForegroundWindow(), root);

  xcb_window_t one = MakeWindow(c, {50, 60, 250, 210}, 0, false);
  xcb_window_t two = MakeWindow(c, {300, 200, 420, 290}, 0, false);
  std::vector<uint32_t> ext;
  ASSERT_TRUE(WaitFor([&] {
    ext = X11GetProperty32(c, two, extentsAtom, XCB_ATOM_CARDINAL);
    return ext.size() == 4 && (ext[0] | ext[1] | ext[2] | ext[3]) != 0;
  }));
  // openbox gives each new window the focus in turn. Until the last one has it, a focus
  // change of its own is still to come, and a window already active when it is asked for
  // passes through "none" while openbox focuses it again: each request below is a change.
  ASSERT_TRUE(WaitFor([&] { return active() == two; }));

  screen.SetForegroundWindow(one);
  ASSERT_TRUE(WaitFor([&] { return active() == one; }));
  EXPECT_EQ(screen.ForegroundWindow(), one);
  screen.SetForegroundWindow(two);
  ASSERT_TRUE(WaitFor([&] { return active() == two; }));
  EXPECT_EQ(screen.ForegroundWindow(), two);

  TRect client, frame;
  ASSERT_TRUE(screen.GetClientRect(two, client));
  ASSERT_TRUE(screen.GetWindowRect(two, frame));
  EXPECT_EQ(client.Width(), 120);
  EXPECT_EQ(client.Height(), 90);
  EXPECT_EQ(frame, (TRect{client.Left - int32_t(ext[0]), client.Top - int32_t(ext[2]),
                          client.Right + int32_t(ext[1]), client.Bottom + int32_t(ext[3])}));

  // The frame's pixels are readable like any other part of the screen.
  Bitmap b;
  ASSERT_TRUE(screen.ReadPixels(frame, b));
  EXPECT_EQ(b.Width(), frame.Width());

  // The active window goes away (openbox may leave its id behind): the desktop serves
  // again, not the hidden window the window manager parks the focus on.
  xcb_destroy_window(c, one);
  xcb_destroy_window(c, two);
  ASSERT_TRUE(WaitFor([&] { return !screen.IsWindow(active()); }));
  EXPECT_EQ(screen.ForegroundWindow(), root);
}

}  // namespace
