// TIFF writer: a 24-bit bitmap as one uncompressed, little-endian, full-colour strip.
#pragma once

#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

// Size in bytes of the TIFF file for a width x height image. Raises ImageIOError when the
// image cannot be described: a side beyond 65535 pixels (the sizes are 16-bit fields) or a
// file beyond 4 GiB (offsets are 32-bit).
uint64_t TiffFileSize(int32_t width, int32_t height);

// Creates the file (replacing any), writes it and closes it, also on failure. A bitmap that
// is not 24 bits (code 6) or too large is refused before the file is created; an empty
// bitmap leaves an empty file.
void WriteTiffFile(const std::string& fileName, const Bitmap& bitmap);

// Writes the file into an empty sink positioned at its start. Writes nothing for an empty
// bitmap.
void WriteTiffStream(ByteSink& out, const Bitmap& bitmap);
