// Images other programs put on the clipboard, for the preview editor's "&Paste": PNG, JPEG
// and BMP files as the clipboard carries them (image/png, image/jpeg, image/bmp), told apart
// by their first bytes, since an offer's name says nothing for sure. The data comes from
// whatever program owns the clipboard, so it goes through maintained decoders only, held to
// our limits: the image's size is checked against the limits below before any pixel memory
// is taken, and an image that does not decode completely and correctly is refused with a
// message instead of being guessed at. This part, free of Qt: PNG through libpng, JPEG
// through libjpeg. BMP goes through Qt's reader, at Qt's edge (QtClipboardImage.h), which
// also tells the three apart.
//
// The decoders read the data as it arrives, piece by piece (IClipboardBytes): a large image
// comes from its owner in pieces, and each is decoded while the owner sends the next. A
// buffer holding all of it is one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// The clipboard's bytes as they arrive.
class IClipboardBytes {
 public:
  virtual ~IClipboardBytes() = default;
  // The next piece, valid until the next call; empty once the data has ended. Raises
  // ClipboardImageError when the rest cannot be had (the owner stopped sending).
  virtual std::span<const uint8_t> Next() = 0;
};

// All the bytes at once, as one piece.
class TClipboardBuffer final : public IClipboardBytes {
 public:
  TClipboardBuffer(const uint8_t* data, size_t size) : rest_(data, size) {}
  std::span<const uint8_t> Next() override { return std::exchange(rest_, {}); }

 private:
  std::span<const uint8_t> rest_;
};

// The pieces as one stream, for the decoders' own readers (libpng's, libjpeg's, Qt's). It
// raises nothing, since it is called from inside C libraries: where the source raised, the
// data ends there, and Rethrow() raises the source's error once the library has returned.
class TClipboardReader {
 public:
  explicit TClipboardReader(IClipboardBytes& source) : source_(source) {}
  // Copies up to n bytes; fewer only where the data ends.
  size_t Read(uint8_t* out, size_t n) noexcept;
  // The next bytes as they lie, at most n, consumed; empty at the end.
  std::span<const uint8_t> ReadSpan(size_t n) noexcept;
  // The next n bytes (fewer only where the data ends), not consumed.
  std::span<const uint8_t> Peek(size_t n) noexcept;
  // Whether the data holds at least `total` bytes from its start; reads ahead as far as
  // needed, keeping what it reads.
  bool Holds(uint64_t total) noexcept;
  // Bytes consumed so far.
  uint64_t Position() const { return position_; }
  // Raises the source's error, if it raised one.
  void Rethrow() const;

 private:
  // Makes the source's next piece current; false at the end (or on its error).
  bool Fetch() noexcept;
  // Moves the rest of the current piece into `ahead_`, since the source may reuse it.
  void Keep();

  IClipboardBytes& source_;
  std::vector<uint8_t> ahead_;  // read ahead, not consumed from aheadAt_ on; before piece_
  size_t aheadAt_ = 0;
  std::span<const uint8_t> piece_;  // the rest of the source's current piece
  uint64_t position_ = 0;
  bool ended_ = false;
  std::exception_ptr failure_;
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
Bitmap DecodeClipboardPng(TClipboardReader& bytes);
// JPEG: baseline and progressive, grey and YCbCr.
Bitmap DecodeClipboardJpeg(TClipboardReader& bytes);

}  // namespace fkeep
