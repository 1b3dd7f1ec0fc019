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

std::vector<TRect> OutsideMonitors(const TRect& desktop, const std::vector<TRect>& monitors) {
  if (monitors.empty() || desktop.Width() <= 0 || desktop.Height() <= 0) return {};
  // The monitors' edges cut the desktop into cells; a cell lies wholly on a monitor or on
  // none. Runs of uncovered cells in a band of rows make one rectangle, and a rectangle just
  // like one of the band above joins it.
  std::vector<int32_t> xs{desktop.Left, desktop.Right}, ys{desktop.Top, desktop.Bottom};
  for (const TRect& m : monitors) {
    for (int32_t x : {m.Left, m.Right})
      if (x > desktop.Left && x < desktop.Right) xs.push_back(x);
    for (int32_t y : {m.Top, m.Bottom})
      if (y > desktop.Top && y < desktop.Bottom) ys.push_back(y);
  }
  for (auto* edges : {&xs, &ys}) {
    std::sort(edges->begin(), edges->end());
    edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
  }
  auto covered = [&](int32_t x, int32_t y) {
    return std::any_of(monitors.begin(), monitors.end(), [&](const TRect& m) {
      return x >= m.Left && x < m.Right && y >= m.Top && y < m.Bottom;
    });
  };
  std::vector<TRect> outside;
  for (size_t j = 0; j + 1 < ys.size(); ++j) {
    for (size_t i = 0; i + 1 < xs.size();) {
      if (covered(xs[i], ys[j])) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end + 1 < xs.size() && !covered(xs[end], ys[j])) ++end;
      const TRect run{xs[i], ys[j], xs[end], ys[j + 1]};
      auto above = std::find_if(outside.begin(), outside.end(), [&](const TRect& r) {
        return r.Left == run.Left && r.Right == run.Right && r.Bottom == run.Top;
      });
      if (above != outside.end())
        above->Bottom = run.Bottom;
      else
        outside.push_back(run);
      i = end;
    }
  }
  return outside;
}

std::string SelectionSizeText(int32_t width, int32_t height) {
  return std::to_string(width) + " \u00d7 " + std::to_string(height);
}

TPoint SizeLabelPlace(TPoint pointer, int32_t width, int32_t height,
                      const std::vector<TRect>& monitors, const TRect& desktop) {
  // Clear of the cross-hair cursor, which reaches some 16 pixels from its centre.
  constexpr int64_t kGap = 20;
  TRect area = desktop;
  for (const TRect& m : monitors)
    if (pointer.X >= m.Left && pointer.X < m.Right && pointer.Y >= m.Top && pointer.Y < m.Bottom) {
      area = m;
      break;
    }
  auto place = [&](int64_t at, int64_t size, int32_t low, int32_t high) {
    int64_t p = at + kGap;
    if (p + size > high) p = at - kGap - size;  // the other side of the pointer
    return int32_t(std::clamp<int64_t>(p, low, INT32_MAX));
  };
  return TPoint{place(pointer.X, width, area.Left, area.Right),
                place(pointer.Y, height, area.Top, area.Bottom)};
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
  IScreen& screen = *FPipeline.Services().Screen;
  FAction = action;
  Bitmap still;
  bool shown = false;
  bool read = false;
  try {
    // The whole desktop, every monitor, as the full-screen grab takes it.
    read = screen.GetWindowRect(screen.DesktopWindow(), FScreenRect) && FScreenRect.Width() > 0 &&
           FScreenRect.Height() > 0;
    if (read && !ShowHeld(window, still, shown, read)) {
      window.Prepare(FScreenRect);
      const auto start = std::chrono::steady_clock::now();
      read = screen.ReadPixels(FScreenRect, still);
      FGrabMs = MsSince(start);
    }
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) {
    // Nothing to select from: the action ends as after a failed copy.
    window.Hide();
    // Whatever was held (also when taking or showing it raised) goes too.
    if (IServerStill* held = screen.ServerStill()) held->DropStill();
    FHeld = nullptr;
    FPipeline.ShowError(MsgFailedCopyBitmap, "cannot read the screen");
    FAction.reset();
    FPipeline.EndAction();
    return;
  }
  FStill = std::move(still);
  FSelecting = true;
  FMouseDown = false;
  BlackenOutsideMonitors(window);
  if (!shown) window.Show(FStill, FScreenRect);
}

void TSelectionOverlay::BlackenOutsideMonitors(IOverlayWindow& window) {
  std::vector<TRect> outside = OutsideMonitors(FScreenRect, window.Monitors());
  if (outside.empty()) return;
  for (TRect& r : outside) {
    r = TRect{r.Left - FScreenRect.Left, r.Top - FScreenRect.Top, r.Right - FScreenRect.Left,
              r.Bottom - FScreenRect.Top};
    FStill.FillRect(r, RGBColor{0, 0, 0});
  }
  // Shown as the capture will have it, though no monitor shows it.
  if (FHeld) FHeld->UpdateStill(FStill, outside);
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
    // What it does to a pixel depends only on where the pixel is, so what two outlines
    // change together is what ChangedStrips keeps.
    FStill.DrawSelectionOutline(r);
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
  Window().ShowSize(TPoint{x, y}, FSelRect.Width(), FSelRect.Height());
}

void TSelectionOverlay::FormMouseMove(TShiftState, int32_t x, int32_t y) {
  if (!FSelecting || !FMouseDown) return;
  const TRect next = RectFor(x, y);
  if (next == FSelRect) return;  // the same outline off and on again changes nothing
  const TRect old = FSelRect;
  FSelRect = next;
  Outline({old, next});
  Window().ShowSize(TPoint{x, y}, next.Width(), next.Height());
}

void TSelectionOverlay::FormKeyDown(uint16_t key, TShiftState) {
  if (!FSelecting || key != VK_ESCAPE) return;
  // The still and its outline go with the window: nothing is captured.
  Close();
  FMouseDown = false;
  FAction.reset();
  FPipeline.EndAction();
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
