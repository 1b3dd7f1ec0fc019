#include "QtClipboardImage.h"

#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstring>
#include <string>

#include "QtBitmap.h"

namespace fkeep {

namespace {

[[noreturn]] void Unreadable(const std::string& why) {
  throw ClipboardImageError(MsgClipboardImageUnreadable, why);
}

// The clipboard's bytes as a device for Qt's reader, without a copy. Qt's BMP reader stops
// quietly where the data ends and leaves the rows it did not reach as they were; this device
// notes a read that asked for bytes past the end, which a complete file never needs, so a
// file cut short is refused. Unbuffered, so Qt asks for exactly what it reads.
class TClipboardBytes : public QIODevice {
 public:
  TClipboardBytes(const uint8_t* data, size_t size) : data_(data), size_(qint64(size)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool RanOut() const { return ranOut_; }
  qint64 size() const override { return size_; }

 protected:
  qint64 readData(char* out, qint64 max) override {
    const qint64 at = pos();
    const qint64 n = std::clamp<qint64>(size_ - at, 0, max);
    if (n < max) ranOut_ = true;
    if (n > 0) std::memcpy(out, data_ + at, size_t(n));
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const uint8_t* data_;
  qint64 size_;
  bool ranOut_ = false;
};

// An 8-bit indexed image's colours into the bitmap's 32-bit rows (the same size); indices
// beyond its colour table read as black.
void IndexedInto(const QImage& indexed, Bitmap& out) {
  uint32_t table[256] = {};
  const QList<QRgb> colours = indexed.colorTable();
  for (qsizetype i = 0; i < std::min<qsizetype>(colours.size(), 256); ++i)
    table[i] = colours[i] & 0x00FFFFFFu;
  for (int32_t y = 0; y < out.Height(); ++y) {
    const uchar* src = indexed.constScanLine(y);
    uint8_t* dst = out.ScanLine(y);
    for (int32_t x = 0; x < out.Width(); ++x) std::memcpy(dst + size_t(x) * 4, &table[src[x]], 4);
  }
  out.MarkUnusedByteClear();
}

}  // namespace

Bitmap DecodeClipboardBmp(const uint8_t* data, size_t size) {
  // Qt reads the pixels right after the header when the file header's offset to them is
  // beyond 2 GiB; such an offset is no file's, and the file is refused as damaged.
  if (size >= 14 && (data[13] & 0x80))
    Unreadable("BMP: the offset to the pixels is beyond the data");
  TClipboardBytes bytes(data, size);
  QImageReader reader(&bytes, "bmp");
  reader.setAutoDetectImageFormat(false);  // Qt's own BMP reader, no plugin asked
  // The header alone: the size decides whether to go on.
  const QSize dimensions = reader.size();
  if (!dimensions.isValid() || dimensions.isEmpty()) Unreadable("BMP: no header Qt can read");
  CheckPasteSize(dimensions.width(), dimensions.height());
  const int32_t width = dimensions.width(), height = dimensions.height();
  // Qt fills an image of the size and format it reads into instead of making its own. The
  // image given to it is a bitmap's zeroed memory in the same layout (B, G, R, X is Qt's
  // RGB32; 8 bits are Indexed8, 1 bit Mono), so 16-, 24- and 32-bit files are read straight
  // into the bitmap, pixels a file leaves out (a run-length file may skip some) are 0, never
  // what the memory held before, and no page is touched before Qt writes to it.
  const QImage::Format format = reader.imageFormat();
  int code = 0;
  if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32)
    code = PixelFormats::pf32bit;
  else if (format == QImage::Format_Indexed8)
    code = PixelFormats::pf8bit;
  else if (format == QImage::Format_Mono)
    code = PixelFormats::pf1bit;
  Bitmap rows = code ? Bitmap(width, height, code) : Bitmap();
  QImage image =
      code ? QImage(rows.Bits(), width, height, qsizetype(rows.Stride()), format) : QImage();
  if (!reader.read(&image)) Unreadable("BMP: " + reader.errorString().toStdString());
  if (bytes.RanOut()) Unreadable("BMP: the pixels run past the end of the data");
  if (image.size() != dimensions) Unreadable("BMP: not the size its header gave");
  if (!code || image.constBits() != rows.Bits()) return FromQImage(image);  // Qt made its own
  if (code == PixelFormats::pf32bit) {
    // Qt's fourth byte is 0xFF (or the alpha); the bitmap's is 0. The rows have no padding.
    uint8_t* pixels = rows.Bits();
    CopyClearingFourthByte(pixels, pixels, size_t(width) * size_t(height));
    rows.MarkUnusedByteClear();
    return rows;
  }
  if (code == PixelFormats::pf1bit) image = image.convertToFormat(QImage::Format_Indexed8);
  Bitmap out(width, height, PixelFormats::pf32bit);
  IndexedInto(image, out);
  return out;
}

Bitmap DecodeClipboardImage(const uint8_t* data, size_t size) {
  switch (SniffClipboardImage(data, size)) {
    case TClipboardImageKind::PNG:
      return DecodeClipboardPng(data, size);
    case TClipboardImageKind::JPEG:
      return DecodeClipboardJpeg(data, size);
    case TClipboardImageKind::BMP:
      return DecodeClipboardBmp(data, size);
    case TClipboardImageKind::Unknown:
      break;
  }
  Unreadable("neither PNG, JPEG nor BMP");
}

}  // namespace fkeep
