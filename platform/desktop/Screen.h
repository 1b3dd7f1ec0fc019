// The screen as the capture pipeline sees it: windows, their rectangles, pixels and
// the foreground. The backends are X11Screen (platform/x11) and WaylandScreen
// (platform/wayland); tests use fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Bitmap.h"
#include "Rect.h"

class IServerStill;

using WindowId = uint32_t;  // 0 names no window

// Takes a read's rows band by band, bottom band first (IScreen::ReadBandsFromBottom), for a
// writer that stores them bottom row first as they come, with no bitmap of the whole area.
class IBandReceiver {
 public:
  virtual ~IBandReceiver() = default;
  // Before any band: the area is `height` rows of `format`'s width, pixel format, palette and
  // marks (its own rows mean nothing here).
  virtual void Started(const Bitmap& format, int32_t height) = 0;
  // Rows `top` .. `top + count - 1` of the area, top row first, `stride` bytes apart, each
  // laid out like a row of `format`; valid only during the call. Each band ends where the
  // one before began, the first at the area's bottom.
  virtual void Band(int32_t top, int32_t count, const uint8_t* rows, size_t stride) = 0;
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
  // The same read handed to `receiver` band by band, bottom band first. False when the
  // pixels cannot be read; the receiver has then been given some rows, never all of them.
  // What the receiver raises ends the read and comes out of it. This default reads the whole
  // area first.
  virtual bool ReadBandsFromBottom(const TRect& area, IBandReceiver& receiver);
  // The screen's bits per pixel (32 for depth 24, 16 for depths 15 and 16, 8 for 8).
  virtual int BitsPerPixel() = 0;
  // The screen's depth (8, 15, 16, 24 or 32).
  virtual int Depth() = 0;
  // Asks the window manager to activate the window.
  virtual void SetForegroundWindow(WindowId window) = 0;
  // Why the last window query or read failed, as a sentence for the user ("the compositor
  // closed the connection"); empty where the backend has nothing to add.
  virtual const std::string& Failure() const {
    static const std::string none;
    return none;
  }
  // A still of the screen the window system can hold (ServerStill.h); null where the
  // backend keeps none.
  virtual IServerStill* ServerStill() { return nullptr; }
};

inline bool IScreen::ReadBandsFromBottom(const TRect& area, IBandReceiver& receiver) {
  Bitmap bitmap;
  if (!ReadPixels(area, bitmap)) return false;
  const Bitmap& read = bitmap;  // its rows as read, marks kept
  receiver.Started(read, read.Height());
  receiver.Band(0, read.Height(), read.Bits(), read.Stride());
  return true;
}
