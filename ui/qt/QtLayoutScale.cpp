/*
 * Derives a layout scale from a font's measured size.
 */
#include "QtLayoutScale.h"

#include <QFontMetricsF>
#include <QString>

namespace fkui {

TLayoutScale ScaleForFont(const QFont& font) {
  const QFontMetricsF metrics(font);
  const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // The advance is floating point, so dividing by the 52 letters keeps the fraction.
  return LayoutScaleFor(metrics.horizontalAdvance(letters) / letters.size(), metrics.height());
}

}  // namespace fkui
