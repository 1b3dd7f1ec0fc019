// The layout scale both programs' fixed-size windows share (the configuration form, FKeep's
// conflict dialog): the design's pixel positions scaled by the desktop font. Free of Qt.
#pragma once

#include <vector>

namespace fkui {

// The form's positions are in pixels of an 8-point system font, whose average character
// cell is 6 x 13 pixels. Scaled by the desktop font's cell, captions keep fitting; never
// below 1, since a style's boxes and arrows do not shrink with the font.
struct TLayoutScale {
  double X = 1.0;
  double Y = 1.0;
  int Left(int x) const;
  int Top(int y) const;
  // A size: from the scaled edges, so controls that touch keep touching.
  int Width(int x, int width) const;
  int Height(int y, int height) const;
};
// A caption's width at the desktop font, and the room the design gives it.
struct TCaptionFit {
  double Needed;
  int Room;
};
// `scale`, raised so that every caption fits its room once scaled and rounded.
double FittingScale(double scale, const std::vector<TCaptionFit>& fits);
inline constexpr double DesignCharWidth = 6.0;
inline constexpr double DesignCharHeight = 13.0;
TLayoutScale LayoutScaleFor(double averageCharWidth, double charHeight);

}  // namespace fkui
