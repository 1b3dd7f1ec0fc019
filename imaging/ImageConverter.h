// The six save operations, and the choice among them by file name.
//
// SaveAsBMP, SaveAsJPEG and SaveAsPNG leave the caller's bitmap as it is; SaveAsTIFF,
// SaveAsTGA and SaveAsPCX first bring the caller's bitmap itself into a format their writer
// takes, and it keeps that format afterwards. All six write through a FileSink and raise an
// exception on failure (ImageIOError, BitmapError or JpegError): a new file is then removed again
// and an existing one is left as it was; only a complete image replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

class JpegError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Windows BMP at the bitmap's current pixel format, rows bottom-up. An empty bitmap gives an
// empty file.
void SaveAsBMP(const std::string& fileName, const Bitmap& bitmap);
// The same bytes into a sink.
void WriteBmpStream(ByteSink& out, const Bitmap& bitmap);
// Size in bytes of the BMP file for the bitmap; ImageIOError when it cannot be described
// (a BMP file is limited to 4 GiB).
uint64_t BmpFileSize(const Bitmap& bitmap);
// The same for `height` rows of `format`'s width, pixel format and palette.
uint64_t BmpFileSize(const Bitmap& format, int32_t height);

// A BMP whose rows come in bands, bottom band first, as a screen read hands them over: no
// bitmap of the whole image is needed. The header goes to the sink at once; each Band goes
// to it as it comes. `format` gives the width, pixel format, palette and mark of the rows
// (its own rows are never read, and it need hold no more than one band).
class TBmpBandWriter {
 public:
  // Raises BitmapError for a format BMP cannot hold, ImageIOError for more than 4 GiB.
  TBmpBandWriter(ByteSink& out, const Bitmap& format, int32_t height);
  // Rows `top` .. `top + count - 1`, top row first, `stride` bytes apart, each laid out like
  // a row of `format`. The band must end where the previous one began (the first at the
  // image's bottom); ImageIOError otherwise.
  void Band(int32_t top, int32_t count, const uint8_t* rows, size_t stride);
  // ImageIOError unless every row has come.
  void Finish();

 private:
  ByteSink& FOut;
  size_t FRowBytes;
  size_t FPixels;
  int32_t FNext;  // the rows from here down have been written
  bool FClearFourthByte = false;
};

// Baseline JPEG through libjpeg at the given quality (0 counts as 1). An empty bitmap gives
// an empty file.
void SaveAsJPEG(const std::string& fileName, const Bitmap& bitmap, uint8_t quality);
// Rows of packed R, G, B pixels (3 bytes a pixel, no padding), top row first, for a JPEG of
// pixels that are not held in a bitmap: Rows(y, n) gives rows y .. y + n - 1, asked for in
// order, and keeps them valid until it is called again; what it raises ends the save.
struct TRgbRows {
  int32_t Width = 0;
  int32_t Height = 0;
  std::function<const uint8_t*(int32_t y, int32_t n)> Rows;
};
// The same JPEG as of a 24-bit bitmap of these pixels.
void SaveAsJPEG(const std::string& fileName, const TRgbRows& rows, uint8_t quality);

// PNG of the bitmap's current pixel format: 8-bit RGB for 15 to 32 bits, a palette image of
// 1, 4 or 8 bits for the palette formats (PNG.h). An empty bitmap gives an empty file.
void SaveAsPNG(const std::string& fileName, const Bitmap& bitmap);

void SaveAsTIFF(const std::string& fileName, Bitmap& bitmap);
void SaveAsTGA(const std::string& fileName, Bitmap& bitmap);
void SaveAsPCX(const std::string& fileName, Bitmap& bitmap);

enum class TImageWriter { None, BMP, JPEG, PCX, TGA, TIFF, PNG };

// The image formats a capture can be saved in, one row each: the file extension, its
// writer, and the format's entry in the save dialog's filter list (the entry's name, and its
// 1-based index, which is the row's place here). Every choice by extension reads this table,
// so a new format is one more row.
struct TImageFormat {
  const char* Extension;  // with its ".", in lower case
  TImageWriter Writer;
  const char* FilterName;
  int FilterIndex;
};

// clang-format off
inline constexpr TImageFormat ImageFormats[] = {
    {".bmp", TImageWriter::BMP,  "Bitmap", 1},
    {".jpg", TImageWriter::JPEG, "JPEG",   2},
    {".pcx", TImageWriter::PCX,  "PCX",    3},
    {".tga", TImageWriter::TGA,  "TGA",    4},
    {".tif", TImageWriter::TIFF, "TIFF",   5},
    {".png", TImageWriter::PNG,  "PNG",    6},
};
// clang-format on

static_assert(
    [] {
      int index = 1;
      for (const TImageFormat& format : ImageFormats)
        if (format.FilterIndex != index++) return false;
      return true;
    }(),
    "the filter indexes count the rows from 1");

// The row whose extension equals `extension` without regard to case; null when none does
// (".jpeg" and ".tiff" are not taken).
const TImageFormat* ImageFormatFor(const std::string& extension);

// The text from the last "." of the last path component, looked up with ImageFormatFor.
TImageWriter WriterForFileName(const std::string& fileName);

// Calls the save operation of `writer`; `quality` is for JPEG only. None raises
// ImageIOError("Image format not specified.").
void SaveImage(TImageWriter writer, const std::string& fileName, Bitmap& bitmap, uint8_t quality);
// The same image, with the same preparation of the bitmap, into a sink the caller opened (an
// automatic name's file, reserved by creating it); the caller closes it.
void SaveImage(TImageWriter writer, ByteSink& out, Bitmap& bitmap, uint8_t quality);
