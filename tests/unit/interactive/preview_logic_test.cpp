// The preview editor's and the wizard's plain logic: the boxes' whole numbers, the wizard's
// action and Save As's made-up one, the selection's rectangle, and Copy, Cut, Crop, Paste and
// the outline on small bitmaps of every layout, pixel for pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PreviewLogic.h"

using namespace fkeep;

namespace {

// ---- Whole numbers

struct NumberCase {
  const char* text;
  // Empty where the text must be refused, so a refusal is told apart from the number 0.
  std::optional<int32_t> value;
};

class WholeNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumbers, ParseAsTheBoxesTakeThem) {
  EXPECT_EQ(ParseWholeNumber(GetParam().text), GetParam().value) << GetParam().text;
}

// The int32_t limits are taken and one past either is refused, not wrapped. Spaces around the
// number are dropped, but "1 2" is refused. "007" gives 7. The lowest value is written as
// -2147483647 - 1 because 2147483648 on its own does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Table, WholeNumbers,
    ::testing::Values(
        NumberCase{"250", 250}, NumberCase{"0", 0}, NumberCase{" 42 ", 42}, NumberCase{"-7", -7},
        NumberCase{"+3", 3}, NumberCase{"007", 7}, NumberCase{"2147483647", 2147483647},
        NumberCase{"-2147483648", int32_t(-2147483647 - 1)}, NumberCase{"2147483648", std::nullopt},
        NumberCase{"-2147483649", std::nullopt}, NumberCase{"99999999999999999999", std::nullopt},
        NumberCase{"abc", std::nullopt}, NumberCase{"", std::nullopt},
        NumberCase{"  ", std::nullopt}, NumberCase{"12a", std::nullopt},
        NumberCase{"1 2", std::nullopt}, NumberCase{"-", std::nullopt},
        NumberCase{"0x10", std::nullopt}, NumberCase{"2.5", std::nullopt},
        NumberCase{"--1", std::nullopt}));

TEST(WholeNumbers, TheErrorQuotesTheText) {
  EXPECT_EQ(NotAWholeNumber("25x"), "'25x' is not a valid whole number.");
}

// ---- The two made-up actions

TEST(Actions, TheWizardsActionIsResetBeforeEachCapture) {
  // Each field gets a value other than the one expected after the reset, so a field that
  // PrepareWizardAction misses shows up, apart from the four that it must leave alone.
  TActionKey a;
  a.Name = "old";
  a.Modifiers = 3;
  a.VirtualKey = 0x41;
  a.SaveTo = stClipboard;
  a.TargetDir = "/tmp";
  a.QuerryFName = true;
  a.Quit = true;
  a.GrabMethod = gmPredefinedRect;
  a.RecHeight = 20;
  a.RecWidth = 30;
  a.PixelFormat = 3;
  a.Extension = ".tga";
  a.Quality = 55;
  a.Prevent16bit = true;
  a.Sound = "ding.wav";
  PrepareWizardAction(a);
  // Starts from a fresh TActionKey, so Name, Modifiers, VirtualKey, TargetDir, QuerryFName, Quit,
  // RecHeight and RecWidth, not set below, must be back at their defaults.
  TActionKey expected;
  expected.SaveTo = stNone;
  expected.GrabMethod = gmNone;
  expected.PixelFormat = 7;
  // Nothing on the wizard's route reads these: they are left as they were.
  expected.Extension = ".tga";
  expected.Quality = 55;
  expected.Prevent16bit = true;
  expected.Sound = "ding.wav";
  EXPECT_EQ(a, expected);
}

TEST(Actions, SaveAsAsksForAFileAtTheImagesOwnFormat) {
  for (int format : {0, 1, 5, 7}) {
    TActionKey expected;
    expected.SaveTo = stFile;
    expected.QuerryFName = true;
    expected.GrabMethod = gmNone;
    // Only this field follows the argument; the rest of the action is the same for each format in
    // the list.
    expected.PixelFormat = uint8_t(format);
    expected.Quality = 100;
    EXPECT_EQ(SaveAsAction(format), expected) << format;
  }
}

// ---- The selection

struct SelectionCase {
  // The corners in drag order: where it began, then where it ended, so either coordinate may run
  // backwards.
  TImgSelection selection;
  TRect rect;
  bool empty;
};

class Selections : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selections, NormaliseWhicheverWayTheDragWent) {
  EXPECT_EQ(GetParam().selection.Rect(), GetParam().rect);
  EXPECT_EQ(GetParam().selection.Empty(), GetParam().empty);
}

// Each axis is put in order on its own: {5, 2, 1, 7} swaps only its x values and gives {1, 2, 5,
// 7}. Right and bottom are exclusive, so equal values on one axis are enough to make the selection
// empty, while {3, 3, 4, 4} holds one pixel.
INSTANTIATE_TEST_SUITE_P(
    Table, Selections,
    ::testing::Values(SelectionCase{{1, 2, 5, 7}, {1, 2, 5, 7}, false},    // down right
                      SelectionCase{{5, 7, 1, 2}, {1, 2, 5, 7}, false},    // up left
                      SelectionCase{{5, 2, 1, 7}, {1, 2, 5, 7}, false},    // down left
                      SelectionCase{{1, 7, 5, 2}, {1, 2, 5, 7}, false},    // up right
                      SelectionCase{{0, 0, 0, 0}, {0, 0, 0, 0}, true},     // as created
                      SelectionCase{{4, 4, 4, 4}, {4, 4, 4, 4}, true},     // a click
                      SelectionCase{{4, 1, 4, 9}, {4, 1, 4, 9}, true},     // one column: no area
                      SelectionCase{{1, 4, 9, 4}, {1, 4, 9, 4}, true},     // one row: no area
                      SelectionCase{{3, 3, 4, 4}, {3, 3, 4, 4}, false}));  // one pixel

TEST(Selections, ClearEmptiesAllFour) {
  TImgSelection s{1, 2, 3, 4};
  s.Clear();
  EXPECT_EQ(s, (TImgSelection{0, 0, 0, 0}));
}

TEST(Selections, PositionsAreHeldInsideTheImage) {
  EXPECT_EQ(ClampToImage(-5, 10), 0);
  EXPECT_EQ(ClampToImage(0, 10), 0);
  EXPECT_EQ(ClampToImage(7, 10), 7);
  EXPECT_EQ(ClampToImage(10, 10), 10);  // the exclusive right edge
  EXPECT_EQ(ClampToImage(11, 10), 10);
  // The low 32 bits of 2^40 are all zero, so narrowing the position before clamping it would give
  // 0 here instead of 10.
  EXPECT_EQ(ClampToImage(int64_t(1) << 40, 10), 10);
  // An image without extent leaves 0 as the only position.
  EXPECT_EQ(ClampToImage(3, 0), 0);
}

// ---- Operations on bitmaps of every layout

// A fixture picture: each pixel its own colour, exactly representable at 24 and 32 bits.
RGBColor Colour(int32_t x, int32_t y) {
  // At the default 6 x 5 no channel wraps: the largest values are 210, 220 and 170. Red alone
  // tells the column and green the row, so a shifted copy cannot pass for the right one at 24 or
  // 32 bits.
  return RGBColor{uint8_t(x * 40 + 10), uint8_t(y * 50 + 20), uint8_t(x * 10 + y * 30)};
}

struct Layout {
  const char* name;
  int format;  // 0: a device bitmap of `depth`
  // Read by Fixture only when format is 0; the table gives 0 for the others.
  int depth;
};

// The tests below write their rectangles and edges for the default 6 x 5, so changing it means
// changing their numbers too.
Bitmap Fixture(const Layout& l, int32_t w = 6, int32_t h = 5) {
  Bitmap b = l.format == 0 ? Bitmap::Device(w, h, l.depth) : Bitmap(w, h, l.format);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, Colour(x, y));
  return b;
}

// The fixture's own colour of a pixel as its layout holds it (palette and 15/16 bits round).
RGBColor Held(const Bitmap& fixture, int32_t x, int32_t y) {
  return fixture.GetPixel(x, y);
}

class Operations : public ::testing::TestWithParam<Layout> {
 protected:
  Bitmap image = Fixture(GetParam());
  // Must stay declared after image: members are initialised in the order of declaration, and this
  // one copies the fixture before a test changes it.
  const Bitmap original = image;

  // Every pixel of `b` equals `expected(x, y)`.
  template <typename F>
  void ExpectPixels(const Bitmap& b, F expected, const char* what) {
    // Runs over the size of b itself, so an empty bitmap would pass; tests that expect a new size
    // check it separately. A failed ASSERT_EQ leaves only this helper, and the test goes on.
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x)
        ASSERT_EQ(b.GetPixel(x, y), expected(x, y)) << what << " at " << x << "," << y;
  }
};

TEST_P(Operations, CopyOutGivesTheSelectedPixelsInTheImagesFormat) {
  // Right and bottom are exclusive: 4 - 1 and 5 - 2 give 3 x 3, with the last row at the image's
  // bottom edge. The copy's (0, 0) is the image's (1, 2).
  const Bitmap copy = CopyOut(image, TRect{1, 2, 4, 5});
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.Height(), 3);
  EXPECT_EQ(copy.PixelFormat(), image.PixelFormat());
  EXPECT_EQ(copy.DeviceDepth(), image.DeviceDepth());
  EXPECT_EQ(copy.Palette(), image.Palette());
  ExpectPixels(
      copy, [&](int32_t x, int32_t y) { return Held(original, x + 1, y + 2); }, "copy");
  ExpectPixels(
      image, [&](int32_t x, int32_t y) { return Held(original, x, y); }, "image");
}

TEST_P(Operations, CutLeavesWhiteWhereTheSelectionWas) {
  const TRect r{2, 1, 5, 3};
  const Bitmap cut = CutOut(image, r);
  ExpectPixels(
      cut, [&](int32_t x, int32_t y) { return Held(original, x + 2, y + 1); }, "cut");
  ExpectPixels(
      image,
      [&](int32_t x, int32_t y) {
        const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
        // White is compared exactly, not through Held, so each layout in the table has to hold
        // 255, 255, 255 without rounding.
        return inside ? RGBColor{255, 255, 255} : Held(original, x, y);
      },
      "image");
}

TEST_P(Operations, CropMakesTheImageTheSelection) {
  ASSERT_TRUE(Crop(image, TRect{1, 1, 5, 4}));
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Height(), 3);
  EXPECT_EQ(image.PixelFormat(), original.PixelFormat());
  ExpectPixels(
      image, [&](int32_t x, int32_t y) { return Held(original, x + 1, y + 1); }, "crop");
}

TEST_P(Operations, NothingUnderTheRectangleChangesNothing) {
  EXPECT_TRUE(CopyOut(image, TRect{3, 3, 3, 4}).Empty());
  // Left equals the width of 6, the first column outside, so a rectangle with an area of its own
  // still gives nothing.
  EXPECT_TRUE(CopyOut(image, TRect{6, 0, 9, 5}).Empty());  // beside the image
  EXPECT_TRUE(CutOut(image, TRect{2, 2, 2, 2}).Empty());
  EXPECT_FALSE(Crop(image, TRect{4, 1, 4, 3}));
  EXPECT_EQ(image.Width(), 6);
  ExpectPixels(
      image, [&](int32_t x, int32_t y) { return Held(original, x, y); }, "image");
}

TEST_P(Operations, PasteDrawsAtThePointConvertedAndCutOffAtTheEdges) {
  // A 24-bit picture of three colours pasted with its top-left pixel at (4, 3): only the
  // 2 x 2 pixels inside the image change.
  Bitmap pasted(3, 3, PixelFormats::pf24bit);
  const RGBColor colours[3] = {{255, 0, 0}, {0, 0, 255}, {255, 255, 255}};
  // Colours run along diagonals, so neighbours differ. The part that lands inside is red, blue in
  // its first row and blue, white in its second.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) pasted.SetPixel(x, y, colours[(x + y) % 3]);
  // Only the layout of this fixture matters: CopyRect overwrites all nine pixels, leaving the
  // colours as this layout rounds them.
  Bitmap converted = Fixture(GetParam(), 3, 3);
  converted.CopyRect(TRect{0, 0, 3, 3}, pasted, TRect{0, 0, 3, 3});  // as the image holds them

  const auto changed = Paste(image, pasted, 4, 3);
  ASSERT_TRUE(changed);
  // The area is clipped, not the full 3 x 3: right is 6 rather than 4 + 3, bottom 5 rather than 3
  // + 3.
  EXPECT_EQ(*changed, (TRect{4, 3, 6, 5}));
  EXPECT_EQ(image.Width(), 6);
  EXPECT_EQ(image.Height(), 5);
  ExpectPixels(
      image,
      [&](int32_t x, int32_t y) {
        return x >= 4 && y >= 3 ? converted.GetPixel(x - 4, y - 3) : Held(original, x, y);
      },
      "image");
}

TEST_P(Operations, APasteLargerThanTheImageKeepsItsSize) {
  Bitmap big(20, 20, PixelFormats::pf24bit);
  big.FillRect(TRect{0, 0, 20, 20}, RGBColor{255, 255, 255});
  const auto changed = Paste(image, big, 0, 0);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, (TRect{0, 0, 6, 5}));
  EXPECT_EQ(image.Width(), 6);
  EXPECT_EQ(image.Height(), 5);
  ExpectPixels(
      image,
      [](int32_t, int32_t) {
        return RGBColor{255, 255, 255};
      },
      "image");
}

TEST_P(Operations, CropThenPasteAtTheTopLeft) {
  ASSERT_TRUE(Crop(image, TRect{2, 1, 6, 5}));  // 4 x 4, from (2, 1)
  // Taken from the original, since the crop has already removed these pixels from the image.
  Bitmap pasted = CopyOut(original, TRect{0, 0, 2, 2});
  ASSERT_TRUE(Paste(image, pasted, 0, 0));
  ExpectPixels(
      image,
      [&](int32_t x, int32_t y) {
        // The paste point counts from the cropped image's corner. Outside the 2 x 2 paste the
        // crop's offset still holds: (3, 0) shows the original's (5, 1).
        return x < 2 && y < 2 ? Held(original, x, y) : Held(original, x + 2, y + 1);
      },
      "image");
}

TEST_P(Operations, APasteThatMissesTheImageChangesNothing) {
  const Bitmap pasted(2, 2, PixelFormats::pf24bit);
  // x = 6 and, below, y = 5 are the first positions past the edges; the empty bitmap fails even at
  // a point inside.
  EXPECT_FALSE(Paste(image, pasted, 6, 0));
  EXPECT_FALSE(Paste(image, pasted, 0, 5));
  EXPECT_FALSE(Paste(image, Bitmap(), 1, 1));
  ExpectPixels(
      image, [&](int32_t x, int32_t y) { return Held(original, x, y); }, "image");
}

TEST_P(Operations, TheOutlineIsInvertedIntoTheImageAndTakenOutAgain) {
  const TImgSelection s{5, 4, 1, 1};  // dragged up and to the left: rectangle (1,1)-(5,4)
  const std::vector<TRect> strips = ToggleOutline(image, s);
  // Top and bottom strips take the full width, the side strips only the row between them. No
  // corner lies in two strips; inverted twice, it would look untouched.
  EXPECT_EQ(strips, (std::vector<TRect>{{1, 1, 5, 2}, {1, 3, 5, 4}, {1, 2, 2, 3}, {4, 2, 5, 3}}));
  // Set by any border pixel that differs. The inverted colour itself is not checked, only that the
  // outline shows somewhere.
  bool changed = false;
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      // The last column and row inside the exclusive edges 5 and 4 are 4 and 3.
      const bool border =
          (y == 1 || y == 3 || x == 1 || x == 4) && x >= 1 && x < 5 && y >= 1 && y < 4;
      if (!border) {
        EXPECT_EQ(image.GetPixel(x, y), Held(original, x, y)) << x << "," << y;
      } else if (!(image.GetPixel(x, y) == Held(original, x, y))) {
        changed = true;
      }
    }
  EXPECT_TRUE(changed);
  // The same selection must be given again: inverting the same strips a second time restores the
  // pixels.
  ToggleOutline(image, s);
  ExpectPixels(
      image, [&](int32_t x, int32_t y) { return Held(original, x, y); }, "restored");
  EXPECT_TRUE(ToggleOutline(image, TImgSelection{2, 2, 2, 4}).empty());
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, Operations,
                         ::testing::Values(Layout{"device32", 0, 32}, Layout{"device24", 0, 24},
                                           Layout{"device16", 0, 16}, Layout{"bits1", 1, 0},
                                           Layout{"bits4", 2, 0}, Layout{"bits8", 3, 0},
                                           Layout{"bits15", 4, 0}, Layout{"bits24", 6, 0},
                                           Layout{"bits32", 7, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
