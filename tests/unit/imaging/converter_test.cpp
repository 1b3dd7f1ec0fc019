// Pixel-format conversion between every pair of codes, from device bitmaps of every depth.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Bitmap.h"

using namespace PixelFormats;

namespace {

// A source configuration: a concrete code, or a device bitmap of some depth.
struct Source {
  const char* name;
  int code;   // 1..7, or 0 for a device bitmap
  int depth;  // device depth when code is 0
};

const Source kSources[] = {
    {"Code1", pf1bit, 0},       {"Code2", pf4bit, 0},       {"Code3", pf8bit, 0},
    {"Code4", pf15bit, 0},      {"Code5", pf16bit, 0},      {"Code6", pf24bit, 0},
    {"Code7", pf32bit, 0},      {"Device8", pfDevice, 8},   {"Device15", pfDevice, 15},
    {"Device16", pfDevice, 16}, {"Device24", pfDevice, 24}, {"Device32", pfDevice, 32},
};

void PrintTo(const Source& s, std::ostream* os) {
  *os << s.name;
}

Bitmap Make(const Source& s, int32_t w, int32_t h) {
  return s.code == pfDevice ? Bitmap::Device(w, h, s.depth) : Bitmap(w, h, s.code);
}

RGBColor Pattern(int32_t x, int32_t y) {
  return {uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 71), uint8_t(255 - x * 13 - y * 3)};
}

// The colour a single pixel of `c` gets in a bitmap of `code`.
RGBColor Alone(int code, RGBColor c) {
  Bitmap one(1, 1, code);
  one.SetPixel(0, 0, c);
  return one.GetPixel(0, 0);
}

class ConvertPair : public ::testing::TestWithParam<std::tuple<Source, int>> {};

// Converting a whole bitmap gives each pixel the colour that pixel alone would get, on
// every column of an odd width (bit-packed rows end inside a byte) and every row.
TEST_P(ConvertPair, EachPixelGetsItsOwnNearestColour) {
  const auto& [src, target] = GetParam();
  const int32_t w = 19, h = 3;
  Bitmap b = Make(src, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, Pattern(x, y));
  std::vector<RGBColor> before;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) before.push_back(b.GetPixel(x, y));

  b.SetPixelFormat(target);
  ASSERT_EQ(b.PixelFormat(), target);
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Height(), h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      ASSERT_EQ(b.GetPixel(x, y), Alone(target, before[size_t(y * w + x)]))
          << "x=" << x << " y=" << y;
  // Pixel formats of 24 bits and more keep every colour.
  if (target == pf24bit || target == pf32bit) {
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(b.GetPixel(x, 1), before[size_t(w + x)]);
  }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, ConvertPair,
                         ::testing::Combine(::testing::ValuesIn(kSources),
                                            ::testing::Values(1, 2, 3, 4, 5, 6, 7)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "To" +
                                  std::to_string(std::get<1>(info.param));
                         });

struct Mapping {
  int code;
  RGBColor in, out;
};

// Known colours land on the expected palette entries.
TEST(Convert, KnownColoursMapOntoTheExpectedEntries) {
  const Mapping cases[] = {
      {pf8bit, {255, 0, 0}, {255, 0, 0}},         {pf8bit, {250, 4, 3}, {255, 0, 0}},
      {pf8bit, {192, 192, 192}, {192, 192, 192}},  // VGA silver, not a nearby grey
      {pf8bit, {100, 149, 237}, {102, 153, 255}},  // cornflower onto the cube
      {pf8bit, {60, 60, 60}, {60, 60, 60}},        // a grey of the ramp
      {pf8bit, {61, 61, 61}, {60, 60, 60}},       {pf8bit, {0, 120, 215}, {0, 120, 215}},
      {pf4bit, {200, 0, 0}, {255, 0, 0}},         {pf4bit, {100, 0, 0}, {128, 0, 0}},
      {pf4bit, {190, 190, 200}, {192, 192, 192}}, {pf4bit, {30, 30, 30}, {0, 0, 0}},
      {pf1bit, {0, 0, 255}, {0, 0, 0}},  // saturated blue is dark
      {pf1bit, {255, 255, 0}, {255, 255, 255}},   {pf1bit, {128, 128, 128}, {255, 255, 255}},
      {pf1bit, {127, 127, 127}, {0, 0, 0}},
  };
  for (const Mapping& m : cases) {
    Bitmap b(3, 1, pf24bit);
    b.SetPixel(1, 0, m.in);
    b.SetPixelFormat(m.code);
    EXPECT_EQ(b.GetPixel(1, 0), m.out)
        << "code " << m.code << " in " << int(m.in.r) << "," << int(m.in.g) << "," << int(m.in.b);
    EXPECT_EQ(b.Palette(), m.code == pf8bit   ? HalftonePalette()
                           : m.code == pf4bit ? VgaPalette()
                                              : MonoPalette());
  }
}

// 5 and 6 bits per channel survive a round trip, expanded by repeating the top bits.
TEST(Convert, FifteenAndSixteenBitsPackAndExpandByBitReplication) {
  Bitmap b(256, 1, pf24bit);
  for (int v = 0; v < 256; ++v) b.SetPixel(v, 0, {uint8_t(v), uint8_t(v), uint8_t(255 - v)});
  auto five = [](int v) { return uint8_t(((v >> 3) << 3) | (v >> 5)); };
  auto six = [](int v) { return uint8_t(((v >> 2) << 2) | (v >> 6)); };

  Bitmap b15 = b;
  b15.SetPixelFormat(pf15bit);
  Bitmap b16 = b;
  b16.SetPixelFormat(pf16bit);
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(b15.GetPixel(v, 0), (RGBColor{five(v), five(v), five(255 - v)})) << v;
    ASSERT_EQ(b16.GetPixel(v, 0), (RGBColor{five(v), six(v), five(255 - v)})) << v;
  }
  // Converting the expanded colours back packs them into the very same words.
  Bitmap again = b16;
  again.SetPixelFormat(pf24bit);
  again.SetPixelFormat(pf16bit);
  EXPECT_EQ(0, std::memcmp(again.Bits(), b16.Bits(), b16.SizeBytes()));
  // White is all ones, top bit of a 15-bit word clear.
  EXPECT_EQ(b15.ScanLine(0)[0] | b15.ScanLine(0)[1] << 8, 0x001F);  // v=0: blue 255
  EXPECT_EQ(b15.ScanLine(0)[2 * 255] | b15.ScanLine(0)[2 * 255 + 1] << 8, 0x7FE0);
}

TEST(Convert, SettingTheCurrentCodeChangesNothingAndZeroOrEightRaise) {
  for (int code = pf1bit; code <= pf32bit; ++code) {
    Bitmap b(7, 2, code);
    for (int32_t x = 0; x < 7; ++x) b.SetPixel(x, 1, Pattern(x, 1));
    const std::vector<uint8_t> bytes(b.Bits(), b.Bits() + b.SizeBytes());
    b.SetPixelFormat(code);
    EXPECT_EQ(std::vector<uint8_t>(b.Bits(), b.Bits() + b.SizeBytes()), bytes) << code;
    EXPECT_THROW(b.SetPixelFormat(pfDevice), BitmapError);
    EXPECT_THROW(b.SetPixelFormat(pfCustom), BitmapError);
    EXPECT_THROW(b.SetPixelFormat(9), BitmapError);
    EXPECT_EQ(b.PixelFormat(), code);
  }
  Bitmap d = Bitmap::Device(2, 2, 16);
  d.SetPixelFormat(pfDevice);  // its current code
  EXPECT_EQ(d.PixelFormat(), pfDevice);
}

TEST(Convert, DevicePixelsIgnoreTheUnusedByte) {
  for (int depth : {24, 32}) {
    Bitmap d = Bitmap::Device(3, 1, depth);
    const uint8_t px[12] = {1, 2, 3, 0xFF, 4, 5, 6, 0x80, 7, 8, 9, 0x01};
    std::memcpy(d.ScanLine(0), px, sizeof px);
    EXPECT_EQ(d.GetPixel(1, 0), (RGBColor{6, 5, 4}));
    Bitmap to7 = d;
    to7.SetPixelFormat(pf32bit);
    EXPECT_EQ(to7.DeviceDepth(), 32);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(to7.ScanLine(0)[i * 4 + 3], 0);
    d.SetPixelFormat(pf24bit);
    const uint8_t want[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(0, std::memcmp(d.ScanLine(0), want, 9));
  }
}

TEST(Convert, EightBitDeviceBitmapKeepsItsScreenPaletteAsCodeThree) {
  std::vector<RGBColor> screen(256);
  for (int i = 0; i < 256; ++i) screen[size_t(i)] = {uint8_t(i), uint8_t(255 - i), 7};
  Bitmap d = Bitmap::Device(4, 1, 8, screen);
  for (int i = 0; i < 4; ++i) d.ScanLine(0)[i] = uint8_t(i * 60);
  d.SetPixelFormat(pf8bit);
  EXPECT_EQ(d.Palette(), screen);
  EXPECT_EQ(d.GetPixel(2, 0), (RGBColor{120, 135, 7}));
  // Other codes read its colours through the screen palette.
  Bitmap e = Bitmap::Device(1, 1, 8, screen);
  e.ScanLine(0)[0] = 200;
  e.SetPixelFormat(pf24bit);
  EXPECT_EQ(e.GetPixel(0, 0), (RGBColor{200, 55, 7}));
}

TEST(Convert, EmptyBitmapsConvert) {
  Bitmap b(0, 5, pf24bit);
  b.SetPixelFormat(pf1bit);
  EXPECT_EQ(b.PixelFormat(), pf1bit);
  EXPECT_EQ(b.SizeBytes(), 0u);
}

// The vector paths work four pixels at a time; every length around their steps must leave
// each pixel swapped and no byte beyond the pixels touched.
TEST(Convert, RedBlueSwapAtEveryLengthInPlaceAndCopying) {
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<uint8_t> src(n * 3 + 16), dst(n * 3 + 16, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> inPlace = src;
    SwapRedBlue(dst.data(), src.data(), n);
    SwapRedBlue(inPlace.data(), inPlace.data(), n);
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(dst[i * 3 + size_t(k)], src[i * 3 + size_t(2 - k)]) << n << " " << i;
        ASSERT_EQ(inPlace[i * 3 + size_t(k)], src[i * 3 + size_t(2 - k)]) << n << " " << i;
      }
    for (size_t i = n * 3; i < dst.size(); ++i) {
      ASSERT_EQ(dst[i], 0xEE) << n;
      ASSERT_EQ(inPlace[i], src[i]) << n;
    }
  }
}

// Packed R,G,B widened to B,G,R,0 at every length around the vector steps, into another
// buffer and in place (a row read as R,G,B into the start of its own 32-bit row), without a
// byte beyond the pixels touched.
TEST(Convert, RgbToBgrxAtEveryLengthInPlaceAndCopying) {
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<uint8_t> src(n * 3), want(n * 4 + 16, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < n; ++i) {
      want[i * 4] = src[i * 3 + 2];
      want[i * 4 + 1] = src[i * 3 + 1];
      want[i * 4 + 2] = src[i * 3];
      want[i * 4 + 3] = 0;
    }
    std::vector<uint8_t> dst(n * 4 + 16, 0xEE);
    UnpackRgbToBgrx(dst.data(), src.data(), n);
    EXPECT_EQ(dst, want) << n;
    std::vector<uint8_t> inPlace(n * 4 + 16, 0xEE);
    std::copy(src.begin(), src.end(), inPlace.begin());
    UnpackRgbToBgrx(inPlace.data(), inPlace.data(), n);
    EXPECT_EQ(inPlace, want) << n;
  }
}

// Rows as R,G,B for every layout, at widths around the vector steps, without writing past
// the row.
TEST(Convert, ReadRowRgbMatchesGetPixel) {
  for (const Source& s : kSources)
    for (int32_t w : {1, 5, 6, 7, 8, 9, 10, 33}) {
      Bitmap b = Make(s, w, 2);
      for (int32_t x = 0; x < w; ++x) b.SetPixel(x, 1, Pattern(x, 1));
      std::vector<uint8_t> rgb(size_t(w) * 3 + 8, 0xEE);
      b.ReadRowRGB(1, rgb.data());
      for (int32_t x = 0; x < w; ++x) {
        const RGBColor c = b.GetPixel(x, 1);
        ASSERT_EQ((RGBColor{rgb[size_t(x) * 3], rgb[size_t(x) * 3 + 1], rgb[size_t(x) * 3 + 2]}), c)
            << s.name << " w=" << w << " x=" << x;
      }
      for (size_t i = size_t(w) * 3; i < rgb.size(); ++i) ASSERT_EQ(rgb[i], 0xEE) << s.name;
    }
}

}  // namespace
