// Bitmap storage: sizes, strides, palettes, pixel access and the canvas operations.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <tuple>

#include "Bitmap.h"

using namespace PixelFormats;

namespace {

struct FormatCase {
  int code;
  int bpp;
  int depth;
  size_t paletteSize;
};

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
    int depth, bpp;
  } cases[] = {{8, 8}, {15, 16}, {16, 16}, {24, 32}, {32, 32}};
  for (auto c : cases) {
    Bitmap d = Bitmap::Device(5, 2, c.depth);
    EXPECT_EQ(d.PixelFormat(), pfDevice);
    EXPECT_EQ(d.DeviceDepth(), c.depth);
    EXPECT_EQ(d.BitsPerPixel(), c.bpp) << c.depth;
    EXPECT_EQ(d.Palette().size(), c.depth == 8 ? 256u : 0u);
  }
  std::vector<RGBColor> screen = {{1, 2, 3}, {200, 100, 50}};
  Bitmap d = Bitmap::Device(2, 1, 8, screen);
  EXPECT_EQ(d.Palette(), screen);
  d.ScanLine(0)[1] = 1;
  EXPECT_EQ(d.GetPixel(1, 0), (RGBColor{200, 100, 50}));
  d.ScanLine(0)[0] = 7;  // beyond the palette: black
  EXPECT_EQ(d.GetPixel(0, 0), (RGBColor{0, 0, 0}));
  EXPECT_THROW(Bitmap::Device(1, 1, 8, std::vector<RGBColor>(257)), BitmapError);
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
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h[i], VgaPalette()[i]);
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

}  // namespace
