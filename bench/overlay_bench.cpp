// The selection overlay over the whole desktop (bench/fkeep_overlay_bench.sh runs it on a
// 3840x2160 Xvfb; elsewhere it takes whatever screens Qt has):
//   Open/window       an action's start until the overlay is shown (counter shown_ms) and
//                     until it has its own copy of the still, ready for the mouse; window 1
//                     is the program's way on X11 (the still held in the server, shown as the
//                     window's background), window 2 the still painted by Qt from memory
//   DragMove/window   one pointer move of a drag: window 0 the two outlines inverted in the
//                     still alone; 1 and 2 also the window's update of those outlines, flushed
//                     to the window system and waited for (an X round trip)
//   ReleaseToFile     the release of a 1000x800 rectangle until its BMP is written, at
//                     PixelFormat 0 (the screen's own 32 bits) and 6 (24 bits)
// Window 1 reads the real screen (X11Screen on Qt's connection); the others a synthetic
// picture the size of the screen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "HKeys.h"
#include "Overlay.h"
#include "Pipeline.h"
#include "TempDir.h"
#include "X11Connection.h"
#include "X11Screen.h"

using namespace fkeep;

namespace {

// A screen of busy, screen-like pixels; windows are of no interest here.
class BenchScreen : public IScreen {
 public:
  WindowId DesktopWindow() override { return 1; }
  WindowId ForegroundWindow() override { return 1; }
  bool IsWindow(WindowId) override { return true; }
  // The desktop: the screens Qt has.
  bool GetWindowRect(WindowId, TRect& rect) override {
    const QRect g = QGuiApplication::primaryScreen()->virtualGeometry();
    rect = TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return true;
  }
  bool GetClientRect(WindowId, TRect&) override { return false; }
  bool ReadPixels(const TRect& area, Bitmap& bitmap) override {
    bitmap = Bitmap::Device(area.Width(), area.Height(), 24);
    std::vector<uint8_t> row(bitmap.Stride());
    for (int y = 0; y < bitmap.Height(); ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + size_t(y) * 3);
      std::copy(row.begin(), row.end(), bitmap.ScanLine(y));
    }
    return true;
  }
  int BitsPerPixel() override { return 32; }
  int Depth() override { return 24; }
  void SetForegroundWindow(WindowId) override {}
};

// Waits until the window system has done what it was asked (nothing to wait for off X11).
void Sync() {
  try {
    xcb_connection_t* c = QtX11Display().connection;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  } catch (const std::exception&) {
  }
}

// Keeps the window's requests apart from the room's work.
class NullWindow : public IOverlayWindow {
 public:
  std::vector<TRect> Screens;
  std::vector<TRect> Monitors() override { return Screens; }
  void Prepare(const TRect&) override {}
  void Show(Bitmap&, const TRect&) override {}
  void Changed(const std::vector<TRect>&) override {}
  void ShowSize(TPoint, int32_t, int32_t) override {}
  void Hide() override {}
};

// The ways the overlay shows its still.
enum Way { kNoWindow = 0, kHeld = 1, kPainted = 2 };

struct Room {
  BenchScreen bench;
  std::unique_ptr<X11Screen> x11;
  fk_test::TempDir dir{"overlay-bench"};
  TActionKeys profile{DefaultKeyPath};
  std::unique_ptr<TCapturePipeline> pipeline;
  std::unique_ptr<TSelectionOverlay> overlay;
  TActionKeyPtr action = std::make_shared<TActionKey>();
  bool shown = false;
  double shownMs = 0;

  explicit Room(int pixelFormat = 0, Way way = kPainted) {
    TPipelineServices services;
    services.Screen = &bench;
    if (way == kHeld) {
      x11 = std::make_unique<X11Screen>();
      services.Screen = x11.get();
    }
    pipeline = std::make_unique<TCapturePipeline>(services, profile);
    overlay = std::make_unique<TSelectionOverlay>(*pipeline);
    pipeline->Services().Overlay = overlay.get();
    overlay->Sync = Sync;
    overlay->Shown = [this](const TSelectionOverlay::TShowTimes& t) {
      shown = true;
      shownMs = t.GrabMs + t.MapMs + t.UploadMs;
    };
    action->GrabMethod = gmArbitraryRect;
    action->SaveTo = stFile;
    action->Extension = ".bmp";
    action->PixelFormat = uint8_t(pixelFormat);
    action->TargetDir = dir.String();
  }

  // Starts a selection and, with the Qt window, waits until its still is on the screen.
  void Open(bool wait = true) {
    shown = false;
    pipeline->ExecuteAction(action);
    while (wait && !shown && overlay->Selecting()) QCoreApplication::processEvents();
  }
};

void BM_Open(benchmark::State& state) {
  Room room(0, Way(state.range(0)));
  double shown = 0;
  for (auto _ : state) {
    room.Open();
    shown += room.shownMs;
    state.PauseTiming();
    room.overlay->FormMouseDown(mbLeft, 0, 10, 10);
    room.overlay->FormMouseUp(mbLeft, 0, 10, 10);  // an empty capture to the clipboard-less room
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::filesystem::remove(room.dir.Path() / "Shot0.bmp");
    state.ResumeTiming();
  }
  state.counters["shown_ms"] = benchmark::Counter(shown, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Open)->ArgName("window")->Arg(kHeld)->Arg(kPainted)->Unit(benchmark::kMillisecond);

void BM_DragMove(benchmark::State& state) {
  const Way way = Way(state.range(0));
  Room room(0, way);
  NullWindow null;
  null.Screens = room.overlay->Window().Monitors();
  if (way == kNoWindow) room.overlay->SetWindow(&null);
  room.Open(way != kNoWindow);
  const TRect s = room.overlay->ScreenRect();
  // A drag over most of the screen, so every move redraws two long outlines.
  room.overlay->FormMouseDown(mbLeft, 0, 10, 10);
  int i = 0;
  for (auto _ : state) {
    const int d = ++i % 2;
    room.overlay->FormMouseMove(0, s.Width() - 20 + d, s.Height() - 20 + d);
    if (way != kNoWindow) {
      QCoreApplication::processEvents();
      Sync();
    }
  }
  room.overlay->SetWindow(nullptr);
  room.overlay->FormMouseUp(mbLeft, 0, 10, 10);
  state.counters["screen_w"] = s.Width();
  state.counters["screen_h"] = s.Height();
}
BENCHMARK(BM_DragMove)
    ->ArgName("window")
    ->Arg(kNoWindow)
    ->Arg(kHeld)
    ->Arg(kPainted)
    ->Unit(benchmark::kMicrosecond);

void BM_ReleaseToFile(benchmark::State& state) {
  Room room(int(state.range(0)));
  for (auto _ : state) {
    room.Open();
    room.overlay->FormMouseDown(mbLeft, 0, 100, 100);
    room.overlay->FormMouseMove(0, 1100, 900);
    QCoreApplication::processEvents();
    Sync();
    const auto start = std::chrono::steady_clock::now();
    room.overlay->FormMouseUp(mbLeft, 0, 1100, 900);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    std::filesystem::remove(room.dir.Path() / "Shot0.bmp");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_ReleaseToFile)
    ->ArgName("PixelFormat")
    ->Arg(0)
    ->Arg(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
