#include "Zoom.h"

#include <algorithm>
#include <cmath>

#include "PreviewLogic.h"

namespace fkeep {

namespace {

// Products of whole numbers and a scale such as 1/3 come out a hair below the whole number
// they stand for; this much is taken as rounding.
constexpr double kSlack = 1e-9;

double Floor(double v) {
  return std::floor(v + kSlack);
}
double Ceil(double v) {
  return std::ceil(v - kSlack);
}

}  // namespace

double FitScale(int32_t width, int32_t height, int32_t viewWidth, int32_t viewHeight) {
  if (width <= 0 || height <= 0 || viewWidth <= 0 || viewHeight <= 0) return 1;
  const double scale = std::min({1.0, double(viewWidth) / width, double(viewHeight) / height});
  return std::max(scale, kZoomSteps[0]);
}

double ZoomIn(double scale) {
  for (double step : kZoomSteps)
    if (step > scale * (1 + kSlack)) return step;
  return std::end(kZoomSteps)[-1];
}

double ZoomOut(double scale) {
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
    if (*it < scale * (1 - kSlack)) return *it;
  return kZoomSteps[0];
}

int32_t WindowToPicture(double position, double scale, int32_t size) {
  return ClampToImage(int64_t(std::clamp(Floor(position / scale), -1e12, 1e12)), size);
}

TRect PictureToWindow(const TRect& area, double scale) {
  return TRect{int32_t(Floor(area.Left * scale)), int32_t(Floor(area.Top * scale)),
               int32_t(Ceil(area.Right * scale)), int32_t(Ceil(area.Bottom * scale))};
}

int64_t ShownSize(int32_t size, double scale) {
  return int64_t(Ceil(std::max(size, 0) * scale));
}

int64_t ScrollForZoom(int64_t scroll, double anchor, double from, double to) {
  const double point = (double(scroll) + anchor) / from;  // in picture pixels
  return std::max<int64_t>(0, std::llround(point * to - anchor));
}

int32_t EdgeScrollStep(int32_t position, int32_t size) {
  // A pixel a tick at the edge, a little faster the farther the pointer goes, at most a
  // good part of the view.
  const int32_t beyond = position < 0 ? position : position >= size ? position - size + 1 : 0;
  const int32_t step = std::clamp(beyond / 2 + (beyond > 0) - (beyond < 0), -200, 200);
  return step;
}

}  // namespace fkeep
