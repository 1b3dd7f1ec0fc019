// TGA writer: uncompressed, top row first, colour-mapped 8-bit (kind 1) or true colour
// 24-bit (kind 2).
#pragma once

#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"

enum : int { tgaColorMapped = 1, tgaTrueColor = 2 };

// Size in bytes of the TGA file of the given kind. Raises ImageIOError for a side beyond
// 65535 pixels (the sizes are 16-bit fields) or an unknown kind.
uint64_t TgaFileSize(int32_t width, int32_t height, int tgaKind);

// Creates the file (replacing any), writes it and closes it, also on failure. Kind 1 needs
// an 8-bit (code 3) bitmap, kind 2 a 24-bit (code 6) one; a mismatch or a bitmap too large
// is refused before the file is created. An empty bitmap leaves an empty file.
void WriteTgaFile(const std::string& fileName, const Bitmap& bitmap, int tgaKind);
void WriteTgaStream(ByteSink& out, const Bitmap& bitmap, int tgaKind);
