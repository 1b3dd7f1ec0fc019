#include "QtBitmap.h"

#include <QPainter>
#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

namespace fkeep {

QImage ToQImage(const Bitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  if (bitmap.Layout() == PixelFormats::pf32bit) {
    // The screen's own layout (B, G, R, X): one pass, the unused byte made Qt's opaque 0xFF.
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    if (image.isNull()) throw std::bad_alloc();
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      const uint32_t* src = reinterpret_cast<const uint32_t*>(bitmap.ScanLine(y));
      uint32_t* dst = reinterpret_cast<uint32_t*>(image.scanLine(y));
      for (int32_t x = 0; x < bitmap.Width(); ++x) dst[x] = src[x] | 0xFF000000u;
    }
    return image;
  }
  Bitmap copy;
  const Bitmap* rgb = &bitmap;
  if (bitmap.PixelFormat() != PixelFormats::pf24bit) {
    copy = bitmap;
    copy.SetPixelFormat(PixelFormats::pf24bit);
    rgb = &copy;
  }
  // 24-bit rows are B, G, R bytes, which is Qt's BGR888.
  QImage view(rgb->Bits(), rgb->Width(), rgb->Height(), qsizetype(rgb->Stride()),
              QImage::Format_BGR888);
  return view.convertToFormat(QImage::Format_RGB32);
}

// RGB32 pixels lie in memory as B, G, R, X, the bitmap's 32-bit layout: each row is one copy,
// Qt's X byte (0xFF) cleared on the way.
Bitmap FromQImage(const QImage& image) {
  const QImage rgb32 = image.convertToFormat(QImage::Format_RGB32);
  if (rgb32.isNull() && !image.isNull()) throw std::bad_alloc();
  Bitmap bitmap(rgb32.width(), rgb32.height(), PixelFormats::pf32bit);
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    CopyClearingFourthByte(bitmap.ScanLine(y), rgb32.constScanLine(y), size_t(bitmap.Width()));
  bitmap.MarkUnusedByteClear();
  return bitmap;
}

namespace {

// A whole number of pixels times a zoom such as 1/3 comes out a hair off the whole number it
// stands for; this much is taken as rounding.
double Floor(double v) {
  return std::floor(v + 1e-9);
}
double Ceil(double v) {
  return std::ceil(v - 1e-9);
}

}  // namespace

void TBitmapView::Show(const Bitmap& bitmap, qreal dpr, qreal zoom) {
  bitmap_ = &bitmap;
  dpr_ = dpr;
  ratio_ = dpr / zoom;
  Wrap();
}

void TBitmapView::Current() {
  if (bitmap_ && bitmap_->MemoryStamp() != wrapped_) Wrap();
}

void TBitmapView::Wrap() {
  static_assert(std::endian::native == std::endian::little, "bitmaps are shown in place");
  const Bitmap& bitmap = *bitmap_;
  wrapped_ = bitmap.MemoryStamp();
  copied_ = false;
  QImage::Format format = QImage::Format_Invalid;
  switch (bitmap.Layout()) {
    case PixelFormats::pf1bit:
      format = QImage::Format_Mono;
      break;
    case PixelFormats::pf8bit:
      format = QImage::Format_Indexed8;
      break;
    case PixelFormats::pf15bit:
      format = QImage::Format_RGB555;
      break;
    case PixelFormats::pf16bit:
      format = QImage::Format_RGB16;
      break;
    case PixelFormats::pf24bit:
      format = QImage::Format_BGR888;
      break;
    case PixelFormats::pf32bit:
      // Qt copies the unused byte along and the window system ignores it.
      format = QImage::Format_RGB32;
      break;
  }
  if (bitmap.Empty() || bitmap.SizeBytes() < bitmap.Stride() * size_t(bitmap.Height())) {
    view_ = QImage();
  } else if (format == QImage::Format_Invalid) {
    copied_ = true;
    view_ = ToQImage(bitmap);
  } else {
    // The view only reads; the pointer is not const so that setting a colour table does not
    // make Qt copy the rows. The const accessor keeps the bitmap's UnusedByteClear.
    uchar* rows = const_cast<uchar*>(bitmap.Bits());
    view_ = QImage(rows, bitmap.Width(), bitmap.Height(), qsizetype(bitmap.Stride()), format);
    if (format == QImage::Format_Mono || format == QImage::Format_Indexed8) {
      QList<QRgb> table;
      for (const RGBColor& c : bitmap.Palette()) table.append(qRgb(c.r, c.g, c.b));
      const int size = format == QImage::Format_Mono ? 2 : 256;
      while (table.size() < size) table.append(qRgb(0, 0, 0));
      view_.setColorTable(table);
    }
  }
  view_.setDevicePixelRatio(dpr_);
}

QSize TBitmapView::LogicalSize() const {
  if (!bitmap_) return QSize();
  return QSize(int(Ceil(bitmap_->Width() / ratio_)), int(Ceil(bitmap_->Height() / ratio_)));
}

QRegion TBitmapView::Changed(const std::vector<TRect>& areas) {
  Current();
  QRegion region;
  for (const TRect& a : areas) {
    if (copied_) {
      const int32_t left = std::max(a.Left, 0), right = std::min(a.Right, bitmap_->Width());
      for (int32_t y = std::max(a.Top, 0); y < std::min(a.Bottom, bitmap_->Height()); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(view_.scanLine(y));
        for (int32_t x = left; x < right; ++x) {
          const RGBColor c = bitmap_->GetPixel(x, y);
          row[x] = qRgb(c.r, c.g, c.b);
        }
      }
    }
    const int left = int(Floor(a.Left / ratio_)), top = int(Floor(a.Top / ratio_));
    const int right = int(Ceil(a.Right / ratio_)), bottom = int(Ceil(a.Bottom / ratio_));
    region += QRect(left, top, right - left, bottom - top);
  }
  return region;
}

void TBitmapView::Paint(QPainter& painter, const QRegion& region) {
  Current();
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& r : region) {
    // One mapping for every area (nearest pixel), so a part painted again matches the
    // whole painted at once.
    const QRectF source(r.x() * ratio_, r.y() * ratio_, r.width() * ratio_, r.height() * ratio_);
    painter.drawImage(QRectF(r), view_, source);
  }
}

}  // namespace fkeep
