// The largest image side this program writes or pastes: TIFF, TGA and PCX hold a side in a
// 16-bit field, and PNG and the clipboard's paste keep to the same, so every image the
// program holds can go to every format it writes.
#pragma once

#include <cstdint>

inline constexpr int32_t kMaxImageSide = 65535;

// Raises ImageIOError, "Image of W x H pixels is too large for FORMAT (at most 65535 in each
// direction)", unless both sides lie within 0 .. kMaxImageSide.
void CheckImageSides(int32_t width, int32_t height, const char* format);
