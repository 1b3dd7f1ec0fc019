// Where each output of a Wayland session lies on the one desktop FKeep reads: in pixels,
// from the compositor's layout, which is in logical units.
//
// Every output keeps its own pixels (the size of the buffer the compositor copies), and the
// desktop is the rectangle around all of them with its top-left at 0,0, as on X11. Outputs
// are placed at their logical position times the largest pixels-per-unit ratio of them all,
// rounded to whole pixels, then moved together so the desktop starts at 0,0. With one scale
// for all (integer or fractional) the outputs lie edge to edge as the compositor lays them
// out; an output of a smaller scale than its neighbours covers fewer pixels than its place,
// and the rest of its place reads black, so no two outputs ever overlap.
#pragma once

#include <cstdint>
#include <vector>

#include "Rect.h"

namespace fk {

struct OutputPlace {
  TRect Logical;  // the compositor's layout rectangle (xdg-output, or wl_output's)
  int32_t PixelWidth = 0, PixelHeight = 0;  // the buffer's size
  TRect Desktop;                            // out: where its pixels lie on the desktop
};

class OutputLayout {
 public:
  // Places `outputs` (their Desktop set); outputs without a size are given an empty one.
  void Place(std::vector<OutputPlace>& outputs);
  // The desktop's rectangle: 0,0 to the right and bottom edge of the outputs.
  const TRect& Desktop() const { return desktop_; }
  // A rectangle of the compositor's layout on the desktop, through the output that holds
  // its centre (or, when none does, the first one it touches); false when it meets none.
  bool ToDesktop(const std::vector<OutputPlace>& outputs, const TRect& logical, TRect& out) const;

 private:
  double ratio_ = 1;
  int32_t originX_ = 0, originY_ = 0;
  TRect desktop_;
};

}  // namespace fk
