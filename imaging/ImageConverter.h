// The five save operations, and the choice among them by file name.
//
// SaveAsBMP and SaveAsJPEG leave the caller's bitmap as it is; SaveAsTIFF, SaveAsTGA and
// SaveAsPCX first bring the caller's bitmap itself into a format their writer takes, and it
// keeps that format afterwards. All five create the file anew and raise an exception on
// failure (ImageIOError, BitmapError or JpegError); what was written before stays on disk.
#pragma once

#include <cstdint>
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

// Baseline JPEG through libjpeg at the given quality (0 counts as 1). An empty bitmap gives
// an empty file.
void SaveAsJPEG(const std::string& fileName, const Bitmap& bitmap, uint8_t quality);

void SaveAsTIFF(const std::string& fileName, Bitmap& bitmap);
void SaveAsTGA(const std::string& fileName, Bitmap& bitmap);
void SaveAsPCX(const std::string& fileName, Bitmap& bitmap);

enum class TImageWriter { None, BMP, JPEG, PCX, TGA, TIFF };

// The text from the last "." of the last path component, compared without regard to case
// with ".bmp", ".jpg", ".pcx", ".tga" and ".tif". ".jpeg" and ".tiff" are not taken.
TImageWriter WriterForFileName(const std::string& fileName);

// Calls the save operation of `writer`; `quality` is for JPEG only. None raises
// ImageIOError("Image format not specified.").
void SaveImage(TImageWriter writer, const std::string& fileName, Bitmap& bitmap, uint8_t quality);
