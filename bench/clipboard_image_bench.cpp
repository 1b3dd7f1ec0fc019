// A 3840x2160 image pasted from the clipboard: the bytes another program offers turned into
// the 32-bit bitmap "&Paste" draws from, for each kind the clipboard reader takes:
//   Png/program   a PNG as most programs write it (libpng at zlib's default level)
//   Png/ours      a PNG as FKeep's own copies carry it (our writer: ISA-L, level 1)
//   Jpeg          baseline JPEG, quality 90 (libjpeg)
//   Bmp/24, /32   uncompressed BMP at 24 and 32 bits (our BMP writer)
// The content is screen-like (ScreenContent.h).
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <vector>

#include "Bitmap.h"
#include "ByteSink.h"
#include "ImageConverter.h"
#include "PNG.h"
#include "QtClipboardImage.h"
#include "ScreenContent.h"

using namespace fkeep;

namespace {

constexpr int32_t kWidth = 3840, kHeight = 2160;

std::vector<uint8_t> Encoded(TImageWriter writer, int code) {
  MemorySink sink;
  Bitmap bmp = ScreenContent(kWidth, kHeight, code);
  SaveImage(writer, sink, bmp, 90);
  return sink.Bytes();
}

// libpng's simplified writer: RGB rows, zlib's default level and libpng's own filter choice.
std::vector<uint8_t> ProgramPng() {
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

void Decode(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  for (auto _ : state) {
    Bitmap image = DecodeClipboardImage(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(image.Bits());
  }
  state.counters["bytes"] = double(bytes.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_Paste_Png_program(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = ProgramPng();
  Decode(state, bytes);
}
void BM_Paste_Png_ours(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = Encoded(TImageWriter::PNG, PixelFormats::pf24bit);
  Decode(state, bytes);
}
void BM_Paste_Jpeg(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = Encoded(TImageWriter::JPEG, PixelFormats::pf24bit);
  Decode(state, bytes);
}
void BM_Paste_Bmp_24(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = Encoded(TImageWriter::BMP, PixelFormats::pf24bit);
  Decode(state, bytes);
}
void BM_Paste_Bmp_32(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = Encoded(TImageWriter::BMP, PixelFormats::pf32bit);
  Decode(state, bytes);
}

BENCHMARK(BM_Paste_Png_program)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paste_Png_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paste_Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paste_Bmp_24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paste_Bmp_32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
