// Outputs placed on the one desktop: each keeps its own pixels, none overlaps, the desktop
// starts at 0,0; and the compositor's layout rectangles put on it.
#include <gtest/gtest.h>

#include <vector>

#include "OutputLayout.h"

namespace {

using fk::OutputLayout;
using fk::OutputPlace;

// Turns a corner and a size into the rectangle the layout takes, whose right and bottom edges lie
// just outside: Out(640, 0, 320, 240, ...) gives 640,0,960,240. The pixel size pw by ph is passed
// apart from it, as the two differ on a scaled output.
OutputPlace Out(int32_t x, int32_t y, int32_t w, int32_t h, int32_t pw, int32_t ph) {
  return OutputPlace{TRect{x, y, x + w, y + h}, pw, ph, TRect{}};
}

struct Case {
  const char* what;
  std::vector<OutputPlace> outputs;
  std::vector<TRect> places;
  TRect desktop;
};

class LayoutTest : public ::testing::TestWithParam<Case> {};

TEST_P(LayoutTest, Places) {
  // A copy, because Place writes the desktop rectangles into the outputs it is given and the
  // parameter is const.
  Case c = GetParam();
  OutputLayout layout;
  layout.Place(c.outputs);
  // Bounded by the expected places, so a case must list one for each output, in the same order.
  for (size_t i = 0; i < c.places.size(); ++i) EXPECT_EQ(c.outputs[i].Desktop, c.places[i]) << i;
  EXPECT_EQ(layout.Desktop(), c.desktop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutTest,
    ::testing::Values(
        Case{"one", {Out(0, 0, 640, 480, 640, 480)}, {{0, 0, 640, 480}}, {0, 0, 640, 480}},
        Case{"side by side, different sizes",
             {Out(0, 0, 640, 480, 640, 480), Out(640, 0, 320, 240, 320, 240)},
             {{0, 0, 640, 480}, {640, 0, 960, 240}},
             {0, 0, 960, 480}},
        Case{"left of and above the origin",
             {Out(0, 0, 800, 600, 800, 600), Out(-1024, -168, 1024, 768, 1024, 768)},
             {{1024, 168, 1824, 768}, {0, 0, 1024, 768}},
             {0, 0, 1824, 768}},
        Case{"both at scale 2: pixels edge to edge",
             {Out(0, 0, 960, 540, 1920, 1080), Out(960, 0, 960, 540, 1920, 1080)},
             {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}},
             {0, 0, 3840, 1080}},
        Case{"both at 1.5",
             {Out(0, 0, 1280, 720, 1920, 1080), Out(1280, 0, 1280, 720, 1920, 1080)},
             {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}},
             {0, 0, 3840, 1080}},
        // The largest ratio places them: the scale-1 output keeps its 1920 pixels and the
        // rest of its place reads black; nothing overlaps.
        Case{"scale 1 beside scale 2",
             {Out(0, 0, 1920, 1080, 1920, 1080), Out(1920, 0, 960, 540, 1920, 1080)},
             {{0, 0, 1920, 1080}, {3840, 0, 5760, 1080}},
             {0, 0, 5760, 1080}},
        Case{"an output without a mode is left out",
             {Out(0, 0, 640, 480, 640, 480), Out(640, 0, 0, 0, 0, 0)},
             {{0, 0, 640, 480}, {0, 0, 0, 0}},
             {0, 0, 640, 480}}),
    [](const auto& info) {
      // gtest takes letters, digits and underscores in a test name, so "both at 1.5" becomes
      // both_at_1_5. Two descriptions that differ in punctuation alone would clash.
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(LayoutToDesktop, GoesThroughTheOutputHoldingTheCentre) {
  std::vector<OutputPlace> outputs{Out(0, 0, 1920, 1080, 1920, 1080),
                                   Out(1920, 0, 960, 540, 1920, 1080)};
  OutputLayout layout;
  layout.Place(outputs);
  TRect r;
  // The centre, 2050,125, is on the second output, which has 2 pixels to a unit and starts at 3840
  // on the desktop. Left is 3840 + (2000 - 1920) * 2 = 4000, top 100 * 2 = 200.
  ASSERT_TRUE(layout.ToDesktop(outputs, TRect{2000, 100, 2100, 150}, r));
  EXPECT_EQ(r, (TRect{3840 + 160, 200, 3840 + 360, 300}));
  // On the scale-1 output nothing is stretched, though the places are spaced by the ratio 2.
  ASSERT_TRUE(layout.ToDesktop(outputs, TRect{10, 20, 110, 70}, r));
  EXPECT_EQ(r, (TRect{10, 20, 110, 70}));
  // Its centre on no output: the first output it touches.
  ASSERT_TRUE(layout.ToDesktop(outputs, TRect{1900, 1000, 1940, 1300}, r));
  // The centre, 1920,1150, lies below both outputs. The rectangle starts at y 1000, so it misses
  // the second output, which ends at 540, and touches the first, where 1900 stays 1900.
  EXPECT_EQ(r.Left, 1900);
  EXPECT_FALSE(layout.ToDesktop(outputs, TRect{5000, 5000, 5100, 5100}, r));
}

}  // namespace
