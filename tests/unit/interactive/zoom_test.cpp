// The preview editor's zoom as tables: the fit, the steps, the mapping between the window's
// pixels and the picture's both ways, the scroll that keeps a point in place, and the drag
// beyond the view's edge.
#include <gtest/gtest.h>

#include <cmath>

#include "Zoom.h"

using namespace fkeep;

namespace {

TEST(Zoom, FitShowsALargerPictureWholeAndASmallerOnePixelForPixel) {
  struct Case {
    int32_t w, h, vw, vh;
    double scale;
  } cases[] = {
      {3840, 2160, 1280, 720, 1.0 / 3},
      {3840, 2160, 1280, 800, 1.0 / 3},
      {3840, 2160, 1920, 720, 1.0 / 3},
      {1000, 500, 696, 400, 0.696},
      {600, 400, 696, 480, 1.0},
      {696, 480, 696, 480, 1.0},
      {65535, 10, 100, 100, 1.0 / 16},
      {0, 0, 100, 100, 1.0},
      {100, 100, 0, 0, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(FitScale(c.w, c.h, c.vw, c.vh), c.scale)
        << c.w << "x" << c.h << " in " << c.vw << "x" << c.vh;
}

TEST(Zoom, StepsInAndOut) {
  struct Case {
    double from, in, out;
  } cases[] = {
      {1.0, 1.5, 2.0 / 3},
      {1.0 / 3, 0.5, 0.25},
      {0.4, 0.5, 1.0 / 3},
      {0.696, 1.0, 2.0 / 3},
      {16.0, 16.0, 12.0},
      {1.0 / 16, 1.0 / 12, 1.0 / 16},
      {1.0 / 3 * (1 - 1e-12), 0.5, 0.25},  // a fit a hair below a step is that step
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ZoomIn(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(ZoomOut(c.from), c.out) << c.from;
  }
}

TEST(Zoom, WindowToPictureTakesThePixelUnderThePointer) {
  struct Case {
    double position, scale;
    int32_t size, pixel;
  } cases[] = {
      {0, 1, 10, 0},
      {9.99, 1, 10, 9},
      {10, 1, 10, 10},
      {-3, 1, 10, 0},
      {25, 1, 10, 10},
      {3, 1.0 / 3, 100, 9},
      {2.999, 1.0 / 3, 100, 8},
      {1279, 1.0 / 3, 3840, 3837},
      {1280, 1.0 / 3, 3840, 3840},
      {7, 2, 10, 3},
      {7.9, 4, 10, 1},
      {1e300, 0.0625, 100, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WindowToPicture(c.position, c.scale, c.size), c.pixel)
        << c.position << " at " << c.scale;
}

// Every window pixel that shows a picture pixel of the area is in the mapped rectangle, and
// the rectangle is no wider than that.
TEST(Zoom, PictureToWindowCoversWhatShowsTheArea) {
  for (double scale : {1.0 / 16, 0.25, 1.0 / 3, 0.5, 0.696, 1.0, 1.5, 3.0}) {
    for (const TRect& area : {TRect{0, 0, 1, 1}, TRect{5, 7, 6, 300}, TRect{1279, 2, 3840, 3},
                              TRect{100, 100, 2100, 1600}}) {
      const TRect w = PictureToWindow(area, scale);
      for (int32_t x = std::max(w.Left - 2, 0); x < w.Right + 2; ++x) {
        // The window pixel's centre shows this picture pixel.
        const int32_t p = int32_t(std::floor((x + 0.5) / scale));
        const bool shows = p >= area.Left && p < area.Right;
        EXPECT_TRUE(!shows || (x >= w.Left && x < w.Right)) << scale << " x " << x;
      }
      EXPECT_LE(w.Right - w.Left, std::ceil((area.Right - area.Left) * scale) + 1) << scale;
    }
  }
  EXPECT_EQ(PictureToWindow(TRect{3, 3, 9, 6}, 1.0 / 3), (TRect{1, 1, 3, 2}));
  EXPECT_EQ(PictureToWindow(TRect{3, 3, 9, 6}, 2), (TRect{6, 6, 18, 12}));
  EXPECT_EQ(ShownSize(3840, 1.0 / 3), 1280);
  EXPECT_EQ(ShownSize(1000, 0.696), 696);
}

TEST(Zoom, ZoomKeepsThePointUnderTheAnchor) {
  struct Case {
    int64_t scroll;
    double anchor, from, to;
    int64_t expected;
  } cases[] = {
      {0, 0, 1, 2, 0},    {100, 50, 1, 2, 250}, {300, 100, 2, 1, 100}, {0, 640, 1.0 / 3, 1, 1280},
      {0, 10, 1, 0.5, 0},  // held at the start
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScrollForZoom(c.scroll, c.anchor, c.from, c.to), c.expected)
        << c.scroll << " " << c.anchor << " " << c.from << "->" << c.to;
}

TEST(Zoom, ADragBeyondTheEdgeScrollsFasterTheFartherItGoes) {
  struct Case {
    int32_t position, size, step;
  } cases[] = {
      {0, 100, 0},     {99, 100, 0},     {50, 100, 0},       {100, 100, 1},
      {101, 100, 2},   {-1, 100, -1},    {-2, 100, -2},      {140, 100, 21},
      {-40, 100, -21}, {5000, 100, 200}, {-5000, 100, -200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EdgeScrollStep(c.position, c.size), c.step) << c.position << " of " << c.size;
}

}  // namespace
