/*
 * Checks the TARGA writer against a fixed byte layout, then against two outside decoders. Kind 1
 * is colour-mapped with 8-bit pixels, kind 2 true colour with 24-bit ones. The layout tests write
 * a bitmap to a memory sink and compare slices at offsets that follow from 18 header bytes, 46 ID
 * bytes and, for kind 1, a 768-byte map. Another test ties file output to stream output, so what
 * holds for the sink's bytes carries over to files.
 */
#include <gtest/gtest.h>

#include "Targa.h"
#include "encoder_test_support.h"

using namespace encoder_test;

namespace {

// 46 bytes with the closing 0x1A, the ID length in the header's first byte. Changing its length
// moves the map and the pixels, and with them the offsets 64 and 832 and the file sizes below.
const std::string kImageId = "Quorvista(PIX-LOOM) produced this TARGA file!\x1A";

std::vector<uint8_t> TgaBytes(const Bitmap& bmp, int kind) {
  MemorySink sink;
  WriteTgaStream(sink, bmp, kind);
  return sink.Bytes();
}

int CodeFor(int kind) {
  return kind == 1 ? PixelFormats::pf8bit : PixelFormats::pf24bit;
}

struct TgaLayoutCase {
  int kind;
  int32_t w, h;
  size_t fileSize;
};

class TgaLayout : public ::testing::TestWithParam<TgaLayoutCase> {};

TEST_P(TgaLayout, HeaderIdAndRowsAreWhereTheLayoutSays) {
  const auto [kind, w, h, fileSize] = GetParam();
  const Bitmap bmp = PatternedBitmap(w, h, CodeFor(kind), uint32_t(kind * 1000 + w * 10 + h));
  const std::vector<uint8_t> f = TgaBytes(bmp, kind);

  ASSERT_EQ(f.size(), fileSize);
  EXPECT_EQ(TgaFileSize(w, h, kind), fileSize);
  // With a map, bytes 5 and 6 hold 0 and 1, low byte first: 256 entries. The entry size stays 24
  // for both kinds.
  const bool mapped = kind == 1;
  // ID length, map type, image type, first entry, map length, entry size, origins.
  const std::vector<uint8_t> head = {
      46, uint8_t(mapped ? 1 : 0), uint8_t(kind), 0, 0, 0, uint8_t(mapped ? 1 : 0), 24, 0, 0, 0, 0};
  EXPECT_EQ(Slice(f, 0, 12), head);
  EXPECT_EQ(Get16(f, 12), w);
  EXPECT_EQ(Get16(f, 14), h);
  EXPECT_EQ(f[16], mapped ? 8 : 24);
  // Bit 5 puts the origin at the top, so decoders take the first stored row as the top one;
  // without it the picture would come out upside down.
  EXPECT_EQ(f[17], 0x20);
  EXPECT_EQ(std::string(f.begin() + 18, f.begin() + 64), kImageId);
  EXPECT_EQ(f[63], 0x1A);

  // Rows top first, exactly the bitmap's bytes, none of its row padding.
  const size_t pixels = mapped ? 832 : 64;
  // 832 is 64 plus 256 map entries of 3 bytes. A 7-pixel true-colour row takes 21 bytes, so row 2
  // starts at 64 + 42 = 106.
  const size_t rowBytes = size_t(w) * (mapped ? 1 : 3);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = bmp.ScanLine(y);
    ASSERT_EQ(Slice(f, pixels + size_t(y) * rowBytes, rowBytes),
              std::vector<uint8_t>(row, row + rowBytes))
        << "row " << y;
  }
}

// True colour takes 64 + 3wh bytes, colour-mapped 832 + wh: 7 x 3 gives 64 + 63 = 127 and 832 + 21
// = 853. Odd widths give row lengths that are no multiple of four, where copied padding would
// show.
INSTANTIATE_TEST_SUITE_P(KindsAndSizes, TgaLayout,
                         ::testing::Values(TgaLayoutCase{2, 2, 2, 76}, TgaLayoutCase{1, 2, 2, 836},
                                           TgaLayoutCase{2, 1, 1, 67}, TgaLayoutCase{1, 1, 1, 833},
                                           TgaLayoutCase{2, 7, 3, 127}, TgaLayoutCase{1, 7, 3, 853},
                                           TgaLayoutCase{2, 33, 17, 1747},
                                           TgaLayoutCase{1, 33, 17, 1393}));

TEST(Tga, TrueColourPixelKeepsBlueGreenRedOrder) {
  Bitmap bmp(1, 1, PixelFormats::pf24bit);
  bmp.ScanLine(0)[0] = 0x10;
  bmp.ScanLine(0)[1] = 0x20;
  bmp.ScanLine(0)[2] = 0x30;
  EXPECT_EQ(Slice(TgaBytes(bmp, 2), 64, 3), (std::vector<uint8_t>{0x10, 0x20, 0x30}));
}

// A component loses its low two bits and the six left are stretched by 255/63, rounded down: 200
// becomes 50, then 50 * 255 / 63 = 202. So 1 and 3 give 0, while 252 and 255 both give 255.
TEST(Tga, ColourMapHoldsSixBitComponentsScaledBackAndBlackBeyondThePalette) {
  // Component values and what the map holds for them.
  const struct {
    uint8_t in, out;
  } scale[] = {{0, 0},     {1, 0},     {3, 0},     {4, 4},     {5, 4},     {63, 60},  {64, 64},
               {127, 125}, {128, 129}, {192, 194}, {200, 202}, {252, 255}, {255, 255}};
  std::vector<RGBColor> pal;
  // The three channels get different values from one row, so a swap shows: 200 gives red 200,
  // green 55 and blue 100.
  for (const auto& s : scale) pal.push_back({s.in, uint8_t(255 - s.in), uint8_t(s.in / 2)});
  pal.push_back({255, 128, 0});
  Bitmap bmp(2, 2, PixelFormats::pf8bit);
  bmp.SetPalette(pal);
  const std::vector<uint8_t> f = TgaBytes(bmp, 1);

  auto entry = [&](size_t i) { return Slice(f, 64 + 3 * i, 3); };  // blue, green, red
  for (size_t i = 0; i < std::size(scale); ++i) {
    SCOPED_TRACE("component " + std::to_string(scale[i].in));
    EXPECT_EQ(entry(i)[2], scale[i].out);
    EXPECT_EQ(entry(i)[1], Scaled(uint8_t(255 - scale[i].in)));
    EXPECT_EQ(entry(i)[0], Scaled(uint8_t(scale[i].in / 2)));
  }
  EXPECT_EQ(entry(std::size(scale)), (std::vector<uint8_t>{0x00, 0x81, 0xFF}));
  for (size_t i = pal.size(); i < 256; ++i)
    ASSERT_EQ(entry(i), (std::vector<uint8_t>{0, 0, 0})) << i;
}

TEST(Tga, SixteenColourPaletteLeavesEntries16To255Black) {
  Bitmap bmp(2, 2, PixelFormats::pf8bit);
  bmp.SetPalette(VgaPalette());
  const std::vector<uint8_t> f = TgaBytes(bmp, 1);
  EXPECT_EQ(Slice(f, 64 + 3 * 15, 3), (std::vector<uint8_t>{255, 255, 255}));  // VGA white
  EXPECT_EQ(Slice(f, 64 + 3 * 16, 3 * 240), std::vector<uint8_t>(3 * 240, 0));
}

TEST(Tga, SizeLimitsFollowTheSixteenBitFields) {
  // The ull keeps the product in 64 bits: it is about 12.9 billion. A total far past 4 GiB is
  // accepted, as the limit is on the sides.
  EXPECT_EQ(TgaFileSize(65535, 65535, 2), 64 + 3ull * 65535 * 65535);
  EXPECT_EQ(TgaFileSize(65535, 65535, 1), 832 + 65535ull * 65535);
  for (int kind : {1, 2}) {
    EXPECT_THROW(TgaFileSize(65536, 1, kind), ImageIOError);
    EXPECT_THROW(TgaFileSize(1, 65536, kind), ImageIOError);
  }
}

// Refusals happen before the file is touched: an existing file keeps its contents.
TEST(Tga, RefusedBitmapsLeaveTheFileAlone) {
  TempDir dir;
  const struct {
    const char* what;
    Bitmap bmp;
    int kind;
  } cases[] = {
      {"too wide, true colour", Bitmap(65536, 1, PixelFormats::pf24bit), 2},
      {"too tall, colour-mapped", Bitmap(1, 65536, PixelFormats::pf8bit), 1},
      {"kind 1 with 24 bits", Bitmap(2, 2, PixelFormats::pf24bit), 1},
      {"kind 2 with 8 bits", Bitmap(2, 2, PixelFormats::pf8bit), 2},
      {"kind 2 with 32 bits", Bitmap(2, 2, PixelFormats::pf32bit), 2},
      {"kind 1 with 4 bits", Bitmap(2, 2, PixelFormats::pf4bit), 1},
      {"unknown kind", Bitmap(2, 2, PixelFormats::pf24bit), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefusedWithoutTouchingFiles(
        dir, ".tga", [&](const std::string& name) { WriteTgaFile(name, c.bmp, c.kind); },
        [&](MemorySink& sink) { WriteTgaStream(sink, c.bmp, c.kind); });
  }
}

TEST(Tga, BitmapWithoutPixelsLeavesAnEmptyFile) {
  TempDir dir;
  const struct {
    Bitmap bmp;
    int kind;
  } cases[] = {{Bitmap(), 2},
               {Bitmap(0, 5, PixelFormats::pf8bit), 1},
               {Bitmap(5, 0, PixelFormats::pf24bit), 2}};
  for (const auto& c : cases) {
    const std::string name = dir.File("empty.tga");
    // A picture without pixels is no error, unlike the refusals above: the old text must be gone,
    // and not even a header takes its place.
    WriteFileText(name, "old contents");
    WriteTgaFile(name, c.bmp, c.kind);
    EXPECT_TRUE(Exists(name));
    EXPECT_TRUE(ReadFile(name).empty());
  }
}

TEST(Tga, UnwritableFileRaisesAndFileMatchesTheStream) {
  const Bitmap bmp = PatternedBitmap(5, 4, PixelFormats::pf8bit, 3);
  EXPECT_THROW(WriteTgaFile("/nonexistent-folder/x.tga", bmp, 1), ImageIOError);
  // This device opens normally and fails later, unlike the missing folder. The picture makes 852
  // bytes, few enough to sit in a buffer, so the error may come no sooner than the flush.
  EXPECT_THROW(WriteTgaFile("/dev/full", bmp, 1), ImageIOError);  // every write fails
  TempDir dir;
  WriteTgaFile(dir.File("a.tga"), bmp, 1);
  EXPECT_EQ(ReadFile(dir.File("a.tga")), TgaBytes(bmp, 1));
}

struct TgaDecoderCase {
  int kind;
  Size size;
  size_t paletteSize;  // kind 1: how many entries the bitmap's palette has
};

class TgaDecoders : public ::testing::TestWithParam<TgaDecoderCase> {};

TEST_P(TgaDecoders, IndependentDecodersReadBackEveryPixel) {
  const auto [kind, size, paletteSize] = GetParam();
  const auto [w, h] = size;
  TempDir dir;
  const std::string name = dir.File("x.tga");
  Bitmap bmp = PatternedBitmap(w, h, CodeFor(kind), uint32_t(kind + w * 3 + h));
  if (kind == 1) bmp.SetPalette(PatternedPalette(paletteSize, uint32_t(w)));
  WriteTgaFile(name, bmp, kind);

  // True colour decodes to the very pixels; colour-mapped ones to the map's scaled
  // colours, black for indices the palette lacks.
  auto expected = [&](int32_t x, int32_t y) {
    const uint8_t* row = bmp.ScanLine(y);
    if (kind == 2) return RGBColor{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    return ScaledEntry(bmp.Palette(), row[x]);
  };
  ExpectDecodesTo("tgatoppm {}", name, w, h, expected);
  ExpectDecodesTo("convert {} -depth 8 ppm:-", name, w, h, expected);
}

std::vector<TgaDecoderCase> TgaDecoderCases() {
  std::vector<TgaDecoderCase> cases;
  for (const Size& s : kDecoderSizes) {
    cases.push_back({2, s, 0});
    cases.push_back({1, s, 256});
  }
  // A palette of 100 leaves map entries 100 to 255 black, which tests pixels whose index has no
  // palette colour.
  cases.push_back({1, {33, 17}, 100});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(KindsAndOddSizes, TgaDecoders, ::testing::ValuesIn(TgaDecoderCases()));

}  // namespace
