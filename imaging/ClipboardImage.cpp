#include "ClipboardImage.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "JpegErrors.h"

// After jpeglib.h (JpegErrors.h), which it needs.
#include <jerror.h>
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

// ---- The pieces as one stream

bool TClipboardReader::Fetch() noexcept {
  if (ended_) return false;
  try {
    piece_ = source_.Next();
  } catch (...) {
    failure_ = std::current_exception();
    piece_ = {};
  }
  ended_ = piece_.empty();
  return !ended_;
}

void TClipboardReader::Keep() {
  try {
    ahead_.erase(ahead_.begin(), ahead_.begin() + ptrdiff_t(aheadAt_));
    aheadAt_ = 0;
    ahead_.insert(ahead_.end(), piece_.begin(), piece_.end());
  } catch (const std::bad_alloc&) {
    failure_ = std::make_exception_ptr(
        ClipboardImageError(MsgClipboardImageUnreadable, "no memory for the data"));
    ended_ = true;
  }
  piece_ = {};
}

std::span<const uint8_t> TClipboardReader::ReadSpan(size_t n) noexcept {
  if (aheadAt_ < ahead_.size()) {
    const size_t k = std::min(n, ahead_.size() - aheadAt_);
    const std::span<const uint8_t> out(ahead_.data() + aheadAt_, k);
    aheadAt_ += k;
    position_ += k;
    return out;
  }
  ahead_.clear();  // what it held has been handed out, and the caller is done with it
  aheadAt_ = 0;
  if (piece_.empty() && !Fetch()) return {};
  const std::span<const uint8_t> out = piece_.first(std::min(n, piece_.size()));
  piece_ = piece_.subspan(out.size());
  position_ += out.size();
  return out;
}

size_t TClipboardReader::Read(uint8_t* out, size_t n) noexcept {
  size_t done = 0;
  while (done < n) {
    const std::span<const uint8_t> part = ReadSpan(n - done);
    if (part.empty()) break;
    std::memcpy(out + done, part.data(), part.size());
    done += part.size();
  }
  return done;
}

std::span<const uint8_t> TClipboardReader::Peek(size_t n) noexcept {
  if (aheadAt_ == ahead_.size() && piece_.size() >= n) return piece_.first(n);
  Keep();
  while (ahead_.size() - aheadAt_ < n && Fetch()) Keep();
  return {ahead_.data() + aheadAt_, std::min(n, ahead_.size() - aheadAt_)};
}

bool TClipboardReader::Holds(uint64_t total) noexcept {
  while (position_ + (ahead_.size() - aheadAt_) + piece_.size() < total) {
    Keep();
    if (!Fetch()) return false;
  }
  return true;
}

void TClipboardReader::Rethrow() const {
  if (failure_) std::rethrow_exception(failure_);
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

struct PngErrors {
  char message[256];
};

// libpng reads the clipboard's bytes through this; a file that ends early is an error.
void PngRead(png_structp png, png_bytep out, size_t n) {
  if (static_cast<TClipboardReader*>(png_get_io_ptr(png))->Read(out, n) < n)
    png_error(png, "the data ends early");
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

// A colour over white with its alpha (0 transparent .. 255 opaque).
uint8_t OverWhite(uint32_t c, uint32_t alpha) {
  return uint8_t((c * alpha + 255 * (255 - alpha) + 127) / 255);
}

// A row of `width` R, G, B(, A) pixels, as libpng leaves them at its start, into the
// bitmap's B, G, R, 0 in place; transparent parts over white, the colour Cut leaves.
void PngRowToBitmap(uint8_t* row, int32_t width, int channels) {
  if (channels == 3) {
    UnpackRgbToBgrx(row, row, size_t(width));
    return;
  }
  for (int32_t x = 0; x < width; ++x, row += 4) {
    const uint8_t r = row[0];
    row[0] = OverWhite(row[2], row[3]);
    row[1] = OverWhite(row[1], row[3]);
    row[2] = OverWhite(r, row[3]);
    row[3] = 0;
  }
}

// Plain data only in this frame. `out` lives in the caller's frame; it is sized between two
// libpng calls, never while libpng runs.
PngResult DecodePngInto(TClipboardReader& bytes, Bitmap& out, PngErrors& errors, int64_t* width,
                        int64_t* height) {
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
  // The image data in larger reads than libpng's 8 KiB: fewer stops in zlib's inflate.
  png_set_compression_buffer_size(png, 1 << 16);
  png_set_read_fn(png, &bytes, PngRead);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  if (!PasteSizeFits(*width, *height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngResult::TooLarge;
  }
  // The pixel memory is taken only for data that can fill it: a few bytes claiming a large
  // image are refused here, not after taking the memory for it. Data still on its way is
  // waited for as far as needed.
  const uint64_t rowBits =
      uint64_t(*width) * png_get_bit_depth(png, info) * png_get_channels(png, info);
  const uint64_t rows = uint64_t(*height) * ((rowBits + 7) / 8);
  if (!bytes.Holds((rows + MaxInflateRatio - 1) / MaxInflateRatio)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngResult::TooLittleData;
  }
  // From here on libpng's "benign" errors refuse the image too: a wrong zlib checksum at the
  // end of the image data (libpng checks it after the last row), data beyond the image, a
  // damaged chunk after it. Before, they concern metadata the paste does not use (a colour
  // profile slightly off), which libpng only warns about and other programs read.
  png_set_benign_errors(png, 0);
  // Every kind to 8-bit R, G, B, with alpha where the image has transparency (16-bit samples
  // keep their high byte); PngRowToBitmap makes the bitmap's rows of them.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  if ((channels != 3 && channels != 4) ||
      png_get_rowbytes(png, info) != size_t(*width) * size_t(channels)) {
    std::snprintf(errors.message, sizeof errors.message, "unexpected rows");
    png_destroy_read_struct(&png, &info, nullptr);
    return PngResult::Failed;
  }
  if (!MakeBitmap(out, int32_t(*width), int32_t(*height))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngResult::NoMemory;
  }
  // Each row is read into the start of its bitmap row (an interlaced image's passes combine
  // there) and is complete after the last pass.
  for (int pass = 0; pass < passes; ++pass)
    for (int32_t y = 0; y < out.Height(); ++y) {
      png_read_row(png, out.ScanLine(y), nullptr);
      if (pass == passes - 1) PngRowToBitmap(out.ScanLine(y), out.Width(), channels);
    }
  // What follows the rows is checked as well: every chunk up to IEND.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return PngResult::Done;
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

// libjpeg reads the clipboard's bytes through this, each piece where it lies.
struct JpegSource {
  jpeg_source_mgr pub;
  TClipboardReader* bytes;
};

void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFill(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
  const std::span<const uint8_t> piece = source->bytes->ReadSpan(SIZE_MAX);
  if (piece.empty()) {
    // As libjpeg's own sources do where the data ends: a warning (which refuses the paste)
    // and an end marker.
    static const JOCTET end[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = end;
    source->pub.bytes_in_buffer = sizeof end;
    return TRUE;
  }
  source->pub.next_input_byte = piece.data();
  source->pub.bytes_in_buffer = piece.size();
  return TRUE;
}

void JpegSkip(j_decompress_ptr cinfo, long n) {
  jpeg_source_mgr* source = cinfo->src;
  if (n <= 0) return;
  while (size_t(n) > source->bytes_in_buffer) {
    n -= long(source->bytes_in_buffer);
    JpegFill(cinfo);
  }
  source->next_input_byte += n;
  source->bytes_in_buffer -= size_t(n);
}

enum class JpegResult { Done, Failed, TooLarge, Cmyk, NoMemory };

// Plain data only in this frame (see JpegErrors.h). `out` lives in the caller's frame; it is
// sized between two libjpeg calls, never while libjpeg runs.
JpegResult DecodeJpegInto(TClipboardReader& bytes, Bitmap& out, char* message, size_t messageSize,
                          int64_t* width, int64_t* height) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager errors;
  jpeg_progress_mgr progress;
  JpegSource source{};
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
  source.pub.init_source = JpegInitSource;
  source.pub.fill_input_buffer = JpegFill;
  source.pub.skip_input_data = JpegSkip;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = JpegTermSource;
  source.bytes = &bytes;
  cinfo.src = &source.pub;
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

Bitmap DecodeClipboardPng(TClipboardReader& bytes) {
  // The size alone decides whether to go on, as soon as the header gives it: libpng reads
  // every chunk before the image data before it tells the size.
  const std::span<const uint8_t> head = bytes.Peek(24);
  if (head.size() == 24 && std::memcmp(head.data() + 12, "IHDR", 4) == 0) {
    auto be32 = [&](size_t at) {
      return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 |
             head[at + 3];
    };
    CheckPasteSize(be32(16), be32(20));
  }
  Bitmap out;
  PngErrors errors{};
  int64_t width = 0, height = 0;
  const PngResult result = DecodePngInto(bytes, out, errors, &width, &height);
  if (result != PngResult::Done) bytes.Rethrow();  // the data's source failed first
  switch (result) {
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
  out.MarkUnusedByteClear();
  return out;
}

Bitmap DecodeClipboardJpeg(TClipboardReader& bytes) {
  Bitmap out;
  char message[JMSG_LENGTH_MAX + 32] = {};
  int64_t width = 0, height = 0;
  const JpegResult result = DecodeJpegInto(bytes, out, message, sizeof message, &width, &height);
  if (result != JpegResult::Done) bytes.Rethrow();  // the data's source failed first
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
