// R, G, B rows into the planes a baseline JPEG stores: full-size Y, and Cb and Cr at half the
// width and half the height (4:2:0), each sample exactly what libjpeg's own colour conversion
// and downsampling make of the same rows, so a JPEG compressed from these planes is byte for
// byte the JPEG compressed from the rows. Making them can then run on a thread of its own
// while libjpeg compresses the planes made before. Free of Qt and X11.
//
// The rules it follows are libjpeg's: Y, Cb and Cr by the fixed-point formulas of its
// converter (16 fraction bits); the right edge widened by repeating the last column to whole
// blocks; Cb and Cr the rounded mean of 2x2 samples, with the rounding bias alternating 1, 2
// along a row; an odd last row paired with itself; below the image, the last row of each
// plane repeated to the end of the 16-row block row.
#pragma once

#include <cstddef>
#include <cstdint>

struct TJpegPlaneLayout {
  int32_t Width = 0;  // pixels
  int32_t Height = 0;
  // Samples in a row of each plane: whole 8-sample blocks, and for Y whole 16-pixel units.
  size_t YStride = 0;
  size_t CStride = 0;
  static TJpegPlaneLayout For(int32_t width, int32_t height);
  // A block row's planes as MakeJpegPlanes lays them out: 16 rows of Y (YStride apart), then
  // 8 rows of Cb and 8 of Cr (CStride apart).
  size_t BlockRowBytes() const { return 16 * YStride + 16 * CStride; }
  size_t CbOffset() const { return 16 * YStride; }
  size_t CrOffset() const { return 16 * YStride + 8 * CStride; }
};

// One block row: image rows `top` .. `top + 15` (rows at and below Height() repeat the last
// ones, as above). `rgb` holds the image rows from `top` on, `rgbStride` bytes apart
// (min(16, Height - top) of them). Writes the block row's planes to `out`, BlockRowBytes()
// of them.
void MakeJpegPlanes(const TJpegPlaneLayout& layout, int32_t top, const uint8_t* rgb,
                    size_t rgbStride, uint8_t* out);
