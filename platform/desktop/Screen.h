// The screen as the capture pipeline sees it: windows, their rectangles, pixels and
// the foreground. The X11 backend is X11Screen (platform/x11); tests use fakes.
#pragma once

#include <cstdint>

#include "Rect.h"

class Bitmap;
class IServerStill;

using WindowId = uint32_t;  // 0 names no window

// Follows a read that fills a bitmap from its bottom row up (IScreen::ReadPixelsFromBottom),
// for a writer that stores the rows bottom first while the rest are still being read. It
// is told on the reading thread; it may look at the bitmap from another thread in between,
// only at the rows it was told are final (and at its size, format and palette).
class IReadFollower {
 public:
  virtual ~IReadFollower() = default;
  // The bitmap has its size, format, palette and marks; no row is final yet.
  virtual void Started(const Bitmap& bitmap) = 0;
  // Rows `top` .. the last hold their final pixels.
  virtual void RowsFinal(int32_t top) = 0;
};

class IScreen {
 public:
  virtual ~IScreen() = default;
  // The desktop (root) window; its rectangle is the whole screen, starting at 0,0.
  virtual WindowId DesktopWindow() = 0;
  // The foreground (active) window; may be 0 or no longer valid.
  virtual WindowId ForegroundWindow() = 0;
  virtual bool IsWindow(WindowId window) = 0;
  // The window with its frame, in screen coordinates (for the desktop: the screen).
  virtual bool GetWindowRect(WindowId window, TRect& rect) = 0;
  // The client area, in screen coordinates.
  virtual bool GetClientRect(WindowId window, TRect& rect) = 0;
  // Reads `area` (screen coordinates) into `bitmap`, sized to the area, as a device
  // (code 0) bitmap in the screen's own depth; what lies outside the screen reads as
  // black. False when the pixels cannot be read.
  virtual bool ReadPixels(const TRect& area, Bitmap& bitmap) = 0;
  // The same read, bottom rows first, telling `follower` as rows become final. When it fails
  // the follower has perhaps been told of some rows, never of all of them. This default
  // reads the whole area first.
  virtual bool ReadPixelsFromBottom(const TRect& area, Bitmap& bitmap, IReadFollower& follower) {
    if (!ReadPixels(area, bitmap)) return false;
    follower.Started(bitmap);
    follower.RowsFinal(0);
    return true;
  }
  // The screen's bits per pixel (32 for depth 24, 16 for depths 15 and 16, 8 for 8).
  virtual int BitsPerPixel() = 0;
  // The screen's depth (8, 15, 16, 24 or 32).
  virtual int Depth() = 0;
  // Asks the window manager to activate the window.
  virtual void SetForegroundWindow(WindowId window) = 0;
  // A still of the screen the window system can hold (ServerStill.h); null where the
  // backend keeps none.
  virtual IServerStill* ServerStill() { return nullptr; }
};
