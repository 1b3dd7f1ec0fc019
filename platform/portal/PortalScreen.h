// The screen through the Screenshot portal (PortalScreenshot.h), for desktops where it is the
// only way to the pixels. The desktop is the size of the shot; the portal knows no windows,
// so there is no foreground window (the window actions fall back to the desktop's rules).
//
// One shot per capture: asking for the desktop's rectangle takes a shot and keeps it, and
// the reads after it are cut from that same shot, so a capture's rectangle and pixels agree
// and a capture costs one round trip to the portal (and at most one question to the user).
// A read lets the shot go; a read with no shot kept takes one of its own.
#pragma once

#include <memory>
#include <string>

#include "PortalScreenshot.h"
#include "Screen.h"

namespace fkeep {

class PortalScreen final : public IScreen {
 public:
  // The bus is opened at the first shot. `deadline` bounds each shot.
  explicit PortalScreen(std::chrono::milliseconds deadline = PortalScreenshotDeadline)
      : deadline_(deadline) {}

  static constexpr WindowId Desktop = 1;

  WindowId DesktopWindow() override { return Desktop; }
  WindowId ForegroundWindow() override { return 0; }
  bool IsWindow(WindowId window) override { return window == Desktop; }
  bool GetWindowRect(WindowId window, TRect& rect) override;
  bool GetClientRect(WindowId window, TRect& rect) override { return GetWindowRect(window, rect); }
  bool ReadPixels(const TRect& area, Bitmap& bitmap) override;
  int BitsPerPixel() override { return 32; }
  int Depth() override { return 24; }
  void SetForegroundWindow(WindowId) override {}

  // Why the last shot failed, for the user ("" after a shot that worked).
  const std::string& Failure() const { return failure_; }

 private:
  bool Shoot();

  std::chrono::milliseconds deadline_;
  std::unique_ptr<TPortalBus> bus_;
  Bitmap shot_;
  bool held_ = false;
  std::string failure_;
};

}  // namespace fkeep
