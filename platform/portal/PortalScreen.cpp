/*
 * Answers window rectangles and pixel reads from a screenshot held between calls. Shoot fills
 * shot_ and sets held_, a desktop rectangle query calls it, and the next ReadPixels takes the shot
 * away and cuts the area out of it. Active window queries go to the caller's lookup and take no
 * shot. The methods report failure by returning false, with failure_ written by Shoot and
 * ActiveRect.
 */
#include "PortalScreen.h"

#include <algorithm>
#include <cstring>

namespace fkeep {

bool PortalScreen::Shoot() {
  // Cleared first, so a failed attempt leaves no older shot to be read by mistake.
  held_ = false;
  shot_ = Bitmap();
  try {
    // The connection is reused by later shots; if opening it throws, bus_ stays null and the next
    // shot tries again.
    if (!bus_) bus_ = std::make_unique<TPortalBus>();
    shot_ = TakePortalScreenshot(*bus_, deadline_);
  } catch (const std::exception& e) {
    failure_ = e.what();
    return false;
  }
  failure_.clear();
  held_ = true;
  return true;
}

bool PortalScreen::GetWindowRect(WindowId window, TRect& rect) {
  if (window == Active) return ActiveRect(true, rect);
  // An unknown window is turned away before a shot is taken.
  if (window != Desktop || !Shoot()) return false;
  rect = TRect{0, 0, shot_.Width(), shot_.Height()};
  return true;
}

bool PortalScreen::GetClientRect(WindowId window, TRect& rect) {
  if (window == Active) return ActiveRect(false, rect);
  return GetWindowRect(window, rect);
}

bool PortalScreen::ActiveRect(bool frame, TRect& rect) {
  // Stands when there is no lookup, or when the lookup finds nothing and leaves `error` alone.
  std::string error = "The Screenshot portal knows no windows; use a rectangle action";
  std::optional<TRect> found;
  if (activeWindow_) found = activeWindow_(frame, error);
  if (!found) {
    failure_ = error;
    return false;
  }
  failure_.clear();
  rect = *found;
  return true;
}

bool PortalScreen::ReadPixels(const TRect& area, Bitmap& bitmap) {
  if (!held_ && !Shoot()) return false;
  held_ = false;
  // Moved into a local, so the pixels are freed on each return below, also for a refused area.
  const Bitmap shot = std::move(shot_);
  shot_ = Bitmap();
  // Computed in 64 bits: from -2000000000 to 2000000000 is 4000000000, which would overflow 32
  // bits and is refused below.
  const int64_t width = int64_t(area.Right) - area.Left;
  const int64_t height = int64_t(area.Bottom) - area.Top;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  Bitmap out = Bitmap::Device(int32_t(width), int32_t(height), 24);
  // What lies outside the shot stays black (a new bitmap's pixels are 0).
  const int64_t left = std::max<int64_t>(area.Left, 0);
  const int64_t right = std::min<int64_t>(area.Right, shot.Width());
  const int64_t top = std::max<int64_t>(area.Top, 0);
  const int64_t bottom = std::min<int64_t>(area.Bottom, shot.Height());
  // A negative difference would become a huge size_t in the copy. For columns -10 to 90 on a 1920
  // wide shot, left is 0 and right 90: 360 bytes go into each row, starting at byte 40.
  if (left < right)
    for (int64_t y = top; y < bottom; ++y)
      std::memcpy(out.ScanLine(int32_t(y - area.Top)) + (left - area.Left) * 4,
                  shot.ScanLine(int32_t(y)) + left * 4, size_t(right - left) * 4);
  // The decoder's pixels have their fourth byte cleared, and so has the black.
  out.MarkUnusedByteClear();
  bitmap = std::move(out);
  return true;
}

}  // namespace fkeep
