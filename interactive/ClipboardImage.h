// Images other programs put on the clipboard, for the preview editor's "&Paste": PNG, JPEG
// and BMP files as the clipboard carries them (image/png, image/jpeg, image/bmp), told apart
// by their first bytes, since an offer's name says nothing for sure. The data comes from
// whatever program owns the clipboard, so it goes through maintained decoders only, held to
// our limits: the image's size is checked against the limits below before any pixel memory
// is taken, and an image that does not decode completely and correctly is refused with a
// message instead of being guessed at. This part, free of Qt: PNG through libpng, JPEG
// through libjpeg. BMP goes through Qt's reader, at Qt's edge (QtClipboardImage.h), which
// also tells the three apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Bitmap.h"
#include "ImageLimits.h"

namespace fkeep {

// Larger images are refused: no image file this program writes takes more than
// kMaxImageSide pixels a side, and 64 Mi pixels (8192 x 8192, 256 MiB at 32 bits) keep a
// paste, which holds the image twice for a moment, well inside a desktop's memory; an 8K
// screen is 33 Mi pixels.
inline constexpr int64_t MaxPastePixels = int64_t(1) << 26;

inline constexpr const char* MsgNoClipboardImage = "The clipboard holds no image.";
inline constexpr const char* MsgClipboardImageUnreadable =
    "The image on the clipboard cannot be read.";
// "The image on the clipboard is too large to paste (70000 x 20 pixels)."
std::string ClipboardImageTooLarge(int64_t width, int64_t height);

// A refused paste: what() is the message for the user; Detail() says what was wrong with
// the data, for stderr.
class ClipboardImageError : public std::runtime_error {
 public:
  ClipboardImageError(const std::string& message, std::string detail)
      : std::runtime_error(message), detail_(std::move(detail)) {}
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

enum class TClipboardImageKind { Unknown, PNG, JPEG, BMP };
TClipboardImageKind SniffClipboardImage(const uint8_t* data, size_t size);

// Raises ClipboardImageError (too large) unless width x height is within the limits.
void CheckPasteSize(int64_t width, int64_t height);

// A PNG or JPEG file as a 32-bit bitmap (B, G, R, X with X 0). Raise ClipboardImageError:
// too large, or not an image that decodes completely (a damaged or cut-off file, a wrong
// chunk CRC or zlib checksum, a JPEG libjpeg warns about, a CMYK JPEG).
// PNG: every colour type and depth, interlaced or not; transparent parts come out over
// white, the colour Cut leaves behind; 16-bit samples keep their high byte.
Bitmap DecodeClipboardPng(const uint8_t* data, size_t size);
// JPEG: baseline and progressive, grey and YCbCr.
Bitmap DecodeClipboardJpeg(const uint8_t* data, size_t size);

}  // namespace fkeep
