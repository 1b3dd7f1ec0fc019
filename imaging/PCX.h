// PCX writer: version 5, run-length encoded, for palette bitmaps of 1, 4 and 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

// Run-length encodes one plane line into `out` (room for 2 * size bytes) and returns the
// number of bytes produced. Runs stop at 63 bytes and at the end of the line.
size_t PcxEncodeLine(const uint8_t* line, size_t size, uint8_t* out);

// Creates the file (replacing any), writes it and closes it, also on failure. pixelFormat
// is 1, 2 or 3 and must be the bitmap's code; a mismatch or a side beyond 65535 pixels is
// refused before the file is created. An empty bitmap leaves an empty file.
void WritePcxFile(const std::string& fileName, const Bitmap& bitmap, int pixelFormat);
void WritePcxStream(ByteSink& out, const Bitmap& bitmap, int pixelFormat);
