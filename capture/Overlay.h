// The rectangle selection of FKeep (grab methods 3 and 4), a room of its own beside the
// pipeline and the resident shell. When an action hands it over, the overlay reads the whole
// desktop (every monitor, as the full-screen grab does) once into a still and shows that
// still in a borderless window on top of everything, so the user sees the screen unchanged.
// Where the screen can hold a still in the window system (IServerStill: on X11 a pixmap in
// the server), the still is copied there and shown as the window's background, with nothing
// uploaded; the overlay reads its own copy from it once it is shown. What lies on no monitor
// is black in the still. The left button places or drags the rectangle; its outline (dotted,
// inverted, the pixels between the dots shifted by half, so it shows on any background) is
// drawn into the still itself, and on release the capture is copied from the still with the
// outline taken out again, so it holds exactly what was beneath. The rectangle's size shows
// beside the pointer in a window of its own, never in the still. Escape leaves without a
// capture. The window is reached through IOverlayWindow: the Qt window of OverlayWindow.cpp in
// the program, a fake in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "CaptureLogic.h"
#include "HKeys.h"
#include "ServerStill.h"
#include "Services.h"

namespace fkeep {

class TCapturePipeline;
class TSelectionOverlay;

enum TMouseButton { mbLeft, mbRight, mbMiddle, mbOther };

// The modifier keys held with a mouse event.
enum TShiftFlags : uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = uint8_t;

// The Escape key as FormKeyDown takes it (its virtual-key code).
inline constexpr uint16_t VK_ESCAPE = 0x1B;

// The window that shows the still. Coordinates are the overlay's: its top-left pixel is 0,0.
class IOverlayWindow {
 public:
  virtual ~IOverlayWindow() = default;
  // Every monitor, in pixels of the desktop; empty when none is known.
  virtual std::vector<TRect> Monitors() = 0;
  // Gets ready to cover `desktop`, showing nothing yet; called while the screen is still to
  // be read, so the window can do its own preparations meanwhile. Show or Hide follows.
  virtual void Prepare(const TRect& desktop) = 0;
  // Shows `still` over `desktop` as it is, on top of every other window, with the cross-hair
  // cursor, taking the pointer and the keyboard. The still stays in place until Hide, so the
  // window may show its pixels without copying them.
  virtual void Show(Bitmap& still, const TRect& desktop) = 0;
  // Shows the still `held` keeps in the window system over `desktop`, as the window's
  // background: the window paints nothing itself, so nothing is uploaded. Otherwise as
  // Show; Changed is not called then (the room updates the held still). False, with
  // nothing shown, when the window cannot show it; Show follows then. Windows that show
  // only stills from memory keep this default.
  virtual bool ShowHeld(IServerStill& held, const TRect& desktop) {
    (void)held;
    (void)desktop;
    return false;
  }
  // These pixels of the still changed: show them again (nothing else is repainted).
  virtual void Changed(const std::vector<TRect>& areas) = 0;
  // Shows the size of the rectangle, `width` x `height` pixels, beside the pointer at
  // `pointer`, above the still and apart from it (so it reaches no capture); moved and
  // changed with each call, until Hide.
  virtual void ShowSize(TPoint pointer, int32_t width, int32_t height) = 0;
  // Takes the window away (also one only prepared) with the size beside the pointer, and
  // lets go of the pointer, the keyboard and the still.
  virtual void Hide() = 0;
};

// The Qt window (OverlayWindow.cpp); its mouse events go to `overlay`'s handlers.
std::unique_ptr<IOverlayWindow> MakeQtOverlayWindow(TSelectionOverlay& overlay);

// The part of `still` under `rect` (still coordinates, not clipped) as a new bitmap of the
// still's format; what lies outside the still is black. False when the rectangle has a
// negative size or the bitmap cannot be made.
bool CopyFromStill(const Bitmap& still, const TRect& rect, Bitmap& capture);

// What inverting the outline strips `strips` (OutlineStrips of one or more rectangles)
// together changes, as strips to show again: strips on one line (the same row, or the same
// column) keep only what an odd number of them cover, since what two of them invert is
// inverted twice and so unchanged. A drag's move keeps its pressed corner, so the two
// outlines share most of two sides: about half the pixels remain. Covers every changed
// pixel (a crossing of a row and a column is shown although inverted twice).
std::vector<TRect> ChangedStrips(const std::vector<TRect>& strips);

// The parts of `desktop` that lie on none of `monitors` (all in desktop pixels), as
// rectangles that do not overlap; none where the monitors cover it. Without any monitor
// known the desktop counts as one.
std::vector<TRect> OutsideMonitors(const TRect& desktop, const std::vector<TRect>& monitors);

// The size shown beside the pointer: "250 × 200" (UTF-8).
std::string SelectionSizeText(int32_t width, int32_t height);

// Where a label of `width` x `height` pixels showing the size goes (its top-left, desktop
// pixels): below and to the right of the pointer, clear of the cross-hair, and on the other
// side of it where it would leave the pointer's monitor (the desktop when the pointer is on
// none); never beyond that monitor's top-left.
TPoint SizeLabelPlace(TPoint pointer, int32_t width, int32_t height,
                      const std::vector<TRect>& monitors, const TRect& desktop);

class TSelectionOverlay : public IOverlayRoute {
 public:
  // The pipeline gives the screen, the delivery, the messages and the end of the action; it
  // must outlive the overlay.
  explicit TSelectionOverlay(TCapturePipeline& pipeline);
  ~TSelectionOverlay() override;
  TSelectionOverlay(const TSelectionOverlay&) = delete;
  TSelectionOverlay& operator=(const TSelectionOverlay&) = delete;

  // Takes the still and shows the overlay; the action ends on the left button's release.
  // The overlay keeps the action alive, so a reload of the profile meanwhile changes
  // nothing for it.
  void SelectArea(const TActionKeyPtr& action) override;

  // The window's mouse handlers, at x, y in overlay coordinates. Only the left button
  // counts; a press outside the overlay (beyond the desktop, where the pointer is taken too)
  // and a release without a press on it are ignored too.
  void FormMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  void FormMouseMove(TShiftState shift, int32_t x, int32_t y);
  void FormMouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y);
  // The window's key handler (virtual-key codes). Escape leaves the overlay at any time:
  // nothing is captured, delivered or played, and the action ends as one whose capture was
  // not made (not delivered; Quit obeyed, as after a cancelled save dialog). Other keys do
  // nothing.
  void FormKeyDown(uint16_t key, TShiftState shift);

  // Whether the overlay is shown (from SelectArea until the release has been handled).
  bool Selecting() const { return FSelecting; }
  bool MouseDown() const { return FMouseDown; }
  TPoint PressPoint() const { return FPressPoint; }
  TRect SelRect() const { return FSelRect; }
  const TActionKeyPtr& Action() const { return FAction; }
  // The still as shown, outline included; empty while no overlay is shown.
  const Bitmap& Still() const { return FStill; }
  // The desktop the overlay covers, in desktop pixels (the full-screen grab's rectangle).
  const TRect& ScreenRect() const { return FScreenRect; }

  // The window in use: the one given to SetWindow, else the Qt window, made on first use.
  IOverlayWindow& Window();
  // Tests put a fake in place of the Qt window; null goes back to the Qt window.
  void SetWindow(IOverlayWindow* window) { FWindowOverride = window; }

  // Benchmarks and traces: how long the screen read, the window's mapping (until its first
  // paint began) and the first upload of the still (that paint, and the window system taking
  // it) took, in milliseconds. The Qt window calls WindowShown once it has handed its first
  // paint on; `Sync`, when set, waits until the window system has done all it was asked (a
  // round trip); then `Shown` hears the times. A still held by the window system is shown
  // without an upload: grab is the copy within the window system, map the window's mapping
  // with its background painted, upload 0; the overlay's own read of the still follows.
  struct TShowTimes {
    double GrabMs = 0, MapMs = 0, UploadMs = 0;
  };
  std::function<void()> Sync;
  std::function<void(const TShowTimes&)> Shown;
  void WindowShown(double mapMs, std::chrono::steady_clock::time_point paintStarted);

 private:
  TRect RectFor(int32_t x, int32_t y) const;
  // Draws the outline of each rectangle into the still (drawn again, it goes) and shows the
  // pixels again.
  void Outline(std::initializer_list<TRect> rects);
  // Blackens what lies on no monitor in the still (and in the held still).
  void BlackenOutsideMonitors(IOverlayWindow& window);
  // Takes the still into the window system and shows it there; false when it cannot be
  // held. `shown` tells whether the window shows it; either way the held still is read
  // into `still` (read tells whether that worked).
  bool ShowHeld(IOverlayWindow& window, Bitmap& still, bool& shown, bool& read);
  // Hides the window and lets the still go (the capture has been copied by then).
  void Close();

  TCapturePipeline& FPipeline;
  TActionKeyPtr FAction;
  Bitmap FStill;
  TRect FScreenRect;
  bool FSelecting = false;
  bool FMouseDown = false;
  TPoint FPressPoint;
  TRect FSelRect;
  double FGrabMs = 0;
  IServerStill* FHeld = nullptr;  // the still the window shows from the window system
  std::unique_ptr<IOverlayWindow> FWindow;
  IOverlayWindow* FWindowOverride = nullptr;
};

}  // namespace fkeep
