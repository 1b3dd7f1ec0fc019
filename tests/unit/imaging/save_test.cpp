// The six save operations: BMP and PNG layout and decoding by independent decoders, JPEG
// through djpeg and against cjpeg, the pixel-format preparation before the TIFF, TGA and PCX
// writers, and the choice of writer by file name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "Bitmap.h"
#include "ImageConverter.h"
#include "PNG.h"
#include "encoder_test_support.h"

using namespace PixelFormats;
using namespace encoder_test;

namespace {

struct Kind {
  const char* name;
  int code;   // 0: device bitmap
  int depth;  // for device bitmaps
  // What the BMP file must say.
  uint16_t bitCount;
  uint32_t compression;
  uint32_t colours;
  // What the PNG file must say: colour type (2 RGB, 3 palette) and bit depth.
  uint8_t pngColourType;
  uint8_t pngBitDepth;
};

// clang-format off
const Kind kKinds[] = {
    {"Code1",    pf1bit,   0,  1,  0, 2,   3, 1},
    {"Code2",    pf4bit,   0,  4,  0, 16,  3, 4},
    {"Code3",    pf8bit,   0,  8,  0, 256, 3, 8},
    {"Code4",    pf15bit,  0,  16, 0, 0,   2, 8},
    {"Code5",    pf16bit,  0,  16, 3, 0,   2, 8},
    {"Code6",    pf24bit,  0,  24, 0, 0,   2, 8},
    {"Code7",    pf32bit,  0,  32, 0, 0,   2, 8},
    {"Device8",  pfDevice, 8,  8,  0, 256, 3, 8},
    {"Device15", pfDevice, 15, 16, 0, 0,   2, 8},
    {"Device16", pfDevice, 16, 16, 3, 0,   2, 8},
    {"Device24", pfDevice, 24, 32, 0, 0,   2, 8},
    {"Device32", pfDevice, 32, 32, 0, 0,   2, 8},
};
// clang-format on

// Every byte patterned (padding and unused bytes too); palettes patterned where there is one,
// with fewer entries than the format allows so missing entries must read as black.
Bitmap MakeBitmap(const Kind& k, int32_t w, int32_t h, uint32_t seed) {
  Bitmap b = k.code == pfDevice ? Bitmap::Device(w, h, k.depth) : Bitmap(w, h, k.code);
  Pattern p(seed);
  for (size_t i = 0; i < b.SizeBytes(); ++i) b.Bits()[i] = p.Next();
  if (k.code == pf8bit || k.depth == 8) b.SetPalette(PatternedPalette(200, seed));
  if (k.code == pf4bit) b.SetPalette(PatternedPalette(16, seed));
  return b;
}

void PrintTo(const Kind& k, std::ostream* os) {
  *os << k.name;
}

class BmpLayout : public ::testing::TestWithParam<Kind> {};

TEST_P(BmpLayout, HeadersColourTableAndBottomUpRows) {
  const Kind& k = GetParam();
  TempDir dir;
  const std::string file = dir.File("x.bmp");
  const Bitmap b = MakeBitmap(k, 5, 3, 7);
  SaveAsBMP(file, b);
  const std::vector<uint8_t> f = ReadFile(file);

  const uint32_t masks = k.compression == 3 ? 12 : 0;
  const uint32_t offset = 14 + 40 + masks + 4 * k.colours;
  const size_t stride = (size_t(5) * k.bitCount + 31) / 32 * 4;
  ASSERT_EQ(f.size(), offset + stride * 3);
  EXPECT_EQ(f[0], 'B');
  EXPECT_EQ(f[1], 'M');
  EXPECT_EQ(Get32(f, 2), f.size());
  EXPECT_EQ(Get32(f, 6), 0u);  // reserved words
  EXPECT_EQ(Get32(f, 10), offset);
  EXPECT_EQ(Get32(f, 14), 40u);
  EXPECT_EQ(Get32(f, 18), 5u);
  EXPECT_EQ(Get32(f, 22), 3u);  // positive: bottom-up
  EXPECT_EQ(Get16(f, 26), 1);
  EXPECT_EQ(Get16(f, 28), k.bitCount);
  EXPECT_EQ(Get32(f, 30), k.compression);
  EXPECT_EQ(Get32(f, 34), stride * 3);
  EXPECT_EQ(Get32(f, 46), k.colours);
  if (masks) {
    EXPECT_EQ(Get32(f, 54), 0xF800u);
    EXPECT_EQ(Get32(f, 58), 0x07E0u);
    EXPECT_EQ(Get32(f, 62), 0x001Fu);
  }
  for (uint32_t i = 0; i < k.colours; ++i) {
    const RGBColor c = i < b.Palette().size() ? b.Palette()[i] : RGBColor{};
    const std::vector<uint8_t> want = {c.b, c.g, c.r, 0};
    ASSERT_EQ(Slice(f, 54 + masks + 4 * i, 4), want) << "entry " << i;
  }
  for (int32_t y = 0; y < 3; ++y) {
    std::vector<uint8_t> row(b.ScanLine(y), b.ScanLine(y) + stride);
    if (k.bitCount == 32)
      for (size_t i = 3; i < stride; i += 4) row[i] = 0;  // the unused byte is written as 0
    EXPECT_EQ(Slice(f, offset + size_t(2 - y) * stride, stride), row) << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BmpLayout, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// 32-bit rows go into the file as the bitmap holds them where their unused byte is 0 (known
// or found), and through a copy with it cleared where it is not: tall enough for several
// batches of rows, with the byte set only in some rows of one batch. Each way writes the
// same file, into a file and into memory alike.
TEST(Bmp, UnusedByteIsWrittenAsZeroWhicheverWayTheRowsGo) {
  constexpr int32_t w = 101, h = 1500;  // 404-byte rows: batches of 648 rows
  struct Case {
    const char* name;
    std::vector<int32_t> setRows;  // rows whose unused byte is set in one pixel
    bool marked;                   // the bitmap says its unused bytes are clear
  };
  const Case cases[] = {
      {"all clear, found", {}, false},
      {"all clear, known", {}, true},
      {"set in a middle batch", {700, 1299}, false},
      {"set in the bottom row", {h - 1}, false},
      {"set in the top row", {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap b = Bitmap::Device(w, h, 24);
    Pattern p(11);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int i = 0; i < 3; ++i) b.ScanLine(y)[size_t(x) * 4 + size_t(i)] = p.Next();
    for (int32_t y : c.setRows) b.ScanLine(y)[size_t(y % w) * 4 + 3] = 0x80;
    if (c.marked) b.MarkUnusedByteClear();
    ASSERT_EQ(b.UnusedByteClear(), c.marked);

    TempDir dir;
    const std::string file = dir.File("x.bmp");
    SaveAsBMP(file, b);
    const std::vector<uint8_t> f = ReadFile(file);
    MemorySink memory;
    WriteBmpStream(memory, b);
    EXPECT_EQ(memory.Bytes(), f);
    ASSERT_EQ(f.size(), 54 + size_t(w) * 4 * h);
    for (int32_t y = 0; y < h; ++y) {
      std::vector<uint8_t> row(b.ScanLine(y), b.ScanLine(y) + size_t(w) * 4);
      for (size_t i = 3; i < row.size(); i += 4) row[i] = 0;
      ASSERT_EQ(Slice(f, 54 + size_t(h - 1 - y) * w * 4, size_t(w) * 4), row) << "row " << y;
    }
  }
}

// Rows handed over band by band, bottom band first, from buffers of their own (rows further
// apart than the bitmap's, each band's buffer overwritten once it is handed over) give the
// very bytes of the whole bitmap written at once, the unused byte cleared as there; rows out
// of order, or too few of them, are refused.
TEST(Bmp, BandsFromTheBottomAreTheWholeBitmapsBytes) {
  for (int depth : {24, 16, 8}) {
    SCOPED_TRACE(depth);
    const int32_t w = 77, h = 301;
    Bitmap whole = Bitmap::Device(
        w, h, depth,
        depth == 8 ? std::vector<RGBColor>(256, RGBColor{1, 2, 3}) : std::vector<RGBColor>{});
    Pattern p(5);
    for (int32_t y = 0; y < h; ++y)
      for (size_t i = 0; i < size_t(w) * whole.BitsPerPixel() / 8; ++i)
        whole.ScanLine(y)[i] = p.Next();  // at depth 24 the unused byte is set too
    MemorySink expected;
    WriteBmpStream(expected, whole);

    const Bitmap format = Bitmap::Device(w, 1, depth, whole.Palette());
    const size_t stride = whole.Stride() + 12;
    for (int32_t bandRows : {1, 13, 300, 301}) {
      SCOPED_TRACE(bandRows);
      MemorySink out;
      TBmpBandWriter writer(out, format, h);
      std::vector<uint8_t> band(stride * size_t(bandRows));
      for (int32_t bottom = h; bottom > 0;) {
        const int32_t top = std::max(0, bottom - bandRows);
        for (int32_t y = top; y < bottom; ++y)
          std::memcpy(band.data() + size_t(y - top) * stride, whole.ScanLine(y), whole.Stride());
        writer.Band(top, bottom - top, band.data(), stride);
        std::fill(band.begin(), band.end(), uint8_t(0x5A));
        bottom = top;
      }
      writer.Finish();
      EXPECT_EQ(out.Bytes(), expected.Bytes());
    }

    MemorySink bad;
    TBmpBandWriter early(bad, format, h);
    EXPECT_THROW(early.Band(0, 10, whole.Bits(), whole.Stride()), ImageIOError);  // not the bottom
    early.Band(h - 10, 10, whole.ScanLine(h - 10), whole.Stride());
    EXPECT_THROW(early.Band(h - 30, 10, whole.ScanLine(h - 30), whole.Stride()), ImageIOError);
    EXPECT_THROW(early.Finish(), ImageIOError);
  }
}

// A writer and an independent decoder of its files.
struct Decoder {
  const char* name;
  TImageWriter writer;
  const char* extension;
  const char* command;
};
void PrintTo(const Decoder& d, std::ostream* os) {
  *os << d.name;
}
// ImageMagick and netpbm read PNG through libpng.
const Decoder kDecoders[] = {
    {"ImageMagick", TImageWriter::BMP, ".bmp", "convert {} -depth 8 ppm:-"},
    {"Netpbm", TImageWriter::BMP, ".bmp", "bmptopnm {} | ppmtoppm"},
    {"PngByImageMagick", TImageWriter::PNG, ".png", "convert {} -depth 8 ppm:-"},
    {"PngByNetpbm", TImageWriter::PNG, ".png", "pngtopnm {} | ppmtoppm"},
};

class BmpDecodes : public ::testing::TestWithParam<std::tuple<Kind, Decoder>> {};

// Decoders read back exactly the bitmap's colours; BMP's 15 and 16 bits may be widened to 8
// bits by scaling rather than bit replication, one step apart at most (PNG holds the 8-bit
// colours the bitmap reads, so there they are exact). PNG files also pass pngcheck.
TEST_P(BmpDecodes, ToTheBitmapsColours) {
  const auto& [k, dec] = GetParam();
  // Netpbm 11.01 reads the three masks after a 40-byte header as pixels (it warns that the
  // data offset disagrees with its idea of the header size); ImageMagick reads them.
  if (k.compression == 3 && std::string(dec.name) == "Netpbm") GTEST_SKIP();
  const bool png = dec.writer == TImageWriter::PNG;
  TempDir dir;
  for (const Size& s : kDecoderSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const std::string file = dir.File(std::string("x") + dec.extension);
    Bitmap b = MakeBitmap(k, s.w, s.h, uint32_t(s.w * 7 + s.h));
    const Bitmap before = b;
    SaveImage(dec.writer, file, b, 100);
    EXPECT_EQ(b.PixelFormat(), before.PixelFormat());
    EXPECT_TRUE(std::equal(b.Bits(), b.Bits() + b.SizeBytes(), before.Bits()));
    if (png) {
      std::vector<uint8_t> ignored;
      EXPECT_EQ(RunCommand(WithFile("pngcheck -q {} >/dev/null 2>&1", file), ignored), 0);
    }
    const Decoded d = RunPpmDecoder(WithFile(dec.command, file));
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.status, 0);
    ASSERT_EQ(d.width, s.w);
    ASSERT_EQ(d.height, s.h);
    const int slack = k.bitCount == 16 && !png ? 1 : 0;
    int bad = 0;
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) {
        const RGBColor want = b.GetPixel(x, y);
        const RGBColor got = d.pixels[size_t(y) * size_t(s.w) + size_t(x)];
        if ((std::abs(want.r - got.r) > slack || std::abs(want.g - got.g) > slack ||
             std::abs(want.b - got.b) > slack) &&
            ++bad <= 3)
          ADD_FAILURE() << "(" << x << "," << y << ") got " << int(got.r) << "," << int(got.g)
                        << "," << int(got.b) << " want " << int(want.r) << "," << int(want.g) << ","
                        << int(want.b);
      }
    EXPECT_EQ(bad, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BmpDecodes,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kDecoders)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "By" +
                                  std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------------------------
// PNG

uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
         b.at(at + 3);
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// The chunks after the signature, as they follow each other (CRCs are pngcheck's to check).
std::vector<Chunk> Chunks(const std::vector<uint8_t>& f) {
  std::vector<Chunk> chunks;
  size_t at = 8;
  while (at + 12 <= f.size()) {
    const uint32_t length = Big32(f, at);
    if (at + 12 + length > f.size()) break;
    chunks.push_back({std::string(f.begin() + long(at + 4), f.begin() + long(at + 8)),
                      Slice(f, at + 8, length)});
    at += 12 + length;
  }
  EXPECT_EQ(at, f.size()) << "bytes after the last chunk";
  return chunks;
}

class PngLayout : public ::testing::TestWithParam<Kind> {};

TEST_P(PngLayout, SignatureHeaderPaletteAndChunks) {
  const Kind& k = GetParam();
  TempDir dir;
  const std::string file = dir.File("x.png");
  const Bitmap b = MakeBitmap(k, 5, 3, 7);
  SaveAsPNG(file, b);
  const std::vector<uint8_t> f = ReadFile(file);
  const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_EQ(Slice(f, 0, 8), signature);
  const std::vector<Chunk> chunks = Chunks(f);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  const std::vector<uint8_t> ihdr = {0, 0, 0, 5, 0, 0, 0, 3, k.pngBitDepth, k.pngColourType,
                                     0, 0, 0};
  EXPECT_EQ(chunks[0].data, ihdr);
  size_t next = 1;
  if (k.pngColourType == 3) {
    // Every entry the depth allows; those the palette lacks are black.
    ASSERT_EQ(chunks[1].type, "PLTE");
    const size_t entries = size_t(1) << k.pngBitDepth;
    ASSERT_EQ(chunks[1].data.size(), 3 * entries);
    for (size_t i = 0; i < entries; ++i) {
      const RGBColor c = i < b.Palette().size() ? b.Palette()[i] : RGBColor{};
      const std::vector<uint8_t> want = {c.r, c.g, c.b};
      ASSERT_EQ(Slice(chunks[1].data, 3 * i, 3), want) << "entry " << i;
    }
    next = 2;
  }
  for (; next + 1 < chunks.size(); ++next) EXPECT_EQ(chunks[next].type, "IDAT");
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  std::vector<uint8_t> ignored;
  EXPECT_EQ(RunCommand(WithFile("pngcheck -q {} >/dev/null 2>&1", file), ignored), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PngLayout, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Screen-like content in a picture large enough to be compressed in several bands at once:
// flat areas, gradients and noise, so every filter wins somewhere.
Bitmap Screenish(int32_t w, int32_t h, int code) {
  Bitmap b(w, h, pf24bit);
  Pattern p(3);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = row + 3 * size_t(x);
      if (y % 200 < 40) {
        px[0] = p.Next(), px[1] = p.Next(), px[2] = p.Next();
      } else if (x < w / 3) {
        px[0] = uint8_t(x), px[1] = uint8_t(y), px[2] = uint8_t(x + y);
      } else {
        px[0] = 0xF3, px[1] = 0xF3, px[2] = (x / 7 + y / 5) % 2 ? 0xF3 : 0x20;
      }
    }
  }
  if (code != pf24bit) b.SetPixelFormat(code);
  return b;
}

// Several megabytes of rows go in bands, one IDAT chunk each; together they are one zlib
// stream that libpng decodes to the very pixels, from 24 and 32 bits and from 8-bit palettes.
// The largest (13 MB of rows, eight bands) is compressed by several threads where the
// machine has several CPUs.
TEST(Png, LargeImagesInBandsDecodeExactly) {
  TempDir dir;
  for (const auto& [code, w, h] :
       {std::tuple{pf24bit, 1501, 1201}, std::tuple{pf32bit, 1501, 1201},
        std::tuple{pf8bit, 1501, 1201}, std::tuple{pf24bit, 2731, 1600}}) {
    SCOPED_TRACE(std::to_string(code) + " " + std::to_string(w) + "x" + std::to_string(h));
    const Bitmap b = Screenish(w, h, code);
    const std::string file = dir.File("big.png");
    SaveAsPNG(file, b);
    size_t idat = 0;
    for (const Chunk& c : Chunks(ReadFile(file))) idat += c.type == "IDAT";
    EXPECT_EQ(idat, code == pf8bit ? 1u : w == 1501 ? 3u : 8u);  // 1.5 MiB of rows a band
    std::vector<uint8_t> ignored;
    EXPECT_EQ(RunCommand(WithFile("pngcheck -q {} >/dev/null 2>&1", file), ignored), 0);
    ExpectDecodesTo("pngtopnm {} | ppmtoppm", file, b.Width(), b.Height(),
                    [&](int32_t x, int32_t y) { return b.GetPixel(x, y); });
  }
}

// The writer's filters and the clipboard's decoder share the predictor, written with the
// distances in short form; for every byte triple it is the one of the PNG format's wording.
TEST(Png, PaethPredictorIsTheNearestOfTheThreeWithTiesToLeftThenUp) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (int c = 0; c < 256; ++c) {
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int expected = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        ASSERT_EQ(PaethPredictor(uint8_t(a), uint8_t(b), uint8_t(c)), expected)
            << a << " " << b << " " << c;
      }
}

TEST(Png, SidesBeyond65535AreRefusedWithoutTouchingFiles) {
  TempDir dir;
  for (const Size& s : {Size{65536, 1}, Size{1, 65536}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const Bitmap b(s.w, s.h, pf1bit);
    ExpectRefusedWithoutTouchingFiles(
        dir, ".png", [&](const std::string& name) { SaveAsPNG(name, b); },
        [&](ByteSink& sink) {
          Bitmap copy = b;
          SaveImage(TImageWriter::PNG, sink, copy, 100);
        });
  }
  // The largest side allowed is written.
  const Bitmap wide(65535, 1, pf1bit);
  SaveAsPNG(dir.File("wide.png"), wide);
  ExpectDecodesTo("pngtopnm {} | ppmtoppm", dir.File("wide.png"), 65535, 1,
                  [](int32_t, int32_t) { return RGBColor{}; });
}

TEST(Png, EmptyBitmapGivesAnEmptyFileAndReplacesAnOldOne) {
  TempDir dir;
  const std::string file = dir.File("x.png");
  WriteFileText(file, "old content");
  for (Bitmap b : {Bitmap(0, 5, pf24bit), Bitmap(5, 0, pf1bit), Bitmap(0, 0, pf8bit)}) {
    SaveAsPNG(file, b);
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(ReadFile(file).size(), 0u);
    MemorySink sink;
    SaveImage(TImageWriter::PNG, sink, b, 100);
    EXPECT_TRUE(sink.Bytes().empty());
  }
  EXPECT_EQ(Listing(dir.String()), std::vector<std::string>{"x.png"});
}

// ---------------------------------------------------------------------------------------------
// JPEG

Bitmap Smooth(int32_t w, int32_t h) {
  Bitmap b(w, h, pf24bit);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 {uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)),
                  uint8_t(128 + 100 * std::sin((x + y) / 9.0))});
  return b;
}

double Psnr(const Bitmap& b, const Decoded& d) {
  double se = 0;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const RGBColor a = b.GetPixel(x, y), c = d.pixels[size_t(y) * size_t(b.Width()) + size_t(x)];
      se += (a.r - c.r) * (a.r - c.r) + (a.g - c.g) * (a.g - c.g) + (a.b - c.b) * (a.b - c.b);
    }
  const double mse = se / (3.0 * b.Width() * b.Height());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Start-of-frame markers: C0 baseline, C2 progressive.
bool HasMarker(const std::vector<uint8_t>& f, uint8_t marker) {
  for (size_t i = 2; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == marker) return true;
  return false;
}

TEST(Jpeg, QualityHundredDecodesCloseToTheSource) {
  TempDir dir;
  for (bool device : {false, true}) {
    Bitmap b = Smooth(67, 45);
    if (device) {
      Bitmap d = Bitmap::Device(67, 45, 24);
      d.Draw(0, 0, b);
      b = d;
    }
    const std::vector<uint8_t> before(b.Bits(), b.Bits() + b.SizeBytes());
    const int format = b.PixelFormat();
    SaveAsJPEG(dir.File("x.jpg"), b, 100);
    EXPECT_EQ(b.PixelFormat(), format);
    EXPECT_EQ(std::vector<uint8_t>(b.Bits(), b.Bits() + b.SizeBytes()), before);
    const Decoded d = RunPpmDecoder(WithFile("djpeg -ppm {}", dir.File("x.jpg")));
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.width, 67);
    ASSERT_EQ(d.height, 45);
    EXPECT_GE(Psnr(b, d), 40.0);
  }
}

TEST(Jpeg, LowQualitiesAreValidBaselineAndZeroCountsAsOne) {
  TempDir dir;
  Bitmap b = Smooth(40, 30);
  b.SetPixelFormat(pf8bit);  // from a palette bitmap too
  for (int q : {0, 1, 50, 100}) {
    const std::string file = dir.File("q" + std::to_string(q) + ".jpg");
    SaveAsJPEG(file, b, uint8_t(q));
    const std::vector<uint8_t> f = ReadFile(file);
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);
    EXPECT_TRUE(HasMarker(f, 0xC0)) << q;
    EXPECT_FALSE(HasMarker(f, 0xC2)) << q;
    const Decoded d = RunPpmDecoder(WithFile("djpeg -ppm {}", file));
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.width, 40);
  }
  EXPECT_EQ(ReadFile(dir.File("q0.jpg")), ReadFile(dir.File("q1.jpg")));
  EXPECT_LT(ReadFile(dir.File("q1.jpg")).size(), ReadFile(dir.File("q100.jpg")).size());
  EXPECT_EQ(b.PixelFormat(), pf8bit);
}

TEST(Jpeg, EmptyBitmapGivesAnEmptyFileAndReplacesAnOldOne) {
  TempDir dir;
  const std::string file = dir.File("x.jpg");
  WriteFileText(file, "old content");
  for (Bitmap b : {Bitmap(0, 5, pf24bit), Bitmap(5, 0, pf1bit)}) {
    SaveAsJPEG(file, b, 100);
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(ReadFile(file).size(), 0u);
  }
}

TEST(Jpeg, FailuresRaise) {
  TempDir dir;
  Bitmap b = Smooth(8, 8);
  EXPECT_THROW(SaveAsJPEG(dir.File("missing/x.jpg"), b, 90), ImageIOError);
  // Beyond what JPEG can describe: libjpeg's own error, turned into an exception.
  Bitmap wide(70000, 1, pf1bit);
  try {
    SaveAsJPEG(dir.File("w.jpg"), wide, 90);
    ADD_FAILURE() << "no exception";
  } catch (const JpegError& e) {
    EXPECT_NE(std::string(e.what()).find("65500"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(Exists(dir.File("w.jpg")));
}

// libjpeg takes 24- and 32-bit rows as they are (B, G, R and B, G, R, X) and other layouts
// as R, G, B; either way the file is byte for byte what cjpeg -baseline makes from a PPM of
// the same colours, as it always was.
TEST(Jpeg, EveryLayoutGivesTheFileCjpegMakesFromItsColours) {
  TempDir dir;
  for (const Kind& k : kKinds) {
    for (const Size& s : {Size{33, 17}, Size{640, 480}}) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      const Bitmap b = MakeBitmap(k, s.w, s.h, uint32_t(s.w + k.code));
      std::string ppm = "P6\n" + std::to_string(s.w) + " " + std::to_string(s.h) + "\n255\n";
      for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
          const RGBColor c = b.GetPixel(x, y);
          ppm += {char(c.r), char(c.g), char(c.b)};
        }
      WriteFileText(dir.File("in.ppm"), ppm);
      for (int q : {75, 100}) {
        SaveAsJPEG(dir.File("ours.jpg"), b, uint8_t(q));
        std::vector<uint8_t> ignored;
        ASSERT_EQ(RunCommand("cjpeg -baseline -quality " + std::to_string(q) + " -outfile '" +
                                 dir.File("theirs.jpg") + "' '" + dir.File("in.ppm") + "'",
                             ignored),
                  0);
        EXPECT_TRUE(ReadFile(dir.File("ours.jpg")) == ReadFile(dir.File("theirs.jpg")))
            << "quality " << q;
      }
    }
  }
}

TEST(Bmp, ReplacesAnExistingFileAndFailsOnAMissingFolder) {
  TempDir dir;
  const std::string file = dir.File("x.bmp");
  WriteFileText(file, std::string(5000, 'x'));
  Bitmap b = Smooth(4, 4);
  SaveAsBMP(file, b);
  EXPECT_EQ(ReadFile(file).size(), 54u + 4 * 12);
  EXPECT_THROW(SaveAsBMP(dir.File("missing/x.bmp"), b), ImageIOError);
  SaveAsBMP(file, Bitmap(0, 0, pf24bit));
  EXPECT_EQ(ReadFile(file).size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Preparation for the TIFF, TGA and PCX writers

struct Prep {
  const char* name;
  TImageWriter writer;
  int code, depth;  // the bitmap handed in (depth for device bitmaps)
  int after;        // its code afterwards
  size_t at;        // a file byte that tells what was written ...
  uint8_t value;    // ... and its value
};

const Prep kPreps[] = {
    {"TgaFrom4", TImageWriter::TGA, pf4bit, 0, pf24bit, 16, 24},
    {"TgaFrom1", TImageWriter::TGA, pf1bit, 0, pf24bit, 2, 2},
    {"TgaKeeps8", TImageWriter::TGA, pf8bit, 0, pf8bit, 2, 1},
    {"TgaKeeps24", TImageWriter::TGA, pf24bit, 0, pf24bit, 16, 24},
    {"TgaFrom32", TImageWriter::TGA, pf32bit, 0, pf24bit, 16, 24},
    {"TgaFromDevice8", TImageWriter::TGA, pfDevice, 8, pf24bit, 16, 24},
    {"PcxKeeps1", TImageWriter::PCX, pf1bit, 0, pf1bit, 65, 1},
    {"PcxKeeps4", TImageWriter::PCX, pf4bit, 0, pf4bit, 65, 4},
    {"PcxKeeps8", TImageWriter::PCX, pf8bit, 0, pf8bit, 3, 8},
    {"PcxFrom32", TImageWriter::PCX, pf32bit, 0, pf8bit, 3, 8},
    {"PcxFrom16", TImageWriter::PCX, pf16bit, 0, pf8bit, 3, 8},
    {"PcxFromDevice32", TImageWriter::PCX, pfDevice, 32, pf8bit, 3, 8},
    {"TiffFrom8", TImageWriter::TIFF, pf8bit, 0, pf24bit, 0, 'I'},
    {"TiffFrom1", TImageWriter::TIFF, pf1bit, 0, pf24bit, 0, 'I'},
    {"TiffFromDevice16", TImageWriter::TIFF, pfDevice, 16, pf24bit, 0, 'I'},
    {"BmpKeeps4", TImageWriter::BMP, pf4bit, 0, pf4bit, 28, 4},
    {"BmpKeepsDevice16", TImageWriter::BMP, pfDevice, 16, pfDevice, 28, 16},
    {"JpegKeeps1", TImageWriter::JPEG, pf1bit, 0, pf1bit, 0, 0xFF},
    // PNG writes what it is given: the bit depth (byte 24) and colour type (byte 25) say so.
    {"PngKeeps4", TImageWriter::PNG, pf4bit, 0, pf4bit, 24, 4},
    {"PngKeeps1", TImageWriter::PNG, pf1bit, 0, pf1bit, 24, 1},
    {"PngKeepsDevice16", TImageWriter::PNG, pfDevice, 16, pfDevice, 25, 2},
    {"PngKeepsDevice8", TImageWriter::PNG, pfDevice, 8, pfDevice, 25, 3},
    {"PngKeeps32", TImageWriter::PNG, pf32bit, 0, pf32bit, 25, 2},
};

void PrintTo(const Prep& p, std::ostream* os) {
  *os << p.name;
}

class Preparation : public ::testing::TestWithParam<Prep> {};

TEST_P(Preparation, ConvertsTheCallersBitmapOnlyWhereTheWriterNeedsIt) {
  const Prep& p = GetParam();
  TempDir dir;
  Bitmap b = p.code == pfDevice ? Bitmap::Device(9, 4, p.depth) : Bitmap(9, 4, p.code);
  const Bitmap source = Smooth(9, 4);
  b.Draw(0, 0, source);
  const Bitmap before = b;
  const std::string file = dir.File("x");
  SaveImage(p.writer, file, b, 90);
  EXPECT_EQ(b.PixelFormat(), p.after);
  const std::vector<uint8_t> f = ReadFile(file);
  ASSERT_GT(f.size(), p.at);
  EXPECT_EQ(f[p.at], p.value);
  // Whatever happened, the colours are those the bitmap held (conversions to 24 bits are
  // exact; to 8 bits they are the halftone matches).
  Bitmap expect = before;
  if (p.after != p.code) expect.SetPixelFormat(p.after);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(b.GetPixel(x, y), expect.GetPixel(x, y));
  if (p.writer == TImageWriter::PCX && p.code != pf8bit && p.code != pf4bit && p.code != pf1bit) {
    EXPECT_EQ(b.Palette(), HalftonePalette());
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, Preparation, ::testing::ValuesIn(kPreps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SaveImage, NoWriterRaisesTheMessage) {
  TempDir dir;
  Bitmap b(2, 2, pf24bit);
  try {
    SaveImage(TImageWriter::None, dir.File("x.gif"), b, 100);
    FAIL() << "no exception";
  } catch (const ImageIOError& e) {
    EXPECT_STREQ(e.what(), "Image format not specified.");
  }
  EXPECT_FALSE(Exists(dir.File("x.gif")));
}

TEST(WriterForFileName, ExtensionOfTheLastComponent) {
  const struct {
    const char* name;
    TImageWriter want;
  } cases[] = {
      {"shot.bmp", TImageWriter::BMP},
      {"/home/u/Shot0.BMP", TImageWriter::BMP},
      {"a.JpG", TImageWriter::JPEG},
      {"x.pcx", TImageWriter::PCX},
      {"x.Tga", TImageWriter::TGA},
      {"x.TIF", TImageWriter::TIFF},
      {"x.png", TImageWriter::PNG},
      {"/home/u/Shot7.PnG", TImageWriter::PNG},
      {"archive.tar.bmp", TImageWriter::BMP},
      {"x.jpeg", TImageWriter::None},
      {"x.tiff", TImageWriter::None},
      {"x.bmp.png", TImageWriter::PNG},
      {"x.png.gif", TImageWriter::None},
      {"dir.png/file", TImageWriter::None},
      {"dir.jpg/file", TImageWriter::None},
      {"a.b/c", TImageWriter::None},
      {"noext", TImageWriter::None},
      {"", TImageWriter::None},
      {".", TImageWriter::None},
      {"x.", TImageWriter::None},
      {"dir/.bmp", TImageWriter::BMP},
      {"x.bm", TImageWriter::None},
      {"x.bmpx", TImageWriter::None},
      {"x .bmp", TImageWriter::BMP},
      {"x.bmp ", TImageWriter::None},
  };
  for (const auto& c : cases) EXPECT_EQ(WriterForFileName(c.name), c.want) << '"' << c.name << '"';
}

// ---------------------------------------------------------------------------------------------
// Failed writes: a real write error from the kernel (a file-size limit, as a full disk gives
// one) half-way through each writer's file.

struct Failing {
  const char* name;
  TImageWriter writer;
  const char* extension;
};

void PrintTo(const Failing& f, std::ostream* os) {
  *os << f.name;
}

const Failing kFailing[] = {
    {"Bmp", TImageWriter::BMP, ".bmp"},   {"Jpeg", TImageWriter::JPEG, ".jpg"},
    {"Tiff", TImageWriter::TIFF, ".tif"}, {"Tga", TImageWriter::TGA, ".tga"},
    {"Pcx", TImageWriter::PCX, ".pcx"},   {"Png", TImageWriter::PNG, ".png"},
};

class FailedWrite : public ::testing::TestWithParam<Failing> {
 protected:
  // Noise: every writer's file is well beyond the limit (JPEG and PCX compress little), and
  // beyond the file sink's 1 MiB buffer, so rows go around it too and the JPEG encoder meets
  // the failure while it still compresses.
  static constexpr rlim_t kLimit = 64 << 10;
  Bitmap Noise() const { return PatternedBitmap(1200, 900, pf24bit, 11); }
  TempDir dir;
  const std::string old = std::string(200000, 'o');
};

// An existing image keeps its bytes and no temporary file is left; a new name stays free.
TEST_P(FailedWrite, KeepsTheOldFileAndLeavesNothingNew) {
  const Failing& f = GetParam();
  const std::string name = dir.File(std::string("x") + f.extension);
  for (bool oldFile : {true, false}) {
    SCOPED_TRACE(oldFile ? "over an old file" : "a new file");
    if (oldFile) dir.Write(std::string("x") + f.extension, old);
    const Limited got = SaveUnderFileLimit(kLimit, false, [&] {
      Bitmap b = Noise();
      SaveImage(f.writer, name, b, 100);
    });
    EXPECT_EQ(ToString(got), ToString(Limited::FileTooLarge));
    if (oldFile) {
      EXPECT_EQ(Listing(dir.String()), std::vector<std::string>{std::string("x") + f.extension});
      EXPECT_EQ(dir.Read(std::string("x") + f.extension), old);
      std::filesystem::remove(name);
    } else {
      EXPECT_EQ(Listing(dir.String()), std::vector<std::string>{});
    }
  }
}

// A numbered new file (a capture's automatic name) never gets a name: nothing is left, by
// either way of making it.
TEST_P(FailedWrite, LeavesNoNumberedFile) {
  const Failing& f = GetParam();
  const std::string name = dir.File(std::string("Shot0") + f.extension);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed file");
    FileSink::UseNamedTemporaries(named);
    const Limited got = SaveUnderFileLimit(kLimit, false, [&] {
      FileSink sink([&](uint64_t n) { return dir.File("Shot" + std::to_string(n) + f.extension); },
                    name);
      Bitmap b = Noise();
      SaveImage(f.writer, sink, b, 100);
      sink.Close();
    });
    FileSink::UseNamedTemporaries(false);
    EXPECT_EQ(ToString(got), ToString(Limited::FileTooLarge));
    EXPECT_EQ(Listing(dir.String()), std::vector<std::string>{});
  }
}

// A new file killed half-way (the file-size limit's signal) leaves nothing at all: it has
// no name until it is complete.
TEST_P(FailedWrite, KilledHalfWayLeavesNoNewFile) {
  const Failing& f = GetParam();
  const Limited got = SaveUnderFileLimit(kLimit, true, [&] {
    Bitmap b = Noise();
    SaveImage(f.writer, dir.File(std::string("x") + f.extension), b, 100);
  });
  EXPECT_EQ(ToString(got), ToString(Limited::Killed));
  EXPECT_EQ(Listing(dir.String()), std::vector<std::string>{});
}

// A save killed half-way leaves the old image whole; its temporary file stays behind.
TEST_P(FailedWrite, KilledHalfWayKeepsTheOldFile) {
  const Failing& f = GetParam();
  const std::string file = std::string("x") + f.extension;
  dir.Write(file, old);
  const Limited got = SaveUnderFileLimit(kLimit, true, [&] {
    Bitmap b = Noise();
    SaveImage(f.writer, dir.File(file), b, 100);
  });
  EXPECT_EQ(ToString(got), ToString(Limited::Killed));
  EXPECT_EQ(dir.Read(file), old);
  const std::vector<std::string> names = Listing(dir.String());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], file);
  EXPECT_EQ(names[1].substr(0, file.size() + 4), file + ".tmp");
}

INSTANTIATE_TEST_SUITE_P(Writers, FailedWrite, ::testing::ValuesIn(kFailing),
                         [](const auto& info) { return std::string(info.param.name); });

// The sink form gives the same bytes as the named form, bitmap preparation included.
TEST(SaveImage, IntoASinkEqualsIntoAFile) {
  TempDir dir;
  for (const Failing& f : kFailing) {
    SCOPED_TRACE(f.name);
    Bitmap forFile = PatternedBitmap(37, 21, pf32bit, 5);
    Bitmap forSink = forFile;
    const std::string name = dir.File(std::string("x") + f.extension);
    SaveImage(f.writer, name, forFile, 80);
    MemorySink sink;
    SaveImage(f.writer, sink, forSink, 80);
    EXPECT_TRUE(sink.Bytes() == ReadFile(name));
    EXPECT_EQ(forSink.PixelFormat(), forFile.PixelFormat());
  }
}

}  // namespace
