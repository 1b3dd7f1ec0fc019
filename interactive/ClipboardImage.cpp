#include "ClipboardImage.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[1] << 8 | p[0]);
}

// A colour over white with its alpha (0 transparent .. 255 opaque).
uint8_t OverWhite(uint32_t c, uint32_t alpha) {
  return uint8_t((c * alpha + 255 * (255 - alpha) + 127) / 255);
}

void Put(Bitmap& out, int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = out.ScanLine(int32_t(y)) + size_t(x) * 4;
  p[0] = b;
  p[1] = g;
  p[2] = r;
  p[3] = 0;
}

// ---- PNG

struct PngImage {
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colour = 0, interlace = 0;
  std::vector<RGBColor> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image
  bool hasKey = false;                // tRNS of a grey or RGB image: this colour is transparent
  uint16_t key[3] = {0, 0, 0};
  std::vector<std::pair<const uint8_t*, uint32_t>> data;  // the IDAT chunks, in order
  uint64_t dataBytes = 0;                                 // their lengths together

  int Channels() const {
    switch (colour) {
      case 2:
        return 3;
      case 4:
        return 2;
      case 6:
        return 4;
      default:
        return 1;
    }
  }
};

bool ValidDepth(uint8_t colour, uint8_t depth) {
  switch (colour) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

PngImage ReadPngChunks(const uint8_t* data, size_t size) {
  PngImage png;
  size_t pos = sizeof PngSignature;
  bool header = false, ended = false;
  while (!ended) {
    if (size - pos < 12) {
      if (header && !png.data.empty()) break;  // no IEND: what came is all there is
      Unreadable("PNG: the chunks end early");
    }
    const uint32_t length = Be32(data + pos);
    if (length > 0x7FFFFFFFu || length > size - pos - 12)
      Unreadable("PNG: a chunk runs past the end");
    const uint8_t* type = data + pos + 4;
    const uint8_t* body = data + pos + 8;
    pos += 12 + size_t(length);
    if (!header) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) Unreadable("PNG: no header first");
      header = true;
      png.width = Be32(body);
      png.height = Be32(body + 4);
      png.depth = body[8];
      png.colour = body[9];
      png.interlace = body[12];
      if (png.width == 0 || png.height == 0 || png.width > 0x7FFFFFFFu || png.height > 0x7FFFFFFFu)
        Unreadable("PNG: no valid size");
      // Before anything else is looked at: the size alone decides whether to go on.
      CheckPasteSize(png.width, png.height);
      if (!ValidDepth(png.colour, png.depth)) Unreadable("PNG: an unknown colour type or depth");
      if (body[10] != 0 || body[11] != 0 || png.interlace > 1)
        Unreadable("PNG: an unknown compression, filter or interlace method");
      continue;
    }
    if (std::memcmp(type, "PLTE", 4) == 0) {
      if (length % 3 != 0 || length / 3 > 256 || length == 0) Unreadable("PNG: a bad palette");
      png.palette.clear();
      for (uint32_t i = 0; i < length; i += 3)
        png.palette.push_back({body[i], body[i + 1], body[i + 2]});
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (png.colour == 3) {
        png.paletteAlpha.assign(body, body + std::min<uint32_t>(length, 256));
      } else if (png.colour == 0 && length >= 2) {
        png.hasKey = true;
        png.key[0] = png.key[1] = png.key[2] = Be16(body);
      } else if (png.colour == 2 && length >= 6) {
        png.hasKey = true;
        for (int c = 0; c < 3; ++c) png.key[c] = Be16(body + 2 * c);
      }
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      if (length > 0) png.data.emplace_back(body, length);
      png.dataBytes += length;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    } else if (!(type[0] & 0x20)) {
      // A critical chunk we do not know changes how the image reads.
      Unreadable("PNG: an unknown critical chunk");
    }
  }
  if (png.data.empty()) Unreadable("PNG: no image data");
  if (png.colour == 3 && png.palette.empty()) Unreadable("PNG: a palette image without palette");
  return png;
}

// The filtered rows, inflated chunk by chunk into a row at a time: the image's data is never
// held whole, and inflating stops with the last row, however much more the data would give.
class PngInflater {
 public:
  explicit PngInflater(const PngImage& png) : png_(png), state_(std::make_unique<inflate_state>()) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;
  }

  void Read(uint8_t* out, size_t n) {
    inflate_state& s = *state_;
    s.next_out = out;
    s.avail_out = uint32_t(n);
    while (s.avail_out > 0) {
      if (s.avail_in == 0 && next_ < png_.data.size()) {
        s.next_in = const_cast<uint8_t*>(png_.data[next_].first);
        s.avail_in = png_.data[next_].second;
        ++next_;
      }
      const uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
      const int result = isal_inflate(&s);
      if (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT && result != ISAL_OUT_OVERFLOW)
        Unreadable("PNG: damaged image data");
      // Stuck: the stream has ended, or nothing is left to feed it.
      if (s.avail_in == inBefore && s.avail_out == outBefore &&
          (s.avail_in > 0 || next_ >= png_.data.size()))
        Unreadable("PNG: the image data ends early");
    }
  }

 private:
  const PngImage& png_;
  std::unique_ptr<inflate_state> state_;
  size_t next_ = 0;
};

void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t bytes, size_t unit) {
  switch (filter) {
    case 0:
      return;
    case 1:
      for (size_t i = unit; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - unit]);
      return;
    case 2:
      for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(row[i] + prev[i]);
      return;
    case 3:
      for (size_t i = 0; i < bytes; ++i) {
        const int left = i >= unit ? row[i - unit] : 0;
        row[i] = uint8_t(row[i] + ((left + prev[i]) >> 1));
      }
      return;
    case 4:
      for (size_t i = 0; i < bytes; ++i) {
        const uint8_t left = i >= unit ? row[i - unit] : 0;
        const uint8_t upLeft = i >= unit ? prev[i - unit] : 0;
        row[i] = uint8_t(row[i] + PaethPredictor(left, prev[i], upLeft));
      }
      return;
    default:
      Unreadable("PNG: an unknown row filter");
  }
}

// One row's pixels into the bitmap, at x0, x0 + dx, ... of bitmap row y.
void PngRowToBitmap(const PngImage& png, const uint8_t* row, uint32_t count, Bitmap& out,
                    int64_t x0, int64_t dx, int64_t y) {
  const int depth = png.depth, channels = png.Channels();
  const uint32_t maxValue = (1u << depth) - 1;
  // Sample s of pixel i, at full precision.
  auto sample = [&](uint32_t i, int s) -> uint32_t {
    if (depth == 8) return row[size_t(i) * channels + s];
    if (depth == 16) return Be16(row + (size_t(i) * channels + s) * 2);
    const size_t bit = size_t(i) * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & maxValue;
  };
  auto eight = [&](uint32_t v) -> uint32_t {
    if (depth == 16) return v >> 8;
    if (depth < 8) return v * 255 / maxValue;
    return v;
  };
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t r, g, b, a = 255;
    switch (png.colour) {
      case 0: {
        const uint32_t v = sample(i, 0);
        r = g = b = eight(v);
        if (png.hasKey && v == png.key[0]) a = 0;
        break;
      }
      case 2: {
        const uint32_t vr = sample(i, 0), vg = sample(i, 1), vb = sample(i, 2);
        r = eight(vr);
        g = eight(vg);
        b = eight(vb);
        if (png.hasKey && vr == png.key[0] && vg == png.key[1] && vb == png.key[2]) a = 0;
        break;
      }
      case 3: {
        const uint32_t index = sample(i, 0);
        // An index the palette lacks reads as black.
        const RGBColor c = index < png.palette.size() ? png.palette[index] : RGBColor{};
        r = c.r;
        g = c.g;
        b = c.b;
        if (index < png.paletteAlpha.size()) a = png.paletteAlpha[index];
        break;
      }
      case 4:
        r = g = b = eight(sample(i, 0));
        a = eight(sample(i, 1));
        break;
      default:  // 6
        r = eight(sample(i, 0));
        g = eight(sample(i, 1));
        b = eight(sample(i, 2));
        a = eight(sample(i, 3));
        break;
    }
    if (a != 255) {
      r = OverWhite(r, a);
      g = OverWhite(g, a);
      b = OverWhite(b, a);
    }
    Put(out, x0 + int64_t(i) * dx, y, uint8_t(r), uint8_t(g), uint8_t(b));
  }
}

// A pass over the image: its start column and row, its column and row step, and the sizes
// that follow for this image (`bytes`: a row's bytes, the filter byte not counted).
struct PngPass {
  uint32_t x0, y0, dx, dy;
  uint32_t columns = 0, rows = 0;
  size_t bytes = 0;
};

// The passes that hold pixels: Adam7's seven (fewer for tiny images), or the whole image.
std::vector<PngPass> PngPasses(const PngImage& png) {
  static constexpr PngPass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static constexpr PngPass whole[1] = {{0, 0, 1, 1}};
  const int bitsPerPixel = png.depth * png.Channels();
  std::vector<PngPass> passes;
  const PngPass* first = png.interlace ? adam7 : whole;
  const int count = png.interlace ? 7 : 1;
  for (int i = 0; i < count; ++i) {
    PngPass pass = first[i];
    if (png.width <= pass.x0 || png.height <= pass.y0) continue;
    pass.columns = (png.width - pass.x0 + pass.dx - 1) / pass.dx;
    pass.rows = (png.height - pass.y0 + pass.dy - 1) / pass.dy;
    pass.bytes = (size_t(pass.columns) * bitsPerPixel + 7) / 8;
    passes.push_back(pass);
  }
  return passes;
}

// Deflate gives at most 1032 bytes for each byte of its stream: its longest copy, 258 bytes,
// takes two bits at the least (a one-bit length code, a one-bit distance code), a literal
// byte one bit, a stored byte eight.
constexpr uint64_t MaxInflateRatio = 1032;

Bitmap DecodePng(const uint8_t* data, size_t size) {
  const PngImage png = ReadPngChunks(data, size);
  const std::vector<PngPass> passes = PngPasses(png);
  // The pixel memory is taken only for data that can fill it: a few bytes claiming a large
  // image are refused here, not after taking the memory for it.
  uint64_t filtered = 0;
  for (const PngPass& pass : passes) filtered += uint64_t(pass.rows) * (pass.bytes + 1);
  if (filtered > png.dataBytes * MaxInflateRatio)
    Unreadable("PNG: too little image data for the image's size");
  Bitmap out(int32_t(png.width), int32_t(png.height), PixelFormats::pf32bit);
  PngInflater inflater(png);
  const size_t unit = size_t(std::max(1, png.depth * png.Channels() / 8));
  std::vector<uint8_t> cur, prev;
  for (const PngPass& pass : passes) {
    cur.assign(pass.bytes + 1, 0);
    prev.assign(pass.bytes + 1, 0);
    for (uint32_t r = 0; r < pass.rows; ++r) {
      inflater.Read(cur.data(), cur.size());
      Unfilter(cur[0], cur.data() + 1, prev.data() + 1, pass.bytes, unit);
      PngRowToBitmap(png, cur.data() + 1, pass.columns, out, pass.x0, pass.dx,
                     int64_t(pass.y0) + int64_t(r) * pass.dy);
      std::swap(cur, prev);
    }
  }
  return out;
}

// ---- BMP

// One channel of a bit-field pixel, widened or narrowed to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0, bits = 0;
  explicit Field(uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) ++bits;
  }
  uint8_t Of(uint32_t pixel) const {
    if (!bits) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    return uint8_t(std::min<uint32_t>(v, (1u << bits) - 1) * 255 / ((1u << bits) - 1));
  }
};

Bitmap DecodeBmp(const uint8_t* data, size_t size) {
  if (size < 14 + 12) Unreadable("BMP: the header ends early");
  const uint32_t pixelsAt = Le32(data + 10);
  const uint32_t headerSize = Le32(data + 14);
  const bool core = headerSize == 12;
  if (!core && (headerSize < 40 || headerSize > size - 14)) Unreadable("BMP: an unknown header");
  int64_t width, height;
  int bits;
  uint32_t compression = 0, colours = 0;
  if (core) {
    width = Le16(data + 18);
    height = Le16(data + 20);
    bits = Le16(data + 24);
  } else {
    width = int32_t(Le32(data + 18));
    height = int32_t(Le32(data + 22));
    bits = Le16(data + 28);
    compression = Le32(data + 30);
    colours = Le32(data + 46);
  }
  const bool bottomUp = height > 0;
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0) Unreadable("BMP: no valid size");
  CheckPasteSize(width, height);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    Unreadable("BMP: an unknown depth");

  const bool fields = compression == 3 || compression == 6;  // BI_BITFIELDS, BI_ALPHABITFIELDS
  if (compression != 0 && !(fields && (bits == 16 || bits == 32)))
    Unreadable("BMP: compressed or of an unknown kind");
  size_t tableAt = 14 + size_t(headerSize);
  Field red(0), green(0), blue(0);
  if (bits == 16 || bits == 32) {
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};  // 16 bits without fields: 5-5-5
    if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    if (fields) {
      // The masks follow the 40 bytes of the basic header, inside a longer one or after it.
      if (size < 14 + 40 + 12) Unreadable("BMP: the colour masks are missing");
      for (int c = 0; c < 3; ++c) masks[c] = Le32(data + 14 + 40 + 4 * c);
      if (headerSize == 40) tableAt += compression == 6 ? 16 : 12;
    }
    red = Field(masks[0]);
    green = Field(masks[1]);
    blue = Field(masks[2]);
  }
  std::vector<RGBColor> palette;
  if (bits <= 8) {
    const uint32_t most = 1u << bits;
    const uint32_t count = colours == 0 || colours > most ? most : colours;
    const size_t entry = core ? 3 : 4;
    if (tableAt > size || size_t(count) * entry > size - tableAt)
      Unreadable("BMP: the colour table runs past the end");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = data + tableAt + i * entry;
      palette.push_back({e[2], e[1], e[0]});
    }
  }

  const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
  if (pixelsAt > size || stride * uint64_t(height) > size - pixelsAt)
    Unreadable("BMP: the pixels run past the end");
  Bitmap out(int32_t(width), int32_t(height), PixelFormats::pf32bit);
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = data + pixelsAt + stride * uint64_t(bottomUp ? height - 1 - y : y);
    for (int64_t x = 0; x < width; ++x) {
      RGBColor c;
      if (bits <= 8) {
        const size_t bit = size_t(x) * bits;
        const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index < palette.size()) c = palette[index];  // else black
      } else if (bits == 24) {
        c = {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
      } else {
        const uint32_t px = bits == 16 ? Le16(row + x * 2) : Le32(row + x * 4);
        c = {red.Of(px), green.Of(px), blue.Of(px)};
      }
      Put(out, x, y, c.r, c.g, c.b);
    }
  }
  return out;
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

// Nothing may be thrown through the decoding function's frame while libjpeg holds memory.
bool MakeBitmap(Bitmap& out, int32_t width, int32_t height) noexcept {
  try {
    out = Bitmap(width, height, PixelFormats::pf32bit);
    return true;
  } catch (...) {
    return false;
  }
}

// Plain data only in this frame (see JpegErrors.h). `out` lives in the caller's frame; it is
// sized between two libjpeg calls, never while libjpeg runs.
JpegResult DecodeJpegInto(const uint8_t* data, size_t size, Bitmap& out, char* message,
                          size_t messageSize, int64_t* width, int64_t* height) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager errors;
  jpeg_progress_mgr progress;
  cinfo.err = InitJpegErrors(errors);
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

Bitmap DecodeJpeg(const uint8_t* data, size_t size) {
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
  return out;
}

}  // namespace

TClipboardImageKind SniffClipboardImage(const uint8_t* data, size_t size) {
  if (size >= sizeof PngSignature && std::memcmp(data, PngSignature, sizeof PngSignature) == 0)
    return TClipboardImageKind::PNG;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return TClipboardImageKind::JPEG;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return TClipboardImageKind::BMP;
  return TClipboardImageKind::Unknown;
}

Bitmap DecodeClipboardImage(const uint8_t* data, size_t size) {
  switch (SniffClipboardImage(data, size)) {
    case TClipboardImageKind::PNG:
      return DecodePng(data, size);
    case TClipboardImageKind::JPEG:
      return DecodeJpeg(data, size);
    case TClipboardImageKind::BMP:
      return DecodeBmp(data, size);
    case TClipboardImageKind::Unknown:
      break;
  }
  Unreadable("neither PNG, JPEG nor BMP");
}

}  // namespace fkeep
