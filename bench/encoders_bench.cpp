// Throughput of the TIFF, TGA, PCX and PNG writers, into memory and into a file on tmpfs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Bitmap.h"
#include "Bmp2Tiff.h"
#include "ByteSink.h"
#include "PCX.h"
#include "PNG.h"
#include "ScreenContent.h"
#include "Targa.h"

namespace {

// Each value picks a writer together with the depth of its source picture: CodeFor gives the
// bitmap's format, Write and WriteFile the call. All three end in a default, so a value added
// without cases of its own is written as PCX from a 24-bit bitmap.
enum Writer { kTiff, kTgaMapped, kTgaTrue, kPcx1, kPcx4, kPcx8, kPng24, kPng32, kPng8 };

int CodeFor(Writer writer) {
  switch (writer) {
    case kTgaMapped:
    case kPcx8:
    case kPng8:
      return PixelFormats::pf8bit;
    case kPng32:
      return PixelFormats::pf32bit;
    case kPcx1:
      return PixelFormats::pf1bit;
    case kPcx4:
      return PixelFormats::pf4bit;
    default:
      return PixelFormats::pf24bit;
  }
}

void Write(ByteSink& out, const Bitmap& bmp, Writer writer) {
  switch (writer) {
    case kTiff:
      WriteTiffStream(out, bmp);
      break;
    case kTgaMapped:
      // The 1 goes with the 8-bit bitmap CodeFor picks for kTgaMapped, the 2 below with the 24-bit
      // one; WriteFile repeats the same pairs.
      WriteTgaStream(out, bmp, 1);
      break;
    case kTgaTrue:
      WriteTgaStream(out, bmp, 2);
      break;
    case kPng24:
    case kPng32:
    case kPng8:
      WritePngStream(out, bmp);
      break;
    default:
      WritePcxStream(out, bmp, bmp.PixelFormat());
  }
}

void WriteFile(const std::string& name, const Bitmap& bmp, Writer writer) {
  switch (writer) {
    case kTiff:
      WriteTiffFile(name, bmp);
      break;
    case kTgaMapped:
      WriteTgaFile(name, bmp, 1);
      break;
    case kTgaTrue:
      WriteTgaFile(name, bmp, 2);
      break;
    case kPng24:
    case kPng32:
    case kPng8:
      WritePngFile(name, bmp);
      break;
    default:
      WritePcxFile(name, bmp, bmp.PixelFormat());
  }
}

// The picture is made once, before the loop, so its cost stays out of the timing. The sink is new
// in each pass, so growing its buffer is part of what is timed.
void ToMemory(benchmark::State& state, Writer writer) {
  const Bitmap bmp =
      ScreenContent(int32_t(state.range(0)), int32_t(state.range(1)), CodeFor(writer));
  uint64_t bytes = 0;
  for (auto _ : state) {
    MemorySink sink;
    Write(sink, bmp, writer);
    bytes = sink.Bytes().size();
    benchmark::DoNotOptimize(sink.Bytes().data());
  }
  // The rate counts encoded bytes, not pixels: 2 MB written in 10 ms shows as 200 MB/s whatever
  // the picture's size. A writer that compresses better therefore shows a lower rate for the same
  // time.
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  state.counters["file_bytes"] = double(bytes);
}

void ToFile(benchmark::State& state, Writer writer) {
  const Bitmap bmp =
      ScreenContent(int32_t(state.range(0)), int32_t(state.range(1)), CodeFor(writer));
  // The process id keeps two runs at the same time from writing to one file.
  const std::string name = "/dev/shm/fk-encoders-bench-" + std::to_string(::getpid());
  for (auto _ : state) WriteFile(name, bmp, writer);
  // The size is taken once, after the timed loop, from the file the last pass left. If it can't be
  // opened, bytes stays 0 and so does the rate.
  std::FILE* f = std::fopen(name.c_str(), "rb");
  long bytes = 0;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    bytes = std::ftell(f);
    std::fclose(f);
  }
  std::remove(name.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(ToMemory, Tiff24, kTiff)->Apply(Sizes);
BENCHMARK_CAPTURE(ToMemory, Tga8, kTgaMapped)->Apply(Sizes);
BENCHMARK_CAPTURE(ToMemory, Tga24, kTgaTrue)->Apply(Sizes);
BENCHMARK_CAPTURE(ToMemory, Pcx1, kPcx1)->Apply(Sizes);
BENCHMARK_CAPTURE(ToMemory, Pcx4, kPcx4)->Apply(Sizes);
BENCHMARK_CAPTURE(ToMemory, Pcx8, kPcx8)->Apply(Sizes);
// By default the library goes by the calling thread's CPU time, which would miss work done on
// other threads; real time includes it.
BENCHMARK_CAPTURE(ToMemory, Png24, kPng24)->Apply(Sizes)->UseRealTime();
BENCHMARK_CAPTURE(ToMemory, Png32, kPng32)->Apply(Sizes)->UseRealTime();
BENCHMARK_CAPTURE(ToMemory, Png8, kPng8)->Apply(Sizes)->UseRealTime();
BENCHMARK_CAPTURE(ToFile, Tiff24, kTiff)->Apply(Sizes);
BENCHMARK_CAPTURE(ToFile, Tga8, kTgaMapped)->Apply(Sizes);
BENCHMARK_CAPTURE(ToFile, Tga24, kTgaTrue)->Apply(Sizes);
BENCHMARK_CAPTURE(ToFile, Pcx1, kPcx1)->Apply(Sizes);
BENCHMARK_CAPTURE(ToFile, Pcx4, kPcx4)->Apply(Sizes);
BENCHMARK_CAPTURE(ToFile, Pcx8, kPcx8)->Apply(Sizes);
BENCHMARK_CAPTURE(ToFile, Png24, kPng24)->Apply(Sizes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
