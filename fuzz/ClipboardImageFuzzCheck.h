// What must hold for any bytes another program puts on the clipboard as an image; the fuzzer
// and the replay of its saved inputs (tests/unit/interactive/clipboard_image_test.cpp) check
// the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ByteSink.h"
#include "ClipboardImage.h"
#include "ImageLimits.h"
#include "PNG.h"
#include "QtClipboardImage.h"

namespace fk_fuzz {

// The bytes are refused with the user's message, or decode to a 32-bit bitmap within the
// paste limits whose unused bytes are 0, and which our own PNG writer and the decoder carry
// through unchanged. False when any of that fails.
inline bool ClipboardImageCheck(const uint8_t* data, size_t size) {
  Bitmap image;
  try {
    image = fkeep::DecodeClipboardImage(data, size);
  } catch (const fkeep::ClipboardImageError& e) {
    const std::string what = e.what();
    return what == fkeep::MsgClipboardImageUnreadable ||
           what.rfind("The image on the clipboard is too large", 0) == 0;
  } catch (...) {
    return false;
  }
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
