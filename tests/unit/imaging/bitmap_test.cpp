// Bitmap storage: sizes, strides, palettes, pixel access and the canvas operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "Bitmap.h"

using namespace PixelFormats;

namespace {

struct FormatCase {
  int code;
  int bpp;
  int depth;
  size_t paletteSize;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << "code " << c.code;
}

class BitmapFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(BitmapFormat, ConstructsWithStrideDepthAndPalette) {
  const FormatCase& c = GetParam();
  Bitmap b(13, 3, c.code);
  EXPECT_EQ(b.PixelFormat(), c.code);
  EXPECT_EQ(b.BitsPerPixel(), c.bpp);
  EXPECT_EQ(b.DeviceDepth(), c.depth);
  EXPECT_EQ(b.Stride(), (size_t(13) * c.bpp + 31) / 32 * 4);
  EXPECT_EQ(b.Stride() % 4, 0u);
  EXPECT_EQ(b.SizeBytes(), b.Stride() * 3);
  EXPECT_EQ(b.Palette().size(), c.paletteSize);
  EXPECT_EQ(b.ScanLine(2), b.Bits() + 2 * b.Stride());
  for (size_t i = 0; i < b.SizeBytes(); ++i) ASSERT_EQ(b.Bits()[i], 0) << i;
}

// Colours every format holds exactly (black, white and a palette-friendly grey-free set).
TEST_P(BitmapFormat, SetPixelGetPixelRoundTripsOnEveryColumn) {
  const FormatCase& c = GetParam();
  Bitmap b(17, 2, c.code);
  const RGBColor white{255, 255, 255}, black{0, 0, 0};
  for (int32_t x = 0; x < 17; ++x) b.SetPixel(x, 1, (x % 3 == 0) ? white : black);
  for (int32_t x = 0; x < 17; ++x) {
    EXPECT_EQ(b.GetPixel(x, 1), (x % 3 == 0) ? white : black) << x;
    EXPECT_EQ(b.GetPixel(x, 0), black) << x;  // neighbouring row untouched
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, BitmapFormat,
    ::testing::Values(FormatCase{pf1bit, 1, 1, 2}, FormatCase{pf4bit, 4, 4, 16},
                      FormatCase{pf8bit, 8, 8, 256}, FormatCase{pf15bit, 16, 15, 0},
                      FormatCase{pf16bit, 16, 16, 0}, FormatCase{pf24bit, 24, 24, 0},
                      FormatCase{pf32bit, 32, 32, 0}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST(Bitmap, RejectsCodesZeroAndEightAndNegativeSizes) {
  EXPECT_THROW(Bitmap(1, 1, pfDevice), BitmapError);
  EXPECT_THROW(Bitmap(1, 1, pfCustom), BitmapError);
  EXPECT_THROW(Bitmap(-1, 1, pf24bit), BitmapError);
  EXPECT_THROW(Bitmap(1, -1, pf24bit), BitmapError);
  EXPECT_THROW(Bitmap::Device(1, 1, 12), BitmapError);
  Bitmap b(2, 2, pf24bit);
  EXPECT_THROW(b.SetPixel(2, 0, {}), BitmapError);
  EXPECT_THROW(b.GetPixel(0, -1), BitmapError);
}

TEST(Bitmap, HugeSizesFailCleanlyBeforeAllocating) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  Bitmap b(1, 1, pf32bit);
  // 2^31 x 2^31 x 4 bytes overflows 64 bits: must be refused, not wrap around.
  EXPECT_THROW(b.SetSize(big, big), BitmapError);
  EXPECT_EQ(b.Width(), 1);  // unchanged after the failure
  EXPECT_EQ(b.SizeBytes(), 4u);
  EXPECT_EQ(RowStride(big, 32), size_t(big) * 4);
  EXPECT_EQ(RowStride(big, 1), (size_t(big) + 31) / 32 * 4);
  EXPECT_THROW(RowStride(-5, 8), BitmapError);
}

// What shows a bitmap's memory in place rewraps it when the stamp changes: every change that
// may move the memory or change how it reads changes the stamp, writing pixels does not, and
// no two states share one.
TEST(Bitmap, TheMemoryStampChangesWithTheMemoryNotWithThePixels) {
  Bitmap b(8, 4, PixelFormats::pf16bit);
  std::vector<uint64_t> seen = {b.MemoryStamp()};
  auto changes = [&](const char* what) {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), b.MemoryStamp()), 0) << what;
    seen.push_back(b.MemoryStamp());
  };
  b.SetPixel(1, 1, RGBColor{1, 2, 3});
  b.FillRect(TRect{0, 0, 4, 4}, RGBColor{9, 9, 9});
  b.DrawFocusRect(TRect{0, 0, 8, 4});
  b.ScanLine(2)[0] = 7;
  EXPECT_EQ(b.MemoryStamp(), seen.back()) << "pixels written";
  b.SetPixelFormat(PixelFormats::pf24bit);
  changes("converted");
  b.SetSize(9, 4);
  changes("resized");
  b.SetPixelFormat(PixelFormats::pf8bit);
  changes("to a palette");
  b.SetPalette(VgaPalette());
  changes("new palette");
  Bitmap other(8, 4, PixelFormats::pf32bit);
  b = other;
  changes("assigned");
  EXPECT_NE(other.MemoryStamp(), b.MemoryStamp());
  const uint64_t before = other.MemoryStamp();
  b = std::move(other);
  changes("moved into");
  EXPECT_NE(other.MemoryStamp(), before) << "moved from";
  Bitmap device = Bitmap::Device(4, 4, 32);
  const uint64_t deviceStamp = device.MemoryStamp();
  device.SetPixelFormat(PixelFormats::pf32bit);  // the same rows, read as code 7
  EXPECT_NE(device.MemoryStamp(), deviceStamp);
}

TEST(Bitmap, SetSizeKeepsFormatAndPaletteAndZeroesPixels) {
  Bitmap b(4, 4, pf8bit);
  b.SetPixel(1, 1, {255, 0, 0});
  b.SetSize(6, 2);
  EXPECT_EQ(b.PixelFormat(), pf8bit);
  EXPECT_EQ(b.Palette(), HalftonePalette());
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.GetPixel(1, 1), (RGBColor{0, 0, 0}));
  b.SetWidth(0);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.SizeBytes(), 0u);
}

TEST(Bitmap, MemoryLayoutMatchesTheDocumentedPacking) {
  Bitmap b1(9, 1, pf1bit);
  b1.SetPixel(0, 0, {255, 255, 255});
  b1.SetPixel(8, 0, {255, 255, 255});
  EXPECT_EQ(b1.ScanLine(0)[0], 0x80);
  EXPECT_EQ(b1.ScanLine(0)[1], 0x80);

  Bitmap b4(2, 1, pf4bit);
  b4.SetPixel(0, 0, {255, 0, 0});  // VGA 9
  b4.SetPixel(1, 0, {0, 0, 128});  // VGA 4
  EXPECT_EQ(b4.ScanLine(0)[0], 0x94);

  Bitmap b15(1, 1, pf15bit);
  b15.SetPixel(0, 0, {255, 0, 8});
  EXPECT_EQ(b15.ScanLine(0)[0] | (b15.ScanLine(0)[1] << 8), 0x7C01);
  Bitmap b16(1, 1, pf16bit);
  b16.SetPixel(0, 0, {0, 255, 0});
  EXPECT_EQ(b16.ScanLine(0)[0] | (b16.ScanLine(0)[1] << 8), 0x07E0);

  Bitmap b24(1, 1, pf24bit);
  b24.SetPixel(0, 0, {0x30, 0x20, 0x10});
  EXPECT_EQ(b24.ScanLine(0)[0], 0x10);
  EXPECT_EQ(b24.ScanLine(0)[2], 0x30);
  Bitmap b32(1, 1, pf32bit);
  b32.ScanLine(0)[3] = 0xFF;  // the unused byte is ignored on reading
  b32.SetPixel(0, 0, {0x30, 0x20, 0x10});
  EXPECT_EQ(b32.ScanLine(0)[3], 0);
  EXPECT_EQ(b32.GetPixel(0, 0), (RGBColor{0x30, 0x20, 0x10}));
}

TEST(Bitmap, DeviceBitmapsUseTheLayoutOfTheirDepth) {
  struct {
    int depth, bpp, layout;
  } cases[] = {
      {8, 8, pf8bit}, {15, 16, pf15bit}, {16, 16, pf16bit}, {24, 32, pf32bit}, {32, 32, pf32bit}};
  for (auto c : cases) {
    Bitmap d = Bitmap::Device(5, 2, c.depth);
    EXPECT_EQ(d.PixelFormat(), pfDevice);
    EXPECT_EQ(d.DeviceDepth(), c.depth);
    EXPECT_EQ(d.BitsPerPixel(), c.bpp) << c.depth;
    EXPECT_EQ(d.Layout(), c.layout) << c.depth;
    EXPECT_EQ(d.Palette().size(), c.depth == 8 ? 256u : 0u);
  }
  for (int code = pf1bit; code <= pf32bit; ++code) EXPECT_EQ(Bitmap(1, 1, code).Layout(), code);
  std::vector<RGBColor> screen = {{1, 2, 3}, {200, 100, 50}};
  Bitmap d = Bitmap::Device(2, 1, 8, screen);
  EXPECT_EQ(d.Palette(), screen);
  d.ScanLine(0)[1] = 1;
  EXPECT_EQ(d.GetPixel(1, 0), (RGBColor{200, 100, 50}));
  d.ScanLine(0)[0] = 7;  // beyond the palette: black
  EXPECT_EQ(d.GetPixel(0, 0), (RGBColor{0, 0, 0}));
  EXPECT_THROW(Bitmap::Device(1, 1, 8, std::vector<RGBColor>(257)), BitmapError);
}

// Every length around the vector width, with the unused byte set in each pixel in turn
// (first, last, in the vector part and in the tail): found, and cleared by the copy with the
// colour bytes kept, into another buffer and in place.
TEST(Bitmap, UnusedByteHelpersFindAndClearItAtEveryPosition) {
  for (size_t n = 0; n <= 37; ++n) {
    std::vector<uint8_t> clear(n * 4);
    for (size_t i = 0; i < clear.size(); ++i) clear[i] = i % 4 == 3 ? 0 : uint8_t(i * 7 + 1);
    EXPECT_TRUE(FourthBytesClear(clear.data(), n)) << n;
    for (size_t at = 0; at < n; ++at) {
      std::vector<uint8_t> set = clear;
      set[at * 4 + 3] = uint8_t(1 << (at % 8));
      EXPECT_FALSE(FourthBytesClear(set.data(), n)) << n << " at " << at;
      std::vector<uint8_t> out(n * 4, 0xEE);
      CopyClearingFourthByte(out.data(), set.data(), n);
      EXPECT_EQ(out, clear) << n << " at " << at;
      CopyClearingFourthByte(set.data(), set.data(), n);
      EXPECT_EQ(set, clear) << n << " at " << at;
    }
  }
}

// A bitmap knows its unused bytes are clear only until something may have written them.
TEST(Bitmap, UnusedByteClearIsForgottenByEveryWayOfWriting) {
  const std::vector<std::pair<const char*, void (*)(Bitmap&)>> writes = {
      {"ScanLine", [](Bitmap& b) { b.ScanLine(1); }},
      {"Bits", [](Bitmap& b) { b.Bits(); }},
      {"SetPixel",
       [](Bitmap& b) {
         b.SetPixel(0, 0, RGBColor{1, 2, 3});
       }},
      {"FillRect",
       [](Bitmap& b) {
         b.FillRect(TRect{0, 0, 1, 1}, RGBColor{1, 2, 3});
       }},
      {"SetSize", [](Bitmap& b) { b.SetSize(3, 3); }},
      {"SetPixelFormat 24", [](Bitmap& b) { b.SetPixelFormat(pf24bit); }},
  };
  for (const auto& [name, write] : writes) {
    Bitmap b = Bitmap::Device(4, 2, 24);
    EXPECT_FALSE(b.UnusedByteClear()) << name;
    b.MarkUnusedByteClear();
    const Bitmap& view = b;
    view.ScanLine(0);  // reading keeps it
    EXPECT_TRUE(b.UnusedByteClear()) << name;
    write(b);
    EXPECT_FALSE(b.UnusedByteClear()) << name;
  }
  // Only 32-bit pixels have the byte; a device bitmap relabelled as code 7 clears it.
  Bitmap b16 = Bitmap::Device(4, 2, 16);
  b16.MarkUnusedByteClear();
  EXPECT_FALSE(b16.UnusedByteClear());
  Bitmap b = Bitmap::Device(4, 2, 24);
  b.ScanLine(1)[7] = 0x55;
  b.SetPixelFormat(pf32bit);
  EXPECT_TRUE(b.UnusedByteClear());
  EXPECT_EQ(b.ScanLine(1)[7], 0);
}

TEST(Bitmap, PalettesAreTheDocumentedOnes) {
  ASSERT_EQ(MonoPalette().size(), 2u);
  EXPECT_EQ(MonoPalette()[1], (RGBColor{255, 255, 255}));
  ASSERT_EQ(VgaPalette().size(), 16u);
  EXPECT_EQ(VgaPalette()[7], (RGBColor{192, 192, 192}));
  EXPECT_EQ(VgaPalette()[8], (RGBColor{128, 128, 128}));
  EXPECT_EQ(VgaPalette()[12], (RGBColor{0, 0, 255}));
  const auto& h = HalftonePalette();
  ASSERT_EQ(h.size(), 256u);
  // The VGA colours sit at both ends, so that inverting an index pairs them as at 4 bits;
  // every other entry's inverted index holds (nearly) its complement.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(h[i], VgaPalette()[i]);
    EXPECT_EQ(h[255 - i], VgaPalette()[15 - i]);
  }
  for (int i = 8; i < 248; ++i) {
    EXPECT_NEAR(h[i].r + h[255 - i].r, 255, 16) << i;
    EXPECT_NEAR(h[i].g + h[255 - i].g, 255, 16) << i;
    EXPECT_NEAR(h[i].b + h[255 - i].b, 255, 16) << i;
  }
  std::set<std::tuple<int, int, int>> distinct;
  for (const RGBColor& c : h) distinct.insert({c.r, c.g, c.b});
  EXPECT_EQ(distinct.size(), 256u);
  // The whole colour cube is present.
  for (int r = 0; r <= 255; r += 51)
    for (int g = 0; g <= 255; g += 51)
      for (int b = 0; b <= 255; b += 51) EXPECT_TRUE(distinct.count({r, g, b})) << r << g << b;
}

TEST(Bitmap, EveryPaletteColourMapsOntoItsOwnEntry) {
  Bitmap b8(256, 1, pf8bit);
  for (int i = 0; i < 256; ++i) b8.SetPixel(i, 0, HalftonePalette()[i]);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(b8.ScanLine(0)[i], i);
  Bitmap b4(16, 1, pf4bit);
  for (int i = 0; i < 16; ++i) b4.SetPixel(i, 0, VgaPalette()[i]);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b4.GetPixel(i, 0), VgaPalette()[i]);
}

TEST(Bitmap, SetPaletteOnlyForPaletteFormats) {
  Bitmap b(1, 1, pf8bit);
  b.SetPalette({{10, 20, 30}, {40, 50, 60}});
  b.SetPixel(0, 0, {41, 49, 61});  // nearest colour of the custom palette
  EXPECT_EQ(b.ScanLine(0)[0], 1);
  EXPECT_THROW(b.SetPalette(std::vector<RGBColor>(257)), BitmapError);
  Bitmap t(1, 1, pf24bit);
  EXPECT_THROW(t.SetPalette({{1, 2, 3}}), BitmapError);
}

// ---------------------------------------------------------------------------------------------
// Canvas operations

std::vector<uint8_t> BytesOf(const Bitmap& b) {
  return {b.Bits(), b.Bits() + b.SizeBytes()};
}

Bitmap Patterned(int code, int32_t w, int32_t h) {
  Bitmap b = code == 0 ? Bitmap::Device(w, h, 32) : Bitmap(w, h, code);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y, {uint8_t(x * 40), uint8_t(y * 50), uint8_t((x + y) % 2 ? 255 : 0)});
  return b;
}

class FocusRect : public ::testing::TestWithParam<int> {};

// Every other border pixel is inverted, nothing else, and a second call restores all.
TEST_P(FocusRect, InvertsAlternateBorderPixelsAndTwiceRestores) {
  const int code = GetParam();
  Bitmap b = Patterned(code, 11, 9);
  const Bitmap before = b;
  const TRect rects[] = {{1, 1, 8, 7}, {2, 4, 3, 5}, {0, 4, 11, 5}, {-3, -2, 5, 20}, {6, 6, 6, 9}};
  for (const TRect& r : rects) {
    b.DrawFocusRect(r);
    int changed = 0;
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        const bool border = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom &&
                            (x == r.Left || x == r.Right - 1 || y == r.Top || y == r.Bottom - 1);
        const bool differs = b.GetPixel(x, y) != before.GetPixel(x, y);
        if (!border || (x + y) % 2) {
          EXPECT_FALSE(differs) << x << "," << y;
        } else {
          EXPECT_TRUE(differs) << x << "," << y;
        }
        changed += differs;
      }
    if (r.Width() > 0) {
      EXPECT_GT(changed, 0);
    }
    b.DrawFocusRect(r);
    EXPECT_EQ(BytesOf(b), BytesOf(before)) << r.Left << "," << r.Top << "," << r.Right;
  }
}

TEST_P(FocusRect, InvertsIndexBitsOrColourBits) {
  const int code = GetParam();
  Bitmap b = code == 0 ? Bitmap::Device(1, 1, 32) : Bitmap(1, 1, code);
  b.SetPixel(0, 0, {0, 0, 0});
  b.DrawFocusRect({0, 0, 1, 1});
  // Index 0 inverted is the last palette entry: white for every standard palette; colour
  // formats turn black into white directly.
  EXPECT_EQ(b.GetPixel(0, 0), (RGBColor{255, 255, 255}));
}

// The selection's outline keeps the focus rectangle's dots and shifts the pixels between
// them by half; nothing off the border changes, and a second call restores all.
TEST_P(FocusRect, SelectionOutlineIsTheDotsWithTheGapsShifted) {
  const int code = GetParam();
  const Bitmap before = Patterned(code, 11, 9);
  const TRect rects[] = {{1, 1, 8, 7}, {2, 4, 3, 5}, {0, 4, 11, 5}, {-3, -2, 5, 20}, {6, 6, 6, 9}};
  for (const TRect& r : rects) {
    SCOPED_TRACE(::testing::Message() << r.Left << "," << r.Top << "," << r.Right);
    Bitmap dots = before;
    dots.DrawFocusRect(r);
    Bitmap b = before;
    b.DrawSelectionOutline(r);
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        const bool border = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom &&
                            (x == r.Left || x == r.Right - 1 || y == r.Top || y == r.Bottom - 1);
        const bool differs = b.GetPixel(x, y) != before.GetPixel(x, y);
        if (!border) {
          EXPECT_FALSE(differs) << x << "," << y;
        } else if ((x + y) % 2 == 0) {
          EXPECT_EQ(b.GetPixel(x, y), dots.GetPixel(x, y)) << x << "," << y;
        } else if (code == 0 || code >= pf15bit) {
          // Colours: every channel moves by half its range. (A palette's index moves.)
          EXPECT_TRUE(differs) << x << "," << y;
        }
      }
    b.DrawSelectionOutline(r);
    EXPECT_EQ(BytesOf(b), BytesOf(before));
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, FocusRect, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7));

// Where the inverted dots vanish (mid-grey), the pixels between them go to black or white.
TEST(SelectionOutline, ShowsOnMidGrey) {
  for (int code : {0, int(pf15bit), int(pf16bit), int(pf24bit), int(pf32bit)})
    for (uint8_t grey : {0x7E, 0x7F, 0x80, 0x81}) {
      SCOPED_TRACE(::testing::Message() << "code " << code << " grey " << int(grey));
      Bitmap b = code == 0 ? Bitmap::Device(8, 6, 24) : Bitmap(8, 6, code);
      b.FillRect({0, 0, 8, 6}, {grey, grey, grey});
      const RGBColor was = b.GetPixel(1, 0);
      b.DrawSelectionOutline({0, 0, 8, 6});
      const RGBColor now = b.GetPixel(1, 0);
      for (auto [a, c] :
           {std::pair(was.r, now.r), std::pair(was.g, now.g), std::pair(was.b, now.b)})
        EXPECT_GE(std::abs(int(a) - int(c)), 120);
    }
}

TEST(Canvas, FillRectClipsToTheBitmap) {
  for (int code = pf1bit; code <= pf32bit; ++code) {
    Bitmap b(10, 6, code);
    b.FillRect({-5, 4, 3, 100}, {255, 255, 255});
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 10; ++x)
        ASSERT_EQ(b.GetPixel(x, y).r, (x < 3 && y >= 4) ? 255 : 0) << code << " " << x << "," << y;
    b.FillRect({20, 0, 30, 6}, {255, 255, 255});  // wholly outside: nothing
    b.FillRect({5, 5, 2, 6}, {255, 255, 255});    // inverted rectangle: nothing
    EXPECT_EQ(b.GetPixel(9, 0).r, 0);
  }
}

TEST(Canvas, CopyRectClipsOnBothSidesAndKeepsAlignment) {
  const Bitmap src = Patterned(pf24bit, 8, 5);
  for (int code : {pf1bit, pf4bit, pf8bit, pf24bit, pf32bit}) {
    Bitmap dst(6, 4, code);
    Bitmap ref = dst;
    // The part left of and above the destination is cut off, as is the part beyond src.
    dst.CopyRect({-2, -1, 5, 5}, src, {3, 0, 10, 6});
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        const int32_t sx = x + 5, sy = y + 1;
        RGBColor want = ref.GetPixel(x, y);
        if (x < 5 && y < 5 && sx < 8 && sy < 5) {
          ref.SetPixel(x, y, src.GetPixel(sx, sy));  // same colour matching as a copy
          want = ref.GetPixel(x, y);
        }
        ASSERT_EQ(dst.GetPixel(x, y), want) << code << " " << x << "," << y;
      }
  }
  Bitmap dst(4, 4, pf24bit);
  EXPECT_THROW(dst.CopyRect({0, 0, 2, 2}, src, {0, 0, 3, 2}), BitmapError);
}

TEST(Canvas, CopyRectBetweenPaletteBitmapsCopiesIndicesAtOddOffsets) {
  const Bitmap src = Patterned(pf4bit, 9, 3);
  Bitmap dst(9, 3, pf4bit);
  dst.CopyRect({1, 0, 8, 3}, src, {2, 0, 9, 3});
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 1; x < 8; ++x) ASSERT_EQ(dst.GetPixel(x, y), src.GetPixel(x + 1, y));
  EXPECT_EQ(dst.GetPixel(0, 0), (RGBColor{0, 0, 0}));
  EXPECT_EQ(dst.GetPixel(8, 2), (RGBColor{0, 0, 0}));
}

TEST(Canvas, CopyRectWithinOneBitmapHandlesOverlap) {
  Bitmap b = Patterned(pf24bit, 8, 8);
  const Bitmap before = b;
  b.CopyRect({1, 1, 8, 8}, b, {0, 0, 7, 7});
  for (int32_t y = 1; y < 8; ++y)
    for (int32_t x = 1; x < 8; ++x) ASSERT_EQ(b.GetPixel(x, y), before.GetPixel(x - 1, y - 1));
}

TEST(Canvas, DrawPlacesTheWholeSourceAndConvertsColours) {
  const Bitmap src = Patterned(0, 3, 2);  // device pixels onto a 15-bit canvas
  Bitmap dst(5, 5, pf15bit);
  dst.Draw(3, 4, src);
  Bitmap want(1, 1, pf15bit);
  for (int32_t x = 3; x < 5; ++x) {
    want.SetPixel(0, 0, src.GetPixel(x - 3, 0));
    EXPECT_EQ(dst.GetPixel(x, 4), want.GetPixel(0, 0));
  }
  EXPECT_EQ(dst.GetPixel(2, 4), (RGBColor{0, 0, 0}));
}

}  // namespace
