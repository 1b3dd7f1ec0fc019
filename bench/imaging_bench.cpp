// Pixel-format conversions and the BMP and JPEG save operations at full-HD and 4K sizes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Bitmap.h"
#include "ImageConverter.h"

using namespace PixelFormats;

namespace {

// Screen-like content: flat panels with gradients, and bands of busy detail (text, photos).
Bitmap Screen(int32_t w, int32_t h, int code, int depth = 0) {
  // The loop below writes four bytes a pixel, so a device bitmap has to be asked for with a depth
  // of 32, as the callers here do. Any other code starts at 32 bits and is converted at the end.
  Bitmap bmp = code == pfDevice ? Bitmap::Device(w, h, depth) : Bitmap(w, h, pf32bit);
  uint32_t s = 987654321u;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    // Bands are 24 rows high and one in five is busy: rows 0 to 23, then 120 to 143.
    const bool busy = (y / 24) % 5 == 0;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = row + size_t(x) * 4;
      if (busy) {
        // The seed is fixed and moves on only at busy pixels, so a given size has the same picture
        // in every run.
        s = s * 1664525u + 1013904223u;
        p[0] = uint8_t(s >> 24);
        p[1] = uint8_t(s >> 16);
        p[2] = uint8_t(s >> 8);
      } else {
        p[0] = uint8_t(200 + x / 64 % 40);
        p[1] = uint8_t(180 + y / 32 % 60);
        // Runs from 0 at the left edge to 254 at the right: at width 3840, 3839 * 255 / 3840 is
        // 254.
        p[2] = uint8_t(x * 255 / w);
      }
      p[3] = 0xFF;  // as X servers deliver it
    }
  }
  if (code != pfDevice) bmp.SetPixelFormat(code);
  return bmp;
}

std::string TempFile(const char* ext) {
  // /dev/shm is held in memory on Linux, which keeps disk speed out of the save timings; /tmp may
  // be on a disk.
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/fk-imaging-bench-" + std::to_string(getpid()) + ext;
}

void SetSize(benchmark::State& state, const Bitmap& b) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.SizeBytes()));
  // One 3840x2160 pass is about 8.29 megapixels, so 10 ms a pass gives about 829. Starting from a
  // double keeps the product from overflowing an int.
  state.counters["Mpixel/s"] = benchmark::Counter(
      double(state.iterations()) * b.Width() * b.Height() / 1e6, benchmark::Counter::kIsRate);
}

// args: width, height, source code (0: device 32), target code
void BM_Convert(benchmark::State& state) {
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  const int from = int(state.range(2)), to = int(state.range(3));
  const Bitmap source = Screen(w, h, from, 32);
  for (auto _ : state) {
    state.PauseTiming();
    // SetPixelFormat changes the bitmap in place, so each pass needs a new copy; otherwise the
    // second would find it already converted.
    Bitmap b = source;
    state.ResumeTiming();
    b.SetPixelFormat(to);
    benchmark::DoNotOptimize(b.Bits());
    state.PauseTiming();
    // Drops the converted pixels while the clock is stopped, so that freeing them isn't timed.
    b = Bitmap();
    state.ResumeTiming();
  }
  SetSize(state, source);
}

void ConvertArgs(benchmark::internal::Benchmark* b) {
  const int conversions[][2] = {{pfDevice, pf24bit}, {pf24bit, pf8bit},  {pf24bit, pf4bit},
                                {pf24bit, pf1bit},   {pf24bit, pf15bit}, {pf24bit, pf16bit},
                                {pf8bit, pf24bit},   {pf16bit, pf24bit}};
  // Two sizes by eight conversions make 16 runs; the argument order must match the indexes
  // BM_Convert reads.
  for (auto size : {std::pair{1920, 1080}, std::pair{3840, 2160}})
    for (auto c : conversions) b->Args({size.first, size.second, c[0], c[1]});
  b->ArgNames({"w", "h", "from", "to"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Convert)->Apply(ConvertArgs);

// args: width, height, code (0: device 32)
void BM_SaveAsBMP(benchmark::State& state) {
  const Bitmap b =
      Screen(int32_t(state.range(0)), int32_t(state.range(1)), int(state.range(2)), 32);
  const std::string file = TempFile(".bmp");
  for (auto _ : state) SaveAsBMP(file, b);
  std::remove(file.c_str());
  SetSize(state, b);
}
BENCHMARK(BM_SaveAsBMP)
    ->ArgNames({"w", "h", "code"})
    ->Args({1920, 1080, pfDevice})
    ->Args({3840, 2160, pfDevice})
    ->Args({3840, 2160, pf24bit})
    ->Args({3840, 2160, pf8bit})
    ->Unit(benchmark::kMillisecond);

// args: width, height, quality
void BM_SaveAsJPEG(benchmark::State& state) {
  const Bitmap b = Screen(int32_t(state.range(0)), int32_t(state.range(1)), pfDevice, 32);
  const std::string file = TempFile(".jpg");
  for (auto _ : state) SaveAsJPEG(file, b, uint8_t(state.range(2)));
  std::remove(file.c_str());
  // Counts the source's raw bytes, not the file's, so the rates at quality 100 and 75 can be
  // compared directly.
  SetSize(state, b);
}
BENCHMARK(BM_SaveAsJPEG)
    ->ArgNames({"w", "h", "q"})
    ->Args({1920, 1080, 100})
    ->Args({3840, 2160, 100})
    ->Args({3840, 2160, 75})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
