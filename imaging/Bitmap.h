// The in-memory raster every capture is held in. Free of Qt and X11.
//
// Pixel-format codes follow the numbering the profile stores in PixelFormat:
//   0 device-dependent: the screen's own format; DeviceDepth() says which
//     (8 with the screen's palette, 15, 16, 24 held in 32-bit pixels, or 32)
//   1 one bit per pixel (palette), 2 four bits (palette), 3 eight bits (palette)
//   4 fifteen bits (5-5-5), 5 sixteen bits (5-6-5), 6 twenty-four bits, 7 thirty-two bits
//   8 custom: never produced here; asking for it raises BitmapError.
//
// Memory layout (little-endian, like a device-independent bitmap but top row first):
//   rows are padded to a multiple of 4 bytes (Stride());
//   1 bit: leftmost pixel in the most significant bit; 4 bits: left pixel in the high nibble;
//   8 bits: palette index; 15 bits: 16-bit words 0RRRRRGGGGGBBBBB; 16 bits: RRRRRGGGGGGBBBBB;
//   24 bits: bytes B, G, R; 32 bits: bytes B, G, R, X (X is ignored on reading, 0 when written).
// A code-0 bitmap stores its pixels in the layout of the concrete code for its depth
// (8 -> code 3, 15 -> code 4, 16 -> code 5, 24 and 32 -> code 7), so row access works the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Rect.h"

namespace PixelFormats {
enum : int {
  pfDevice = 0,
  pf1bit = 1,
  pf4bit = 2,
  pf8bit = 3,
  pf15bit = 4,
  pf16bit = 5,
  pf24bit = 6,
  pf32bit = 7,
  pfCustom = 8,
};
}  // namespace PixelFormats

namespace bitmap_detail {
// Pixel memory comes zeroed from the allocator itself: large blocks straight from the kernel
// (zero pages, huge pages where the system allows them; not in the sanitizer build, whose
// checks see only the ordinary allocator), so a 4K capture costs neither a separate
// clearing pass nor thousands of page faults. Elements are default-initialised, so a buffer
// must only ever be created at its full size, never grown.
void* AllocateZeroed(size_t bytes);
void ReleaseZeroed(void* p, size_t bytes) noexcept;
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateZeroed(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { ReleaseZeroed(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

// Names one state of a bitmap's pixel memory; see Bitmap::MemoryStamp. Every copy, move and
// assignment takes a new number, the moved-from side too, so no two states ever share one.
class MemoryStamp {
 public:
  MemoryStamp() : value_(Next()) {}
  MemoryStamp(const MemoryStamp&) : value_(Next()) {}
  MemoryStamp(MemoryStamp&& other) noexcept : value_(Next()) { other.Renew(); }
  MemoryStamp& operator=(const MemoryStamp&) {
    Renew();
    return *this;
  }
  MemoryStamp& operator=(MemoryStamp&& other) noexcept {
    Renew();
    other.Renew();
    return *this;
  }
  void Renew() noexcept { value_ = Next(); }
  uint64_t Value() const { return value_; }

 private:
  static uint64_t Next() noexcept;
  uint64_t value_;
};
}  // namespace bitmap_detail

// R,G,B <-> B,G,R for `pixels` packed 3-byte pixels; dst may be src.
void SwapRedBlue(uint8_t* dst, const uint8_t* src, size_t pixels);
// Packed R,G,B pixels to 32-bit B,G,R,0 ones; dst may be src (a row widened in place).
void UnpackRgbToBgrx(uint8_t* dst, const uint8_t* src, size_t pixels);
// Copies `pixels` 32-bit pixels with their fourth (unused) byte set to 0; dst may be src.
void CopyClearingFourthByte(uint8_t* dst, const uint8_t* src, size_t pixels);
// Whether the fourth byte of each of `pixels` 32-bit pixels is 0.
bool FourthBytesClear(const uint8_t* src, size_t pixels);

struct RGBColor {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const RGBColor&, const RGBColor&) = default;
};

class BitmapError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Bitmap {
 public:
  Bitmap() = default;
  // A bitmap of the given concrete format (1..7), all pixels zero, with the format's
  // standard palette for codes 1..3 (black/white, the 16 VGA colours, the halftone palette).
  Bitmap(int32_t width, int32_t height, int pixelFormat);

  // A device-dependent (code 0) bitmap of the given screen depth: 8, 15, 16, 24 or 32.
  // Depth 24 is held in 32-bit pixels, as X servers deliver it. For depth 8 pass the
  // screen's colour map as palette.
  static Bitmap Device(int32_t width, int32_t height, int depth,
                       std::vector<RGBColor> palette = {});

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  int PixelFormat() const { return format_; }
  // The depth a code-0 bitmap came with (8, 15, 16, 24, 32); for other codes the code's depth.
  int DeviceDepth() const { return depth_; }
  // The concrete code (1..7) whose memory layout the rows have: the code itself, or for a
  // code-0 bitmap the code of its depth (8 -> 3, 15 -> 4, 16 -> 5, 24 and 32 -> 7).
  int Layout() const;
  // Bits each pixel occupies in memory (1, 4, 8, 16, 24 or 32).
  int BitsPerPixel() const { return bpp_; }
  size_t Stride() const { return stride_; }
  size_t SizeBytes() const { return data_.size(); }

  // Changes whenever the pixel memory may have moved or be read differently: a new size,
  // format or palette, an assignment, a move. What shows the memory in place (a view over
  // the rows) compares it before each use and wraps the memory anew when it changed, so it
  // never reads memory the bitmap has given back. Writing pixels keeps it.
  uint64_t MemoryStamp() const { return stamp_.Value(); }

  // The writable accessors forget UnusedByteClear: what is written through them is unknown.
  uint8_t* ScanLine(int32_t row) {
    unusedByteClear_ = false;
    return data_.data() + size_t(row) * stride_;
  }
  const uint8_t* ScanLine(int32_t row) const { return data_.data() + size_t(row) * stride_; }
  uint8_t* Bits() {
    unusedByteClear_ = false;
    return data_.data();
  }
  const uint8_t* Bits() const { return data_.data(); }

  // Whether the fourth byte of every 32-bit pixel is known to be 0, so writers can store the
  // rows as they are. Whoever has filled the pixels with that byte cleared says so; every
  // change of the pixels after that (the writable accessors, the canvas operations, SetSize)
  // forgets it.
  bool UnusedByteClear() const { return unusedByteClear_ && bpp_ == 32; }
  void MarkUnusedByteClear() { unusedByteClear_ = true; }

  // Palette of codes 1..3 and of 8-bit device bitmaps; empty otherwise.
  const std::vector<RGBColor>& Palette() const { return palette_; }
  void SetPalette(std::vector<RGBColor> palette);  // at most 256 entries

  // Resizing keeps the format and palette; the pixels become zero. Sizes are checked for
  // overflow before anything is allocated (BitmapError).
  void SetSize(int32_t width, int32_t height);
  void SetWidth(int32_t width) { SetSize(width, height_); }
  void SetHeight(int32_t height) { SetSize(width_, height); }

  // Converts the pixels to another code (1..7). Setting the current code changes nothing;
  // code 0 or 8 raises BitmapError. 24 bits keeps every colour; 8 bits maps onto the
  // halftone palette, 4 bits onto the VGA colours, 1 bit onto black and white.
  void SetPixelFormat(int pixelFormat);

  // The colour of one pixel, whatever the format (slow; for tests and small work).
  RGBColor GetPixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, RGBColor c);  // nearest colour for palette formats
  // One row's colours as R, G, B bytes (3 * Width() of them), whatever the format; for
  // encoders that want plain RGB without converting the whole bitmap.
  void ReadRowRGB(int32_t row, uint8_t* rgb) const;

  // Canvas operations. Rectangles are clipped to both bitmaps.
  // One-to-one copy of src's srcRect onto dstRect (same size) of this bitmap; both
  // bitmaps must share a memory layout unless this one is code 24/32 (then it converts).
  void CopyRect(const TRect& dstRect, const Bitmap& src, const TRect& srcRect);
  void FillRect(const TRect& rect, RGBColor color);
  void Draw(int32_t x, int32_t y, const Bitmap& src);
  // Dotted outline drawn by inverting every other pixel of the rectangle's border;
  // drawing the same rectangle twice restores the pixels.
  void DrawFocusRect(const TRect& rect);
  // DrawFocusRect's outline with the pixels between its dots shifted by half of each
  // channel's range (the top bit flipped). Inverting leaves a mid-grey pixel mid-grey, where
  // the shift takes it to black or white, so the outline shows on any background. Drawing
  // the same rectangle twice restores the pixels.
  void DrawSelectionOutline(const TRect& rect);

 private:
  // The border of `rect`: every other pixel inverted, the ones between shifted by half
  // (`shiftBetween`) or kept.
  void ToggleBorder(const TRect& rect, bool shiftBetween);

  int32_t width_ = 0, height_ = 0;
  int format_ = PixelFormats::pf24bit;
  int depth_ = 24;
  int bpp_ = 24;
  size_t stride_ = 0;
  std::vector<uint8_t, bitmap_detail::ZeroedAllocator<uint8_t>> data_;
  std::vector<RGBColor> palette_;
  bool unusedByteClear_ = false;
  bitmap_detail::MemoryStamp stamp_;
};

// The fixed palettes.
const std::vector<RGBColor>& HalftonePalette();  // 256 entries
const std::vector<RGBColor>& VgaPalette();       // 16 entries
const std::vector<RGBColor>& MonoPalette();      // black, white

// Bytes a row of `width` pixels at `bitsPerPixel` takes, padded to 4; throws BitmapError
// on overflow.
size_t RowStride(int32_t width, int bitsPerPixel);
