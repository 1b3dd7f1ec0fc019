#include "ImageConverter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "Bmp2Tiff.h"
#include "JpegErrors.h"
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

struct JpegJob {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

// Only plain data lives in this frame, so the long jump skips no destructor. `row` holds
// kJpegRows rows of R, G, B for bitmaps libjpeg cannot read directly.
bool Compress(JpegJob* job, const Bitmap* bitmap, int quality, uint8_t* row,
              const TRowsReady* ready) {
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = JpegErrorExit;
  job->err.pub.emit_message = JpegSilence;
  job->err.message[0] = '\0';
  if (setjmp(job->err.jump)) return false;
  const JpegInput input = JpegInputFor(*bitmap);
  jpeg_create_compress(&job->cinfo);
  jpeg_mem_dest(&job->cinfo, &job->buffer, &job->size);
  job->cinfo.image_width = JDIMENSION(bitmap->Width());
  job->cinfo.image_height = JDIMENSION(bitmap->Height());
  job->cinfo.input_components = input.components;
  job->cinfo.in_color_space = input.space;
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, quality, TRUE);
  jpeg_start_compress(&job->cinfo, TRUE);
  // A few rows per call, top row first.
  JSAMPROW rows[kJpegRows];
  const size_t rowBytes = size_t(bitmap->Width()) * 3;
  for (int32_t y = 0; y < bitmap->Height();) {
    const int32_t n = std::min<int32_t>(kJpegRows, bitmap->Height() - y);
    if (ready) (*ready)(y + n);
    for (int32_t i = 0; i < n; ++i) {
      if (input.direct) {
        // libjpeg only reads the rows it is given.
        rows[i] = const_cast<JSAMPROW>(bitmap->ScanLine(y + i));
      } else {
        rows[i] = row + size_t(i) * rowBytes;
        bitmap->ReadRowRGB(y + i, rows[i]);
      }
    }
    y += int32_t(jpeg_write_scanlines(&job->cinfo, rows, JDIMENSION(n)));
  }
  jpeg_finish_compress(&job->cinfo);
  return true;
}

// Releases what libjpeg holds on every way out.
struct JpegJobOwner {
  JpegJob job{};
  ~JpegJobOwner() {
    jpeg_destroy_compress(&job.cinfo);
    std::free(job.buffer);
  }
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

// The whole image is compressed into memory first, so libjpeg's failures come before any
// byte reaches the file.
void CompressJpeg(JpegJobOwner& owner, const Bitmap& bitmap, uint8_t quality,
                  const TRowsReady* ready = nullptr) {
  std::vector<uint8_t> row(JpegInputFor(bitmap).direct ? 0
                                                       : size_t(bitmap.Width()) * 3 * kJpegRows);
  if (!Compress(&owner.job, &bitmap, quality, row.data(), ready))
    throw JpegError(std::string("JPEG compression failed: ") + owner.job.err.message);
}

void WriteJpegStream(ByteSink& out, const Bitmap& bitmap, uint8_t quality) {
  if (bitmap.Empty()) return;
  JpegJobOwner owner;
  CompressJpeg(owner, bitmap, quality);
  out.Write(owner.job.buffer, owner.job.size);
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
  SaveAsJPEG(fileName, bitmap, quality, TRowsReady());
}

void SaveAsJPEG(const std::string& fileName, const Bitmap& bitmap, uint8_t quality,
                const TRowsReady& ready) {
  if (bitmap.Empty()) {
    FileSink file(fileName);
    file.Close();
    return;
  }
  JpegJobOwner owner;
  CompressJpeg(owner, bitmap, quality, ready ? &ready : nullptr);
  FileSink file(fileName);
  file.Write(owner.job.buffer, owner.job.size);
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
