// PNG writer: 8-bit RGB (colour type 2) for bitmaps of 15, 16, 24 and 32 bits, palette
// images (colour type 3, bit depth 1, 4 or 8, with the bitmap's own palette) for 1-, 4- and
// 8-bit ones; device bitmaps as the concrete code of their depth. The bitmap is never
// changed. Rows are filtered for screenshots (per row the smallest of None, Sub, Up and
// Paeth; palette rows unfiltered) and deflated by ISA-L at its fastest level, in bands of
// rows that several threads compress at once into one zlib stream (docs/imaging.md).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

// The eight bytes every PNG file begins with.
inline constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Paeth's prediction of a byte from its left (a), upper (b) and upper-left (c) neighbours:
// the one nearest to p = a + b - c, ties to a, then to b. The distances in their short forms:
// |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|.
inline uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(b - c + a - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Creates the file (replacing any through the file sink), writes it and closes it; a
// refused bitmap leaves the file alone. An empty bitmap leaves an empty file, as the other
// writers do (PNG cannot describe an image without pixels).
void WritePngFile(const std::string& fileName, const Bitmap& bitmap);
// The same bytes into a sink; nothing for an empty bitmap.
void WritePngStream(ByteSink& out, const Bitmap& bitmap);
