// A still of the screen held by the window system itself, for a screen backend that can keep
// one (X11Screen: a pixmap in the X server). Showing such a still costs no upload: the window
// system copies the screen into it and paints a window's background from it. The selection
// overlay asks its screen for this interface and shows the still from the client's memory
// where it is missing or fails.
#pragma once

#include <vector>

#include "Rect.h"
#include "Screen.h"

class Bitmap;

class IServerStill {
 public:
  virtual ~IServerStill() = default;
  // Copies `area` of the screen (wholly inside it) into a new still, letting go of any
  // earlier one. False when it cannot be had; nothing is held then.
  virtual bool TakeStill(const TRect& area) = 0;
  // Makes the still `window`'s background, so the window system shows it wherever the
  // window is exposed; a window mapped already shows it by the time this returns. The
  // window covers the still's area and was made by this process, maybe over another
  // connection (so it is best mapped first: then the window system surely knows it). False
  // when it cannot (a window of another depth, say).
  virtual bool ShowStillOn(WindowId window) = 0;
  // Reads the still as ReadPixels would have read its area of the screen.
  virtual bool ReadStill(Bitmap& bitmap) = 0;
  // `areas` of `still` (the still as read, changed since: coordinates relative to its
  // top-left) go back into the held still and onto the window it is shown on.
  virtual void UpdateStill(const Bitmap& still, const std::vector<TRect>& areas) = 0;
  // Lets the still go (the window keeps nothing of it afterwards).
  virtual void DropStill() = 0;
};
