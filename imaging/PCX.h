// PCX writer: version 5, run-length encoded, for palette bitmaps of 1, 4 and 8 bits.
#pragma once

#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

// Creates the file (replacing any), writes it and closes it, also on failure. pixelFormat
// is 1, 2 or 3 and must be the bitmap's code; a mismatch or a side beyond 65535 pixels is
// refused before the file is created. An empty bitmap leaves an empty file.
void WritePcxFile(const std::string& fileName, const Bitmap& bitmap, int pixelFormat);
void WritePcxStream(ByteSink& out, const Bitmap& bitmap, int pixelFormat);
