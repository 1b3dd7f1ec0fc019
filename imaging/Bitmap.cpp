#include "Bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "CpuFeatures.h"

using namespace PixelFormats;

static void PackBgrx(uint8_t* dst, const uint8_t* src, size_t pixels, bool swap);

namespace {

// ---------------------------------------------------------------------------------------------
// Palettes

const std::vector<RGBColor> kVga = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

// 5 bits per channel: the lookup tables have 32 x 32 x 32 cells.
inline unsigned Cell(unsigned r, unsigned g, unsigned b) {
  return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
}

// The halftone palette. Entry 255 - i is the complement of entry i (or, for the VGA
// colours, the partner that 4-bit index inversion gives), so inverting index bits, as focus
// rectangles do, shows a contrasting colour. Entries 0..7 are VGA 0..7 and 248..255 are
// VGA 8..15; between them lie the 6x6x6 colour cube without its corners, 24 greys in the
// grey cells nothing else occupies, and 4 common interface colours with their complements.
// Every entry lies in its own lookup cell, so every palette colour maps onto itself.
std::vector<RGBColor> MakeHalftone() {
  auto complement = [](RGBColor c) {
    return RGBColor{uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b)};
  };
  auto less = [](RGBColor a, RGBColor b) {
    return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
  };
  std::vector<std::pair<RGBColor, RGBColor>> pairs;
  static const uint8_t kLevels[6] = {0, 51, 102, 153, 204, 255};
  for (uint8_t r : kLevels)
    for (uint8_t g : kLevels)
      for (uint8_t b : kLevels) {
        const RGBColor c{r, g, b};
        const bool corner = (r == 0 || r == 255) && (g == 0 || g == 255) && (b == 0 || b == 255);
        if (!corner && less(c, complement(c))) pairs.push_back({c, complement(c)});
      }
  std::array<bool, 32> used{};
  for (uint8_t v : kLevels) used[v >> 3] = true;
  used[128 >> 3] = used[192 >> 3] = true;  // the VGA greys
  std::vector<uint8_t> greys;
  for (unsigned cell = 0; cell < 32; ++cell)
    if (!used[cell]) greys.push_back(uint8_t(cell * 8 + 4));
  for (size_t i = 0; i < greys.size() / 2; ++i) {
    const uint8_t a = greys[i], b = greys[greys.size() - 1 - i];
    pairs.push_back({{a, a, a}, {b, b, b}});
  }
  static const RGBColor kInterface[] = {
      {0, 120, 215}, {192, 220, 192}, {166, 202, 240}, {0, 64, 128}};
  for (const RGBColor& c : kInterface) pairs.push_back({c, complement(c)});

  std::vector<RGBColor> p(256);
  for (size_t i = 0; i < 8; ++i) {
    p[i] = kVga[i];
    p[248 + i] = kVga[8 + i];
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    p[8 + i] = pairs[i].first;
    p[247 - i] = pairs[i].second;
  }
  return p;
}

// Nearest palette entry by squared distance in RGB.
uint8_t NearestIndex(const std::vector<RGBColor>& pal, int r, int g, int b) {
  int best = 0;
  int bestDist = std::numeric_limits<int>::max();
  for (size_t i = 0; i < pal.size(); ++i) {
    int dr = r - pal[i].r, dg = g - pal[i].g, db = b - pal[i].b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = int(i);
      if (d == 0) break;
    }
  }
  return uint8_t(best);
}

using Table = std::array<uint8_t, 32768>;

// Nearest entry for each cell's centre, then each palette colour's own cell pointed at it.
std::unique_ptr<Table> MakeTable(const std::vector<RGBColor>& pal) {
  auto t = std::make_unique<Table>();
  for (unsigned r = 0; r < 32; ++r)
    for (unsigned g = 0; g < 32; ++g)
      for (unsigned b = 0; b < 32; ++b)
        (*t)[(r << 10) | (g << 5) | b] =
            NearestIndex(pal, int(r * 8 + 4), int(g * 8 + 4), int(b * 8 + 4));
  for (size_t i = pal.size(); i-- > 0;) (*t)[Cell(pal[i].r, pal[i].g, pal[i].b)] = uint8_t(i);
  return t;
}

const Table& HalftoneTable() {
  static const std::unique_ptr<Table> t = MakeTable(HalftonePalette());
  return *t;
}

const Table& VgaTable() {
  static const std::unique_ptr<Table> t = MakeTable(VgaPalette());
  return *t;
}

// ---------------------------------------------------------------------------------------------
// Layouts: a code-0 bitmap is stored like the concrete code of its depth.

int LayoutOf(int format, int depth) {
  if (format != pfDevice) return format;
  switch (depth) {
    case 8:
      return pf8bit;
    case 15:
      return pf15bit;
    case 16:
      return pf16bit;
    default:
      return pf32bit;  // 24 and 32
  }
}

int BitsOfLayout(int layout) {
  static const int kBits[] = {0, 1, 4, 8, 16, 16, 24, 32};
  return kBits[layout];
}

int DepthOfCode(int code) {
  static const int kDepth[] = {0, 1, 4, 8, 15, 16, 24, 32};
  return kDepth[code];
}

bool IsPaletteLayout(int layout) {
  return layout >= pf1bit && layout <= pf8bit;
}

const std::vector<RGBColor>& StandardPalette(int layout) {
  static const std::vector<RGBColor> none;
  switch (layout) {
    case pf1bit:
      return MonoPalette();
    case pf4bit:
      return VgaPalette();
    case pf8bit:
      return HalftonePalette();
    default:
      return none;
  }
}

inline uint16_t Load16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
inline void Store16(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Palette as 256 B,G,R entries; indices the palette lacks read as black.
using BgrTable = std::array<uint8_t, 256 * 3>;
BgrTable MakeBgrTable(const std::vector<RGBColor>& pal) {
  BgrTable t{};
  for (size_t i = 0; i < pal.size() && i < 256; ++i) {
    t[i * 3] = pal[i].b;
    t[i * 3 + 1] = pal[i].g;
    t[i * 3 + 2] = pal[i].r;
  }
  return t;
}

// Reads `n` pixels starting at column x0 of a row into B,G,R triples.
void DecodeRow(int layout, const uint8_t* row, int32_t x0, int32_t n, const BgrTable& pal,
               uint8_t* out) {
  switch (layout) {
    case pf1bit:
      for (int32_t i = 0; i < n; ++i, out += 3) {
        int32_t x = x0 + i;
        unsigned idx = (row[x >> 3] >> (7 - (x & 7))) & 1;
        std::memcpy(out, &pal[idx * 3], 3);
      }
      break;
    case pf4bit:
      for (int32_t i = 0; i < n; ++i, out += 3) {
        int32_t x = x0 + i;
        unsigned idx = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        std::memcpy(out, &pal[idx * 3], 3);
      }
      break;
    case pf8bit: {
      const uint8_t* s = row + x0;
      for (int32_t i = 0; i < n; ++i, out += 3) std::memcpy(out, &pal[s[i] * 3u], 3);
      break;
    }
    case pf15bit: {
      const uint8_t* s = row + size_t(x0) * 2;
      for (int32_t i = 0; i < n; ++i, s += 2, out += 3) {
        unsigned v = Load16(s);
        unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        out[0] = uint8_t((b << 3) | (b >> 2));
        out[1] = uint8_t((g << 3) | (g >> 2));
        out[2] = uint8_t((r << 3) | (r >> 2));
      }
      break;
    }
    case pf16bit: {
      const uint8_t* s = row + size_t(x0) * 2;
      for (int32_t i = 0; i < n; ++i, s += 2, out += 3) {
        unsigned v = Load16(s);
        unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        out[0] = uint8_t((b << 3) | (b >> 2));
        out[1] = uint8_t((g << 2) | (g >> 4));
        out[2] = uint8_t((r << 3) | (r >> 2));
      }
      break;
    }
    case pf24bit:
      std::memcpy(out, row + size_t(x0) * 3, size_t(n) * 3);
      break;
    case pf32bit: {
      const uint8_t* s = row + size_t(x0) * 4;
      for (int32_t i = 0; i < n; ++i, s += 4, out += 3) {
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
      }
      break;
    }
  }
}

// How colours become palette indices for one target palette.
struct Matcher {
  enum Mode { kNone, kMono, kTable } mode = kNone;
  const Table* table = nullptr;
  std::unique_ptr<Table> owned;

  Matcher(int layout, const std::vector<RGBColor>& pal) {
    if (!IsPaletteLayout(layout)) return;
    if (layout == pf1bit && pal == MonoPalette()) {
      mode = kMono;
      return;
    }
    mode = kTable;
    if (layout == pf8bit && pal == HalftonePalette())
      table = &HalftoneTable();
    else if (layout == pf4bit && pal == VgaPalette())
      table = &VgaTable();
    else if (pal.empty())
      mode = kNone;  // nothing to match: index 0
    else {
      owned = MakeTable(pal);
      table = owned.get();
    }
  }
  // Black and white by luminance, not by distance, so saturated blues stay dark.
  static bool Bright(unsigned r, unsigned g, unsigned b) {
    return r * 299 + g * 587 + b * 114 >= 128000;
  }
  uint8_t Index(unsigned b, unsigned g, unsigned r) const {
    switch (mode) {
      case kMono:
        return Bright(r, g, b) ? 1 : 0;
      case kTable:
        return (*table)[Cell(r, g, b)];
      default:
        return 0;
    }
  }
};

// Writes `n` pixels, given as B,G,R(,X) groups of `Step` bytes, into a row from column x0.
template <int Step>
void EncodeRow(int layout, const uint8_t* in, int32_t n, uint8_t* row, int32_t x0,
               const Matcher& m) {
  switch (layout) {
    case pf1bit: {
      // One pixel into its bit, the neighbours in the byte kept.
      auto setBit = [&](int32_t x) {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        if (m.Index(in[0], in[1], in[2]))
          row[x >> 3] |= mask;
        else
          row[x >> 3] &= uint8_t(~mask);
        in += Step;
      };
      int32_t i = 0;
      // Whole bytes at once where the run is byte-aligned.
      for (; i < n && ((x0 + i) & 7); ++i) setBit(x0 + i);
      for (; i + 8 <= n; i += 8) {
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k, in += Step) byte = (byte << 1) | m.Index(in[0], in[1], in[2]);
        row[(x0 + i) >> 3] = uint8_t(byte);
      }
      for (; i < n; ++i) setBit(x0 + i);
      break;
    }
    case pf4bit:
      for (int32_t i = 0; i < n; ++i, in += Step) {
        int32_t x = x0 + i;
        unsigned idx = m.Index(in[0], in[1], in[2]) & 15;
        uint8_t& d = row[x >> 1];
        d = (x & 1) ? uint8_t((d & 0xF0) | idx) : uint8_t((d & 0x0F) | (idx << 4));
      }
      break;
    case pf8bit: {
      uint8_t* d = row + x0;
      if (m.mode == Matcher::kTable) {
        const Table& t = *m.table;
        for (int32_t i = 0; i < n; ++i, in += Step) d[i] = t[Cell(in[2], in[1], in[0])];
      } else {
        for (int32_t i = 0; i < n; ++i, in += Step) d[i] = m.Index(in[0], in[1], in[2]);
      }
      break;
    }
    case pf15bit: {
      uint8_t* d = row + size_t(x0) * 2;
      for (int32_t i = 0; i < n; ++i, in += Step, d += 2)
        Store16(d, ((in[2] >> 3u) << 10) | ((in[1] >> 3u) << 5) | (in[0] >> 3u));
      break;
    }
    case pf16bit: {
      uint8_t* d = row + size_t(x0) * 2;
      for (int32_t i = 0; i < n; ++i, in += Step, d += 2)
        Store16(d, ((in[2] >> 3u) << 11) | ((in[1] >> 2u) << 5) | (in[0] >> 3u));
      break;
    }
    case pf24bit: {
      uint8_t* d = row + size_t(x0) * 3;
      if constexpr (Step == 3) {
        std::memcpy(d, in, size_t(n) * 3);
      } else {
        PackBgrx(d, in, size_t(n), false);
      }
      break;
    }
    case pf32bit: {
      uint8_t* d = row + size_t(x0) * 4;
      for (int32_t i = 0; i < n; ++i, in += Step, d += 4) {
        d[0] = in[0];
        d[1] = in[1];
        d[2] = in[2];
        d[3] = 0;
      }
      break;
    }
  }
}

// Copies `n` pixels of one layout into another, row segment by row segment.
class RowConverter {
 public:
  RowConverter(int srcLayout, const std::vector<RGBColor>& srcPal, int dstLayout,
               const std::vector<RGBColor>& dstPal, int32_t maxWidth)
      : src_(srcLayout), dst_(dstLayout), pal_(MakeBgrTable(srcPal)), match_(dstLayout, dstPal) {
    if (src_ != pf24bit && src_ != pf32bit) tmp_.resize(size_t(maxWidth) * 3 + 1);
  }

  void Convert(const uint8_t* srcRow, int32_t sx, int32_t n, uint8_t* dstRow, int32_t dx) {
    if (n <= 0) return;
    if (src_ == pf24bit) {
      EncodeRow<3>(dst_, srcRow + size_t(sx) * 3, n, dstRow, dx, match_);
    } else if (src_ == pf32bit) {
      EncodeRow<4>(dst_, srcRow + size_t(sx) * 4, n, dstRow, dx, match_);
    } else if (dst_ == pf24bit) {
      DecodeRow(src_, srcRow, sx, n, pal_, dstRow + size_t(dx) * 3);
    } else {
      DecodeRow(src_, srcRow, sx, n, pal_, tmp_.data());
      EncodeRow<3>(dst_, tmp_.data(), n, dstRow, dx, match_);
    }
  }

 private:
  int src_, dst_;
  BgrTable pal_;
  Matcher match_;
  std::vector<uint8_t> tmp_;
};

inline unsigned LoadIndex(int layout, const uint8_t* row, int64_t x) {
  switch (layout) {
    case pf1bit:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case pf4bit:
      return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default:
      return row[x];
  }
}

inline void StoreIndex(int layout, uint8_t* row, int64_t x, unsigned idx) {
  switch (layout) {
    case pf1bit: {
      uint8_t mask = uint8_t(0x80 >> (x & 7));
      row[x >> 3] = (idx & 1) ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
      break;
    }
    case pf4bit: {
      uint8_t& d = row[x >> 1];
      d = (x & 1) ? uint8_t((d & 0xF0) | (idx & 15)) : uint8_t((d & 0x0F) | ((idx & 15) << 4));
      break;
    }
    default:
      row[x] = uint8_t(idx);
  }
}

// The palette index a single colour gets: through the fixed tables for the standard
// palettes, by a plain search otherwise (one pixel does not pay for a table).
uint8_t MatchIndex(int layout, const std::vector<RGBColor>& pal, RGBColor c) {
  if (pal == StandardPalette(layout)) return Matcher(layout, pal).Index(c.b, c.g, c.r);
  return pal.empty() ? 0 : NearestIndex(pal, c.r, c.g, c.b);
}

using PixelBuffer = std::vector<uint8_t, bitmap_detail::ZeroedAllocator<uint8_t>>;

PixelBuffer Allocate(size_t bytes) {
  try {
    return PixelBuffer(bytes);
  } catch (const std::bad_alloc&) {
    throw BitmapError("Not enough memory for the bitmap");
  } catch (const std::length_error&) {
    throw BitmapError("Bitmap too large");
  }
}

// Clips a one-to-one copy of `w` x `h` pixels to [0, limit) on both sides.
void ClipAxis(int64_t& d, int64_t& s, int64_t& len, int64_t dLimit, int64_t sLimit) {
  if (d < 0) {
    s -= d;
    len += d;
    d = 0;
  }
  if (s < 0) {
    d -= s;
    len += s;
    s = 0;
  }
  len = std::min({len, dLimit - d, sLimit - s});
}

}  // namespace

// -------------------------------------------------------------------------------------------------

namespace bitmap_detail {

uint64_t MemoryStamp::Next() noexcept {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Below this, calloc; above, whole pages from the kernel.
constexpr size_t kMapThreshold = size_t(1) << 20;
// Transparent huge pages only back whole 2 MiB blocks at 2 MiB boundaries, so large blocks
// are placed on such a boundary and a tail of at least half a huge page is rounded up to a
// whole one: a 4K bitmap then faults a dozen times instead of a thousand or so.
constexpr size_t kHugePage = size_t(2) << 20;

// The sanitizers watch only the ordinary allocator; in their build every buffer comes from it,
// so overruns and uses after free in full-screen pictures are caught as in small ones.
#ifdef FK_SANITIZE
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif

bool Mapped(size_t bytes) {
  return kMapLargeBlocks && bytes >= kMapThreshold;
}

size_t MappedLength(size_t bytes) {
  if (bytes < kHugePage) return bytes;
  const size_t tail = bytes % kHugePage;
  return tail >= kHugePage / 2 ? bytes - tail + kHugePage : bytes;
}

void* AllocateZeroed(size_t bytes) {
  if (Mapped(bytes) && bytes >= kHugePage) {
    const size_t length = MappedLength(bytes);
    if (length > SIZE_MAX - kHugePage) throw std::bad_alloc();
    // Reserve a huge page more than needed, then give back what lies outside the aligned
    // block; untouched address space costs nothing.
    const size_t span = length + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = aligned + length;
    if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(p, length, MADV_HUGEPAGE);  // a hint; fine if refused
#endif
    return p;
  }
  if (Mapped(bytes)) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void* p = std::calloc(bytes ? bytes : 1, 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void ReleaseZeroed(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (Mapped(bytes))
    ::munmap(p, MappedLength(bytes));
  else
    std::free(p);
}

}  // namespace bitmap_detail

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {
// Four pixels per step through one 16-byte shuffle. Each step stores exactly its 12 bytes:
// storing 16 would overlap the next step's load, and in place that load would then wait for
// the store on every step. Loads reach 4 bytes beyond the pixels, so the loop keeps clear
// of the end and the caller finishes the tail.
__attribute__((target("ssse3"))) size_t SwapRedBlueSsse3(uint8_t* dst, const uint8_t* src,
                                                         size_t pixels) {
  const __m128i shuffle = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  size_t i = 0;
  if (dst != src) {
    // Separate buffers: full 16-byte stores, each next one rewriting the 4 spare bytes.
    for (; i + 10 <= pixels; i += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 3));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 3 + 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 3), _mm_shuffle_epi8(a, shuffle));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 3 + 12), _mm_shuffle_epi8(b, shuffle));
    }
  }
  for (; i + 6 <= pixels; i += 4) {
    const __m128i v =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 3)), shuffle);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * 3), v);
    const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    std::memcpy(dst + i * 3 + 8, &last, 4);
  }
  return i;
}

// B,G,R,X pixels to packed B,G,R (or R,G,B when swapping), four at a time.
__attribute__((target("ssse3"))) size_t PackBgrxSsse3(uint8_t* dst, const uint8_t* src,
                                                      size_t pixels, bool swap) {
  const __m128i shuffle =
      swap ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
           : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 6 <= pixels; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 3), _mm_shuffle_epi8(v, shuffle));
  }
  return i;
}
// Packed R,G,B pixels [4, end) to B,G,R,0, four at a time from the top down, so that in
// place every load lies below what has been stored; loads reach 4 bytes beyond their 12,
// so the caller has done the top two pixels. Returns how many remain at the bottom.
__attribute__((target("ssse3"))) size_t UnpackRgbSsse3(uint8_t* dst, const uint8_t* src,
                                                       size_t end) {
  const __m128i shuffle = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  size_t i = end;
  for (; i >= 4; i -= 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (i - 4) * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (i - 4) * 4), _mm_shuffle_epi8(v, shuffle));
  }
  return i;
}
bool HaveSsse3() {
  static const bool have = CpuHasSsse3();
  return have;
}
}  // namespace
#endif

// B,G,R,X to packed 3-byte pixels, optionally swapping red and blue.
static void PackBgrx(uint8_t* dst, const uint8_t* src, size_t pixels, bool swap) {
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HaveSsse3()) i = PackBgrxSsse3(dst, src, pixels, swap);
#endif
  for (; i < pixels; ++i) {
    dst[i * 3] = src[i * 4 + (swap ? 2 : 0)];
    dst[i * 3 + 1] = src[i * 4 + 1];
    dst[i * 3 + 2] = src[i * 4 + (swap ? 0 : 2)];
  }
}

void UnpackRgbToBgrx(uint8_t* dst, const uint8_t* src, size_t pixels) {
  // From the top down: in place, each pixel's source lies below every destination written.
  size_t i = pixels;
  auto one = [&](size_t k) {
    const uint8_t r = src[k * 3], g = src[k * 3 + 1], b = src[k * 3 + 2];
    dst[k * 4] = b;
    dst[k * 4 + 1] = g;
    dst[k * 4 + 2] = r;
    dst[k * 4 + 3] = 0;
  };
#if defined(__x86_64__) || defined(__i386__)
  if (HaveSsse3() && pixels >= 6) {
    for (; i > pixels - 2;) one(--i);
    i = UnpackRgbSsse3(dst, src, i);
  }
#endif
  while (i > 0) one(--i);
}

void SwapRedBlue(uint8_t* dst, const uint8_t* src, size_t pixels) {
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HaveSsse3()) i = SwapRedBlueSsse3(dst, src, pixels);
#endif
  for (; i < pixels; ++i) {
    const uint8_t a = src[i * 3], b = src[i * 3 + 1], c = src[i * 3 + 2];
    dst[i * 3] = c;
    dst[i * 3 + 1] = b;
    dst[i * 3 + 2] = a;
  }
}

namespace {
// Sixteen bytes at a time in the compiler's portable vectors (SSE2 on x86-64); memcpy makes
// the loads and stores safe at any alignment.
using Vec32x4 = uint32_t __attribute__((vector_size(16)));
// The fourth byte in memory of a 32-bit word, whatever the host's byte order.
constexpr uint32_t kFourthByte = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;
}  // namespace

void CopyClearingFourthByte(uint8_t* dst, const uint8_t* src, size_t pixels) {
  const Vec32x4 keep = ~Vec32x4{} ^ kFourthByte;
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    Vec32x4 v;
    std::memcpy(&v, src + i * 4, 16);
    v &= keep;
    std::memcpy(dst + i * 4, &v, 16);
  }
  for (; i < pixels; ++i) {
    uint32_t v;
    std::memcpy(&v, src + i * 4, 4);
    v &= ~kFourthByte;
    std::memcpy(dst + i * 4, &v, 4);
  }
}

bool FourthBytesClear(const uint8_t* src, size_t pixels) {
  // Four vectors a step in four registers, tested once at the end: the loop runs at the
  // speed of memory.
  Vec32x4 a{}, b{}, c{}, d{};
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    Vec32x4 v, w, x, y;
    std::memcpy(&v, src + i * 4, 16);
    std::memcpy(&w, src + i * 4 + 16, 16);
    std::memcpy(&x, src + i * 4 + 32, 16);
    std::memcpy(&y, src + i * 4 + 48, 16);
    a |= v;
    b |= w;
    c |= x;
    d |= y;
  }
  const Vec32x4 all = a | b | c | d;
  uint32_t seen = all[0] | all[1] | all[2] | all[3];
  for (; i < pixels; ++i) {
    uint32_t v;
    std::memcpy(&v, src + i * 4, 4);
    seen |= v;
  }
  return (seen & kFourthByte) == 0;
}

const std::vector<RGBColor>& HalftonePalette() {
  static const std::vector<RGBColor> p = MakeHalftone();
  return p;
}

const std::vector<RGBColor>& VgaPalette() {
  return kVga;
}

const std::vector<RGBColor>& MonoPalette() {
  static const std::vector<RGBColor> p = {{0, 0, 0}, {255, 255, 255}};
  return p;
}

size_t RowStride(int32_t width, int bitsPerPixel) {
  if (width < 0 || bitsPerPixel <= 0) throw BitmapError("Invalid bitmap row size");
  uint64_t bits = uint64_t(uint32_t(width)) * uint64_t(bitsPerPixel);  // < 2^37, no overflow
  uint64_t bytes = ((bits + 31) / 32) * 4;
  if (bytes > std::numeric_limits<size_t>::max()) throw BitmapError("Bitmap row too large");
  return size_t(bytes);
}

Bitmap::Bitmap(int32_t width, int32_t height, int pixelFormat) {
  if (pixelFormat < pf1bit || pixelFormat > pf32bit)
    throw BitmapError("Unsupported pixel format " + std::to_string(pixelFormat));
  format_ = pixelFormat;
  depth_ = DepthOfCode(pixelFormat);
  bpp_ = BitsOfLayout(pixelFormat);
  palette_ = StandardPalette(pixelFormat);
  SetSize(width, height);
}

Bitmap Bitmap::Device(int32_t width, int32_t height, int depth, std::vector<RGBColor> palette) {
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
    throw BitmapError("Unsupported screen depth " + std::to_string(depth));
  Bitmap b;
  b.format_ = pfDevice;
  b.depth_ = depth;
  b.bpp_ = BitsOfLayout(LayoutOf(pfDevice, depth));
  if (depth == 8) {
    if (palette.size() > 256) throw BitmapError("Palette has more than 256 entries");
    b.palette_ = palette.empty() ? HalftonePalette() : std::move(palette);
  }
  b.SetSize(width, height);
  return b;
}

void Bitmap::SetPalette(std::vector<RGBColor> palette) {
  if (!IsPaletteLayout(LayoutOf(format_, depth_)))
    throw BitmapError("Only palette bitmaps carry a palette");
  if (palette.size() > 256) throw BitmapError("Palette has more than 256 entries");
  palette_ = std::move(palette);
  stamp_.Renew();
}

void Bitmap::SetSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw BitmapError("Negative bitmap size");
  size_t stride = RowStride(width, bpp_);
  if (height > 0 && stride > size_t(std::numeric_limits<ptrdiff_t>::max()) / size_t(height))
    throw BitmapError("Bitmap too large");
  PixelBuffer data = Allocate(stride * size_t(height));
  data_.swap(data);
  stamp_.Renew();
  unusedByteClear_ = false;
  width_ = width;
  height_ = height;
  stride_ = stride;
}

void Bitmap::SetPixelFormat(int pixelFormat) {
  if (pixelFormat == format_) return;
  if (pixelFormat < pf1bit || pixelFormat > pf32bit)
    throw BitmapError("Cannot convert to pixel format " + std::to_string(pixelFormat));
  const int srcLayout = LayoutOf(format_, depth_);
  if (srcLayout == pixelFormat) {
    // A device bitmap already stored in this layout: only the label changes (an 8-bit one
    // keeps its own palette, which holds its colours exactly).
    if (pixelFormat == pf32bit && !UnusedByteClear()) {
      for (int32_t y = 0; y < height_; ++y)
        CopyClearingFourthByte(ScanLine(y), ScanLine(y), size_t(width_));
      MarkUnusedByteClear();
    }
    format_ = pixelFormat;
    depth_ = DepthOfCode(pixelFormat);
    stamp_.Renew();
    return;
  }
  const int bpp = BitsOfLayout(pixelFormat);
  const size_t stride = RowStride(width_, bpp);
  if (height_ > 0 && stride > size_t(std::numeric_limits<ptrdiff_t>::max()) / size_t(height_))
    throw BitmapError("Bitmap too large");
  PixelBuffer data = Allocate(stride * size_t(height_));
  const std::vector<RGBColor>& dstPal = StandardPalette(pixelFormat);
  if (width_ > 0) {
    RowConverter conv(srcLayout, palette_, pixelFormat, dstPal, width_);
    for (int32_t y = 0; y < height_; ++y)
      conv.Convert(ScanLine(y), 0, width_, data.data() + size_t(y) * stride, 0);
  }
  data_.swap(data);
  stamp_.Renew();
  unusedByteClear_ = false;
  palette_ = dstPal;
  format_ = pixelFormat;
  depth_ = DepthOfCode(pixelFormat);
  bpp_ = bpp;
  stride_ = stride;
}

RGBColor Bitmap::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) throw BitmapError("Pixel outside bitmap");
  uint8_t bgr[3];
  DecodeRow(LayoutOf(format_, depth_), ScanLine(y), x, 1, MakeBgrTable(palette_), bgr);
  return {bgr[2], bgr[1], bgr[0]};
}

void Bitmap::SetPixel(int32_t x, int32_t y, RGBColor c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) throw BitmapError("Pixel outside bitmap");
  const int layout = LayoutOf(format_, depth_);
  if (IsPaletteLayout(layout)) {
    StoreIndex(layout, ScanLine(y), x, MatchIndex(layout, palette_, c));
    return;
  }
  const uint8_t bgr[3] = {c.b, c.g, c.r};
  EncodeRow<3>(layout, bgr, 1, ScanLine(y), x, Matcher(layout, {}));
}

void Bitmap::CopyRect(const TRect& dstRect, const Bitmap& src, const TRect& srcRect) {
  if (dstRect.Width() != srcRect.Width() || dstRect.Height() != srcRect.Height())
    throw BitmapError("CopyRect needs rectangles of the same size");
  int64_t dx = dstRect.Left, dy = dstRect.Top, sx = srcRect.Left, sy = srcRect.Top;
  int64_t w = dstRect.Width(), h = dstRect.Height();
  ClipAxis(dx, sx, w, width_, src.width_);
  ClipAxis(dy, sy, h, height_, src.height_);
  if (w <= 0 || h <= 0) return;

  const int sl = LayoutOf(src.format_, src.depth_);
  const int dl = LayoutOf(format_, depth_);
  const bool same = sl == dl && (!IsPaletteLayout(dl) || src.palette_ == palette_);
  if (&src == this) {
    // Overlapping copy within one bitmap: go through a copy of the source.
    Bitmap copy = src;
    CopyRect({int32_t(dx), int32_t(dy), int32_t(dx + w), int32_t(dy + h)}, copy,
             {int32_t(sx), int32_t(sy), int32_t(sx + w), int32_t(sy + h)});
    return;
  }
  if (same && bpp_ >= 8) {
    const size_t bytes = size_t(bpp_ / 8);
    for (int64_t r = 0; r < h; ++r)
      std::memcpy(ScanLine(int32_t(dy + r)) + size_t(dx) * bytes,
                  src.ScanLine(int32_t(sy + r)) + size_t(sx) * bytes, size_t(w) * bytes);
    return;
  }
  if (same) {
    // Bit-packed with identical palettes: copy the indices themselves.
    for (int64_t r = 0; r < h; ++r) {
      const uint8_t* s = src.ScanLine(int32_t(sy + r));
      uint8_t* d = ScanLine(int32_t(dy + r));
      for (int64_t i = 0; i < w; ++i) StoreIndex(dl, d, dx + i, LoadIndex(dl, s, sx + i));
    }
    return;
  }
  // Differing layouts or palettes: go through colours.
  RowConverter conv(sl, src.palette_, dl, palette_, int32_t(w));
  for (int64_t r = 0; r < h; ++r)
    conv.Convert(src.ScanLine(int32_t(sy + r)), int32_t(sx), int32_t(w), ScanLine(int32_t(dy + r)),
                 int32_t(dx));
}

void Bitmap::FillRect(const TRect& rect, RGBColor color) {
  int64_t x0 = std::max<int64_t>(rect.Left, 0), y0 = std::max<int64_t>(rect.Top, 0);
  int64_t x1 = std::min<int64_t>(rect.Right, width_), y1 = std::min<int64_t>(rect.Bottom, height_);
  if (x0 >= x1 || y0 >= y1) return;
  const int layout = LayoutOf(format_, depth_);
  if (IsPaletteLayout(layout)) {
    const uint8_t idx = MatchIndex(layout, palette_, color);
    for (int64_t y = y0; y < y1; ++y) {
      uint8_t* d = ScanLine(int32_t(y));
      if (layout == pf8bit)
        std::memset(d + x0, idx, size_t(x1 - x0));
      else
        for (int64_t x = x0; x < x1; ++x) StoreIndex(layout, d, x, idx);
    }
    return;
  }
  // One pixel encoded once, then repeated.
  uint8_t px[4];
  const uint8_t bgr[3] = {color.b, color.g, color.r};
  EncodeRow<3>(layout, bgr, 1, px, 0, Matcher(layout, {}));
  const size_t bytes = size_t(bpp_ / 8);
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* d = ScanLine(int32_t(y)) + size_t(x0) * bytes;
    for (int64_t x = x0; x < x1; ++x, d += bytes) std::memcpy(d, px, bytes);
  }
}

void Bitmap::Draw(int32_t x, int32_t y, const Bitmap& src) {
  int64_t right = int64_t(x) + src.width_, bottom = int64_t(y) + src.height_;
  // Keep the rectangle inside int32 range; the part beyond can never be visible.
  right = std::min<int64_t>(right, std::numeric_limits<int32_t>::max());
  bottom = std::min<int64_t>(bottom, std::numeric_limits<int32_t>::max());
  CopyRect({x, y, int32_t(right), int32_t(bottom)}, src,
           {0, 0, int32_t(right - x), int32_t(bottom - y)});
}

void Bitmap::DrawFocusRect(const TRect& rect) {
  ToggleBorder(rect, false);
}

void Bitmap::DrawSelectionOutline(const TRect& rect) {
  ToggleBorder(rect, true);
}

void Bitmap::ToggleBorder(const TRect& rect, bool shiftBetween) {
  if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) return;
  const int layout = LayoutOf(format_, depth_);
  // Pixels x0..x1 of row y (clipped to the bitmap): those whose x + y is even, aligned to
  // the bitmap, are inverted; the others are shifted by half (the top bit of each channel,
  // of the index for palettes) or kept. A run is a stretch of a row or one pixel of a
  // column; a move of a 4K outline touches some 24 000 pixels, so runs are walked plainly.
  auto run = [&](int64_t y, int64_t x0, int64_t x1) {
    if (y < 0 || y >= height_) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, int64_t(width_) - 1);
    if (x0 > x1) return;
    uint8_t* row = ScanLine(int32_t(y));
    for (int64_t x = x0; x <= x1; ++x) {
      const bool half = ((x + y) & 1) != 0;
      if (half && !shiftBetween) continue;
      switch (layout) {
        case pf1bit:
          row[x >> 3] ^= uint8_t(0x80 >> (x & 7));
          break;
        case pf4bit:
          row[x >> 1] ^= uint8_t(((x & 1) ? 0x0F : 0xF0) & (half ? 0x88 : 0xFF));
          break;
        case pf8bit:
          row[x] ^= half ? 0x80 : 0xFF;
          break;
        case pf15bit: {
          uint8_t* p = row + size_t(x) * 2;
          Store16(p, Load16(p) ^ (half ? 0x4210u : 0x7FFFu));
          break;
        }
        case pf16bit: {
          uint8_t* p = row + size_t(x) * 2;
          Store16(p, Load16(p) ^ (half ? 0x8410u : 0xFFFFu));
          break;
        }
        case pf24bit:
        case pf32bit: {
          uint8_t* p = row + size_t(x) * (layout == pf24bit ? 3 : 4);
          const uint8_t mask = half ? 0x80 : 0xFF;
          p[0] ^= mask;
          p[1] ^= mask;
          p[2] ^= mask;
          break;
        }
      }
    }
  };
  const int64_t l = rect.Left, t = rect.Top, r = int64_t(rect.Right) - 1,
                b = int64_t(rect.Bottom) - 1;
  // Each border pixel exactly once, so a second call restores every pixel.
  run(t, l, r);
  if (b != t) run(b, l, r);
  const int64_t ys = std::max<int64_t>(t + 1, 0), ye = std::min<int64_t>(b - 1, height_ - 1);
  for (int64_t y = ys; y <= ye; ++y) {
    run(y, l, l);
    if (r != l) run(y, r, r);
  }
}

int Bitmap::Layout() const {
  return LayoutOf(format_, depth_);
}

void Bitmap::ReadRowRGB(int32_t row, uint8_t* rgb) const {
  if (row < 0 || row >= height_) throw BitmapError("Row outside bitmap");
  const int layout = LayoutOf(format_, depth_);
  const uint8_t* s = ScanLine(row);
  if (layout == pf24bit) {
    SwapRedBlue(rgb, s, size_t(width_));
    return;
  }
  if (layout == pf32bit) {
    PackBgrx(rgb, s, size_t(width_), true);
    return;
  }
  DecodeRow(layout, s, 0, width_, MakeBgrTable(palette_), rgb);
  SwapRedBlue(rgb, rgb, size_t(width_));
}
