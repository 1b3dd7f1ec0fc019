#include "Targa.h"

#include <cstring>

#include "ImageLimits.h"

namespace {

constexpr size_t kHeaderSize = 18;
// 45 characters and an end-of-file mark, without a terminating zero.
constexpr char kImageId[] = "Quorvista(PIX-LOOM) produced this TARGA file!\x1A";
constexpr size_t kIdSize = sizeof kImageId - 1;
static_assert(kIdSize == 46);
constexpr size_t kColorMapSize = 256 * 3;

int RequiredFormat(int tgaKind) {
  return tgaKind == tgaColorMapped ? PixelFormats::pf8bit : PixelFormats::pf24bit;
}

void CheckBitmap(const Bitmap& bitmap, int tgaKind) {
  TgaFileSize(bitmap.Width(), bitmap.Height(), tgaKind);  // also rejects unknown kinds
  if (bitmap.PixelFormat() != RequiredFormat(tgaKind))
    throw ImageIOError("TGA kind " + std::to_string(tgaKind) + " needs pixel format " +
                       std::to_string(RequiredFormat(tgaKind)) + ", got " +
                       std::to_string(bitmap.PixelFormat()));
}

// The colour map holds every component at 6-bit precision, scaled back to 0..255.
uint8_t MapComponent(uint8_t c) {
  return uint8_t((c / 4) * 255 / 63);
}

void WriteChecked(ByteSink& out, const Bitmap& bitmap, int tgaKind) {
  if (bitmap.Empty()) return;  // nothing to describe: the output stays empty
  const bool mapped = tgaKind == tgaColorMapped;
  const uint16_t w = uint16_t(bitmap.Width());
  const uint16_t h = uint16_t(bitmap.Height());

  uint8_t head[kHeaderSize + kIdSize + kColorMapSize] = {};
  head[0] = uint8_t(kIdSize);
  head[1] = mapped ? 1 : 0;
  head[2] = mapped ? 1 : 2;
  // First colour-map entry (3..4) is 0; the length is 256 only when there is a map.
  head[5] = 0;
  head[6] = mapped ? 1 : 0;
  head[7] = 24;  // entry size, written as 24 even without a map
  head[12] = uint8_t(w);
  head[13] = uint8_t(w >> 8);
  head[14] = uint8_t(h);
  head[15] = uint8_t(h >> 8);
  head[16] = mapped ? 8 : 24;
  head[17] = 0x20;  // top row first, left to right
  std::memcpy(head + kHeaderSize, kImageId, kIdSize);
  size_t headSize = kHeaderSize + kIdSize;
  if (mapped) {
    // Entries the palette lacks stay black.
    const auto& palette = bitmap.Palette();
    uint8_t* map = head + headSize;
    for (size_t i = 0; i < palette.size() && i < 256; ++i) {
      map[3 * i] = MapComponent(palette[i].b);
      map[3 * i + 1] = MapComponent(palette[i].g);
      map[3 * i + 2] = MapComponent(palette[i].r);
    }
    headSize += kColorMapSize;
  }
  out.Write(head, headSize);

  // The bitmap's rows already hold the file's bytes (indices, or blue, green, red), top
  // first; only the row padding stays behind.
  const size_t rowBytes = mapped ? size_t(w) : size_t(3) * w;
  for (int32_t y = 0; y < h; ++y) out.Write(bitmap.ScanLine(y), rowBytes);
}

}  // namespace

uint64_t TgaFileSize(int32_t width, int32_t height, int tgaKind) {
  if (tgaKind != tgaColorMapped && tgaKind != tgaTrueColor)
    throw ImageIOError("Unknown TGA kind " + std::to_string(tgaKind));
  CheckImageSides(width, height, "TGA");
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  return tgaKind == tgaColorMapped ? kHeaderSize + kIdSize + kColorMapSize + pixels
                                   : kHeaderSize + kIdSize + 3 * pixels;
}

void WriteTgaStream(ByteSink& out, const Bitmap& bitmap, int tgaKind) {
  CheckBitmap(bitmap, tgaKind);
  WriteChecked(out, bitmap, tgaKind);
}

void WriteTgaFile(const std::string& fileName, const Bitmap& bitmap, int tgaKind) {
  CheckBitmap(bitmap, tgaKind);
  FileSink file(fileName);
  WriteChecked(file, bitmap, tgaKind);
  file.Close();
}
