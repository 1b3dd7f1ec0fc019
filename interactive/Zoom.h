// The preview editor's zoom, free of Qt: the scale (window device pixels per picture pixel),
// the fit to a window, the steps in and out, the mapping between the window's pixels and the
// picture's both ways, where the view scrolls to keep a point in place, and how fast a drag
// beyond the view's edge scrolls it.
#pragma once

#include <cstdint>

#include "Rect.h"

namespace fkeep {

// The scale steps Ctrl+plus and Ctrl+minus go through: 1/16 to 16, with 100 % among them.
inline constexpr double kZoomSteps[] = {1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3,
                                        1.0 / 2,  2.0 / 3,  1.0,     1.5,     2.0,     3.0,
                                        4.0,      6.0,      8.0,     12.0,    16.0};

// The scale that shows a width x height picture whole in a view of viewWidth x viewHeight
// device pixels: below 1 when the picture is larger, else 1 (a small picture is shown pixel
// for pixel, never blown up). Never below the smallest step.
double FitScale(int32_t width, int32_t height, int32_t viewWidth, int32_t viewHeight);

// The next step above (ZoomIn) or below (ZoomOut) `scale`; the largest or smallest step at
// the ends. A scale between steps (a fit) goes to the step next to it.
double ZoomIn(double scale);
double ZoomOut(double scale);

// The picture pixel under window pixel `position` (a device-pixel coordinate, fractions
// allowed) at `scale`, held inside the picture (0..size, as ClampToImage).
int32_t WindowToPicture(double position, double scale, int32_t size);

// The window's device pixels that show the picture's pixels `area` at `scale`: every window
// pixel any of them reaches.
TRect PictureToWindow(const TRect& area, double scale);

// The picture's size on the window at `scale`, in device pixels.
int64_t ShownSize(int32_t size, double scale);

// Where the view scrolls when the scale goes from `from` to `to` so that the picture's point
// under `anchor` (a position in the view, device pixels) stays under it; `scroll` is where
// it was scrolled to. Never negative (the caller's scroll bar holds it to its range).
int64_t ScrollForZoom(int64_t scroll, double anchor, double from, double to);

// How far a drag scrolls the view at each tick when the pointer is at `position` along one
// axis of a view `size` long: nothing inside the view, more the farther beyond its edge
// (negative before the start).
int32_t EdgeScrollStep(int32_t position, int32_t size);

}  // namespace fkeep
