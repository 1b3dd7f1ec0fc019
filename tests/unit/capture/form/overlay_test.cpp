// The selection overlay's room against fakes: the real pipeline, a fake screen of known
// pixels and a fake window. Which buttons count, where the rectangle lies, what the still
// shows, what is captured, which message appears, and that the action always ends with
// FBusy cleared and Quit obeyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLogic.h"
#include "FakesOverlay.h"
#include "FakesScreen.h"
#include "FakesServices.h"
#include "Overlay.h"
#include "Pipeline.h"
#include "TempDir.h"

using namespace fkeep;
namespace fs = std::filesystem;

namespace {

const RGBColor Black{0, 0, 0};

// What the overlay shows and captures at desktop pixel x, y: the screen where `visible` (the
// monitors within the desktop) has it, black elsewhere.
RGBColor Expected(const std::vector<TRect>& visible, int32_t x, int32_t y) {
  for (const TRect& v : visible)
    if (x >= v.Left && y >= v.Top && x < v.Right && y < v.Bottom) return fakes::ScreenColour(x, y);
  return Black;
}

// Pixels of `image` that differ from what lies under `rect` (desktop pixels), as text.
std::string Differences(const Bitmap& image, const TRect& rect, const std::vector<TRect>& visible) {
  if (image.Width() != rect.Width() || image.Height() != rect.Height())
    return "size " + std::to_string(image.Width()) + "x" + std::to_string(image.Height());
  int count = 0;
  std::string first;
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x)
      if (!(image.GetPixel(x, y) == Expected(visible, rect.Left + x, rect.Top + y)) && !count++)
        first = " first at " + std::to_string(x) + "," + std::to_string(y);
  return count ? std::to_string(count) + " pixels" + first : "";
}

// The monitors of `window` within the desktop of `screen`.
std::vector<TRect> Visible(const fakes::OverlayWindow& window, const fakes::Screen& screen) {
  std::vector<TRect> visible;
  for (const TRect& m : window.Screens)
    visible.push_back({std::max(m.Left, 0), std::max(m.Top, 0), std::min(m.Right, screen.Width),
                       std::min(m.Bottom, screen.Height)});
  return visible;
}

class OverlayRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    TPipelineServices s;
    s.Screen = &screen;
    s.Messages = &messages;
    s.SaveDialog = &dialog;
    s.Clipboard = &clipboard;
    s.Sound = &sound;
    s.Shell = &shell;
    pipeline = std::make_unique<TCapturePipeline>(s, profile);
    pipeline->SetProgramDir(dir.String());
    overlay = std::make_unique<TSelectionOverlay>(*pipeline);
    overlay->SetWindow(&window);
    pipeline->Services().Overlay = overlay.get();
    messages.BusyProbe = [this] {
      visibleAtMessage.push_back(window.Visible);
      return pipeline->Busy();
    };
    profile.TargetDir = dir.File("out");
    fs::create_directories(profile.TargetDir);
  }

  TActionKeyPtr Action(uint8_t method, uint8_t saveTo = stClipboard) {
    auto a = std::make_shared<TActionKey>();
    a->Name = "rect";
    a->GrabMethod = method;
    a->SaveTo = saveTo;
    a->Extension = ".bmp";
    a->Sound = "snd.wav";
    if (method == gmPredefinedRect) {
      a->RecWidth = 20;
      a->RecHeight = 10;
    }
    return a;
  }

  // A press, moves and a release of one button, as the window reports them.
  void Drag(TMouseButton button, TPoint from, std::vector<TPoint> via, TPoint to) {
    overlay->FormMouseDown(button, 0, from.X, from.Y);
    for (TPoint p : via) overlay->FormMouseMove(0, p.X, p.Y);
    overlay->FormMouseMove(0, to.X, to.Y);
    overlay->FormMouseUp(button, 0, to.X, to.Y);
  }

  // The pixels of the still that differ from the screen, as overlay coordinates.
  std::vector<TPoint> StillChanges() const {
    std::vector<TPoint> changed;
    const Bitmap& still = overlay->Still();
    const TRect& s = overlay->ScreenRect();
    for (int32_t y = 0; y < still.Height(); ++y)
      for (int32_t x = 0; x < still.Width(); ++x)
        if (!(still.GetPixel(x, y) == fakes::ScreenColour(s.Left + x, s.Top + y)))
          changed.push_back({x, y});
    return changed;
  }

  // What the outline of `r` changes on a still of the fake screen's size: every pixel of
  // its border (every other one inverted, the ones between shifted by half).
  std::vector<TPoint> OutlinePixels(const TRect& r) const {
    std::vector<TPoint> pixels;
    const TRect& s = overlay->ScreenRect();
    for (int32_t y = 0; y < s.Height(); ++y)
      for (int32_t x = 0; x < s.Width(); ++x) {
        const bool border = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom &&
                            (x == r.Left || x == r.Right - 1 || y == r.Top || y == r.Bottom - 1);
        if (border) pixels.push_back({x, y});
      }
    return pixels;
  }

  fk_test::TempDir dir{"overlay"};
  fakes::Screen screen;
  fakes::Messages messages;
  fakes::SaveDialog dialog;
  fakes::Clipboard clipboard;
  fakes::Sound sound;
  fakes::ShellHooks shell;
  fakes::OverlayWindow window;
  TActionKeys profile{DefaultKeyPath};
  std::unique_ptr<TCapturePipeline> pipeline;
  std::unique_ptr<TSelectionOverlay> overlay;
  std::vector<bool> visibleAtMessage;
};

TEST_F(OverlayRoom, ShowsOneStillOfTheWholeDesktopAndStaysBusy) {
  // Two monitors side by side; the overlay covers both, as the full-screen grab does.
  window.Screens = {{0, 0, 64, 48}, {64, 0, 128, 48}};
  screen.Width = 128;
  pipeline->ExecuteAction(Action(gmArbitraryRect));
  EXPECT_EQ(screen.Reads, std::vector<TRect>({{0, 0, 128, 48}}));
  EXPECT_EQ(window.Prepares, 1);
  EXPECT_EQ(window.Shows, 1);
  EXPECT_EQ(window.Still, &overlay->Still());
  EXPECT_EQ(window.ShownOver, (TRect{0, 0, 128, 48}));
  EXPECT_TRUE(StillChanges().empty());
  EXPECT_TRUE(pipeline->Busy());
  EXPECT_TRUE(overlay->Selecting());
  // A drag from one monitor onto the other.
  Drag(mbLeft, {50, 3}, {}, {100, 8});
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {50, 3, 100, 8}, Visible(window, screen)), "");
  EXPECT_EQ(clipboard.Images[0].PixelFormat(), PixelFormats::pfDevice);
  EXPECT_FALSE(pipeline->Busy());
  EXPECT_FALSE(window.Visible);
  EXPECT_EQ(window.Hides, 1);
  EXPECT_TRUE(overlay->Still().Empty());
  EXPECT_EQ(sound.Played, std::vector<std::string>({"snd.wav"}));
}

// What lies on no monitor (monitors of different sizes leave parts of the desktop to none)
// is black, in the still and in the capture; monitors beyond the desktop change nothing.
TEST_F(OverlayRoom, WhatLiesOnNoMonitorIsBlack) {
  const struct {
    const char* name;
    std::vector<TRect> monitors;
    TRect drag;
  } cases[] = {
      {"a lower monitor", {{0, 0, 64, 48}, {64, 0, 128, 30}}, {50, 20, 80, 40}},
      {"a monitor lower down", {{0, 0, 64, 48}, {64, 18, 128, 48}}, {60, 10, 70, 20}},
      {"a gap between them", {{0, 0, 50, 48}, {60, 0, 128, 48}}, {45, 5, 65, 9}},
      {"one reaching beyond the desktop", {{0, 0, 64, 48}, {64, 0, 200, 90}}, {60, 40, 90, 48}},
      {"none known: the desktop counts", {}, {50, 20, 80, 40}},
  };
  screen.Width = 128;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.Screens = c.monitors;
    const std::vector<TRect> visible =
        c.monitors.empty() ? std::vector<TRect>{{0, 0, 128, 48}} : Visible(window, screen);
    pipeline->ExecuteAction(Action(gmArbitraryRect));
    const Bitmap& still = overlay->Still();
    int wrong = 0;
    for (int32_t y = 0; y < still.Height(); ++y)
      for (int32_t x = 0; x < still.Width(); ++x)
        wrong += !(still.GetPixel(x, y) == Expected(visible, x, y));
    EXPECT_EQ(wrong, 0);
    Drag(mbLeft, {c.drag.Left, c.drag.Top}, {{0, 0}}, {c.drag.Right, c.drag.Bottom});
    ASSERT_EQ(clipboard.Images.size(), 1u);
    EXPECT_EQ(Differences(clipboard.Images[0], c.drag, visible), "");
    clipboard.Images.clear();
  }
}

// The parts of the desktop on no monitor: disjoint, apart from every monitor, and with the
// monitors the whole desktop.
TEST(OutsideMonitors, CoverExactlyWhatNoMonitorShows) {
  const TRect desktop{0, 0, 40, 30};
  const struct {
    std::vector<TRect> monitors;
    std::vector<TRect> expected;
  } cases[] = {
      {{}, {}},
      {{{0, 0, 40, 30}}, {}},
      {{{0, 0, 20, 30}, {20, 0, 40, 30}}, {}},
      {{{0, 0, 20, 30}, {20, 0, 40, 18}}, {{20, 18, 40, 30}}},
      {{{0, 0, 20, 30}, {20, 12, 40, 30}}, {{20, 0, 40, 12}}},
      {{{0, 0, 15, 30}, {25, 0, 40, 30}}, {{15, 0, 25, 30}}},
      {{{5, 5, 15, 15}}, {{0, 0, 40, 5}, {0, 5, 5, 15}, {15, 5, 40, 15}, {0, 15, 40, 30}}},
      {{{10, 0, 30, 30}, {0, 0, 40, 10}}, {{0, 10, 10, 30}, {30, 10, 40, 30}}},
      {{{-10, -10, 20, 50}, {20, 20, 90, 90}}, {{20, 0, 40, 20}}},
      {{{0, 0, 20, 10}, {20, 10, 40, 20}, {0, 20, 20, 30}},
       {{20, 0, 40, 10}, {0, 10, 20, 20}, {20, 20, 40, 30}}},
      {{{100, 100, 200, 200}}, {{0, 0, 40, 30}}},
  };
  for (const auto& c : cases) {
    const std::vector<TRect> outside = OutsideMonitors(desktop, c.monitors);
    EXPECT_EQ(outside, c.expected);
    for (int32_t y = desktop.Top; y < desktop.Bottom; ++y)
      for (int32_t x = desktop.Left; x < desktop.Right; ++x) {
        auto in = [&](const TRect& r) {
          return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        };
        const bool shown =
            c.monitors.empty() || std::any_of(c.monitors.begin(), c.monitors.end(), in);
        ASSERT_EQ(std::count_if(outside.begin(), outside.end(), in), shown ? 0 : 1)
            << x << "," << y;
      }
  }
}

// ---- Only the left button counts; nothing else ends the overlay

TEST_F(OverlayRoom, OtherButtonsDoNothingAtAll) {
  pipeline->ExecuteAction(Action(gmArbitraryRect));
  for (TMouseButton button : {mbRight, mbMiddle, mbOther}) {
    SCOPED_TRACE(int(button));
    Drag(button, {5, 5}, {{10, 10}}, {20, 20});
    EXPECT_FALSE(overlay->MouseDown());
    EXPECT_TRUE(window.Changes.empty());
    EXPECT_TRUE(StillChanges().empty());
    EXPECT_TRUE(window.Visible);
    EXPECT_TRUE(pipeline->Busy());
  }
  // A left release without a press on the overlay: there is no outline to take out.
  overlay->FormMouseUp(mbLeft, 0, 30, 30);
  // A press outside the overlay (beyond the desktop, where the pointer is taken too).
  overlay->FormMouseDown(mbLeft, 0, -1, 5);
  overlay->FormMouseDown(mbLeft, 0, 64, 5);
  overlay->FormMouseMove(0, 9, 9);
  EXPECT_TRUE(window.Changes.empty());
  EXPECT_TRUE(window.Visible);
  EXPECT_TRUE(pipeline->Busy());
  EXPECT_TRUE(clipboard.Images.empty());
  EXPECT_TRUE(messages.Shown.empty());
  // The left button still works, and a right click in the middle of its drag changes
  // nothing.
  overlay->FormMouseDown(mbLeft, 0, 4, 6);
  overlay->FormMouseMove(0, 14, 16);
  overlay->FormMouseDown(mbRight, 0, 30, 30);
  overlay->FormMouseUp(mbRight, 0, 30, 30);
  overlay->FormMouseUp(mbLeft, 0, 14, 16);
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {4, 6, 14, 16}, Visible(window, screen)), "");
}

// ---- Where the rectangle lies

TEST_F(OverlayRoom, DraggedRectangleIsTheSameWhicheverWayItWasDragged) {
  const TPoint corners[][2] = {
      {{5, 7}, {25, 30}}, {{25, 30}, {5, 7}}, {{5, 30}, {25, 7}}, {{25, 7}, {5, 30}}};
  for (const auto& c : corners) {
    pipeline->ExecuteAction(Action(gmArbitraryRect));
    Drag(mbLeft, c[0], {{40, 2}, {0, 0}}, c[1]);
  }
  ASSERT_EQ(clipboard.Images.size(), 4u);
  for (const Bitmap& image : clipboard.Images)
    EXPECT_EQ(Differences(image, {5, 7, 25, 30}, Visible(window, screen)), "");
}

TEST_F(OverlayRoom, PredefinedRectangleIsPlacedWhereTheButtonIsReleased) {
  const struct {
    TPoint press, release;
    TRect expected;
  } cases[] = {
      {{30, 30}, {10, 8}, {10, 8, 30, 18}},
      {{0, 0}, {10, 8}, {10, 8, 30, 18}},
      // Near the right and bottom edges it keeps its size; beyond the screen is black.
      {{1, 1}, {50, 44}, {50, 44, 70, 54}},
      {{1, 1}, {63, 47}, {63, 47, 83, 57}},
  };
  for (const auto& c : cases) {
    pipeline->ExecuteAction(Action(gmPredefinedRect));
    Drag(mbLeft, c.press, {{20, 20}}, c.release);
  }
  ASSERT_EQ(clipboard.Images.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Differences(clipboard.Images[i], cases[i].expected, Visible(window, screen)), "");
  }
}

TEST_F(OverlayRoom, PredefinedRectangleShowsOnlyWhileTheButtonIsHeld) {
  pipeline->ExecuteAction(Action(gmPredefinedRect));
  overlay->FormMouseMove(0, 3, 4);
  EXPECT_TRUE(StillChanges().empty());
  overlay->FormMouseDown(mbLeft, 0, 3, 4);
  EXPECT_EQ(overlay->SelRect(), (TRect{3, 4, 23, 14}));
  EXPECT_EQ(StillChanges(), OutlinePixels({3, 4, 23, 14}));
  overlay->FormMouseMove(0, 7, 9);
  EXPECT_EQ(StillChanges(), OutlinePixels({7, 9, 27, 19}));
}

// ---- Escape: nothing captured, the action ends as one whose capture was not made

TEST_F(OverlayRoom, EscapeLeavesWithoutACaptureAndNoOtherKeyDoes) {
  fakes::Wizard wizard;  // a wizard's capture is simply not made either
  pipeline->Services().Wizard = &wizard;
  for (const bool capturing : {false, true})
    for (const bool quit : {false, true})
      for (const bool pressed : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << "wizard " << capturing << " quit " << quit << " pressed " << pressed);
        wizard.IsCapturing = capturing;
        wizard.Ended = 0;
        shell.Stops = 0;
        auto a = Action(gmArbitraryRect, stFile);
        a->Quit = quit;
        pipeline->ExecuteAction(a);
        if (pressed) {
          overlay->FormMouseDown(mbLeft, 0, 5, 5);
          overlay->FormMouseMove(0, 20, 20);
        }
        for (uint16_t key : {uint16_t('A'), uint16_t(0x0D), uint16_t(0x20), uint16_t(0x73)})
          overlay->FormKeyDown(key, ssAlt);
        EXPECT_TRUE(overlay->Selecting());
        EXPECT_TRUE(pipeline->Busy());
        overlay->FormKeyDown(VK_ESCAPE, 0);
        EXPECT_FALSE(overlay->Selecting());
        EXPECT_FALSE(overlay->MouseDown());
        EXPECT_FALSE(pipeline->Busy());
        EXPECT_FALSE(pipeline->LastDelivered());  // `FKeep --run` exits 1
        EXPECT_FALSE(window.Visible);
        EXPECT_FALSE(window.SizeShown);
        EXPECT_TRUE(overlay->Still().Empty());
        EXPECT_TRUE(overlay->Action() == nullptr);
        EXPECT_EQ(shell.Stops, quit ? 1 : 0);
        EXPECT_EQ(wizard.Ended, 1);
        // The release that follows, and another Escape, find no overlay.
        overlay->FormMouseUp(mbLeft, 0, 20, 20);
        overlay->FormKeyDown(VK_ESCAPE, 0);
        EXPECT_EQ(shell.Stops, quit ? 1 : 0);
        EXPECT_EQ(wizard.Ended, 1);
      }
  EXPECT_TRUE(fs::is_empty(profile.TargetDir));
  EXPECT_TRUE(wizard.Depths.empty());
  EXPECT_TRUE(sound.Played.empty());
  EXPECT_TRUE(messages.Shown.empty());
  // The next selection works as ever.
  wizard.IsCapturing = false;
  pipeline->ExecuteAction(Action(gmArbitraryRect));
  Drag(mbLeft, {4, 6}, {}, {14, 16});
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {4, 6, 14, 16}, Visible(window, screen)), "");
}

// ---- The size beside the pointer

TEST_F(OverlayRoom, TheSizeShowsBesideThePointerWhileTheButtonIsHeld) {
  using Size = fakes::OverlayWindow::Size;
  pipeline->ExecuteAction(Action(gmArbitraryRect));
  overlay->FormMouseMove(0, 3, 4);
  EXPECT_TRUE(window.Sizes.empty());
  overlay->FormMouseDown(mbLeft, 0, 30, 20);
  overlay->FormMouseMove(0, 10, 8);
  overlay->FormMouseMove(0, 10, 8);  // the same rectangle: nothing new
  overlay->FormMouseMove(0, 45, 33);
  EXPECT_EQ(window.Sizes,
            (std::vector<Size>{{{30, 20}, 0, 0}, {{10, 8}, 20, 12}, {{45, 33}, 15, 13}}));
  EXPECT_TRUE(window.SizeShown);
  overlay->FormMouseUp(mbLeft, 0, 45, 33);
  EXPECT_FALSE(window.SizeShown);
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {30, 20, 45, 33}, Visible(window, screen)), "");
  // A predefined rectangle keeps its size.
  window.Sizes.clear();
  pipeline->ExecuteAction(Action(gmPredefinedRect));
  overlay->FormMouseDown(mbLeft, 0, 3, 4);
  overlay->FormMouseMove(0, 7, 9);
  EXPECT_EQ(window.Sizes, (std::vector<Size>{{{3, 4}, 20, 10}, {{7, 9}, 20, 10}}));
}

TEST(SizeLabelPlace, BesideThePointerOnItsOwnMonitor) {
  // Two monitors, the right one lower; the label is 30 x 10 unless said.
  const std::vector<TRect> monitors{{0, 0, 100, 80}, {100, 0, 200, 60}};
  const TRect desktop{0, 0, 200, 80};
  const struct {
    TPoint pointer;
    int32_t width;
    TPoint expected;
  } cases[] = {
      {{10, 10}, 30, {30, 30}},    // below and to the right
      {{90, 10}, 30, {40, 30}},    // to the left near the right edge (not onto the next)
      {{10, 75}, 30, {30, 45}},    // above near the bottom
      {{150, 50}, 30, {170, 20}},  // the lower monitor's own bottom
      {{185, 5}, 30, {135, 25}},   // the desktop's right edge
      {{150, 70}, 30, {170, 40}},  // on no monitor: the desktop's edges
      {{10, 10}, 120, {0, 30}},    // wider than either side: from the monitor's left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pointer.X << "," << c.pointer.Y);
    EXPECT_EQ(SizeLabelPlace(c.pointer, c.width, 10, monitors, desktop), c.expected);
  }
  EXPECT_EQ(SelectionSizeText(250, 200), "250 \xc3\x97 200");
}

TEST_F(OverlayRoom, PressAndReleaseOnOnePointDeliversTheEmptyImage) {
  pipeline->ExecuteAction(Action(gmArbitraryRect, stFile));
  overlay->FormMouseDown(mbLeft, 0, 9, 9);
  overlay->FormMouseUp(mbLeft, 0, 9, 9);
  EXPECT_TRUE(messages.Shown.empty());
  EXPECT_TRUE(pipeline->LastDelivered());
  EXPECT_EQ(sound.Played.size(), 1u);
  // Our writers store an image without pixels as an empty file (docs/imaging.md).
  EXPECT_EQ(fs::file_size(fs::path(profile.TargetDir) / "Shot0.bmp"), 0u);
}

// ---- The outline: inverted into the still, drawn twice it restores, never captured

TEST_F(OverlayRoom, EachMoveInvertsOnlyTheTwoOutlinesAndShowsOnlyThem) {
  pipeline->ExecuteAction(Action(gmArbitraryRect));
  overlay->FormMouseDown(mbLeft, 0, 10, 10);
  EXPECT_TRUE(StillChanges().empty());  // an empty rectangle has no outline
  overlay->FormMouseMove(0, 30, 20);
  EXPECT_EQ(StillChanges(), OutlinePixels({10, 10, 30, 20}));
  window.Changes.clear();
  overlay->FormMouseMove(0, 40, 33);
  EXPECT_EQ(StillChanges(), OutlinePixels({10, 10, 40, 33}));
  ASSERT_EQ(window.Changes.size(), 1u);
  std::vector<TRect> both = OutlineStrips({10, 10, 30, 20});
  for (const TRect& r : OutlineStrips({10, 10, 40, 33})) both.push_back(r);
  EXPECT_EQ(window.Changes[0], ChangedStrips(both));
  // The same rectangle again changes and shows nothing.
  overlay->FormMouseMove(0, 40, 33);
  EXPECT_EQ(window.Changes.size(), 1u);
  // Back to no rectangle at all: the still is the screen again.
  overlay->FormMouseMove(0, 10, 10);
  EXPECT_TRUE(StillChanges().empty());
}

// What two outlines inverted together change lies within the strips shown again, and a
// drag's move (the pressed corner kept) shows about half of both outlines.
TEST(ChangedStrips, CoverEveryChangedPixelAndLeaveOutWhatTwoOutlinesShare) {
  const struct {
    TRect before, after;
    bool smaller;  // fewer pixels shown than both outlines hold
  } cases[] = {
      {{10, 10, 40, 33}, {10, 10, 41, 34}, true},   // a drag's move down and right
      {{10, 10, 40, 33}, {5, 10, 40, 33}, true},    // the left side moves
      {{10, 10, 40, 33}, {12, 11, 42, 34}, false},  // a predefined rectangle moves
      {{10, 10, 40, 33}, {10, 10, 40, 33}, true},   // the same: nothing changes
      {{10, 10, 11, 33}, {10, 10, 11, 30}, true},   // one pixel wide
      {{10, 10, 40, 11}, {10, 10, 44, 11}, true},   // one pixel high
      {{10, 10, 11, 11}, {10, 10, 12, 12}, true},   // from one pixel
      {{50, 40, 80, 60}, {55, 44, 90, 70}, false},  // beyond the bitmap
      {{3, 4, 30, 20}, {3, 4, 30, 20}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.after.Left << "," << c.after.Top << " " << c.after.Right
                                      << "," << c.after.Bottom);
    std::vector<TRect> strips = OutlineStrips(c.before);
    for (const TRect& r : OutlineStrips(c.after)) strips.push_back(r);
    const std::vector<TRect> shown = ChangedStrips(strips);
    Bitmap image = Bitmap::Device(64, 48, 24);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) image.SetPixel(x, y, fakes::ScreenColour(x, y));
    image.DrawFocusRect(c.before);
    image.DrawFocusRect(c.after);
    auto area = [](const std::vector<TRect>& rects) {
      int64_t n = 0;
      for (const TRect& r : rects) n += int64_t(r.Width()) * r.Height();
      return n;
    };
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        if (image.GetPixel(x, y) == fakes::ScreenColour(x, y)) continue;
        const bool inside = std::any_of(shown.begin(), shown.end(), [&](const TRect& r) {
          return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        });
        EXPECT_TRUE(inside) << "changed pixel " << x << "," << y << " not shown";
      }
    EXPECT_LE(area(shown), area(strips));
    if (c.smaller) {
      EXPECT_LE(area(shown) * 5, area(strips) * 3);
    }
    if (c.before == c.after) {
      EXPECT_TRUE(shown.empty());
    }
  }
}

TEST_F(OverlayRoom, CaptureHoldsWhatWasBeneathWithoutTheOutline) {
  // Released on the rectangle last drawn, and on another one.
  for (TPoint release : {TPoint{40, 33}, TPoint{44, 40}}) {
    pipeline->ExecuteAction(Action(gmArbitraryRect));
    Drag(mbLeft, {10, 10}, {{30, 20}, {40, 33}}, release);
  }
  ASSERT_EQ(clipboard.Images.size(), 2u);
  EXPECT_EQ(Differences(clipboard.Images[0], {10, 10, 40, 33}, Visible(window, screen)), "");
  EXPECT_EQ(Differences(clipboard.Images[1], {10, 10, 44, 40}, Visible(window, screen)), "");
}

TEST_F(OverlayRoom, PaletteScreenOutsideReadsAsItsBlack) {
  screen.ScreenDepth = 8;
  pipeline->ExecuteAction(Action(gmPredefinedRect));
  Drag(mbLeft, {1, 1}, {}, {60, 44});
  ASSERT_EQ(clipboard.Images.size(), 1u);
  const Bitmap& image = clipboard.Images[0];
  EXPECT_EQ(image.DeviceDepth(), 8);
  EXPECT_EQ(image.GetPixel(5, 5), Black);   // beyond the right edge
  EXPECT_EQ(image.GetPixel(0, 5), Black);   // beyond the bottom edge
  EXPECT_EQ(image.GetPixel(19, 9), Black);  // beyond both
  Bitmap beneath;
  ASSERT_TRUE(screen.ReadPixels({60, 44, 61, 45}, beneath));
  EXPECT_EQ(image.GetPixel(0, 0), beneath.GetPixel(0, 0));
}

// ---- Ends, messages, Quit

struct EndCase {
  const char* name;
  std::function<void(TActionKey&, OverlayRoom&)> setup;
  std::vector<std::string> messages;
  bool delivered;
};

class OverlayEnds : public OverlayRoom, public ::testing::WithParamInterface<EndCase> {
 public:
  static fakes::Clipboard& ClipOf(OverlayRoom& r) { return static_cast<OverlayEnds&>(r).clipboard; }
  static fk_test::TempDir& DirOf(OverlayRoom& r) { return static_cast<OverlayEnds&>(r).dir; }
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(OverlayEnds, BusyUntilTheReleaseThenQuitObeyed) {
  const EndCase& c = GetParam();
  for (bool quit : {false, true}) {
    SCOPED_TRACE(quit ? "Quit" : "no Quit");
    messages.Shown.clear();
    visibleAtMessage.clear();
    messages.BusyWhenShown.clear();
    shell.Stops = 0;
    auto a = Action(gmArbitraryRect);
    a->Quit = quit;
    c.setup(*a, *this);
    pipeline->ExecuteAction(a);
    EXPECT_TRUE(pipeline->Busy());
    EXPECT_EQ(shell.Stops, 0);
    Drag(mbLeft, {5, 5}, {{9, 9}}, {15, 12});
    EXPECT_EQ(messages.Shown, c.messages);
    // Every message comes with the overlay gone (it would cover the box) and FBusy set.
    EXPECT_EQ(visibleAtMessage, std::vector<bool>(c.messages.size(), false));
    EXPECT_EQ(messages.BusyWhenShown, std::vector<bool>(c.messages.size(), true));
    EXPECT_EQ(pipeline->LastDelivered(), c.delivered);
    EXPECT_FALSE(pipeline->Busy());
    EXPECT_FALSE(overlay->Selecting());
    EXPECT_FALSE(overlay->MouseDown());
    EXPECT_FALSE(window.Visible);
    EXPECT_EQ(shell.Stops, quit ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverlayEnds,
    ::testing::Values(
        EndCase{"Delivered", [](TActionKey&, OverlayRoom&) {}, {}, true},
        EndCase{"ToAFile", [](TActionKey& a, OverlayRoom&) { a.SaveTo = stFile; }, {}, true},
        EndCase{"CopyFails",
                [](TActionKey& a, OverlayRoom&) {
                  a.GrabMethod = gmPredefinedRect;
                  a.RecWidth = -5;
                  a.RecHeight = 10;
                },
                {MsgFailedCopyBitmap},
                false},
        EndCase{"CaptureTooLargeToMake",
                [](TActionKey& a, OverlayRoom&) {
                  a.GrabMethod = gmPredefinedRect;
                  a.RecWidth = std::numeric_limits<int32_t>::max();
                  a.RecHeight = std::numeric_limits<int32_t>::max();
                },
                {MsgFailedCopyBitmap},
                false},
        EndCase{"DeliveryRaises",
                [](TActionKey&, OverlayRoom& r) { OverlayEnds::ClipOf(r).Refuse = true; },
                {MsgFailedSaveBitmap},
                false},
        EndCase{"WriterFails",
                [](TActionKey& a, OverlayRoom& r) {
                  a.SaveTo = stFile;
                  a.TargetDir = OverlayEnds::DirOf(r).Write("plainfile", "x") + "/sub";
                },
                {MsgFailedSaveImage},
                false},
        EndCase{"InvalidOutput",
                [](TActionKey& a, OverlayRoom&) { a.SaveTo = 9; },
                {MsgInvalidAction},
                false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_F(OverlayRoom, UnreadableScreenEndsTheActionAtOnce) {
  screen.ReadFails = true;
  auto a = Action(gmPredefinedRect);
  a->Quit = true;
  pipeline->ExecuteAction(a);
  EXPECT_EQ(messages.Shown, std::vector<std::string>({MsgFailedCopyBitmap}));
  // The window made ready meanwhile goes again, before the message.
  EXPECT_EQ(window.Prepares, 1);
  EXPECT_EQ(window.Shows, 0);
  EXPECT_EQ(window.Hides, 1);
  EXPECT_EQ(visibleAtMessage, std::vector<bool>({false}));
  EXPECT_FALSE(overlay->Selecting());
  EXPECT_FALSE(pipeline->Busy());
  EXPECT_EQ(shell.Stops, 1);
  EXPECT_TRUE(clipboard.Images.empty());
}

TEST_F(OverlayRoom, TheActionOutlivesTheProfileItCameFrom) {
  auto a = Action(gmArbitraryRect, stFile);
  a->TargetDir = dir.File("before");
  fs::create_directories(a->TargetDir);
  profile.Add(a);
  pipeline->ExecuteAction(profile.Items(0));
  std::weak_ptr<TActionKey> watch = a;
  a.reset();
  // A reload replaces every action while the user is still choosing.
  profile.Clear();
  auto replaced = Action(gmFullScreen, stClipboard);
  profile.Add(replaced);
  EXPECT_FALSE(watch.expired());
  Drag(mbLeft, {1, 2}, {}, {11, 12});
  EXPECT_TRUE(clipboard.Images.empty());
  EXPECT_TRUE(fs::exists(dir.File("before/Shot0.bmp")));
  EXPECT_FALSE(pipeline->Busy());
  EXPECT_TRUE(overlay->Action() == nullptr);
}

// ---- A still the window system holds

// A screen that holds its still "in the window system": a copy of its pixels when taken,
// changed as the room tells it; what the room asks is recorded.
class HeldScreen : public fakes::Screen, public IServerStill {
 public:
  bool TakeFails = false, ShowFails = false, StillReadFails = false;
  int Takes = 0, Drops = 0;
  TRect Taken;
  WindowId ShownOn = 0;
  Bitmap Held;
  std::vector<std::vector<TRect>> Updates;

  IServerStill* ServerStill() override { return this; }
  bool TakeStill(const TRect& area) override {
    ++Takes;
    Taken = area;
    if (TakeFails) return false;
    const bool read = fakes::Screen::ReadPixels(area, Held);
    Reads.clear();  // not a read of the screen by the room
    return read;
  }
  bool ShowStillOn(WindowId window) override {
    if (ShowFails) return false;
    ShownOn = window;
    return true;
  }
  bool ReadStill(Bitmap& bitmap) override {
    if (StillReadFails) return false;
    bitmap = Bitmap::Device(Held.Width(), Held.Height(), Held.DeviceDepth());
    bitmap.CopyRect({0, 0, Held.Width(), Held.Height()}, Held, {0, 0, Held.Width(), Held.Height()});
    return true;
  }
  void UpdateStill(const Bitmap& still, const std::vector<TRect>& areas) override {
    Updates.push_back(areas);
    for (const TRect& a : areas) Held.CopyRect(a, still, a);
  }
  void DropStill() override { ++Drops; }
};

// A window that can show a held still, as the Qt window on X11 does.
class HeldWindow : public fakes::OverlayWindow {
 public:
  int HeldShows = 0;
  bool ShowHeld(IServerStill& held, const TRect& screen) override {
    ++HeldShows;
    if (!held.ShowStillOn(42)) return false;
    Visible = true;
    ShownOver = screen;
    return true;
  }
};

class HeldOverlayRoom : public OverlayRoom {
 protected:
  void SetUp() override {
    OverlayRoom::SetUp();
    pipeline->Services().Screen = &held;
    overlay->SetWindow(&heldWindow);
    messages.BusyProbe = [this] {
      visibleAtMessage.push_back(heldWindow.Visible);
      return pipeline->Busy();
    };
    overlay->Shown = [this](const TSelectionOverlay::TShowTimes& t) {
      shownWhileStillEmpty.push_back(overlay->Still().Empty());
      uploads.push_back(t.UploadMs);
    };
  }
  HeldScreen held;
  HeldWindow heldWindow;
  std::vector<bool> shownWhileStillEmpty;
  std::vector<double> uploads;
};

TEST_F(HeldOverlayRoom, ShowsTheHeldStillThenReadsItAndUpdatesItDuringTheDrag) {
  // Two monitors, the right one lower: the desktop's bottom right is on none.
  heldWindow.Screens = {{0, 0, 64, 48}, {64, 0, 128, 30}};
  held.Width = 128;
  pipeline->ExecuteAction(Action(gmArbitraryRect));
  EXPECT_EQ(held.Takes, 1);
  EXPECT_EQ(held.Taken, (TRect{0, 0, 128, 48}));
  EXPECT_EQ(held.ShownOn, 42u);
  // Shown before the room has its own copy, and with nothing uploaded; the screen itself is
  // not read.
  EXPECT_EQ(shownWhileStillEmpty, std::vector<bool>({true}));
  EXPECT_EQ(uploads, std::vector<double>({0.0}));
  EXPECT_TRUE(held.Reads.empty());
  EXPECT_EQ(heldWindow.Prepares, 0);
  EXPECT_EQ(heldWindow.Shows, 0);
  EXPECT_EQ(heldWindow.ShownOver, (TRect{0, 0, 128, 48}));
  // What lies on no monitor goes black in both stills.
  ASSERT_EQ(held.Updates, std::vector<std::vector<TRect>>({{{64, 30, 128, 48}}}));
  EXPECT_EQ(held.Held.GetPixel(64, 30), Black);
  EXPECT_EQ(held.Held.GetPixel(127, 47), Black);
  EXPECT_EQ(held.Held.GetPixel(63, 47), fakes::ScreenColour(63, 47));
  EXPECT_EQ(StillChanges().size(), 64u * 18u);
  held.Updates.clear();
  // A move updates the held still with the two outlines' strips, the window is not asked.
  overlay->FormMouseDown(mbLeft, 0, 2, 3);
  overlay->FormMouseMove(0, 20, 10);
  overlay->FormMouseMove(0, 12, 8);
  std::vector<TRect> both = OutlineStrips({2, 3, 20, 10});
  for (const TRect& r : OutlineStrips({2, 3, 12, 8})) both.push_back(r);
  EXPECT_EQ(held.Updates, (std::vector<std::vector<TRect>>{
                              ChangedStrips(OutlineStrips({2, 3, 20, 10})), ChangedStrips(both)}));
  // The held still shows what the room's still holds: the outline.
  EXPECT_EQ(held.Held.GetPixel(3, 3), overlay->Still().GetPixel(3, 3));
  EXPECT_FALSE(held.Held.GetPixel(3, 3) == fakes::ScreenColour(3, 3));
  EXPECT_TRUE(heldWindow.Changes.empty());
  overlay->FormMouseUp(mbLeft, 0, 12, 8);
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {2, 3, 12, 8}, Visible(heldWindow, held)), "");
  EXPECT_EQ(heldWindow.Hides, 1);
  EXPECT_EQ(held.Drops, 1);
  EXPECT_FALSE(pipeline->Busy());
}

TEST_F(HeldOverlayRoom, WhereTheStillCannotBeHeldOrShownItIsPaintedFromMemory) {
  for (const bool takeFails : {true, false}) {
    SCOPED_TRACE(takeFails ? "not held" : "not shown");
    held.TakeFails = takeFails;
    held.ShowFails = !takeFails;
    held.Reads.clear();
    const int drops = held.Drops;
    pipeline->ExecuteAction(Action(gmArbitraryRect));
    // Not held: the screen is read as ever. Held but not shown: read from the held still,
    // which goes before the window shows the copy.
    EXPECT_EQ(held.Reads.size(), takeFails ? 1u : 0u);
    EXPECT_EQ(held.Drops, takeFails ? drops : drops + 1);
    EXPECT_EQ(heldWindow.Shows, 1);
    EXPECT_EQ(heldWindow.Still, &overlay->Still());
    EXPECT_TRUE(StillChanges().empty());
    Drag(mbLeft, {4, 6}, {{30, 30}}, {14, 16});
    EXPECT_EQ(heldWindow.Changes.size(), 3u);
    EXPECT_TRUE(held.Updates.empty());
    ASSERT_EQ(clipboard.Images.size(), 1u);
    EXPECT_EQ(Differences(clipboard.Images[0], {4, 6, 14, 16}, Visible(heldWindow, held)), "");
    EXPECT_EQ(held.Drops, takeFails ? drops : drops + 1);  // nothing more to let go
    clipboard.Images.clear();
    heldWindow = HeldWindow{};
  }
}

TEST_F(HeldOverlayRoom, EscapeLetsTheHeldStillGo) {
  pipeline->ExecuteAction(Action(gmArbitraryRect));
  overlay->FormMouseDown(mbLeft, 0, 2, 3);
  overlay->FormKeyDown(VK_ESCAPE, 0);
  EXPECT_EQ(heldWindow.Hides, 1);
  EXPECT_EQ(held.Drops, 1);
  EXPECT_FALSE(pipeline->Busy());
  EXPECT_TRUE(clipboard.Images.empty());
}

TEST_F(HeldOverlayRoom, UnreadableHeldStillEndsTheActionAtOnce) {
  held.StillReadFails = true;
  pipeline->ExecuteAction(Action(gmArbitraryRect));
  EXPECT_EQ(messages.Shown, std::vector<std::string>({MsgFailedCopyBitmap}));
  EXPECT_EQ(visibleAtMessage, std::vector<bool>({false}));
  EXPECT_EQ(heldWindow.Hides, 1);
  EXPECT_EQ(held.Drops, 1);
  EXPECT_FALSE(overlay->Selecting());
  EXPECT_FALSE(pipeline->Busy());
}

}  // namespace
