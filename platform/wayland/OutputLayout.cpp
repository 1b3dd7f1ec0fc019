/*
 * Lays the outputs on one pixel desktop and carries compositor rectangles over to it. Place() has
 * to run first: it fills each output's Desktop, and ToDesktop() reads those from the same list.
 * Outputs without a size take no part in either.
 */
#include "OutputLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fk {

namespace {

bool Sized(const OutputPlace& o) {
  return o.Logical.Width() > 0 && o.Logical.Height() > 0 && o.PixelWidth > 0 && o.PixelHeight > 0;
}

// The larger of the two axes, so that the output's pixels fit its place in both directions.
double RatioOf(const OutputPlace& o) {
  return std::max(double(o.PixelWidth) / o.Logical.Width(),
                  double(o.PixelHeight) / o.Logical.Height());
}

// Clamping comes before the cast, since converting a double outside int32_t's range is undefined.
// At 1e9 the difference of two results still fits 32 bits.
int32_t Scaled(int64_t logical, double ratio) {
  const double v = std::round(double(logical) * ratio);
  return int32_t(std::clamp(v, -1e9, 1e9));
}

}  // namespace

void OutputLayout::Place(std::vector<OutputPlace>& outputs) {
  ratio_ = 1;
  for (const OutputPlace& o : outputs)
    if (Sized(o)) ratio_ = std::max(ratio_, RatioOf(o));
  int32_t left = std::numeric_limits<int32_t>::max(), top = left;
  for (const OutputPlace& o : outputs)
    if (Sized(o)) {
      left = std::min(left, Scaled(o.Logical.Left, ratio_));
      top = std::min(top, Scaled(o.Logical.Top, ratio_));
    }
  if (left == std::numeric_limits<int32_t>::max()) left = top = 0;
  originX_ = left;
  originY_ = top;
  desktop_ = TRect{};
  for (OutputPlace& o : outputs) {
    if (!Sized(o)) {
      o.Desktop = TRect{};
      continue;
    }
    // Take a 1920-pixel output of scale 1 beside a 2560-pixel one at logical 1920 of scale 2. The
    // ratio is 2, so the second starts at 3840 and ends at 6400, while the first covers 0 to 1920.
    const int32_t x = Scaled(o.Logical.Left, ratio_) - left;
    const int32_t y = Scaled(o.Logical.Top, ratio_) - top;
    o.Desktop = TRect{x, y, x + o.PixelWidth, y + o.PixelHeight};
    desktop_.Right = std::max(desktop_.Right, o.Desktop.Right);
    desktop_.Bottom = std::max(desktop_.Bottom, o.Desktop.Bottom);
  }
}

bool OutputLayout::ToDesktop(const std::vector<OutputPlace>& outputs, const TRect& logical,
                             TRect& out) const {
  const int64_t cx = (int64_t(logical.Left) + logical.Right) / 2;
  const int64_t cy = (int64_t(logical.Top) + logical.Bottom) / 2;
  const OutputPlace* holder = nullptr;
  for (const OutputPlace& o : outputs)
    if (Sized(o) && cx >= o.Logical.Left && cx < o.Logical.Right && cy >= o.Logical.Top &&
        cy < o.Logical.Bottom) {
      holder = &o;
      break;
    }
  if (!holder)
    for (const OutputPlace& o : outputs)
      if (Sized(o) && Intersect(o.Logical, logical).Width() > 0) {
        holder = &o;
        break;
      }
  if (!holder) return false;
  // Inside an output its own ratio counts, not the common one: in that example logical 2020 is 100
  // units into the second output and lands at 3840 + 200 = 4040.
  const double rx = double(holder->PixelWidth) / holder->Logical.Width();
  const double ry = double(holder->PixelHeight) / holder->Logical.Height();
  auto x = [&](int32_t v) {
    return holder->Desktop.Left + Scaled(int64_t(v) - holder->Logical.Left, rx);
  };
  auto y = [&](int32_t v) {
    return holder->Desktop.Top + Scaled(int64_t(v) - holder->Logical.Top, ry);
  };
  out = TRect{x(logical.Left), y(logical.Top), x(logical.Right), y(logical.Bottom)};
  return true;
}

}  // namespace fk
