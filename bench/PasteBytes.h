// The bytes another program offers when it puts a 3840x2160 screen-like picture
// (ScreenContent.h) on the clipboard, for the paste benchmarks.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Bitmap.h"
#include "ByteSink.h"
#include "ImageConverter.h"
#include "ScreenContent.h"

namespace paste_bytes {

constexpr int32_t kWidth = 3840, kHeight = 2160;

// The picture through one of our own writers (PNG: ISA-L at level 1; JPEG at quality 90; BMP
// at the bitmap's depth).
inline std::vector<uint8_t> Encoded(TImageWriter writer, int code) {
  MemorySink sink;
  Bitmap bmp = ScreenContent(kWidth, kHeight, code);
  SaveImage(writer, sink, bmp, 90);
  return sink.Bytes();
}

// A PNG as most programs write it: libpng's simplified writer, RGB rows, zlib's default
// level and libpng's own filter choice.
inline std::vector<uint8_t> ProgramPng() {
  const Bitmap bmp = ScreenContent(kWidth, kHeight, PixelFormats::pf24bit);
  std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
  for (int32_t y = 0; y < kHeight; ++y) bmp.ReadRowRGB(y, rgb.data() + size_t(y) * kWidth * 3);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) std::abort();
  std::vector<uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr))
    std::abort();
  png.resize(size);
  return png;
}

}  // namespace paste_bytes
