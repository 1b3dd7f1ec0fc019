#include "ClipboardImage.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "JpegErrors.h"
#include "PNG.h"

namespace fkeep {

std::string ClipboardImageTooLarge(int64_t width, int64_t height) {
  return "The image on the clipboard is too large to paste (" + std::to_string(width) + " x " +
         std::to_string(height) + " pixels).";
}

namespace {

bool PasteSizeFits(int64_t width, int64_t height) {
  return width <= kMaxImageSide && height <= kMaxImageSide && width * height <= MaxPastePixels;
}

}  // namespace

void CheckPasteSize(int64_t width, int64_t height) {
  if (!PasteSizeFits(width, height))
    throw ClipboardImageError(ClipboardImageTooLarge(width, height),
                              "at most " + std::to_string(kMaxImageSide) + " pixels a side and " +
                                  std::to_string(MaxPastePixels) + " pixels");
}

namespace {

[[noreturn]] void Unreadable(const std::string& why) {
  throw ClipboardImageError(MsgClipboardImageUnreadable, why);
}

// ---- PNG, through libpng

// Deflate gives at most 1032 bytes for each byte of its stream: its longest copy, 258 bytes,
// takes two bits at the least (a one-bit length code, a one-bit distance code), a literal
// byte one bit, a stored byte eight.
constexpr uint64_t MaxInflateRatio = 1032;

// libpng reads the clipboard's bytes through this; a file that ends early is an error.
struct PngSource {
  const uint8_t* data;
  size_t size, at;
};

struct PngErrors {
  char message[256];
};

void PngRead(png_structp png, png_bytep out, size_t n) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->size - source->at < n) png_error(png, "the data ends early");
  std::memcpy(out, source->data + source->at, n);
  source->at += n;
}

// libpng's errors keep their message and jump back (png_longjmp) to the decoder's setjmp,
// in a frame that holds plain data only, as libjpeg's do (JpegErrors.h).
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are about metadata (a colour profile, a text chunk) the paste does not use.
void PngWarning(png_structp, png_const_charp) {}

enum class PngResult { Done, Failed, TooLarge, TooLittleData, NoMemory };

// Nothing may be thrown through a decoding function's frame while libpng or libjpeg holds
// memory.
bool MakeBitmap(Bitmap& out, int32_t width, int32_t height) noexcept {
  try {
    out = Bitmap(width, height, PixelFormats::pf32bit);
    return true;
  } catch (...) {
    return false;
  }
}

// Plain data only in this frame. `out` lives in the caller's frame; it is sized between two
// libpng calls, never while libpng runs. Rows come as B, G, R and, for images with
// transparency, its alpha in the fourth byte, which the caller folds in (`alpha`).
PngResult DecodePngInto(const uint8_t* data, size_t size, Bitmap& out, PngErrors& errors,
                        int64_t* width, int64_t* height, bool* alpha) {
  PngSource source{data, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, PngError, PngWarning);
  if (!png) return PngResult::NoMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return PngResult::NoMemory;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngResult::Failed;
  }
  // Every chunk's CRC is checked, the ancillary ones' too (libpng would drop those quietly).
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  // libpng's own limits on what it keeps of ancillary chunks, as its defaults have them.
  png_set_chunk_cache_max(png, 1000);
  png_set_chunk_malloc_max(png, 8000000);
  png_set_read_fn(png, &source, PngRead);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  if (!PasteSizeFits(*width, *height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngResult::TooLarge;
  }
  // The pixel memory is taken only for data that can fill it: a few bytes claiming a large
  // image are refused here, not after taking the memory for it.
  const uint64_t rowBits =
      uint64_t(*width) * png_get_bit_depth(png, info) * png_get_channels(png, info);
  if (uint64_t(*height) * ((rowBits + 7) / 8) > uint64_t(size) * MaxInflateRatio) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngResult::TooLittleData;
  }
  // From here on libpng's "benign" errors refuse the image too: a wrong zlib checksum at the
  // end of the image data (libpng checks it after the last row), data beyond the image, a
  // damaged chunk after it. Before, they concern metadata the paste does not use (a colour
  // profile slightly off), which libpng only warns about and other programs read.
  png_set_benign_errors(png, 0);
  const int colour = png_get_color_type(png, info);
  *alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  // Every kind to 8-bit B, G, R (16-bit samples keep their high byte), with alpha where the
  // image has transparency, else a fourth byte of 0: the bitmap's own 32-bit rows.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!*alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(*width) * 4) {
    std::snprintf(errors.message, sizeof errors.message, "unexpected rows");
    png_destroy_read_struct(&png, &info, nullptr);
    return PngResult::Failed;
  }
  if (!MakeBitmap(out, int32_t(*width), int32_t(*height))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngResult::NoMemory;
  }
  for (int pass = 0; pass < passes; ++pass)
    for (int32_t y = 0; y < out.Height(); ++y) png_read_row(png, out.ScanLine(y), nullptr);
  // What follows the rows is checked as well: every chunk up to IEND.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return PngResult::Done;
}

// A colour over white with its alpha (0 transparent .. 255 opaque).
uint8_t OverWhite(uint32_t c, uint32_t alpha) {
  return uint8_t((c * alpha + 255 * (255 - alpha) + 127) / 255);
}

// ---- JPEG

// A progressive file of thousands of tiny scans costs minutes to decode; real ones have a
// dozen or so.
constexpr int MaxJpegScans = 500;

void OnJpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > MaxJpegScans) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message, "more than %d scans", MaxJpegScans);
    std::longjmp(errors->jump, 1);
  }
}

enum class JpegResult { Done, Failed, TooLarge, Cmyk, NoMemory };

// Plain data only in this frame (see JpegErrors.h). `out` lives in the caller's frame; it is
// sized between two libjpeg calls, never while libjpeg runs.
JpegResult DecodeJpegInto(const uint8_t* data, size_t size, Bitmap& out, char* message,
                          size_t messageSize, int64_t* width, int64_t* height) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager errors;
  jpeg_progress_mgr progress;
  cinfo.err = InitJpegErrors(errors);
  // A warning means damaged data that libjpeg would paper over: a file cut short comes out
  // with grey below the cut, a broken segment with garbage. The paste is refused instead.
  errors.pub.emit_message = JpegWarningExit;
  if (setjmp(errors.jump)) {
    std::snprintf(message, messageSize, "%s", errors.message);
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::Failed;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = OnJpegProgress;
  cinfo.progress = &progress;
  // Progressive files keep every coefficient of the image meanwhile; beyond this, refuse.
  cinfo.mem->max_memory_to_use = 256L << 20;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(message, messageSize, "no image in the file");
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::Failed;
  }
  *width = cinfo.image_width;
  *height = cinfo.image_height;
  if (!PasteSizeFits(*width, *height)) {
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::TooLarge;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::Cmyk;
  }
  // B, G, R, X: the bitmap's 32-bit rows, written by libjpeg itself.
  cinfo.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
      cinfo.output_components != 4) {
    std::snprintf(message, messageSize, "unexpected output");
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::Failed;
  }
  if (!MakeBitmap(out, int32_t(*width), int32_t(*height))) {
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::NoMemory;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.ScanLine(int32_t(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return JpegResult::Done;
}

}  // namespace

Bitmap DecodeClipboardPng(const uint8_t* data, size_t size) {
  // The size alone decides whether to go on, as soon as the header gives it: libpng reads
  // every chunk before the image data before it tells the size.
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
    auto be32 = [&](size_t at) {
      return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
             data[at + 3];
    };
    CheckPasteSize(be32(16), be32(20));
  }
  Bitmap out;
  PngErrors errors{};
  int64_t width = 0, height = 0;
  bool alpha = false;
  switch (DecodePngInto(data, size, out, errors, &width, &height, &alpha)) {
    case PngResult::Done:
      break;
    case PngResult::TooLarge:
      CheckPasteSize(width, height);
      break;
    case PngResult::TooLittleData:
      Unreadable("PNG: too little image data for the image's size");
    case PngResult::NoMemory:
      Unreadable("PNG: no memory for the image");
    case PngResult::Failed:
      Unreadable(std::string("PNG: ") + errors.message);
  }
  if (alpha) {
    // Transparent parts over white, the colour Cut leaves; the fourth byte to 0.
    for (int32_t y = 0; y < out.Height(); ++y) {
      uint8_t* p = out.ScanLine(y);
      for (int32_t x = 0; x < out.Width(); ++x, p += 4) {
        if (p[3] != 255)
          for (int c = 0; c < 3; ++c) p[c] = OverWhite(p[c], p[3]);
        p[3] = 0;
      }
    }
  }
  out.MarkUnusedByteClear();
  return out;
}

Bitmap DecodeClipboardJpeg(const uint8_t* data, size_t size) {
  Bitmap out;
  char message[JMSG_LENGTH_MAX + 32] = {};
  int64_t width = 0, height = 0;
  const JpegResult result =
      DecodeJpegInto(data, size, out, message, sizeof message, &width, &height);
  switch (result) {
    case JpegResult::Done:
      break;
    case JpegResult::TooLarge:
      CheckPasteSize(width, height);
      break;
    case JpegResult::Cmyk:
      Unreadable("JPEG: CMYK colours");
    case JpegResult::NoMemory:
      Unreadable("JPEG: no memory for the image");
    case JpegResult::Failed:
      Unreadable(std::string("JPEG: ") + message);
  }
  // X bytes come as 0xFF from libjpeg; the bitmap's rule is 0.
  for (int32_t y = 0; y < out.Height(); ++y) {
    uint8_t* p = out.ScanLine(y);
    CopyClearingFourthByte(p, p, size_t(out.Width()));
  }
  out.MarkUnusedByteClear();
  return out;
}

TClipboardImageKind SniffClipboardImage(const uint8_t* data, size_t size) {
  if (size >= sizeof PngSignature && std::memcmp(data, PngSignature, sizeof PngSignature) == 0)
    return TClipboardImageKind::PNG;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return TClipboardImageKind::JPEG;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return TClipboardImageKind::BMP;
  return TClipboardImageKind::Unknown;
}

}  // namespace fkeep
