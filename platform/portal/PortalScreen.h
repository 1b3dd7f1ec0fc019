// The screen through the Screenshot portal (PortalScreenshot.h), for desktops where it is the
// only way to the pixels. The desktop is the size of the shot. The portal knows no windows:
// the active window is whatever `activeWindow` (given by the caller, from the compositor's
// own interface) tells, and where it tells nothing the window actions fail with its reason,
// never falling back to the whole desktop.
//
// One shot per capture: asking for the desktop's rectangle takes a shot and keeps it, and
// the reads after it are cut from that same shot, so a capture's rectangle and pixels agree
// and a capture costs one round trip to the portal (and at most one question to the user).
// A read lets the shot go; a read with no shot kept takes one of its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PortalScreenshot.h"
#include "Screen.h"

namespace fkeep {

class PortalScreen final : public IScreen {
 public:
  // The active window's rectangle with (`frame`) or without its frame, in the shot's
  // pixels; nothing, with `error` a sentence for the user, where it cannot be known.
  using ActiveWindowLookup = std::function<std::optional<TRect>(bool frame, std::string& error)>;

  // The bus is opened at the first shot. `deadline` bounds each shot.
  explicit PortalScreen(std::chrono::milliseconds deadline = PortalScreenshotDeadline,
                        ActiveWindowLookup activeWindow = {})
      : deadline_(deadline), activeWindow_(std::move(activeWindow)) {}

  static constexpr WindowId Desktop = 1;
  static constexpr WindowId Active = 2;

  WindowId DesktopWindow() override { return Desktop; }
  WindowId ForegroundWindow() override { return Active; }
  bool IsWindow(WindowId window) override { return window == Desktop || window == Active; }
  bool GetWindowRect(WindowId window, TRect& rect) override;
  bool GetClientRect(WindowId window, TRect& rect) override;
  bool ReadPixels(const TRect& area, Bitmap& bitmap) override;
  int BitsPerPixel() override { return 32; }
  int Depth() override { return 24; }
  void SetForegroundWindow(WindowId) override {}

  // Why the last shot failed, for the user ("" after a shot that worked).
  const std::string& Failure() const override { return failure_; }

 private:
  bool Shoot();
  bool ActiveRect(bool frame, TRect& rect);

  std::chrono::milliseconds deadline_;
  ActiveWindowLookup activeWindow_;
  std::unique_ptr<TPortalBus> bus_;
  Bitmap shot_;
  bool held_ = false;
  std::string failure_;
};

}  // namespace fkeep
