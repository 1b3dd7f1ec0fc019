// The screen of a Wayland session, for wlroots compositors (sway, Hyprland, river, labwc,
// wayfire): every output is copied through wlr-screencopy-unstable-v1 into shared memory of
// our own (memfd), and the outputs together, placed as OutputLayout says, are the desktop.
// Full screen is the whole desktop; an area reads from each output it crosses, black
// outside every output. Pixels are depth 24 in 32 bits (the unused byte cleared), laid out
// as X11Screen gives them, so every encoder takes them unchanged.
//
// Windows: the desktop, and the active window as the compositor tells it
// (CompositorWindows.h). There are no other window ids; activating one does nothing.
// A failure leaves its sentence in Failure().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Backend.h"
#include "Bitmap.h"
#include "OutputLayout.h"
#include "Screen.h"
#include "WaylandConnection.h"

struct zwlr_screencopy_manager_v1;

namespace fk {

class WaylandScreen : public IScreen {
 public:
  // On a connection the caller keeps open for this object's lifetime; `env` tells where
  // the compositor's own interface for the active window is. Throws WaylandError when the
  // compositor offers no screencopy.
  WaylandScreen(WaylandConnection& connection, EnvLookup env);
  ~WaylandScreen() override;

  // Whether the compositor on `connection` offers what this screen reads through.
  static bool OfferedBy(const WaylandConnection& connection);

  static constexpr WindowId Desktop = 1;
  static constexpr WindowId Active = 2;

  WindowId DesktopWindow() override { return Desktop; }
  WindowId ForegroundWindow() override { return Active; }
  bool IsWindow(WindowId window) override { return window == Desktop || window == Active; }
  bool GetWindowRect(WindowId window, TRect& rect) override;
  bool GetClientRect(WindowId window, TRect& rect) override;
  bool ReadPixels(const TRect& area, Bitmap& bitmap) override;
  // One copy per output the area crosses; an area on one output goes to the receiver
  // straight from that output's shared memory.
  bool ReadBandsFromBottom(const TRect& area, IBandReceiver& receiver) override;
  int BitsPerPixel() override { return 32; }
  int Depth() override { return 24; }
  void SetForegroundWindow(WindowId) override {}
  const std::string& Failure() const override { return failure_; }

  // The desktop's rectangle, and each output's place on it.
  const TRect& DesktopRect() const { return layout_.Desktop(); }
  const std::vector<OutputPlace>& Places() const { return places_; }

 private:
  struct Copy;  // one output's pixels, copied
  bool ActiveRect(bool frame, TRect& rect);
  // Copies every output `area` crosses; false (Failure set) when one cannot be copied.
  bool CopyOutputs(const TRect& area);
  // Rows `rows` (desktop coordinates, as wide as the read) into `dst`: black, then each
  // copied output's part.
  void Compose(const TRect& rows, uint8_t* dst, size_t stride) const;
  bool Fail(std::string sentence);

  WaylandConnection& connection_;
  EnvLookup env_;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  uint32_t screencopyVersion_ = 0;
  OutputLayout layout_;
  std::vector<OutputPlace> places_;            // in the connection's order of outputs
  std::vector<std::unique_ptr<Copy>> copies_;  // one per output, once copied
  std::string failure_;
};

}  // namespace fk
