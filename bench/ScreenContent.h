// Screen-like content for the benchmarks: flat areas (windows, backgrounds) with every fourth
// band of 16 rows noisy (text, photos), so encoders and decoders meet both kinds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bitmap.h"

inline Bitmap ScreenContent(int32_t w, int32_t h, int code) {
  Bitmap bmp(w, h, code);
  uint32_t s = 12345;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    const bool noisy = (y / 16) % 4 == 0;
    for (size_t i = 0; i < bmp.Stride(); ++i) {
      s = s * 1664525u + 1013904223u;
      row[i] = noisy ? uint8_t(s >> 24) : uint8_t((i / 97) * 37 + (y / 64) * 11);
    }
  }
  return bmp;
}
