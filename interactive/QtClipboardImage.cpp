#include "QtClipboardImage.h"

#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "QtBitmap.h"

namespace fkeep {

namespace {

[[noreturn]] void Unreadable(const std::string& why) {
  throw ClipboardImageError(MsgClipboardImageUnreadable, why);
}

// The clipboard's bytes as a device for Qt's reader, read as they arrive. Qt's BMP reader
// stops quietly where the data ends and leaves the rows it did not reach as they were; this
// device notes a read that asked for bytes past the end, which a complete file never needs,
// so a file cut short is refused. Unbuffered, so Qt asks for exactly what it reads.
// Qt's reader seeks: back to the start after a look at the first bytes, back over a long
// header to the colour table, forward to the pixels. The first bytes are kept for the seeks
// back; a seek forward skips what lies between.
class TClipboardDevice : public QIODevice {
 public:
  explicit TClipboardDevice(TClipboardReader& bytes) : bytes_(bytes) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool RanOut() const { return ranOut_; }
  bool atEnd() const override { return !bytes_.Holds(uint64_t(pos()) + 1); }
  qint64 bytesAvailable() const override { return atEnd() ? 0 : 1; }

 protected:
  qint64 readData(char* out, qint64 max) override {
    uint64_t at = uint64_t(pos());
    qint64 done = 0;
    if (at < head_.size()) {
      done = std::min<qint64>(max, qint64(head_.size() - at));
      std::memcpy(out, head_.data() + at, size_t(done));
      at += uint64_t(done);
    }
    if (done < max && at < bytes_.Position()) return -1;  // back beyond the kept bytes
    while (done < max) {
      const uint64_t skip = at > bytes_.Position() ? at - bytes_.Position() : 0;
      const std::span<const uint8_t> part =
          Take(skip ? size_t(std::min<uint64_t>(skip, SIZE_MAX)) : size_t(max - done));
      if (part.empty()) {
        ranOut_ = true;
        break;
      }
      if (skip) continue;
      std::memcpy(out + done, part.data(), part.size());
      done += qint64(part.size());
    }
    return done;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  static constexpr size_t kHead = 64 * 1024;
  // The next bytes of the data, keeping those among the first kHead.
  std::span<const uint8_t> Take(size_t n) {
    const uint64_t from = bytes_.Position();
    const std::span<const uint8_t> part = bytes_.ReadSpan(n);
    if (from < kHead)
      head_.insert(head_.end(), part.begin(),
                   part.begin() + ptrdiff_t(std::min<uint64_t>(part.size(), kHead - from)));
    return part;
  }

  TClipboardReader& bytes_;
  std::vector<uint8_t> head_;  // the data's first bytes, as far as read (at most kHead)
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

// Qt's reader on the device; raises ClipboardImageError.
Bitmap ReadBmp(TClipboardDevice& bytes) {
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

}  // namespace

Bitmap DecodeClipboardBmp(TClipboardReader& data) {
  // Qt reads the pixels right after the header when the file header's offset to them is
  // beyond 2 GiB; such an offset is no file's, and the file is refused as damaged.
  const std::span<const uint8_t> head = data.Peek(14);
  if (head.size() == 14 && (head[13] & 0x80)) {
    data.Rethrow();
    Unreadable("BMP: the offset to the pixels is beyond the data");
  }
  TClipboardDevice bytes(data);
  try {
    return ReadBmp(bytes);
  } catch (const ClipboardImageError&) {
    data.Rethrow();  // the data's source failed first, not the file
    throw;
  }
}

Bitmap DecodeClipboardImage(IClipboardBytes& source) {
  TClipboardReader bytes(source);
  const std::span<const uint8_t> head = bytes.Peek(8);
  switch (SniffClipboardImage(head.data(), head.size())) {
    case TClipboardImageKind::PNG:
      return DecodeClipboardPng(bytes);
    case TClipboardImageKind::JPEG:
      return DecodeClipboardJpeg(bytes);
    case TClipboardImageKind::BMP:
      return DecodeClipboardBmp(bytes);
    case TClipboardImageKind::Unknown:
      break;
  }
  bytes.Rethrow();
  Unreadable("neither PNG, JPEG nor BMP");
}

Bitmap DecodeClipboardImage(const uint8_t* data, size_t size) {
  TClipboardBuffer bytes(data, size);
  return DecodeClipboardImage(bytes);
}

}  // namespace fkeep
