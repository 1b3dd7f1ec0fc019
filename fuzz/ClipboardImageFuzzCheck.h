// What must hold for any bytes another program puts on the clipboard as an image; the fuzzer
// and the replay of its saved inputs (tests/unit/interactive/qt/clipboard_image_test.cpp)
// check the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ByteSink.h"
#include "ClipboardImage.h"
#include "ImageLimits.h"
#include "PNG.h"
#include "QtClipboardImage.h"

namespace fk_fuzz {

// The bytes in pieces of the given sizes (cycled; the last piece is what is left), as an
// owner sends them bit by bit.
class PiecesOf final : public fkeep::IClipboardBytes {
 public:
  PiecesOf(const uint8_t* data, size_t size, std::vector<size_t> sizes)
      : data_(data), size_(size), sizes_(std::move(sizes)) {}
  std::span<const uint8_t> Next() override {
    const size_t n = std::min(size_ - at_, sizes_[turn_++ % sizes_.size()]);
    const std::span<const uint8_t> piece(data_ + at_, n);
    at_ += n;
    return piece;
  }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0, turn_ = 0;
  std::vector<size_t> sizes_;
};

// What a decode gives: the bitmap, or the refusal's message and detail.
struct DecodeOutcome {
  Bitmap image;
  std::string message, detail;
  bool operator==(const DecodeOutcome& o) const {
    if (message != o.message || detail != o.detail) return false;
    if (image.Width() != o.image.Width() || image.Height() != o.image.Height()) return false;
    for (int32_t y = 0; y < image.Height(); ++y)
      if (std::memcmp(image.ScanLine(y), o.image.ScanLine(y), size_t(image.Width()) * 4) != 0)
        return false;
    return true;
  }
};

template <typename Decode>
DecodeOutcome Outcome(Decode decode) {
  DecodeOutcome out;
  try {
    out.image = decode();
  } catch (const fkeep::ClipboardImageError& e) {
    out.message = e.what();
    out.detail = e.Detail();
  }
  return out;
}

// Piece sizes from 1 to 64 bytes, and now and then a larger one, drawn from the bytes' own
// hash: each input comes in pieces of its own.
inline std::vector<size_t> PieceSizesFor(const uint8_t* data, size_t size) {
  uint32_t s = 2166136261u;
  for (size_t i = 0; i < size; ++i) s = (s ^ data[i]) * 16777619u;
  std::vector<size_t> sizes;
  for (int i = 0; i < 16; ++i) {
    s = s * 1664525u + 1013904223u;
    sizes.push_back((s >> 28) == 0 ? 1 + (s >> 8) % 4096 : 1 + (s >> 16) % 64);
  }
  return sizes;
}

// The bytes are refused with the user's message, or decode to a 32-bit bitmap within the
// paste limits whose unused bytes are 0, and which our own PNG writer and the decoder carry
// through unchanged; in pieces (PieceSizesFor) they give the same. False when any of that
// fails.
inline bool ClipboardImageCheck(const uint8_t* data, size_t size) {
  DecodeOutcome whole, inPieces;
  try {
    whole = Outcome([&] { return fkeep::DecodeClipboardImage(data, size); });
    PiecesOf pieces(data, size, PieceSizesFor(data, size));
    inPieces = Outcome([&] { return fkeep::DecodeClipboardImage(pieces); });
  } catch (...) {
    return false;  // anything but a refusal
  }
  if (!(inPieces == whole)) return false;
  if (!whole.message.empty())
    return whole.message == fkeep::MsgClipboardImageUnreadable ||
           whole.message.rfind("The image on the clipboard is too large", 0) == 0;
  const Bitmap& image = whole.image;
  if (image.Empty() || image.PixelFormat() != PixelFormats::pf32bit) return false;
  if (image.Width() > kMaxImageSide || image.Height() > kMaxImageSide ||
      int64_t(image.Width()) * image.Height() > fkeep::MaxPastePixels)
    return false;
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.ScanLine(y);
    for (int32_t x = 0; x < image.Width(); ++x)
      if (row[size_t(x) * 4 + 3] != 0) return false;
  }
  // Round trip through our own PNG, for pictures small enough to keep the fuzzer quick.
  if (int64_t(image.Width()) * image.Height() <= (1 << 20)) {
    MemorySink sink;
    WritePngStream(sink, image);
    const Bitmap again = fkeep::DecodeClipboardImage(sink.Bytes().data(), sink.Bytes().size());
    if (again.Width() != image.Width() || again.Height() != image.Height()) return false;
    for (int32_t y = 0; y < image.Height(); ++y)
      if (std::memcmp(again.ScanLine(y), image.ScanLine(y), size_t(image.Width()) * 4) != 0)
        return false;
  }
  return true;
}

}  // namespace fk_fuzz
