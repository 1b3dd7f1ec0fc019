#include "Bmp2Tiff.h"

#include <cstring>
#include <vector>

#include "ImageLimits.h"

namespace {

constexpr uint32_t kPixelOffset = 40;  // header, resolutions, sample sizes, software text
constexpr uint32_t kDirectorySize = 2 + 15 * 12 + 4;
constexpr uint32_t kXResOffset = 8, kYResOffset = 16, kBitsOffset = 24, kSoftwareOffset = 30;
constexpr char kSoftware[] = "Ledra soft";  // written without its terminating zero
constexpr uint32_t kSoftwareLength = sizeof kSoftware - 1;

enum FieldType : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Refuses what the file cannot describe, before anything is created or written.
void CheckBitmap(const Bitmap& bitmap) {
  if (bitmap.PixelFormat() != PixelFormats::pf24bit)
    throw ImageIOError("TIFF writer needs a 24-bit bitmap, got pixel format " +
                       std::to_string(bitmap.PixelFormat()));
  TiffFileSize(bitmap.Width(), bitmap.Height());
}

void WriteChecked(ByteSink& out, const Bitmap& bitmap) {
  if (bitmap.Empty()) return;  // a bitmap without an image leaves the output empty
  const uint32_t w = uint32_t(bitmap.Width());
  const uint32_t h = uint32_t(bitmap.Height());
  const uint32_t pixelBytes = 3 * w * h;  // fits: TiffFileSize checked it
  const uint32_t directory = kPixelOffset + pixelBytes;

  // The directory offset is known up front, so the header is final at once and the
  // file is written strictly in order.
  uint8_t head[kPixelOffset] = {'I', 'I'};
  Put16(head + 2, 42);
  Put32(head + 4, directory);
  Put32(head + kXResOffset, 877);
  Put32(head + kXResOffset + 4, 10);
  Put32(head + kYResOffset, 877);
  Put32(head + kYResOffset + 4, 10);
  for (int i = 0; i < 3; ++i) Put16(head + kBitsOffset + 2 * i, 8);
  std::memcpy(head + kSoftwareOffset, kSoftware, kSoftwareLength);
  out.Write(head, sizeof head);

  // Rows top first, blue and red swapped, without the bitmap's row padding; each is swapped
  // straight into the sink's space rather than through a row buffer.
  const size_t rowBytes = size_t(3) * w;
  for (uint32_t y = 0; y < h; ++y) {
    SwapRedBlue(out.Reserve(rowBytes), bitmap.ScanLine(int32_t(y)), w);
    out.Commit(rowBytes);
  }

  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[] = {
      {254, kLong, 1, 0},                               // NewSubfileType
      {256, kShort, 1, w},                              // ImageWidth
      {257, kShort, 1, h},                              // ImageLength
      {258, kShort, 3, kBitsOffset},                    // BitsPerSample
      {259, kShort, 1, 1},                              // Compression: none
      {262, kShort, 1, 2},                              // Photometric: RGB
      {273, kLong, 1, kPixelOffset},                    // StripOffsets
      {277, kShort, 1, 3},                              // SamplesPerPixel
      {278, kLong, 1, h},                               // RowsPerStrip
      {279, kLong, 1, pixelBytes},                      // StripByteCounts
      {282, kRational, 1, kXResOffset},                 // XResolution
      {283, kRational, 1, kYResOffset},                 // YResolution
      {284, kShort, 1, 1},                              // PlanarConfiguration: chunky
      {296, kShort, 1, 2},                              // ResolutionUnit: inch
      {305, kAscii, kSoftwareLength, kSoftwareOffset},  // Software
  };
  static_assert(sizeof entries / sizeof entries[0] == 15);
  uint8_t dir[kDirectorySize] = {};
  Put16(dir, 15);
  uint8_t* p = dir + 2;
  for (const Entry& e : entries) {
    Put16(p, e.tag);
    Put16(p + 2, e.type);
    Put32(p + 4, e.count);
    // A short value sits in the first two bytes of the field, the other two stay 0.
    if (e.type == kShort && e.count == 1)
      Put16(p + 8, uint16_t(e.value));
    else
      Put32(p + 8, e.value);
    p += 12;
  }
  // The next-directory offset (last four bytes) stays 0.
  out.Write(dir, sizeof dir);
}

}  // namespace

uint64_t TiffFileSize(int32_t width, int32_t height) {
  CheckImageSides(width, height, "TIFF");
  const uint64_t size =
      uint64_t(kPixelOffset) + 3 * uint64_t(width) * uint64_t(height) + kDirectorySize;
  if (size > UINT32_MAX)
    throw ImageIOError("Image of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is too large for TIFF (the file would exceed 4 GiB)");
  return size;
}

void WriteTiffStream(ByteSink& out, const Bitmap& bitmap) {
  CheckBitmap(bitmap);
  WriteChecked(out, bitmap);
}

void WriteTiffFile(const std::string& fileName, const Bitmap& bitmap) {
  CheckBitmap(bitmap);
  FileSink file(fileName);
  WriteChecked(file, bitmap);
  file.Close();
}
