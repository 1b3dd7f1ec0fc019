#include "PNG.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "CpuFeatures.h"
#include "ImageLimits.h"

#if defined(__SSE2__) && defined(__x86_64__)
#define FK_PNG_SSE2 1
#include <immintrin.h>
#endif

using namespace PixelFormats;

namespace {

// ISA-L's level 1: with the row filters it comes within 15% of what ImageMagick makes at
// its default level 7, at a twentieth of zlib's time for that (docs/imaging.md).
constexpr int kLevel = 1;
constexpr uint32_t kLevelBuffer = ISAL_DEF_LVL1_DEFAULT;
// The zlib header for a 32 KiB window at the fastest level (FLEVEL 0), check bits included.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
// Rows are compressed in bands of about this much filtered data, each alone, so several
// threads can share the work; the bands follow from the size alone, so a file is the same
// on every machine. Smaller bands share it more evenly when the content is not even (a
// photo compresses slower than flat window areas) and cost nothing measurable in size.
constexpr uint64_t kBandBytes = uint64_t(3) << 19;  // 1.5 MiB
constexpr unsigned kMaxThreads = 8;
// Fewer bands than this (below about 12 MiB of filtered data, 2560x1440) are compressed by
// the calling thread alone: there a helper saves less than it costs when the CPUs are busy
// (it may start or resume milliseconds late, and the caller waits for its band).
constexpr unsigned kMinBandsForThreads = 8;
// Filtered rows are collected up to this size before the compressor takes them.
constexpr size_t kChunkBytes = size_t(256) << 10;
// A chunk's length field allows 2^31 - 1; bands are written in pieces well below it.
constexpr size_t kMaxChunkData = size_t(1) << 30;
// Room before and after a row buffer: the left neighbours of the first pixel read as zero,
// and the vector loops may read a little beyond the last byte.
constexpr size_t kPad = 16;

enum : uint8_t { kNone = 0, kSub = 1, kUp = 2, kPaeth = 4 };

struct PngLayout {
  uint8_t colourType;  // 2 RGB, 3 palette
  uint8_t bitDepth;
  size_t rowBytes;  // bytes of one row in the file, the filter byte not counted
};

PngLayout LayoutFor(const Bitmap& b) {
  const int code = b.Layout();
  const size_t w = size_t(b.Width());
  switch (code) {
    case pf1bit:
      return {3, 1, (w + 7) / 8};
    case pf4bit:
      return {3, 4, (w + 1) / 2};
    case pf8bit:
      return {3, 8, w};
    case pf15bit:
    case pf16bit:
    case pf24bit:
    case pf32bit:
      return {2, 8, 3 * w};
    default:
      throw BitmapError("Cannot write pixel format " + std::to_string(code) + " as PNG");
  }
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// One chunk whose data is given in pieces (so large ones go to the sink as they are).
void WriteChunk(ByteSink& out, const char type[4], const ByteSink::Span* data, size_t count) {
  uint64_t length = 0;
  uint32_t crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(type), 4);
  for (size_t i = 0; i < count; ++i) {
    length += data[i].size;
    crc = crc32_gzip_refl(crc, static_cast<const unsigned char*>(data[i].data), data[i].size);
  }
  uint8_t head[8], tail[4];
  Put32(head, uint32_t(length));
  std::memcpy(head + 4, type, 4);
  Put32(tail, crc);
  ByteSink::Span spans[6];
  size_t n = 0;
  spans[n++] = {head, sizeof head};
  for (size_t i = 0; i < count; ++i)
    if (data[i].size) spans[n++] = data[i];
  spans[n++] = {tail, sizeof tail};
  out.WriteSpans(spans, n);
}

// ---------------------------------------------------------------------------------------------
// Row filters. `cur` and `prev` hold one row of R, G, B bytes each, with kPad zero bytes
// before them (the left neighbours of the first pixel are zero); the first row's `prev` is
// all zeros. Paeth's prediction is PaethPredictor's (PNG.h), whose short forms of the
// distances the vector code below shares.

// |v| of a residual taken as a signed byte, the measure libpng chooses filters by.
inline uint32_t Magnitude(uint8_t v) {
  return v < 128 ? v : 256u - v;
}

struct FilterSums {
  uint64_t none = 0, sub = 0, up = 0, paeth = 0;
};

// The scalar form of SumFilters from byte `i` on.
void SumFiltersFrom(size_t i, const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* paeth,
                    FilterSums& s) {
  for (; i < n; ++i) {
    const uint8_t x = cur[i], a = cur[i - 3], b = prev[i], c = prev[i - 3];
    paeth[i] = uint8_t(x - PaethPredictor(a, b, c));
    s.none += Magnitude(x);
    s.sub += Magnitude(uint8_t(x - a));
    s.up += Magnitude(uint8_t(x - b));
    s.paeth += Magnitude(paeth[i]);
  }
}

#if defined(FK_PNG_SSE2)
// The same steps at two widths: 16 bytes with SSE2 (every x86-64 CPU), 32 with AVX2 where
// the CPU has it (chosen once at run time).
#define FK_PNG_VECTOR_OPS(V, P, S, TARGET)                                                     \
  TARGET inline V Abs16##P(V v) {                                                              \
    return P##_max_epi16(v, P##_sub_epi16(P##_setzero_##S(), v));                              \
  }                                                                                            \
  /* Paeth's prediction for bytes widened to 16 bits. */                                       \
  TARGET inline V Paeth16##P(V a, V b, V c) {                                                  \
    const V bc = P##_sub_epi16(b, c), ac = P##_sub_epi16(a, c);                                \
    const V pa = Abs16##P(bc), pb = Abs16##P(ac), pc = Abs16##P(P##_add_epi16(bc, ac));        \
    const V notA = P##_or_##S(P##_cmpgt_epi16(pa, pb), P##_cmpgt_epi16(pa, pc));               \
    const V notB = P##_cmpgt_epi16(pb, pc);                                                    \
    const V bOrC = P##_or_##S(P##_and_##S(notB, c), P##_andnot_##S(notB, b));                  \
    return P##_or_##S(P##_and_##S(notA, bOrC), P##_andnot_##S(notA, a));                       \
  }                                                                                            \
  /* Unpacking and packing work within 16-byte lanes, so the bytes keep their order. */        \
  TARGET inline V Paeth8##P(V a, V b, V c) {                                                   \
    const V z = P##_setzero_##S();                                                             \
    const V lo =                                                                               \
        Paeth16##P(P##_unpacklo_epi8(a, z), P##_unpacklo_epi8(b, z), P##_unpacklo_epi8(c, z)); \
    const V hi =                                                                               \
        Paeth16##P(P##_unpackhi_epi8(a, z), P##_unpackhi_epi8(b, z), P##_unpackhi_epi8(c, z)); \
    return P##_packus_epi16(lo, hi);                                                           \
  }                                                                                            \
  /* Adds the magnitudes of the residuals into the 64-bit lanes of `acc`. */                   \
  TARGET inline V AddMagnitudes##P(V acc, V r) {                                               \
    const V m = P##_min_epu8(r, P##_sub_epi8(P##_setzero_##S(), r));                           \
    return P##_add_epi64(acc, P##_sad_epu8(m, P##_setzero_##S()));                             \
  }                                                                                            \
  TARGET FilterSums SumFilters##P(const uint8_t* cur, const uint8_t* prev, size_t n,           \
                                  uint8_t* paeth) {                                            \
    constexpr size_t kStep = sizeof(V);                                                        \
    V none = P##_setzero_##S(), sub = none, up = none, pae = none;                             \
    size_t i = 0;                                                                              \
    for (; i + kStep <= n; i += kStep) {                                                       \
      const V x = P##_loadu_##S(reinterpret_cast<const V*>(cur + i));                          \
      const V a = P##_loadu_##S(reinterpret_cast<const V*>(cur + i - 3));                      \
      const V b = P##_loadu_##S(reinterpret_cast<const V*>(prev + i));                         \
      const V c = P##_loadu_##S(reinterpret_cast<const V*>(prev + i - 3));                     \
      const V r = P##_sub_epi8(x, Paeth8##P(a, b, c));                                         \
      P##_storeu_##S(reinterpret_cast<V*>(paeth + i), r);                                      \
      none = AddMagnitudes##P(none, x);                                                        \
      sub = AddMagnitudes##P(sub, P##_sub_epi8(x, a));                                         \
      up = AddMagnitudes##P(up, P##_sub_epi8(x, b));                                           \
      pae = AddMagnitudes##P(pae, r);                                                          \
    }                                                                                          \
    alignas(32) uint64_t lanes[4][kStep / 8];                                                  \
    P##_store_##S(reinterpret_cast<V*>(lanes[0]), none);                                       \
    P##_store_##S(reinterpret_cast<V*>(lanes[1]), sub);                                        \
    P##_store_##S(reinterpret_cast<V*>(lanes[2]), up);                                         \
    P##_store_##S(reinterpret_cast<V*>(lanes[3]), pae);                                        \
    FilterSums s;                                                                              \
    for (size_t k = 0; k < kStep / 8; ++k) {                                                   \
      s.none += lanes[0][k];                                                                   \
      s.sub += lanes[1][k];                                                                    \
      s.up += lanes[2][k];                                                                     \
      s.paeth += lanes[3][k];                                                                  \
    }                                                                                          \
    SumFiltersFrom(i, cur, prev, n, paeth, s);                                                 \
    return s;                                                                                  \
  }

FK_PNG_VECTOR_OPS(__m128i, _mm, si128, )
FK_PNG_VECTOR_OPS(__m256i, _mm256, si256, __attribute__((target("avx2"))))
#undef FK_PNG_VECTOR_OPS
#endif

using SumFiltersFn = FilterSums (*)(const uint8_t*, const uint8_t*, size_t, uint8_t*);

SumFiltersFn PickSumFilters() {
#if defined(FK_PNG_SSE2)
  return CpuHasAvx2() ? SumFilters_mm256 : SumFilters_mm;
#else
  return [](const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* paeth) {
    FilterSums s;
    SumFiltersFrom(0, cur, prev, n, paeth, s);
    return s;
  };
#endif
}

// The four filters' sums of residual magnitudes for a row; Paeth's residuals are left at
// `paeth` (n bytes), as that filter wins most often on screen content.
FilterSums SumFilters(const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* paeth) {
  static const SumFiltersFn pick = PickSumFilters();
  return pick(cur, prev, n, paeth);
}

// Writes the n residuals of None, Sub or Up to `out`.
void FilterRow(uint8_t type, const uint8_t* cur, const uint8_t* prev, size_t n, uint8_t* out) {
  if (type == kNone) {
    std::memcpy(out, cur, n);
    return;
  }
  const uint8_t* pred = type == kSub ? cur - 3 : prev;
  size_t i = 0;
#if defined(FK_PNG_SSE2)
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, p));
  }
#endif
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - pred[i]);
}

// The filter whose residuals are smallest; ties go to the simpler one.
uint8_t ChooseFilter(const FilterSums& s) {
  uint8_t type = kNone;
  uint64_t best = s.none;
  if (s.sub < best) {
    type = kSub;
    best = s.sub;
  }
  if (s.up < best) {
    type = kUp;
    best = s.up;
  }
  return s.paeth < best ? uint8_t(kPaeth) : type;
}

// ---------------------------------------------------------------------------------------------
// Compression. The rows are cut into bands; each band is compressed alone (raw deflate, an
// empty window at its start) and ends on a byte boundary with an empty stored block (a sync
// flush), the last one with the final block. One after another they form a single deflate
// stream, whose Adler-32 is put together from the bands' own.

struct Band {
  int32_t first = 0, end = 0;  // rows [first, end)
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  size_t capacity = 0;
  uint32_t adler = 1;
  uint64_t inBytes = 0;  // filtered bytes, filter bytes included
  std::exception_ptr error;
};

// Adler-32 of two pieces joined, from each one's own and the second one's length.
uint32_t CombineAdler(uint32_t first, uint32_t second, uint64_t secondLength) {
  constexpr uint32_t kBase = 65521;
  // Every byte of the second piece adds the first piece's sum (a1 - 1, without the
  // initial 1) once more to the running sum b.
  const uint64_t rem = secondLength % kBase;
  const uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
  const uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
  const uint64_t a = (a1 + a2 + kBase - 1) % kBase;
  const uint64_t b = (b1 + b2 + rem * a1 + kBase - rem) % kBase;
  return uint32_t(b << 16 | a);
}

class Deflater {
 public:
  Deflater() : levelBuffer_(new uint8_t[kLevelBuffer]) {
    isal_deflate_init(&z_);
    z_.level = kLevel;
    z_.level_buf = levelBuffer_.get();
    z_.level_buf_size = kLevelBuffer;
    z_.gzip_flag = IGZIP_DEFLATE;  // raw deflate: the zlib header and checksum are ours
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  isal_zstream* operator->() { return &z_; }
  isal_zstream* get() { return &z_; }

 private:
  std::unique_ptr<uint8_t[]> levelBuffer_;
  isal_zstream z_{};
};

void Grow(Band& band, size_t atLeast) {
  const size_t capacity = std::max(atLeast, band.capacity * 2);
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
  if (band.size) std::memcpy(bigger.get(), band.data.get(), band.size);
  band.data = std::move(bigger);
  band.capacity = capacity;
}

enum class Flush { None, Sync, Final };

// Feeds `size` bytes to the compressor, collecting its output in the band.
void Feed(Deflater& z, Band& band, const uint8_t* data, size_t size, Flush flush) {
  band.adler = isal_adler32(band.adler, data, size);
  band.inBytes += size;
  z->next_in = const_cast<uint8_t*>(data);
  z->avail_in = uint32_t(size);
  z->flush = flush == Flush::Sync ? SYNC_FLUSH : NO_FLUSH;
  z->end_of_stream = flush == Flush::Final;
  for (;;) {
    if (band.capacity - band.size < 256) Grow(band, band.size + (size_t(1) << 16));
    z->next_out = band.data.get() + band.size;
    z->avail_out = uint32_t(std::min<size_t>(band.capacity - band.size, UINT32_MAX));
    if (isal_deflate(z.get()) != COMP_OK) throw ImageIOError("PNG compression failed");
    band.size = size_t(z->next_out - band.data.get());
    // Done once everything is taken and, with room to spare, flushed (or the stream ended).
    if (flush == Flush::Final ? z->internal_state.state == ZSTATE_END
                              : z->avail_in == 0 && z->avail_out != 0)
      return;
  }
}

// What one thread compresses its bands with, made once and reused from band to band.
struct Worker {
  explicit Worker(size_t rowBytes)
      : chunkRows(std::max<size_t>(1, kChunkBytes / (rowBytes + 1))),
        chunk(new uint8_t[chunkRows * (rowBytes + 1)]),
        rowA(kPad + rowBytes + kPad, 0),
        rowB(kPad + rowBytes + kPad, 0) {}
  Deflater z;
  size_t chunkRows;
  std::unique_ptr<uint8_t[]> chunk;
  std::vector<uint8_t> rowA, rowB;
};

void CompressBand(const Bitmap& bitmap, const PngLayout& l, Band& band, bool last, Worker& w) {
  Deflater& z = w.z;
  isal_deflate_reset(z.get());  // each band starts a stream of its own
  const size_t n = l.rowBytes;
  const size_t bandBytes = size_t(band.end - band.first) * (n + 1);
  // Room for the band even stored uncompressed (5 bytes a block of 64 KiB at most), so the
  // buffer is never copied; pages it does not fill are never touched.
  band.capacity = bandBytes + bandBytes / 1024 + 1024;
  band.data.reset(new uint8_t[band.capacity]);

  const size_t chunkRows = w.chunkRows;
  uint8_t* const chunk = w.chunk.get();
  const Flush flushAtEnd = last ? Flush::Final : Flush::Sync;

  if (l.colourType == 3) {
    // Palette indices are no quantities to predict: rows go unfiltered, and the unused
    // bits at the end of a row are written as zeros.
    const unsigned used = unsigned((size_t(bitmap.Width()) * l.bitDepth) % 8);
    const uint8_t lastMask = used ? uint8_t(0xFF << (8 - used)) : 0xFF;
    size_t rows = 0;
    for (int32_t y = band.first; y < band.end; ++y) {
      uint8_t* out = chunk + rows * (n + 1);
      out[0] = kNone;
      std::memcpy(out + 1, bitmap.ScanLine(y), n);
      out[n] &= lastMask;
      if (++rows == chunkRows || y + 1 == band.end) {
        Feed(z, band, chunk, rows * (n + 1), y + 1 == band.end ? flushAtEnd : Flush::None);
        rows = 0;
      }
    }
    return;
  }

  uint8_t* prev = w.rowA.data() + kPad;
  uint8_t* cur = w.rowB.data() + kPad;
  if (band.first > 0)
    bitmap.ReadRowRGB(band.first - 1, prev);
  else
    std::memset(prev, 0, n);  // the row above the first is zeros
  size_t rows = 0;
  for (int32_t y = band.first; y < band.end; ++y) {
    bitmap.ReadRowRGB(y, cur);
    uint8_t* out = chunk + rows * (n + 1);
    const uint8_t type = ChooseFilter(SumFilters(cur, prev, n, out + 1));
    out[0] = type;
    if (type != kPaeth) FilterRow(type, cur, prev, n, out + 1);
    std::swap(cur, prev);
    if (++rows == chunkRows || y + 1 == band.end) {
      Feed(z, band, chunk, rows * (n + 1), y + 1 == band.end ? flushAtEnd : Flush::None);
      rows = 0;
    }
  }
}

// CPUs this process may run on.
unsigned UsableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<Band> CompressRows(const Bitmap& bitmap, const PngLayout& l) {
  const int32_t h = bitmap.Height();
  const uint64_t total = uint64_t(h) * (l.rowBytes + 1);
  const unsigned count =
      unsigned(std::clamp<uint64_t>((total + kBandBytes / 2) / kBandBytes, 1, uint64_t(h)));
  const unsigned threads =
      count < kMinBandsForThreads ? 1 : std::min({UsableCpus(), kMaxThreads, count});
  std::vector<Band> bands(count);
  for (unsigned i = 0; i < count; ++i) {
    bands[i].first = int32_t(int64_t(h) * i / count);
    bands[i].end = int32_t(int64_t(h) * (i + 1) / count);
  }

  std::atomic<unsigned> next{0};
  auto work = [&] {
    std::unique_ptr<Worker> worker;
    for (unsigned i; (i = next.fetch_add(1)) < count;) {
      try {
        if (!worker) worker = std::make_unique<Worker>(l.rowBytes);
        CompressBand(bitmap, l, bands[i], i + 1 == count, *worker);
      } catch (...) {
        bands[i].error = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers; the bands still all get done
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  for (Band& band : bands)
    if (band.error) std::rethrow_exception(band.error);
  return bands;
}

// Everything is compressed before the first byte goes out, so a failure of ISA-L or of
// memory leaves the sink untouched.
void WriteChecked(ByteSink& out, const Bitmap& bitmap) {
  if (bitmap.Empty()) return;
  const PngLayout l = LayoutFor(bitmap);
  std::vector<Band> bands = CompressRows(bitmap, l);

  out.Write(PngSignature, sizeof PngSignature);
  uint8_t ihdr[13] = {};
  Put32(ihdr, uint32_t(bitmap.Width()));
  Put32(ihdr + 4, uint32_t(bitmap.Height()));
  ihdr[8] = l.bitDepth;
  ihdr[9] = l.colourType;
  // Compression, filter method and interlace stay 0: deflate, adaptive filters, none.
  const ByteSink::Span ihdrSpan{ihdr, sizeof ihdr};
  WriteChunk(out, "IHDR", &ihdrSpan, 1);

  if (l.colourType == 3) {
    // Every entry the bit depth allows, so any index in the rows has one; entries the
    // palette lacks are black, as the bitmap reads them.
    uint8_t plte[3 * 256] = {};
    const size_t entries = size_t(1) << l.bitDepth;
    const std::vector<RGBColor>& pal = bitmap.Palette();
    for (size_t i = 0; i < entries && i < pal.size(); ++i) {
      plte[3 * i] = pal[i].r;
      plte[3 * i + 1] = pal[i].g;
      plte[3 * i + 2] = pal[i].b;
    }
    const ByteSink::Span plteSpan{plte, 3 * entries};
    WriteChunk(out, "PLTE", &plteSpan, 1);
  }

  uint32_t adler = 1;
  for (const Band& band : bands) adler = CombineAdler(adler, band.adler, band.inBytes);
  uint8_t trailer[4];
  Put32(trailer, adler);

  // One IDAT chunk per band (larger ones in pieces): the zlib header goes before the first
  // band's data, the checksum after the last's.
  for (size_t i = 0; i < bands.size(); ++i) {
    const Band& band = bands[i];
    size_t at = 0;
    do {
      const size_t piece = std::min(kMaxChunkData, band.size - at);
      ByteSink::Span spans[3];
      size_t n = 0;
      if (i == 0 && at == 0) spans[n++] = {kZlibHeader, sizeof kZlibHeader};
      spans[n++] = {band.data.get() + at, piece};
      at += piece;
      if (i + 1 == bands.size() && at == band.size) spans[n++] = {trailer, sizeof trailer};
      WriteChunk(out, "IDAT", spans, n);
    } while (at < band.size);
  }
  WriteChunk(out, "IEND", nullptr, 0);
}

}  // namespace

void WritePngStream(ByteSink& out, const Bitmap& bitmap) {
  CheckImageSides(bitmap.Width(), bitmap.Height(), "PNG");
  WriteChecked(out, bitmap);
}

void WritePngFile(const std::string& fileName, const Bitmap& bitmap) {
  CheckImageSides(bitmap.Width(), bitmap.Height(), "PNG");
  FileSink file(fileName);
  WriteChecked(file, bitmap);
  file.Close();
}
