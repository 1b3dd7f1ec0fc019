// Images other programs put on the clipboard, at Qt's edge: the three kinds told apart by
// their first bytes, PNG and JPEG decoded by ClipboardImage.h, BMP by Qt's reader (1, 4, 8,
// 16, 24 and 32 bits, run-length encoded or with bit fields, core and Windows headers), held
// to the same limits and messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bitmap.h"
#include "ClipboardImage.h"

namespace fkeep {

// A BMP file as a 32-bit bitmap (B, G, R, X with X 0); an alpha channel is not used (BMP
// writers leave it 0 as often as they fill it). Its size is checked (CheckPasteSize) before
// any pixel memory is taken; a file whose pixels run past its end is refused, as is one Qt
// cannot read. Raises ClipboardImageError.
Bitmap DecodeClipboardBmp(TClipboardReader& bytes);

// Any of the three, by its first bytes, read as the pieces arrive; anything else is refused.
// Raises ClipboardImageError, the source's own where it failed.
Bitmap DecodeClipboardImage(IClipboardBytes& bytes);
// The same for bytes all at hand.
Bitmap DecodeClipboardImage(const uint8_t* data, size_t size);

}  // namespace fkeep
