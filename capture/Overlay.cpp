#include "Overlay.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "Pipeline.h"

namespace fkeep {

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

bool Inside(const TRect& outer, const TRect& inner) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

}  // namespace

bool CopyFromStill(const Bitmap& still, const TRect& rect, Bitmap& capture) {
  const int64_t width = int64_t(rect.Right) - rect.Left;
  const int64_t height = int64_t(rect.Bottom) - rect.Top;
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) return false;
  try {
    Bitmap out =
        Bitmap::Device(int32_t(width), int32_t(height), still.DeviceDepth(),
                       still.DeviceDepth() == 8 ? still.Palette() : std::vector<RGBColor>{});
    const TRect whole{0, 0, int32_t(width), int32_t(height)};
    // New pixels are zero, which is black except for a palette that has black elsewhere.
    if (still.DeviceDepth() == 8 && !Inside({0, 0, still.Width(), still.Height()}, rect))
      out.FillRect(whole, RGBColor{0, 0, 0});
    out.CopyRect(whole, still, rect);  // clipped to the still: the rest stays black
    capture = std::move(out);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<TRect> ChangedStrips(const std::vector<TRect>& strips) {
  // Each line's intervals, rows keyed by their row and columns by their column; a single
  // pixel counts as a row.
  std::map<std::pair<bool, int32_t>, std::vector<std::pair<int32_t, int>>> lines;
  for (const TRect& s : strips) {
    if (s.Width() <= 0 || s.Height() <= 0) continue;
    const bool row = s.Height() == 1;
    if (!row && s.Width() != 1) return strips;  // not outline strips: shown as they are
    auto& edges = lines[{row, row ? s.Top : s.Left}];
    edges.emplace_back(row ? s.Left : s.Top, 1);
    edges.emplace_back(row ? s.Right : s.Bottom, -1);
  }
  std::vector<TRect> changed;
  for (auto& [line, edges] : lines) {
    const auto [row, at] = line;
    std::sort(edges.begin(), edges.end());
    int depth = 0;
    int32_t from = 0;
    for (size_t i = 0; i < edges.size();) {
      const int32_t pos = edges[i].first;
      const bool odd = depth % 2 != 0;
      while (i < edges.size() && edges[i].first == pos) depth += edges[i++].second;
      if (odd == (depth % 2 != 0)) continue;
      if (!odd) {
        from = pos;
      } else if (pos > from) {
        changed.push_back(row ? TRect{from, at, pos, at + 1} : TRect{at, from, at + 1, pos});
      }
    }
  }
  return changed;
}

TSelectionOverlay::TSelectionOverlay(TCapturePipeline& pipeline) : FPipeline(pipeline) {}

TSelectionOverlay::~TSelectionOverlay() = default;

IOverlayWindow& TSelectionOverlay::Window() {
  if (FWindowOverride) return *FWindowOverride;
  if (!FWindow) FWindow = MakeQtOverlayWindow(*this);
  return *FWindow;
}

void TSelectionOverlay::SelectArea(const TActionKeyPtr& action) {
  // One selection at a time; the one shown ends its own action.
  if (FSelecting || !action) return;
  IOverlayWindow& window = Window();
  FAction = action;
  FScreenRect = window.PrimaryScreen();
  Bitmap still;
  bool shown = false;
  bool read = false;
  try {
    if (!ShowHeld(window, still, shown, read)) {
      window.Prepare(FScreenRect);
      const auto start = std::chrono::steady_clock::now();
      read = FPipeline.Services().Screen->ReadPixels(FScreenRect, still);
      FGrabMs = MsSince(start);
    }
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) {
    // Nothing to select from: the action ends as after a failed copy.
    window.Hide();
    // Whatever was held (also when taking or showing it raised) goes too.
    if (IServerStill* held = FPipeline.Services().Screen->ServerStill()) held->DropStill();
    FHeld = nullptr;
    FPipeline.ShowError(MsgFailedCopyBitmap, "cannot read the screen");
    FAction.reset();
    FPipeline.EndAction();
    return;
  }
  FStill = std::move(still);
  FSelecting = true;
  FMouseDown = false;
  if (!shown) window.Show(FStill, FScreenRect);
}

bool TSelectionOverlay::ShowHeld(IOverlayWindow& window, Bitmap& still, bool& shown, bool& read) {
  IServerStill* held = FPipeline.Services().Screen->ServerStill();
  const auto start = std::chrono::steady_clock::now();
  if (!held || !held->TakeStill(FScreenRect)) return false;
  const auto taken = std::chrono::steady_clock::now();
  shown = window.ShowHeld(*held, FScreenRect);
  if (shown) {
    FHeld = held;
    if (Sync) Sync();
    if (Shown)
      Shown(TShowTimes{std::chrono::duration<double, std::milli>(taken - start).count(),
                       MsSince(taken), 0});
  }
  // The user sees the still by now; the overlay's own copy is read from the held one (the
  // screen itself may show the overlay already).
  read = held->ReadStill(still);
  if (!shown) held->DropStill();
  return true;
}

void TSelectionOverlay::WindowShown(double mapMs,
                                    std::chrono::steady_clock::time_point paintStarted) {
  if (Sync) Sync();
  if (Shown) Shown(TShowTimes{FGrabMs, mapMs, MsSince(paintStarted)});
}

TRect TSelectionOverlay::RectFor(int32_t x, int32_t y) const {
  return SelectionRect(FAction->GrabMethod, FAction->RecWidth, FAction->RecHeight, FPressPoint,
                       TPoint{x, y});
}

void TSelectionOverlay::Outline(std::initializer_list<TRect> rects) {
  std::vector<TRect> changed;
  for (const TRect& r : rects) {
    FStill.DrawFocusRect(r);
    for (const TRect& strip : OutlineStrips(r)) changed.push_back(strip);
  }
  changed = ChangedStrips(changed);
  if (changed.empty()) return;
  if (FHeld)
    FHeld->UpdateStill(FStill, changed);
  else
    Window().Changed(changed);
}

void TSelectionOverlay::FormMouseDown(TMouseButton button, TShiftState, int32_t x, int32_t y) {
  if (!FSelecting || button != mbLeft) return;
  if (x < 0 || y < 0 || x >= FScreenRect.Width() || y >= FScreenRect.Height()) return;
  // A press while one is held (a release lost to another window) starts afresh.
  if (FMouseDown) Outline({FSelRect});
  FMouseDown = true;
  FPressPoint = TPoint{x, y};
  FSelRect = FAction->GrabMethod == gmPredefinedRect ? RectFor(x, y) : TRect{x, y, x, y};
  Outline({FSelRect});
}

void TSelectionOverlay::FormMouseMove(TShiftState, int32_t x, int32_t y) {
  if (!FSelecting || !FMouseDown) return;
  const TRect next = RectFor(x, y);
  if (next == FSelRect) return;  // the same outline off and on again changes nothing
  const TRect old = FSelRect;
  FSelRect = next;
  Outline({old, next});
}

void TSelectionOverlay::FormMouseUp(TMouseButton button, TShiftState, int32_t x, int32_t y) {
  // Without a press on the overlay there is no outline to take out: taking it out would
  // draw one into the capture instead.
  if (!FSelecting || button != mbLeft || !FMouseDown) return;
  Outline({FSelRect});
  FSelRect = RectFor(x, y);

  // The action is this overlay's until the end, whatever a reload does to the profile.
  const TActionKeyPtr action = FAction;
  std::optional<std::string> failure;
  {
    Bitmap capture;
    const bool copied = CopyFromStill(FStill, FSelRect, capture);
    // Hidden before any message or dialog, which would otherwise open beneath it.
    Close();
    if (!copied) {
      FPipeline.ShowError(MsgFailedCopyBitmap, "");
    } else {
      try {
        FPipeline.DeliverCapture(*action, ScreenBitsForDepth(FPipeline.Services().Screen->Depth()),
                                 capture);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "";
      }
    }
  }  // the capture is freed before the message
  if (failure) FPipeline.ShowError(MsgFailedSaveBitmap, *failure);
  FMouseDown = false;
  FAction.reset();
  FPipeline.EndAction();
}

void TSelectionOverlay::Close() {
  if (!FSelecting) return;
  FSelecting = false;
  Window().Hide();
  if (FHeld) FHeld->DropStill();
  FHeld = nullptr;
  FStill = Bitmap();
}

}  // namespace fkeep
