// Our Bitmap where Qt meets it: copies between a bitmap and a QImage, and a bitmap shown in a
// widget without a copy. The view wraps the bitmap's own rows where Qt draws their layout,
// maps the bitmap's changed pixels to the widget's areas to repaint, and paints those areas
// one bitmap pixel per device pixel, or zoomed.
#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>
#include <vector>

#include "Bitmap.h"
#include "Rect.h"

class QPainter;

namespace fkeep {

// A QImage holding a copy of the bitmap's colours (RGB32, opaque).
QImage ToQImage(const Bitmap& bitmap);

// A 32-bit bitmap of the image's colours (its X bytes 0); raises std::bad_alloc when Qt
// cannot convert it.
Bitmap FromQImage(const QImage& image);

// A bitmap as a widget shows it. Where Qt draws the bitmap's rows as they lie (1, 8, 15, 16,
// 24 and 32 bits) the image is the bitmap's own memory, so every change to the pixels shows
// at the next paint; another layout (4 bits) is shown from a copy that Changed keeps up to
// date. Before each use the view compares the bitmap's MemoryStamp with the one it wrapped:
// when the bitmap has taken new memory (a conversion, a new size, an assignment), the view
// wraps that instead, so it never paints from memory the bitmap has given back, whoever
// changed it and whenever. The bitmap object itself must outlive the view.
class TBitmapView {
 public:
  // Shows `bitmap` on a widget of `dpr` device pixels per logical pixel, `zoom` device
  // pixels per bitmap pixel (each device pixel shows the bitmap pixel under its centre).
  void Show(const Bitmap& bitmap, qreal dpr, qreal zoom = 1);
  // The widget's size in logical pixels that holds the whole bitmap.
  QSize LogicalSize() const;
  // These pixels of the bitmap changed: the widget's region to paint again.
  QRegion Changed(const std::vector<TRect>& areas);
  // Paints the view's pixels under `region` (widget coordinates), replacing what was there.
  void Paint(QPainter& painter, const QRegion& region);

 private:
  // Wraps (or copies) the bitmap's memory as it is now.
  void Wrap();
  // Wraps it again when the bitmap's memory changed since.
  void Current();

  const Bitmap* bitmap_ = nullptr;
  uint64_t wrapped_ = 0;  // the bitmap's MemoryStamp when view_ was made
  QImage view_;
  qreal dpr_ = 1;
  qreal ratio_ = 1;  // bitmap pixels per logical pixel
  bool copied_ = false;
};

}  // namespace fkeep
