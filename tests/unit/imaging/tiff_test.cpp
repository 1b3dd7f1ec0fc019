/*
 * Checks the TIFF writer, which takes 24-bit bitmaps, byte by byte and through outside tools. The
 * layout test follows the file in order: an 8-byte header, the resolution, sample sizes and
 * software text up to byte 40, the pixels, and last a directory of 15 entries that points back to
 * them. Because the directory comes after the pixels, its offset grows with the picture and sets
 * the 4 GiB limit tested further down.
 */
#include <gtest/gtest.h>

#include "Bmp2Tiff.h"
#include "encoder_test_support.h"

using namespace encoder_test;

namespace {

std::vector<uint8_t> TiffBytes(const Bitmap& bmp) {
  MemorySink sink;
  WriteTiffStream(sink, bmp);
  return sink.Bytes();
}

struct TiffLayoutCase {
  int32_t w, h;
  uint32_t fileSize, directory;
};

class TiffLayout : public ::testing::TestWithParam<TiffLayoutCase> {};

TEST_P(TiffLayout, HeaderDirectoryAndPixelsAreWhereTheLayoutSays) {
  const auto [w, h, fileSize, directory] = GetParam();
  const Bitmap bmp = PatternedBitmap(w, h, PixelFormats::pf24bit, uint32_t(w * 100 + h));
  // The file wants red first while the bitmap stores blue first, so the writer has to reorder.
  // This copy catches a reordering done in the caller's own pixels.
  const std::vector<uint8_t> before(bmp.Bits(), bmp.Bits() + bmp.SizeBytes());
  const std::vector<uint8_t> f = TiffBytes(bmp);

  ASSERT_EQ(f.size(), fileSize);
  EXPECT_EQ(TiffFileSize(w, h), fileSize);
  EXPECT_EQ(Slice(f, 0, 4), (std::vector<uint8_t>{0x49, 0x49, 42, 0}));
  EXPECT_EQ(Get32(f, 4), directory);
  // 877 over 10 is 87.7 dots per inch, stored as numerator and denominator at 8 and again at 16,
  // where entries 282 and 283 point.
  EXPECT_EQ(Get32(f, 8), 877u);
  EXPECT_EQ(Get32(f, 12), 10u);
  EXPECT_EQ(Get32(f, 16), 877u);
  EXPECT_EQ(Get32(f, 20), 10u);
  EXPECT_EQ(Get16(f, 24), 8);
  EXPECT_EQ(Get16(f, 26), 8);
  EXPECT_EQ(Get16(f, 28), 8);
  EXPECT_EQ(std::string(f.begin() + 30, f.begin() + 40), "Ledra soft");

  // Pixels: top row first, red-green-blue, none of the bitmap's row padding.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = bmp.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const size_t at = 40 + 3 * (size_t(y) * size_t(w) + size_t(x));
      ASSERT_EQ(Slice(f, at, 3), (std::vector<uint8_t>{row[3 * x + 2], row[3 * x + 1], row[3 * x]}))
          << "pixel " << x << "," << y;
    }
  }

  ASSERT_EQ(Get16(f, directory), 15);
  const uint32_t W = uint32_t(w), H = uint32_t(h), bytes = 3 * W * H;
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // One strip holds the whole picture: 273 starts it at 40, 278 gives it H rows and 279 its
  // length. Values too big for four bytes are offsets instead: 258 points to three 16-bit numbers
  // at 24, 305 to ten characters at 30.
  const Entry want[15] = {
      {254, 4, 1, 0}, {256, 3, 1, W},  {257, 3, 1, H}, {258, 3, 3, 24}, {259, 3, 1, 1},
      {262, 3, 1, 2}, {273, 4, 1, 40}, {277, 3, 1, 3}, {278, 4, 1, H},  {279, 4, 1, bytes},
      {282, 5, 1, 8}, {283, 5, 1, 16}, {284, 3, 1, 1}, {296, 3, 1, 2},  {305, 2, 10, 30},
  };
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    // Two bytes of entry count, then 12 per entry: the last one starts 2 + 12 * 14 = 170 bytes in.
    const size_t at = directory + 2 + 12 * size_t(i);
    EXPECT_EQ(Get16(f, at), want[i].tag);
    EXPECT_EQ(Get16(f, at + 2), want[i].type);
    EXPECT_EQ(Get32(f, at + 4), want[i].count);
    // Every value, short ones included, reads as a 32-bit number: the upper half is 0.
    EXPECT_EQ(Get32(f, at + 8), want[i].value);
  }
  // 2 + 15 * 12 = 182: four zero bytes after the last entry say that no other directory follows,
  // and they end the file.
  EXPECT_EQ(Get32(f, directory + 182), 0u);

  // The caller's bitmap keeps its blue-green-red order.
  EXPECT_EQ(std::vector<uint8_t>(bmp.Bits(), bmp.Bits() + bmp.SizeBytes()), before);
}

// The directory starts at 40 + 3wh and takes 186 bytes: 7 x 3 gives 40 + 63 = 103, then 103 + 186
// = 289.
INSTANTIATE_TEST_SUITE_P(Sizes, TiffLayout,
                         ::testing::Values(TiffLayoutCase{1, 1, 229, 43},
                                           TiffLayoutCase{3, 2, 244, 58},
                                           TiffLayoutCase{7, 3, 289, 103},
                                           TiffLayoutCase{33, 17, 1909, 1723}));

TEST(Tiff, StoredBlueGreenRedPixelIsWrittenRedGreenBlue) {
  Bitmap bmp(1, 1, PixelFormats::pf24bit);
  bmp.ScanLine(0)[0] = 0x10;  // blue
  bmp.ScanLine(0)[1] = 0x20;  // green
  bmp.ScanLine(0)[2] = 0x30;  // red
  EXPECT_EQ(Slice(TiffBytes(bmp), 40, 3), (std::vector<uint8_t>{0x30, 0x20, 0x10}));
}

TEST(Tiff, SizeLimitsFollowTheSixteenBitFieldsAndThirtyTwoBitOffsets) {
  EXPECT_EQ(TiffFileSize(65535, 1), 226u + 3u * 65535u);
  // The total is 4294915933, which is 51363 below 2^32; one pixel more on both sides passes it,
  // though both are well within 16 bits.
  EXPECT_EQ(TiffFileSize(37837, 37837), 226u + 3ull * 37837 * 37837);  // just under 4 GiB
  EXPECT_THROW(TiffFileSize(65536, 1), ImageIOError);
  EXPECT_THROW(TiffFileSize(1, 65536), ImageIOError);
  EXPECT_THROW(TiffFileSize(37838, 37838), ImageIOError);  // offsets would pass 4 GiB
}

// Refusals happen before the file is touched: an existing file keeps its contents.
TEST(Tiff, RefusedBitmapsLeaveTheFileAlone) {
  TempDir dir;
  const struct {
    const char* what;
    Bitmap bmp;
  } cases[] = {
      {"too wide", Bitmap(65536, 1, PixelFormats::pf24bit)},
      {"too tall", Bitmap(1, 65536, PixelFormats::pf24bit)},
      {"8 bits", Bitmap(2, 2, PixelFormats::pf8bit)},
      {"32 bits", Bitmap(2, 2, PixelFormats::pf32bit)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefusedWithoutTouchingFiles(
        dir, ".tif", [&](const std::string& name) { WriteTiffFile(name, c.bmp); },
        [&](MemorySink& sink) { WriteTiffStream(sink, c.bmp); });
  }
}

TEST(Tiff, BitmapWithoutImageLeavesAnEmptyFile) {
  TempDir dir;
  const std::string name = dir.File("empty.tif");
  WriteFileText(name, "old contents");
  // A default bitmap is accepted, not refused, and the old text must give way to zero bytes.
  WriteTiffFile(name, Bitmap());
  EXPECT_TRUE(Exists(name));
  EXPECT_TRUE(ReadFile(name).empty());
}

TEST(Tiff, UncreatableOrUnwritableFileRaises) {
  const Bitmap bmp(2, 2, PixelFormats::pf24bit);
  EXPECT_THROW(WriteTiffFile("/nonexistent-folder/x.tif", bmp), ImageIOError);
  EXPECT_THROW(WriteTiffFile("/dev/full", bmp), ImageIOError);  // every write fails
}

TEST(Tiff, FileMatchesTheStream) {
  TempDir dir;
  const Bitmap bmp = PatternedBitmap(5, 4, PixelFormats::pf24bit, 9);
  WriteTiffFile(dir.File("a.tif"), bmp);
  EXPECT_EQ(ReadFile(dir.File("a.tif")), TiffBytes(bmp));
}

class TiffDecoders : public ::testing::TestWithParam<Size> {};

TEST_P(TiffDecoders, IndependentDecodersReadBackEveryPixel) {
  const auto [w, h] = GetParam();
  TempDir dir;
  const std::string name = dir.File("x.tif");
  const Bitmap bmp = PatternedBitmap(w, h, PixelFormats::pf24bit, uint32_t(w + 7 * h));
  WriteTiffFile(name, bmp);

  std::vector<uint8_t> out;
  // Standard error joins the output, so the tool's complaints appear in the text printed when a
  // check below fails.
  EXPECT_EQ(RunCommand(WithFile("tiffinfo {} 2>&1", name), out), 0);
  const std::string text(out.begin(), out.end());
  EXPECT_NE(text.find("Image Width: " + std::to_string(w) + " Image Length: " + std::to_string(h)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Samples/Pixel: 3"), std::string::npos) << text;

  auto expected = [&](int32_t x, int32_t y) {
    const uint8_t* px = bmp.ScanLine(y) + 3 * x;
    return RGBColor{px[2], px[1], px[0]};
  };
  ExpectDecodesTo("tifftopnm {}", name, w, h, expected);
  ExpectDecodesTo("convert {} -depth 8 ppm:-", name, w, h, expected);
}

INSTANTIATE_TEST_SUITE_P(OddSizes, TiffDecoders, ::testing::ValuesIn(kDecoderSizes));

}  // namespace
