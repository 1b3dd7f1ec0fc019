/*
 * Tests the PCX writer both byte by byte and through outside programs. The in-memory tests build a
 * small bitmap, run it through the stream form and compare the encoded rows, header fields,
 * palettes and file sizes with values written out by hand or computed from the bitmap. The file
 * tests cover refused bitmaps, bitmaps without pixels, unwritable paths and equality with the
 * stream form. The last group writes files that pcxtoppm and ImageMagick decode, so a mistake
 * shared by the writer and the expected bytes would still show. Throughout, codes 1, 2 and 3 stand
 * for 1, 4 and 8 bits per pixel.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "PCX.h"
#include "encoder_test_support.h"

using namespace encoder_test;

namespace {

// The trailer is one marker byte followed by 256 palette entries of three bytes: 1 + 768 = 769.
constexpr size_t kHeader = 128, kTrailer = 769;

std::vector<uint8_t> PcxBytes(const Bitmap& bmp, int code) {
  MemorySink sink;
  WritePcxStream(sink, bmp, code);
  return sink.Bytes();
}

// Changes just the bits of one pixel and keeps its neighbours, which lets IndexBitmap leave the
// padding set. The index must fit the depth: a value above 15 would spill into the other pixel of
// a 4-bit byte. The default branch assumes one byte per pixel.
void SetIndex(Bitmap& bmp, int32_t x, int32_t y, int v) {
  uint8_t* row = bmp.ScanLine(y);
  switch (bmp.PixelFormat()) {
    case PixelFormats::pf1bit: {
      // The leftmost pixel is the highest bit: x = 9 gives byte 1, bit 0x40.
      const uint8_t bit = uint8_t(0x80 >> (x % 8));
      row[x / 8] = uint8_t(v ? row[x / 8] | bit : row[x / 8] & ~bit);
      break;
    }
    case PixelFormats::pf4bit:
      // Even columns take the high half of the byte and odd columns the low half, so x = 0 and x =
      // 1 share byte 0.
      row[x / 2] = uint8_t((x % 2) ? (row[x / 2] & 0xF0) | v : (row[x / 2] & 0x0F) | v << 4);
      break;
    default:
      row[x] = uint8_t(v);
  }
}

// A bitmap of the given rows of indices, every padding bit set so that any leak shows.
Bitmap IndexBitmap(int code, const std::vector<std::vector<int>>& rows) {
  // The first row sets the width, so there must be at least one row and none may be longer than
  // the first.
  Bitmap bmp(int32_t(rows[0].size()), int32_t(rows.size()), code);
  // This must come before the pixels are set, as it overwrites the whole buffer.
  std::memset(bmp.Bits(), 0xFF, bmp.SizeBytes());
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) SetIndex(bmp, int32_t(x), int32_t(y), rows[y][x]);
  return bmp;
}

std::vector<int> Repeat(int value, size_t n) {
  return std::vector<int>(n, value);
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RowCase {
  const char* what;
  int code;
  std::vector<std::vector<int>> rows;
  std::vector<uint8_t> encoded;  // every row, between header and trailer
};

class PcxRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(PcxRows, RowsAreSplitIntoPlanesAndRunLengthEncoded) {
  const RowCase& c = GetParam();
  const std::vector<uint8_t> f = PcxBytes(IndexBitmap(c.code, c.rows), c.code);
  // An exact size shows that nothing lies between the rows and the trailer, which comparing the
  // slice alone would not reveal.
  ASSERT_EQ(f.size(), kHeader + c.encoded.size() + kTrailer);
  EXPECT_EQ(Slice(f, kHeader, c.encoded.size()), c.encoded);
}

// A run is a count byte, 0xC0 plus a length of up to 63, then the value: 100 equal bytes give 0xFF
// (63) and 0xE5 (37). A lone byte of 0xC0 or more would read as a count, so it gets 0xC1 in front.
// For 4 bits, plane 0 gathers bit 0 of each index, plane 1 bit 1 and so on: indices 1 to 8 give
// 0xAA, 0x66, 0x1E, 0x01. Runs end with each plane line, even where the next begins with the same
// byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcxRows,
    ::testing::Values(
        RowCase{"run then a lone high byte", 3, {{5, 5, 5, 200}}, {0xC3, 0x05, 0xC1, 0xC8}},
        RowCase{
            "100 equal bytes: runs of 63 and 37", 3, {Repeat(0x11, 100)}, {0xFF, 0x11, 0xE5, 0x11}},
        RowCase{"63 equal bytes, then a lone 0xC5",
                3,
                {Join(Repeat(7, 63), {0xC5})},
                {0xFF, 0x07, 0xC1, 0xC5}},
        RowCase{"64 bytes of 0xC0: the last one alone still needs a count",
                3,
                {Repeat(0xC0, 64)},
                {0xFF, 0xC0, 0xC1, 0xC0}},
        RowCase{
            "lone bytes below 0xC0 stand alone", 3, {{0, 1, 0xBF, 2}}, {0x00, 0x01, 0xBF, 0x02}},
        RowCase{"a run ending inside a word",
                3,
                {Join(Repeat(0x33, 20), Repeat(0xC4, 3))},
                {0xD4, 0x33, 0xC3, 0xC4}},
        RowCase{"runs stop at the end of a row", 3, {{9, 9, 9}, {9, 9, 9}}, {0xC3, 9, 0xC3, 9}},
        RowCase{"1 bit, 10 pixels", 1, {{1, 0, 1, 0, 1, 0, 1, 0, 1, 1}}, {0xAA, 0xC1, 0xC0}},
        RowCase{"1 bit, 9 pixels: bits beyond the last pixel are 0",
                1,
                {Repeat(1, 9)},
                {0xC1, 0xFF, 0x80}},
        RowCase{"1 bit, 17 pixels: three bytes per line", 1, {Repeat(0, 17)}, {0xC3, 0x00}},
        RowCase{"4 bits, indices 1 to 8", 2, {{1, 2, 3, 4, 5, 6, 7, 8}}, {0xAA, 0x66, 0x1E, 0x01}},
        RowCase{"4 bits: equal bytes at the end of one plane and the start of the next",
                2,
                {Repeat(3, 8)},
                {0xC1, 0xFF, 0xC1, 0xFF, 0x00, 0x00}},
        RowCase{"4 bits, 3 pixels: every plane 0xA0, each its own run",
                2,
                {{15, 0, 15}},
                {0xA0, 0xA0, 0xA0, 0xA0}},
        RowCase{"4 bits, 16 pixels: two bytes per plane line",
                2,
                {Join(Repeat(15, 8), Repeat(0, 8))},
                {0xC1, 0xFF, 0x00, 0xC1, 0xFF, 0x00, 0xC1, 0xFF, 0x00, 0xC1, 0xFF, 0x00}}));

// The test unpacks these fields by position, so their order matters. bytesPerLine counts a single
// plane and is rounded up to whole bytes, not to an even number: 33 pixels at 1 bit take 5.
struct HeaderCase {
  int code;
  int32_t w, h;
  uint8_t bitsPerPixel, planes;
  uint16_t bytesPerLine;
};

class PcxHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PcxHeader, HeaderPaletteAndTrailerAreWhereTheLayoutSays) {
  const auto [code, w, h, bpp, planes, bpl] = GetParam();
  Bitmap bmp = PatternedBitmap(w, h, code, uint32_t(w + h));
  // A palette of fewer entries than the depth allows: the rest must read as black.
  const size_t paletteSize = code == 1 ? 2 : code == 2 ? 11 : 200;
  bmp.SetPalette(PatternedPalette(paletteSize, uint32_t(code)));
  const std::vector<uint8_t> f = PcxBytes(bmp, code);
  // Stops here on a short file, since the trailer offset below is an unsigned subtraction that
  // would wrap round.
  ASSERT_GE(f.size(), kHeader + kTrailer);

  EXPECT_EQ(Slice(f, 0, 4), (std::vector<uint8_t>{0x0A, 5, 1, bpp}));
  EXPECT_EQ(Get16(f, 4), 0);
  EXPECT_EQ(Get16(f, 6), 0);
  // The window stores the last column and row, not the size: a width of 640 is stored as 639. The
  // full width and height follow at bytes 12 and 14.
  EXPECT_EQ(Get16(f, 8), w - 1);
  EXPECT_EQ(Get16(f, 10), h - 1);
  EXPECT_EQ(Get16(f, 12), w);
  EXPECT_EQ(Get16(f, 14), h);
  EXPECT_EQ(f[64], 0);
  EXPECT_EQ(f[65], planes);
  EXPECT_EQ(Get16(f, 66), bpl);
  EXPECT_EQ(Get16(f, 68), 1);
  // The remaining 58 bytes, 70 to 127, fill the header up to its 128.
  EXPECT_EQ(Slice(f, 70, 58), std::vector<uint8_t>(58, 0));

  // The header holds the first 16 entries, the trailer all 256, scaled, black beyond.
  const size_t trailer = f.size() - kTrailer;
  EXPECT_EQ(f[trailer], 0x0C);
  for (int i = 0; i < 256; ++i) {
    const RGBColor c = ScaledEntry(bmp.Palette(), i);
    const std::vector<uint8_t> want = {c.r, c.g, c.b};
    if (i < 16) {
      // Entry 15 ends at byte 63, just before the zero byte checked at 64.
      EXPECT_EQ(Slice(f, 16 + 3 * size_t(i), 3), want) << "header entry " << i;
    }
    // The extra 1 steps over the 0x0C marker.
    EXPECT_EQ(Slice(f, trailer + 1 + 3 * size_t(i), 3), want) << "trailer entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, PcxHeader,
    ::testing::Values(HeaderCase{3, 640, 480, 8, 1, 640}, HeaderCase{3, 10, 1, 8, 1, 10},
                      HeaderCase{1, 9, 2, 1, 1, 2}, HeaderCase{1, 17, 3, 1, 1, 3},
                      HeaderCase{2, 8, 1, 1, 4, 1}, HeaderCase{2, 33, 17, 1, 4, 5}));

// Index 7 is stored as itself: 128 + 1 + 769 = 898. Index 200 is at least 0xC0 and needs a count
// byte, which makes 899.
TEST(Pcx, OnePixelFileSizesDependOnTheIndex) {
  for (const auto& [index, size] : {std::pair{7, 898u}, std::pair{200, 899u}}) {
    EXPECT_EQ(PcxBytes(IndexBitmap(3, {{index}}), 3).size(), size) << index;
  }
}

// The low two bits are dropped and the six left are stretched back to 0..255, rounding down: 128
// becomes 32, then 32 * 255 / 63 = 129. Components 0 to 3 all become 0, while 255 stays 255.
TEST(Pcx, PaletteComponentsAreScaledThroughSixBits) {
  Bitmap bmp(1, 1, PixelFormats::pf8bit);
  bmp.SetPalette({{0, 1, 3}, {4, 128, 192}, {255, 63, 127}});
  const std::vector<uint8_t> f = PcxBytes(bmp, 3);
  EXPECT_EQ(Slice(f, 16, 9), (std::vector<uint8_t>{0, 0, 0, 4, 129, 194, 255, 60, 125}));
  EXPECT_EQ(Slice(f, f.size() - 768, 9), Slice(f, 16, 9));
}

// Refusals happen before the file is touched: an existing file keeps its contents.
TEST(Pcx, RefusedBitmapsLeaveTheFileAlone) {
  TempDir dir;
  // Each bitmap sits beside the code it is written with, so the two can disagree. A side of 65536
  // is one more than the 16-bit size fields can hold, although its last column, 65535, would still
  // fit.
  const struct {
    const char* what;
    Bitmap bmp;
    int code;
  } cases[] = {
      {"too wide, 1 bit", Bitmap(65536, 1, PixelFormats::pf1bit), 1},
      {"too wide, 4 bits", Bitmap(65536, 1, PixelFormats::pf4bit), 2},
      {"too wide, 8 bits", Bitmap(65536, 1, PixelFormats::pf8bit), 3},
      {"too tall, 8 bits", Bitmap(1, 65536, PixelFormats::pf8bit), 3},
      {"code does not match the bitmap", Bitmap(2, 2, PixelFormats::pf8bit), 1},
      {"4-bit code for a 1-bit bitmap", Bitmap(2, 2, PixelFormats::pf1bit), 2},
      {"24 bits", Bitmap(2, 2, PixelFormats::pf24bit), 6},
      {"device code", Bitmap::Device(2, 2, 8, VgaPalette()), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefusedWithoutTouchingFiles(
        dir, ".pcx", [&](const std::string& name) { WritePcxFile(name, c.bmp, c.code); },
        [&](MemorySink& sink) { WritePcxStream(sink, c.bmp, c.code); });
  }
}

TEST(Pcx, BitmapWithoutPixelsLeavesAnEmptyFile) {
  TempDir dir;
  for (int code : {1, 2, 3}) {
    const std::string name = dir.File("empty.pcx");
    // Written anew for every code, because the previous pass left the file empty and the check
    // would then prove nothing.
    WriteFileText(name, "old contents");
    WritePcxFile(name, Bitmap(0, 3, code), code);
    EXPECT_TRUE(Exists(name));
    EXPECT_TRUE(ReadFile(name).empty()) << code;
  }
}

TEST(Pcx, UnwritableFileRaisesAndFileMatchesTheStream) {
  const Bitmap bmp = PatternedBitmap(13, 4, PixelFormats::pf4bit, 5);
  EXPECT_THROW(WritePcxFile("/nonexistent-folder/x.pcx", bmp, 2), ImageIOError);
  // The whole file is under 1000 bytes, so a buffering sink may meet the error only when it
  // flushes or closes; it must still reach the caller.
  EXPECT_THROW(WritePcxFile("/dev/full", bmp, 2), ImageIOError);  // every write fails
  TempDir dir;
  WritePcxFile(dir.File("a.pcx"), bmp, 2);
  EXPECT_EQ(ReadFile(dir.File("a.pcx")), PcxBytes(bmp, 2));
}

struct PcxDecoderCase {
  int code;
  Size size;
  size_t paletteSize;  // 0: the bitmap's standard palette
};

class PcxDecoders : public ::testing::TestWithParam<PcxDecoderCase> {};

TEST_P(PcxDecoders, IndependentDecodersShowThePaletteColours) {
  const auto [code, size, paletteSize] = GetParam();
  const auto [w, h] = size;
  TempDir dir;
  const std::string name = dir.File("x.pcx");
  Bitmap bmp = PatternedBitmap(w, h, code, uint32_t(code * 7 + w + h));
  if (paletteSize) bmp.SetPalette(PatternedPalette(paletteSize, uint32_t(w * code)));
  WritePcxFile(name, bmp, code);

  // Looks up the index and scales the palette entry, because the file holds scaled components and
  // a decoder cannot return the original ones.
  auto expected = [&](int32_t x, int32_t y) {
    return ScaledEntry(bmp.Palette(), IndexAt(bmp, x, y));
  };
  ExpectDecodesTo("pcxtoppm {}", name, w, h, expected);
  if (code == PixelFormats::pf1bit) {
    // ImageMagick shows every one-plane 1-bit PCX (netpbm's own too) with a fixed map,
    // 1 as black and 0 as white, whatever the header says: it still checks the bits.
    ExpectDecodesTo("convert {} -depth 8 ppm:-", name, w, h, [&](int32_t x, int32_t y) {
      return IndexAt(bmp, x, y) ? RGBColor{0, 0, 0} : RGBColor{255, 255, 255};
    });
  } else {
    ExpectDecodesTo("convert {} -depth 8 ppm:-", name, w, h, expected);
  }
}

std::vector<PcxDecoderCase> PcxDecoderCases() {
  std::vector<PcxDecoderCase> cases;
  // Every shared decoder size is tried at all three depths with the standard palette; the cases
  // added after this vary the palette at 33x17, where 4-bit plane lines end in a partly used byte.
  for (const Size& s : kDecoderSizes)
    for (int code : {1, 2, 3}) cases.push_back({code, s, 0});
  cases.push_back({2, {33, 17}, 16});  // a palette of its own
  cases.push_back({3, {33, 17}, 256});
  cases.push_back({3, {33, 17}, 90});  // indices beyond the palette show black
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DepthsAndOddSizes, PcxDecoders, ::testing::ValuesIn(PcxDecoderCases()));

}  // namespace
