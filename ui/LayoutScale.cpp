/*
 * Scales design coordinates by the font's cell size, rounding edges rather than sizes.
 */
#include "LayoutScale.h"

#include <algorithm>
#include <cmath>

namespace fkui {

int TLayoutScale::Left(int x) const {
  return int(std::lround(x * X));
}

int TLayoutScale::Top(int y) const {
  return int(std::lround(y * Y));
}

int TLayoutScale::Width(int x, int width) const {
  // At X = 1.25, widths of 2 from 0 and from 2 become 3 and 2, meeting at 3 without a gap.
  return Left(x + width) - Left(x);
}

int TLayoutScale::Height(int y, int height) const {
  return Top(y + height) - Top(y);
}

double FittingScale(double scale, const std::vector<TCaptionFit>& fits) {
  // Needing 49 in a room of 40 raises the scale to 50 / 40 = 1.25; a room of zero or less is
  // skipped.
  for (const TCaptionFit& fit : fits)
    // A pixel more: the scaled room, between rounded edges, may be a pixel short.
    if (fit.Room > 0) scale = std::max(scale, (fit.Needed + 1.0) / fit.Room);
  return scale;
}

TLayoutScale LayoutScaleFor(double averageCharWidth, double charHeight) {
  TLayoutScale scale;
  scale.X = std::max(1.0, averageCharWidth / DesignCharWidth);
  scale.Y = std::max(1.0, charHeight / DesignCharHeight);
  return scale;
}

}  // namespace fkui
