#include "JpegPlanes.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "CpuFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define FK_JPEG_AVX2 1
#endif

namespace {

// libjpeg's converter: 16 fraction bits, the constants rounded to nearest; Y rounds half up,
// Cb and Cr round with a bias just below a half (so 255 stays 255), 128 added.
constexpr int32_t kYR = 19595, kYG = 38470, kYB = 7471;  // 0.299, 0.587, 0.114
constexpr int32_t kCbR = -11059, kCbG = -21709;          // -0.16874, -0.33126
constexpr int32_t kCrG = -27439, kCrB = -5329;           // -0.41869, -0.08131
constexpr int32_t kHalf = 32768;                         // 0.5, also Cb's B and Cr's R
constexpr int32_t kYRound = 1 << 15;
constexpr int32_t kCRound = (128 << 16) + (1 << 15) - 1;

void ConvertScalar(const uint8_t* rgb, int32_t from, int32_t to, uint8_t* y, uint8_t* cb,
                   uint8_t* cr) {
  for (int32_t x = from; x < to; ++x) {
    const int32_t r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    y[x] = uint8_t((kYR * r + kYG * g + kYB * b + kYRound) >> 16);
    cb[x] = uint8_t((kCbR * r + kCbG * g + kHalf * b + kCRound) >> 16);
    cr[x] = uint8_t((kHalf * r + kCrG * g + kCrB * b + kCRound) >> 16);
  }
}

#if defined(FK_JPEG_AVX2)
#define FK_AVX2 __attribute__((target("avx2")))

// Two 16-bit factors side by side, as madd multiplies the pairs of an unpacked (a, b).
FK_AVX2 inline __m256i Pair(int32_t a, int32_t b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// For channel c of sixteen packed R, G, B pixels held in three 16-byte loads, where in each
// load pixel k's byte is (-1: not in this load).
struct ChannelMasks {
  alignas(16) int8_t m[3][3][16];
  constexpr ChannelMasks() : m{} {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 16; ++k) {
        const int at = 3 * k + c;
        for (int v = 0; v < 3; ++v) m[c][v][k] = int8_t(at / 16 == v ? at % 16 : -1);
      }
  }
};
constexpr ChannelMasks kChannelMasks;

FK_AVX2 inline __m128i Channel(__m128i l0, __m128i l1, __m128i l2, int c) {
  const auto* m = reinterpret_cast<const __m128i*>(kChannelMasks.m[c]);
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(l0, _mm_load_si128(m)),
                                   _mm_shuffle_epi8(l1, _mm_load_si128(m + 1))),
                      _mm_shuffle_epi8(l2, _mm_load_si128(m + 2)));
}

FK_AVX2 inline __m256i Sum(__m256i a, __m256i b, __m256i c) {
  return _mm256_add_epi32(_mm256_add_epi32(a, b), c);
}

// Sixteen 32-bit sums (eight per half, in unpack order), shifted down and stored as bytes.
FK_AVX2 inline void Store16(uint8_t* d, __m256i lo, __m256i hi) {
  const __m256i words = _mm256_packus_epi32(_mm256_srli_epi32(lo, 16), _mm256_srli_epi32(hi, 16));
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
}

// Sixteen pixels a step, 16-bit samples multiplied in pairs into exact 32-bit sums (madd):
// the same sums as the scalar code, so the same samples. G's 0.587 does not fit a 16-bit
// factor and is taken in two parts; the halves (B for Cb, R for Cr) are shifts. Returns how
// many pixels it did.
FK_AVX2 int32_t ConvertAvx2(const uint8_t* rgb, int32_t width, uint8_t* y, uint8_t* cb,
                            uint8_t* cr) {
  const __m256i yRG = Pair(kYR, kYG - 16384), yBG = Pair(kYB, 16384);
  const __m256i cbRG = Pair(kCbR, kCbG), crGB = Pair(kCrG, kCrB);
  const __m256i yRound = _mm256_set1_epi32(kYRound), cRound = _mm256_set1_epi32(kCRound);
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* p = rgb + size_t(x) * 3;
    const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i l2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m256i r = _mm256_cvtepu8_epi16(Channel(l0, l1, l2, 0));
    const __m256i g = _mm256_cvtepu8_epi16(Channel(l0, l1, l2, 1));
    const __m256i b = _mm256_cvtepu8_epi16(Channel(l0, l1, l2, 2));
    const __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
    const __m256i bgLo = _mm256_unpacklo_epi16(b, g), bgHi = _mm256_unpackhi_epi16(b, g);
    const __m256i gbLo = _mm256_unpacklo_epi16(g, b), gbHi = _mm256_unpackhi_epi16(g, b);
    const __m256i rLo = _mm256_unpacklo_epi16(r, zero), rHi = _mm256_unpackhi_epi16(r, zero);
    const __m256i bLo = _mm256_unpacklo_epi16(b, zero), bHi = _mm256_unpackhi_epi16(b, zero);
    Store16(y + x, Sum(_mm256_madd_epi16(rgLo, yRG), _mm256_madd_epi16(bgLo, yBG), yRound),
            Sum(_mm256_madd_epi16(rgHi, yRG), _mm256_madd_epi16(bgHi, yBG), yRound));
    Store16(cb + x, Sum(_mm256_madd_epi16(rgLo, cbRG), _mm256_slli_epi32(bLo, 15), cRound),
            Sum(_mm256_madd_epi16(rgHi, cbRG), _mm256_slli_epi32(bHi, 15), cRound));
    Store16(cr + x, Sum(_mm256_madd_epi16(gbLo, crGB), _mm256_slli_epi32(rLo, 15), cRound),
            Sum(_mm256_madd_epi16(gbHi, crGB), _mm256_slli_epi32(rHi, 15), cRound));
  }
  return x;
}

// Sixteen outputs a step: the pairs of each row summed (maddubs by ones), the two rows
// added, the alternating bias added, shifted. Returns how many it did.
FK_AVX2 size_t DownsampleAvx2(const uint8_t* a, const uint8_t* b, size_t outWidth, uint8_t* out) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i bias = _mm256_set1_epi32(0x00020001);  // 1, 2, 1, 2, ... in 16-bit lanes
  size_t j = 0;
  for (; j + 16 <= outWidth; j += 16) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * j));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * j));
    __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(va, ones), _mm256_maddubs_epi16(vb, ones));
    sum = _mm256_srli_epi16(_mm256_add_epi16(sum, bias), 2);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm256_castsi256_si128(packed));
  }
  return j;
}

#endif

// One image row into full-size Y, Cb and Cr rows, widened to `stride` by repeating the last
// column.
void ConvertRow(const uint8_t* rgb, int32_t width, size_t stride, uint8_t* y, uint8_t* cb,
                uint8_t* cr) {
  int32_t done = 0;
#if defined(FK_JPEG_AVX2)
  static const bool avx2 = CpuHasAvx2();
  if (avx2) done = ConvertAvx2(rgb, width, y, cb, cr);
#endif
  ConvertScalar(rgb, done, width, y, cb, cr);
  const size_t w = size_t(width);
  std::memset(y + w, y[w - 1], stride - w);
  std::memset(cb + w, cb[w - 1], stride - w);
  std::memset(cr + w, cr[w - 1], stride - w);
}

// The rounded mean of each 2x2 block of two full-size rows, the bias alternating 1, 2.
void Downsample(const uint8_t* a, const uint8_t* b, size_t outWidth, uint8_t* out) {
  size_t j = 0;
#if defined(FK_JPEG_AVX2)
  static const bool avx2 = CpuHasAvx2();
  if (avx2) j = DownsampleAvx2(a, b, outWidth, out);  // an even count: the bias starts at 1
#endif
  for (; j < outWidth; ++j) {
    const int bias = 1 + int(j & 1);
    out[j] = uint8_t((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1] + bias) >> 2);
  }
}

}  // namespace

TJpegPlaneLayout TJpegPlaneLayout::For(int32_t width, int32_t height) {
  TJpegPlaneLayout l;
  l.Width = width;
  l.Height = height;
  l.YStride = (size_t(std::max(width, 1)) + 15) / 16 * 16;
  l.CStride = l.YStride / 2;
  return l;
}

void MakeJpegPlanes(const TJpegPlaneLayout& layout, int32_t top, const uint8_t* rgb,
                    size_t rgbStride, uint8_t* out) {
  uint8_t* const y = out;
  uint8_t* const cb = out + layout.CbOffset();
  uint8_t* const cr = out + layout.CrOffset();
  const int32_t rows = std::clamp(layout.Height - top, 1, 16);
  const size_t ys = layout.YStride, cs = layout.CStride;
  // Full-size Cb and Cr of a pair of rows, before they are downsampled.
  uint8_t fullCb[2][8192], fullCr[2][8192];
  uint8_t* wideCb[2] = {fullCb[0], fullCb[1]};
  uint8_t* wideCr[2] = {fullCr[0], fullCr[1]};
  std::unique_ptr<uint8_t[]> heap;
  if (ys > sizeof fullCb[0]) {
    heap.reset(new uint8_t[4 * ys]);
    for (int i = 0; i < 2; ++i) {
      wideCb[i] = heap.get() + size_t(i) * ys;
      wideCr[i] = heap.get() + size_t(2 + i) * ys;
    }
  }
  for (int32_t pair = 0; pair < 8; ++pair) {
    const int32_t r0 = 2 * pair;
    uint8_t* y0 = y + size_t(r0) * ys;
    uint8_t* cbRow = cb + size_t(pair) * cs;
    uint8_t* crRow = cr + size_t(pair) * cs;
    if (r0 >= rows) {
      // Below the image: each plane's last row again.
      std::memcpy(y0, y0 - ys, ys);
      std::memcpy(y0 + ys, y0 - ys, ys);
      std::memcpy(cbRow, cbRow - cs, cs);
      std::memcpy(crRow, crRow - cs, cs);
      continue;
    }
    // An odd last row is paired with itself.
    const int32_t r1 = std::min(r0 + 1, rows - 1);
    ConvertRow(rgb + size_t(r0) * rgbStride, layout.Width, ys, y0, wideCb[0], wideCr[0]);
    ConvertRow(rgb + size_t(r1) * rgbStride, layout.Width, ys, y0 + ys, wideCb[1], wideCr[1]);
    Downsample(wideCb[0], wideCb[1], cs, cbRow);
    Downsample(wideCr[0], wideCr[1], cs, crRow);
  }
}
