// The layout scale (LayoutScale.h) of a desktop font.
#pragma once

#include "LayoutScale.h"

class QFont;

namespace fkui {

// The design's character cell in `font`: the average width of the letters, and the line
// height.
TLayoutScale ScaleForFont(const QFont& font);

}  // namespace fkui
