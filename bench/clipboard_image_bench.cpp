// A 3840x2160 image pasted from the clipboard: the bytes another program offers turned into
// the 32-bit bitmap "&Paste" draws from, for each kind the clipboard reader takes:
//   Png/program   a PNG as most programs write it (libpng at zlib's default level)
//   Png/ours      a PNG as FKeep's own copies carry it (our writer: ISA-L, level 1)
//   Jpeg          baseline JPEG, quality 90 (libjpeg)
//   Bmp/24, /32   uncompressed BMP at 24 and 32 bits (our BMP writer)
// The content is screen-like (ScreenContent.h).
#include <benchmark/benchmark.h>

#include <vector>

#include "PasteBytes.h"
#include "QtClipboardImage.h"

using namespace fkeep;

namespace {

using paste_bytes::Encoded;
using paste_bytes::kHeight;
using paste_bytes::kWidth;
using paste_bytes::ProgramPng;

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
