#include "ImageConverter.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "Bmp2Tiff.h"
#include "JpegErrors.h"
#include "JpegPlanes.h"
#include "PCX.h"
#include "PNG.h"
#include "Targa.h"

using namespace PixelFormats;

namespace {

// ---------------------------------------------------------------------------------------------
// BMP

struct BmpLayout {
  uint16_t bitCount;
  uint32_t compression;  // 0 BI_RGB, 3 BI_BITFIELDS
  uint32_t colours;      // colour-table entries
  uint32_t masksBytes;
  bool clearFourthByte;
};

// A device bitmap is written like the concrete code of its depth.
BmpLayout LayoutFor(const Bitmap& b) {
  const int code = b.Layout();
  switch (code) {
    case pf1bit:
      return {1, 0, 2, 0, false};
    case pf4bit:
      return {4, 0, 16, 0, false};
    case pf8bit:
      return {8, 0, 256, 0, false};
    case pf15bit:
      return {16, 0, 0, 0, false};
    case pf16bit:
      return {16, 3, 0, 12, false};
    case pf24bit:
      return {24, 0, 0, 0, false};
    case pf32bit:
      return {32, 0, 0, 0, true};
    default:
      throw BitmapError("Cannot write pixel format " + std::to_string(code) + " as BMP");
  }
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t HeaderBytes(const BmpLayout& l) {
  return 14 + 40 + l.masksBytes + 4 * l.colours;
}

// ---------------------------------------------------------------------------------------------
// JPEG. libjpeg reports fatal errors through error_exit, which must not return; it jumps
// back here (JpegErrors.h) and the error becomes a C++ exception once no libjpeg frame is
// left on the stack (exceptions must not cross the C library).

constexpr int32_t kJpegRows = 16;

// How libjpeg takes the bitmap's rows: 24- and 32-bit rows as they are (B, G, R and B, G,
// R, X are input layouts of libjpeg-turbo, converted to YCbCr by the same code as R, G, B,
// so the file is the same), the others turned into R, G, B a few rows at a time.
struct JpegInput {
  J_COLOR_SPACE space;
  int components;
  bool direct;
};

JpegInput JpegInputFor(const Bitmap& bitmap) {
  if (bitmap.Layout() == pf24bit) return {JCS_EXT_BGR, 3, true};
  if (bitmap.Layout() == pf32bit) return {JCS_EXT_BGRX, 4, true};
  return {JCS_RGB, 3, false};
}

// What libjpeg compresses: the size, the input layout, and the rows, `Rows(y, n)` giving rows
// y .. y + n - 1 (n at most kJpegRows) `stride` bytes apart, valid until the next call.
// Or, when `planes` is set, libjpeg takes Y, Cb and Cr planes made as it would make them
// (JpegPlanes.h): `planes(i, y, cb, cr)` points y at the 16 Y rows of block row i, cb and cr
// at its 8 rows each, valid until the next call.
struct JpegSource {
  int32_t width = 0, height = 0;
  JpegInput input{JCS_RGB, 3, false};
  std::function<const uint8_t*(int32_t y, int32_t n, size_t& stride)> rows;
  std::function<void(int32_t blockRow, JSAMPROW* y, JSAMPROW* cb, JSAMPROW* cr)> planes;
};

JpegSource JpegSourceFor(const Bitmap& bitmap, std::vector<uint8_t>& scratch) {
  JpegSource source{bitmap.Width(), bitmap.Height(), JpegInputFor(bitmap), {}, {}};
  if (source.input.direct) {
    source.rows = [&bitmap](int32_t y, int32_t, size_t& stride) {
      stride = bitmap.Stride();
      return bitmap.ScanLine(y);
    };
    return source;
  }
  // Made into R, G, B a few rows at a time.
  scratch.resize(size_t(bitmap.Width()) * 3 * kJpegRows);
  source.rows = [&bitmap, &scratch](int32_t y, int32_t n, size_t& stride) {
    stride = size_t(bitmap.Width()) * 3;
    for (int32_t i = 0; i < n; ++i) bitmap.ReadRowRGB(y + i, scratch.data() + size_t(i) * stride);
    return static_cast<const uint8_t*>(scratch.data());
  };
  return source;
}

// libjpeg's output goes straight into the sink's own space, a block at a time: no buffer of
// the whole file, no copy. A failing sink (a full disk) is kept and becomes libjpeg's error
// exit, so its exception never crosses the C library; it is raised again once libjpeg is
// left.
constexpr size_t kJpegOutBytes = size_t(64) << 10;

struct JpegSinkDestination {
  jpeg_destination_mgr pub;
  ByteSink* sink;
  std::exception_ptr failure;
};

void JpegTakeSpace(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegSinkDestination*>(cinfo->dest);
  bool failed = false;
  try {
    d->pub.next_output_byte = d->sink->Reserve(kJpegOutBytes);
    d->pub.free_in_buffer = kJpegOutBytes;
  } catch (...) {
    d->failure = std::current_exception();
    failed = true;
  }
  // Outside the handler: the jump leaves no exception half-handled.
  if (failed) std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

boolean JpegEmptyOutput(j_compress_ptr cinfo) {
  reinterpret_cast<JpegSinkDestination*>(cinfo->dest)->sink->Commit(kJpegOutBytes);
  JpegTakeSpace(cinfo);
  return TRUE;
}

void JpegTermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegSinkDestination*>(cinfo->dest);
  d->sink->Commit(kJpegOutBytes - d->pub.free_in_buffer);
}

struct JpegJob {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  JpegSinkDestination dest;
};

// Only plain data lives in this frame, so the long jump skips no destructor (the rows are
// asked for outside libjpeg's calls).
bool Compress(JpegJob* job, ByteSink* out, const JpegSource* source, int quality) {
  job->cinfo.err = InitJpegErrors(job->err);
  if (setjmp(job->err.jump)) return false;
  jpeg_create_compress(&job->cinfo);
  job->dest.sink = out;
  job->dest.pub.init_destination = JpegTakeSpace;
  job->dest.pub.empty_output_buffer = JpegEmptyOutput;
  job->dest.pub.term_destination = JpegTermDestination;
  job->cinfo.dest = &job->dest.pub;
  job->cinfo.image_width = JDIMENSION(source->width);
  job->cinfo.image_height = JDIMENSION(source->height);
  job->cinfo.input_components = source->input.components;
  job->cinfo.in_color_space = source->input.space;
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, quality, TRUE);
  if (source->planes) {
    // The defaults' sampling, which the planes are made for: Y full size, Cb and Cr halved.
    const jpeg_component_info* c = job->cinfo.comp_info;
    if (job->cinfo.num_components != 3 || c[0].h_samp_factor != 2 || c[0].v_samp_factor != 2 ||
        c[1].h_samp_factor != 1 || c[1].v_samp_factor != 1 || c[2].h_samp_factor != 1 ||
        c[2].v_samp_factor != 1)
      return false;
    job->cinfo.raw_data_in = TRUE;
    jpeg_start_compress(&job->cinfo, TRUE);
    JSAMPROW y[16], cb[8], cr[8];
    JSAMPARRAY planes[3] = {y, cb, cr};
    const int32_t blockRows = (source->height + 15) / 16;
    for (int32_t i = 0; i < blockRows; ++i) {
      source->planes(i, y, cb, cr);
      jpeg_write_raw_data(&job->cinfo, planes, 16);
    }
    jpeg_finish_compress(&job->cinfo);
    return true;
  }
  jpeg_start_compress(&job->cinfo, TRUE);
  // A few rows per call, top row first; libjpeg only reads the rows it is given.
  JSAMPROW rows[kJpegRows];
  for (int32_t y = 0; y < source->height;) {
    const int32_t n = std::min<int32_t>(kJpegRows, source->height - y);
    size_t stride = 0;
    const uint8_t* first = source->rows(y, n, stride);
    for (int32_t i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(first + size_t(i) * stride);
    y += int32_t(jpeg_write_scanlines(&job->cinfo, rows, JDIMENSION(n)));
  }
  jpeg_finish_compress(&job->cinfo);
  return true;
}

// Releases what libjpeg holds on every way out.
struct JpegJobOwner {
  JpegJob job{};
  ~JpegJobOwner() { jpeg_destroy_compress(&job.cinfo); }
};

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameText(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != b[i]) return false;
  return true;
}

}  // namespace

uint64_t BmpFileSize(const Bitmap& bitmap) {
  return BmpFileSize(bitmap, bitmap.Height());
}

uint64_t BmpFileSize(const Bitmap& format, int32_t height) {
  const BmpLayout l = LayoutFor(format);
  const uint64_t size =
      uint64_t(HeaderBytes(l)) + uint64_t(format.Stride()) * uint64_t(std::max(height, 0));
  if (size > 0xFFFFFFFFu) throw ImageIOError("Image too large for a BMP file");
  return size;
}

void WriteBmpStream(ByteSink& out, const Bitmap& bitmap) {
  if (bitmap.Empty()) return;
  TBmpBandWriter writer(out, bitmap, bitmap.Height());
  writer.Band(0, bitmap.Height(), bitmap.Bits(), bitmap.Stride());
  writer.Finish();
}

TBmpBandWriter::TBmpBandWriter(ByteSink& out, const Bitmap& format, int32_t height)
    : FOut(out),
      FRowBytes(format.Stride()),
      FPixels(size_t(std::max(format.Width(), 0))),
      FNext(std::max(height, 0)) {
  if (format.Width() <= 0 || height <= 0) {
    FNext = 0;  // an empty image is an empty file
    return;
  }
  const BmpLayout l = LayoutFor(format);
  const uint64_t fileSize = BmpFileSize(format, height);
  const uint32_t offset = HeaderBytes(l);
  FClearFourthByte = l.clearFourthByte && !format.UnusedByteClear();

  std::vector<uint8_t> head(offset, 0);
  uint8_t* h = head.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, uint32_t(fileSize));
  Put32(h + 10, offset);
  uint8_t* info = h + 14;
  Put32(info, 40);
  Put32(info + 4, uint32_t(format.Width()));
  Put32(info + 8, uint32_t(height));  // positive: bottom row first
  Put16(info + 12, 1);
  Put16(info + 14, l.bitCount);
  Put32(info + 16, l.compression);
  Put32(info + 20, uint32_t(fileSize - offset));
  Put32(info + 32, l.colours);
  uint8_t* p = info + 40;
  if (l.masksBytes) {
    Put32(p, 0xF800);
    Put32(p + 4, 0x07E0);
    Put32(p + 8, 0x001F);
    p += 12;
  }
  // Entries the palette lacks stay black, as the bitmap reads them.
  const std::vector<RGBColor>& pal = format.Palette();
  for (uint32_t i = 0; i < l.colours && i < pal.size(); ++i) {
    p[i * 4] = pal[i].b;
    p[i * 4 + 1] = pal[i].g;
    p[i * 4 + 2] = pal[i].r;
  }
  out.SizeHint(fileSize);
  out.Write(head.data(), head.size());
}

void TBmpBandWriter::Band(int32_t top, int32_t count, const uint8_t* rows, size_t stride) {
  if (count <= 0) return;
  if (top < 0 || int64_t(top) + count != FNext) throw ImageIOError("BMP rows out of order");
  // Rows go to the sink bottom row first, a batch of them per call; the kernel gathers them
  // straight from where they are held. A batch is small enough to stay in the cache from
  // the look at its rows to the kernel's copy.
  constexpr int32_t kBatch = 256;
  constexpr size_t kBatchBytes = size_t(256) << 10;
  const int32_t batch = int32_t(std::clamp<size_t>(kBatchBytes / FRowBytes, 1, kBatch));
  ByteSink::Span spans[kBatch];
  for (int32_t y = count; y > 0;) {
    const int32_t n = std::min(batch, y);
    // Device pixels may carry anything in the unused byte of 32-bit pixels, and readers
    // could take it for alpha: it is written as 0. Rows known to have it clear (the screen
    // reader's) and rows that are found to have it clear go as they are; a batch with any
    // set is copied into the sink's own space with the byte cleared.
    bool asHeld = true;
    for (int32_t i = 1; FClearFourthByte && asHeld && i <= n; ++i)
      asHeld = FourthBytesClear(rows + size_t(y - i) * stride, FPixels);
    if (asHeld) {
      for (int32_t i = 0; i < n; ++i) spans[i] = {rows + size_t(--y) * stride, FRowBytes};
      FOut.WriteSpans(spans, size_t(n));
    } else {
      for (int32_t i = 0; i < n; ++i) {
        uint8_t* d = FOut.Reserve(FRowBytes);
        CopyClearingFourthByte(d, rows + size_t(--y) * stride, FPixels);
        FOut.Commit(FRowBytes);
      }
    }
  }
  FNext = top;
}

void TBmpBandWriter::Finish() {
  if (FNext != 0) throw ImageIOError("the image's rows did not all come");
}

void SaveAsBMP(const std::string& fileName, const Bitmap& bitmap) {
  if (!bitmap.Empty()) BmpFileSize(bitmap);  // refuse before creating the file
  FileSink file(fileName);
  WriteBmpStream(file, bitmap);
  file.Close();
}

namespace {

constexpr const char* MsgNoFormat = "Image format not specified.";

// Block row i of the rows made into its planes at `at`.
void MakeBlockRow(const TRgbRows& rows, const TJpegPlaneLayout& layout, int32_t i, uint8_t* at) {
  const int32_t top = i * 16;
  MakeJpegPlanes(layout, top, rows.Rows(top, std::min(16, rows.Height - top)),
                 size_t(rows.Width) * 3, at);
}

// The rows of the block row's planes held at `at` (JpegPlanes.h), for libjpeg.
void PointAtPlanes(const TJpegPlaneLayout& layout, uint8_t* at, JSAMPROW* y, JSAMPROW* cb,
                   JSAMPROW* cr) {
  for (int r = 0; r < 16; ++r) y[r] = at + size_t(r) * layout.YStride;
  for (int r = 0; r < 8; ++r) {
    cb[r] = at + layout.CbOffset() + size_t(r) * layout.CStride;
    cr[r] = at + layout.CrOffset() + size_t(r) * layout.CStride;
  }
}

// Whether a second thread would find a CPU of its own now: fewer tasks are runnable (the
// kernel's instant count, this one included) than this process has CPUs. On a busy machine
// the plane maker would wait for a CPU and hold the compression up with it, and making the
// planes in line costs less (measured: 0.97x cjpeg's time in line, 1.5x with the thread,
// under load). FK_JPEG_PLANE_THREAD=0 or 1 in the environment decides it instead.
bool SecondThreadPays() {
  const char* forced = std::getenv("FK_JPEG_PLANE_THREAD");
  if (forced && *forced) return std::strcmp(forced, "0") != 0;
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) return false;
  // "0.52 0.58 0.59 2/467 12345": the runnable tasks before the slash.
  char text[128] = {};
  FILE* f = std::fopen("/proc/loadavg", "re");
  if (!f) return false;
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  const char* field = text;
  for (int i = 0; i < 3 && field; ++i) {
    field = std::strchr(field, ' ');
    if (field) ++field;
  }
  if (!field) return false;
  char* end = nullptr;
  const long runnable = std::strtol(field, &end, 10);
  if (end == field || *end != '/') return false;
  return runnable < CPU_COUNT(&cpus);
}

// Makes the planes of R, G, B rows on a thread of its own, a few block rows ahead of the
// encoder: the reading of the rows and their conversion run beside libjpeg's compression.
class TJpegPlaneMaker {
 public:
  explicit TJpegPlaneMaker(const TRgbRows& rows)
      : FRows(rows), FLayout(TJpegPlaneLayout::For(rows.Width, rows.Height)) {
    for (auto& chunk : FChunks) chunk.reset(new uint8_t[FLayout.BlockRowBytes() * kChunkBlockRows]);
    FThread = std::thread([this] { Run(); });
  }
  ~TJpegPlaneMaker() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
  }
  TJpegPlaneMaker(const TJpegPlaneMaker&) = delete;
  TJpegPlaneMaker& operator=(const TJpegPlaneMaker&) = delete;

  // Block row i's planes, asked for in order; raises what making them raised.
  void Planes(int32_t i, JSAMPROW* y, JSAMPROW* cb, JSAMPROW* cr) {
    const int64_t chunk = i / kChunkBlockRows;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      if (chunk > FReleased) {
        FReleased = chunk;  // the chunks above it are done with
        FChanged.notify_all();
      }
      FChanged.wait(lock, [&] { return FFilled > chunk || FFailure; });
      if (FFilled <= chunk) std::rethrow_exception(FFailure);
    }
    PointAtPlanes(FLayout, BlockRow(i), y, cb, cr);
  }

 private:
  // Six block rows in flight (about 0.5 MiB at 3840 pixels a row) keep the thread ahead of
  // the encoder; a larger ring measured slower, its pages' first touches costing more than
  // the hand-overs it saves.
  static constexpr int64_t kChunkBlockRows = 2;
  static constexpr int64_t kChunks = 3;

  uint8_t* BlockRow(int64_t i) {
    return FChunks[size_t((i / kChunkBlockRows) % kChunks)].get() +
           size_t(i % kChunkBlockRows) * FLayout.BlockRowBytes();
  }

  void Run() {
    try {
      const int64_t blockRows = (FLayout.Height + 15) / 16;
      for (int64_t chunk = 0; chunk * kChunkBlockRows < blockRows; ++chunk) {
        {
          std::unique_lock<std::mutex> lock(FMutex);
          FChanged.wait(lock, [&] { return chunk < FReleased + kChunks || FStop; });
          if (FStop) return;
        }
        const int64_t end = std::min(blockRows, (chunk + 1) * kChunkBlockRows);
        for (int64_t i = chunk * kChunkBlockRows; i < end; ++i)
          MakeBlockRow(FRows, FLayout, int32_t(i), BlockRow(i));
        std::lock_guard<std::mutex> lock(FMutex);
        FFilled = chunk + 1;
        FChanged.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(FMutex);
      FFailure = std::current_exception();
      FChanged.notify_all();
    }
  }

  const TRgbRows& FRows;
  const TJpegPlaneLayout FLayout;
  std::unique_ptr<uint8_t[]> FChunks[kChunks];
  std::mutex FMutex;
  std::condition_variable FChanged;
  int64_t FFilled = 0;    // chunks made
  int64_t FReleased = 0;  // chunks below this one are done with
  bool FStop = false;
  std::exception_ptr FFailure;
  std::thread FThread;  // last: started once everything above is set
};

// The file's bytes go to the sink as libjpeg makes them; a failure raises (the sink's own, or
// libjpeg's as JpegError) and the sink, never closed, keeps nothing of it.
void CompressJpeg(ByteSink& out, const JpegSource& source, uint8_t quality) {
  JpegJobOwner owner;
  if (!Compress(&owner.job, &out, &source, quality)) {
    if (owner.job.dest.failure) std::rethrow_exception(owner.job.dest.failure);
    throw JpegError(std::string("JPEG compression failed: ") + owner.job.err.message);
  }
}

void WriteJpegStream(ByteSink& out, const Bitmap& bitmap, uint8_t quality) {
  if (bitmap.Empty()) return;
  std::vector<uint8_t> scratch;
  CompressJpeg(out, JpegSourceFor(bitmap, scratch), quality);
}

// The code the TGA writer gets the bitmap in, and its kind.
int PrepareForTga(Bitmap& bitmap) {
  if (bitmap.PixelFormat() == pf8bit) return tgaColorMapped;
  bitmap.SetPixelFormat(pf24bit);
  return tgaTrueColor;
}

void PrepareForPcx(Bitmap& bitmap) {
  const int code = bitmap.PixelFormat();
  if (code != pf1bit && code != pf4bit && code != pf8bit) bitmap.SetPixelFormat(pf8bit);
}

}  // namespace

void SaveAsJPEG(const std::string& fileName, const Bitmap& bitmap, uint8_t quality) {
  FileSink file(fileName);
  WriteJpegStream(file, bitmap, quality);
  file.Close();
}

void SaveAsJPEG(const std::string& fileName, const TRgbRows& rows, uint8_t quality) {
  FileSink file(fileName);
  if (rows.Width > 0 && rows.Height > 0) {
    JpegSource source{rows.Width, rows.Height, JpegInput{JCS_RGB, 3, true}, {}, {}};
    if (SecondThreadPays()) {
      TJpegPlaneMaker maker(rows);
      source.planes = [&maker](int32_t i, JSAMPROW* y, JSAMPROW* cb, JSAMPROW* cr) {
        maker.Planes(i, y, cb, cr);
      };
      CompressJpeg(file, source, quality);
    } else {
      // Each block row's planes made just before libjpeg takes them, still in the cache.
      const TJpegPlaneLayout layout = TJpegPlaneLayout::For(rows.Width, rows.Height);
      std::vector<uint8_t> planes(layout.BlockRowBytes());
      source.planes = [&](int32_t i, JSAMPROW* y, JSAMPROW* cb, JSAMPROW* cr) {
        MakeBlockRow(rows, layout, i, planes.data());
        PointAtPlanes(layout, planes.data(), y, cb, cr);
      };
      CompressJpeg(file, source, quality);
    }
  }
  file.Close();
}

void SaveAsPNG(const std::string& fileName, const Bitmap& bitmap) {
  WritePngFile(fileName, bitmap);
}

void SaveAsTIFF(const std::string& fileName, Bitmap& bitmap) {
  bitmap.SetPixelFormat(pf24bit);
  WriteTiffFile(fileName, bitmap);
}

void SaveAsTGA(const std::string& fileName, Bitmap& bitmap) {
  const int kind = PrepareForTga(bitmap);
  WriteTgaFile(fileName, bitmap, kind);
}

void SaveAsPCX(const std::string& fileName, Bitmap& bitmap) {
  PrepareForPcx(bitmap);
  WritePcxFile(fileName, bitmap, bitmap.PixelFormat());
}

const TImageFormat* ImageFormatFor(const std::string& extension) {
  for (const TImageFormat& format : ImageFormats)
    if (SameText(extension, format.Extension)) return &format;
  return nullptr;
}

TImageWriter WriterForFileName(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot < start) return TImageWriter::None;
  const TImageFormat* format = ImageFormatFor(fileName.substr(dot));
  return format ? format->Writer : TImageWriter::None;
}

void SaveImage(TImageWriter writer, const std::string& fileName, Bitmap& bitmap, uint8_t quality) {
  switch (writer) {
    case TImageWriter::BMP:
      SaveAsBMP(fileName, bitmap);
      return;
    case TImageWriter::JPEG:
      SaveAsJPEG(fileName, bitmap, quality);
      return;
    case TImageWriter::PCX:
      SaveAsPCX(fileName, bitmap);
      return;
    case TImageWriter::TGA:
      SaveAsTGA(fileName, bitmap);
      return;
    case TImageWriter::TIFF:
      SaveAsTIFF(fileName, bitmap);
      return;
    case TImageWriter::PNG:
      SaveAsPNG(fileName, bitmap);
      return;
    case TImageWriter::None:
      break;
  }
  throw ImageIOError(MsgNoFormat);
}

void SaveImage(TImageWriter writer, ByteSink& out, Bitmap& bitmap, uint8_t quality) {
  switch (writer) {
    case TImageWriter::BMP:
      WriteBmpStream(out, bitmap);
      return;
    case TImageWriter::JPEG:
      WriteJpegStream(out, bitmap, quality);
      return;
    case TImageWriter::PCX:
      PrepareForPcx(bitmap);
      WritePcxStream(out, bitmap, bitmap.PixelFormat());
      return;
    case TImageWriter::TGA: {
      const int kind = PrepareForTga(bitmap);
      WriteTgaStream(out, bitmap, kind);
      return;
    }
    case TImageWriter::TIFF:
      bitmap.SetPixelFormat(pf24bit);
      WriteTiffStream(out, bitmap);
      return;
    case TImageWriter::PNG:
      WritePngStream(out, bitmap);
      return;
    case TImageWriter::None:
      break;
  }
  throw ImageIOError(MsgNoFormat);
}
