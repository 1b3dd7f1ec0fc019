#include "PCX.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ImageLimits.h"

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kMaxRun = 63;

struct Layout {
  uint8_t bitsPerPixel;  // per plane, as the header states it
  uint8_t planes;
  size_t bytesPerLine;  // one plane line, not rounded up to even
};

Layout LayoutFor(int pixelFormat, uint32_t width) {
  switch (pixelFormat) {
    case PixelFormats::pf1bit:
      return {1, 1, (size_t(width) + 7) / 8};
    case PixelFormats::pf4bit:
      return {1, 4, (size_t(width) + 7) / 8};
    default:
      return {8, 1, size_t(width)};
  }
}

void CheckBitmap(const Bitmap& bitmap, int pixelFormat) {
  if (pixelFormat < PixelFormats::pf1bit || pixelFormat > PixelFormats::pf8bit)
    throw ImageIOError("PCX writer takes pixel formats 1, 2 and 3, not " +
                       std::to_string(pixelFormat));
  if (bitmap.PixelFormat() != pixelFormat)
    throw ImageIOError("PCX writer was told pixel format " + std::to_string(pixelFormat) +
                       " for a bitmap of pixel format " + std::to_string(bitmap.PixelFormat()));
  CheckImageSides(bitmap.Width(), bitmap.Height(), "PCX");
}

// Palette components are kept at 6-bit precision and scaled back to 0..255.
uint8_t MapComponent(uint8_t c) {
  return uint8_t((c / 4) * 255 / 63);
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// For a byte of two 4-bit pixels (left one high): byte p of the result holds bit p of the
// left pixel at bit 1 and bit p of the right pixel at bit 0.
constexpr std::array<uint32_t, 256> MakePlaneSpread() {
  std::array<uint32_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    const uint32_t left = b >> 4, right = b & 15;
    uint32_t v = 0;
    for (uint32_t p = 0; p < 4; ++p)
      v |= ((((left >> p) & 1) << 1) | ((right >> p) & 1)) << (8 * p);
    t[b] = v;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kPlaneSpread = MakePlaneSpread();

// Splits a 4-bit row into its four plane lines (plane 0 = least significant bit).
void SplitPlanes(const uint8_t* row, uint32_t width, size_t bpl, uint8_t* planes) {
  for (size_t i = 0; i < bpl; ++i) {
    uint8_t src[4];
    std::memcpy(src, row + 4 * i, 4);  // rows are padded to 4 bytes, so these exist
    const size_t first = 8 * i;
    if (first + 8 > width) {
      // Pixels beyond the last one count as 0 whatever the row padding holds.
      for (size_t px = width - first; px < 8; ++px) src[px / 2] &= (px & 1) ? 0xF0 : 0x0F;
    }
    // Each lane holds at most 2 bits, so the shifts never spill into the next plane.
    const uint32_t v = (kPlaneSpread[src[0]] << 6) | (kPlaneSpread[src[1]] << 4) |
                       (kPlaneSpread[src[2]] << 2) | kPlaneSpread[src[3]];
    for (size_t p = 0; p < 4; ++p) planes[p * bpl + i] = uint8_t(v >> (8 * p));
  }
}

// Run-length encodes one plane line into `out` (room for 2 * size bytes) and returns the
// number of bytes produced. Runs stop at 63 bytes and at the end of the line.
size_t EncodeLine(const uint8_t* line, size_t size, uint8_t* out) {
  static_assert(std::endian::native == std::endian::little);
  uint8_t* o = out;
  size_t i = 0;
  while (i < size) {
    const uint8_t v = line[i];
    if (i + 1 == size || line[i + 1] != v) {
      // A lone byte, the common case in busy areas: it stands for itself below 0xC0 and
      // needs a count byte of 1 above. Branch-free, since that test is a coin toss there;
      // the spare byte written at o[1] stays inside the two-bytes-per-input bound.
      const bool high = v >= 0xC0;
      o[0] = high ? uint8_t(0xC1) : v;
      o[1] = v;
      o += 1 + high;
      ++i;
      continue;
    }
    // A run: flat areas give long ones, so compare eight bytes at a time.
    const size_t limit = size - i < kMaxRun ? size : i + kMaxRun;
    const uint64_t pattern = 0x0101010101010101ull * v;
    size_t j = i + 2;
    while (j + 8 <= limit) {
      uint64_t word;
      std::memcpy(&word, line + j, 8);
      if (const uint64_t diff = word ^ pattern) {
        j += size_t(std::countr_zero(diff)) / 8;  // little-endian: the first differing byte
        break;
      }
      j += 8;
    }
    while (j < limit && line[j] == v) ++j;
    *o++ = uint8_t(0xC0 | (j - i));
    *o++ = v;
    i = j;
  }
  return size_t(o - out);
}

void WriteChecked(ByteSink& out, const Bitmap& bitmap, int pixelFormat) {
  if (bitmap.Empty()) return;  // nothing to describe: the output stays empty
  const uint32_t w = uint32_t(bitmap.Width());
  const uint32_t h = uint32_t(bitmap.Height());
  const Layout layout = LayoutFor(pixelFormat, w);
  const size_t bpl = layout.bytesPerLine;

  // Palette table of 256 entries, black where the bitmap's palette has none.
  uint8_t palette[256 * 3] = {};
  const auto& colors = bitmap.Palette();
  for (size_t i = 0; i < colors.size() && i < 256; ++i) {
    palette[3 * i] = MapComponent(colors[i].r);
    palette[3 * i + 1] = MapComponent(colors[i].g);
    palette[3 * i + 2] = MapComponent(colors[i].b);
  }

  uint8_t head[kHeaderSize] = {};
  head[0] = 0x0A;
  head[1] = 5;
  head[2] = 1;
  head[3] = layout.bitsPerPixel;
  Put16(head + 8, w - 1);
  Put16(head + 10, h - 1);
  // The resolution fields carry the image size, not dots per inch.
  Put16(head + 12, w);
  Put16(head + 14, h);
  std::memcpy(head + 16, palette, 48);
  head[65] = layout.planes;
  Put16(head + 66, uint32_t(bpl));
  Put16(head + 68, 1);
  out.Write(head, sizeof head);

  const size_t lineBytes = bpl * layout.planes;
  std::vector<uint8_t> lines(pixelFormat == PixelFormats::pf8bit ? 0 : lineBytes);
  std::vector<uint8_t> encoded(2 * lineBytes);  // the worst case doubles every byte
  const uint8_t lastMask = (w % 8) ? uint8_t(0xFF << (8 - w % 8)) : 0xFF;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = bitmap.ScanLine(int32_t(y));
    const uint8_t* planes = row;
    if (pixelFormat == PixelFormats::pf1bit) {
      std::memcpy(lines.data(), row, bpl);
      lines[bpl - 1] &= lastMask;
      planes = lines.data();
    } else if (pixelFormat == PixelFormats::pf4bit) {
      SplitPlanes(row, w, bpl, lines.data());
      planes = lines.data();
    }
    size_t n = 0;
    // Each plane line is encoded alone, so no run crosses planes or rows.
    for (size_t p = 0; p < layout.planes; ++p)
      n += EncodeLine(planes + p * bpl, bpl, encoded.data() + n);
    out.Write(encoded.data(), n);
  }

  uint8_t trailer[1 + sizeof palette];
  trailer[0] = 0x0C;
  std::memcpy(trailer + 1, palette, sizeof palette);
  out.Write(trailer, sizeof trailer);
}

}  // namespace

void WritePcxStream(ByteSink& out, const Bitmap& bitmap, int pixelFormat) {
  CheckBitmap(bitmap, pixelFormat);
  WriteChecked(out, bitmap, pixelFormat);
}

void WritePcxFile(const std::string& fileName, const Bitmap& bitmap, int pixelFormat) {
  CheckBitmap(bitmap, pixelFormat);
  FileSink file(fileName);
  WriteChecked(file, bitmap, pixelFormat);
  file.Close();
}
