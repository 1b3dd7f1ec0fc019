// The preview editor with a 3840x2160 capture (run it on a 4K X server with a window manager,
// e.g. an Xvfb of 3840x2160x24 with openbox; elsewhere it takes whatever screen Qt has):
//   Show               the capture handed over (SetImage) until the editor is on the screen:
//                      mapped by the window manager, its first paint flushed and an X round
//                      trip done
//   SelectionMove      one mouse move of a 2000x1500 selection's corner: /window:0 the two
//                      outlines inverted into the picture; /window:1 with the window's repaint
//                      of them, flushed and waited for (pixels_repainted: how many)
//   Crop, Cut, Copy    "C&rop Image", "Cu&t Selection" and "&Copy Selection" of a 2000x1500
//                      selection, the window's repaint included; Cut and Copy put the pixels
//                      on the program's clipboard
//   ZoomedMove         in a 1280x800 window, side by side at fit zoom (/fit:1, the whole
//                      capture shown, about 1/3) and at 100 % (/fit:0): one move of the
//                      selection's corner with the window's repaint flushed and waited for
//                      (median_ms: the median move)
//   UndoCrop           in a 1280x800 window at fit zoom: "&Undo" of a crop of a 2000x1500
//                      selection (the 4K capture back and shown whole), then "Re&do"
//                      (/redo:1), the repaint flushed
//   UndoPackedCrop     the same for a crop that is not the last change: a second crop is made
//                      and undone first, and the first crop's picture has been packed in the
//                      background (the history's packing waited for), so the undo unpacks it;
//                      /screen:1 with ScreenContent.h's picture (a quarter of its rows noise)
//                      in place of the busy rows (held_MB: what the history held before)
// Targets: Show < 150 ms, a move < 1 ms without repainting the picture, each edit < 30 ms;
// at fit zoom in 1280x800 a move repainted < 4 ms (median), an undo of a crop < 30 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "Bitmap.h"
#include "Preview.h"
#include "QtServices.h"
#include "ScreenContent.h"

#include <xcb/xcb.h>

using namespace fkeep;

namespace {

// Waits until the window system has done what it was asked (nothing to wait for off X11).
void Sync() {
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    xcb_connection_t* c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
}

// A screen-like picture: busy rows, as the screen's own 32-bit format.
Bitmap Capture() {
  Bitmap b = Bitmap::Device(3840, 2160, 24);
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (size_t i = 0; i < b.Stride(); ++i) row[i] = uint8_t(i * 7 + size_t(y) * 3);
  }
  return b;
}

const Bitmap& TheCapture() {
  static const Bitmap capture = Capture();
  return capture;
}

void Settle() {
  QCoreApplication::processEvents();
  Sync();
}

void BM_Show(benchmark::State& state) {
  QtClipboard clipboard;
  TPreviewForm form(&clipboard, nullptr);
  for (auto _ : state) {
    form.SetImage(TheCapture());
    form.show();
    QWindow* window = form.windowHandle();
    while (!window->isExposed()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Settle();
    state.PauseTiming();
    form.hide();
    while (window->isExposed()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Show)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SelectionMove(benchmark::State& state) {
  const bool window = state.range(0) != 0;
  QtClipboard clipboard;
  TPreviewForm form(&clipboard, nullptr);
  form.SetImage(TheCapture());
  if (window) {
    form.show();
    while (!form.windowHandle()->isExposed())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Settle();
  }
  form.ImageMouseDown(100, 100);
  int i = 0;
  double repainted = 0;
  for (auto _ : state) {
    const int d = ++i % 2;
    form.ImageMouseMove(2100 + d, 1600 + d);
    if (window) Settle();
    for (const TRect& r : form.LastRepaint()) repainted += double(r.Width()) * r.Height();
  }
  form.ImageMouseUp(2100, 1600);
  state.counters["pixels_repainted"] =
      benchmark::Counter(repainted, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SelectionMove)->ArgName("window")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A form of 1280x800 on the screen, the capture in it.
void ShowIn1280x800(TPreviewForm& form) {
  form.resize(1280, 800);
  form.SetImage(TheCapture());
  form.show();
  while (!form.windowHandle()->isExposed())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  Settle();
}

void BM_ZoomedMove(benchmark::State& state) {
  QtClipboard clipboard;
  TPreviewForm form(&clipboard, nullptr);
  ShowIn1280x800(form);
  if (!state.range(0)) form.MnuViewActualSizeClick();
  Settle();
  // At 100 % the moving corner is kept in view.
  const int32_t x = state.range(0) ? 2100 : 700, y = state.range(0) ? 1600 : 500;
  form.ImageMouseDown(100, 100);
  int i = 0;
  std::vector<double> times;
  for (auto _ : state) {
    const int d = ++i % 2;
    const auto start = std::chrono::steady_clock::now();
    form.ImageMouseMove(x + d, y + d);
    Settle();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  form.ImageMouseUp(x, y);
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
  state.counters["zoom"] = form.Zoom();
}
BENCHMARK(BM_ZoomedMove)->ArgName("fit")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_UndoCrop(benchmark::State& state) {
  const bool redo = state.range(0) != 0;
  QtClipboard clipboard;
  TPreviewForm form(&clipboard, nullptr);
  ShowIn1280x800(form);
  for (auto _ : state) {
    state.PauseTiming();
    form.SetImage(TheCapture());
    form.ImageMouseDown(300, 200);
    form.ImageMouseUp(2300, 1700);
    form.MnuEditCropImageClick();
    if (redo) form.MnuEditUndoClick();
    Settle();
    state.ResumeTiming();
    if (redo)
      form.MnuEditRedoClick();
    else
      form.MnuEditUndoClick();
    Settle();
  }
  state.counters["zoom"] = form.Zoom();
}
BENCHMARK(BM_UndoCrop)->ArgName("redo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_UndoPackedCrop(benchmark::State& state) {
  static const Bitmap screen = [] {
    const Bitmap content = ScreenContent(3840, 2160, PixelFormats::pf32bit);
    Bitmap b = Bitmap::Device(3840, 2160, 24);
    std::copy_n(content.Bits(), content.SizeBytes(), b.Bits());
    return b;
  }();
  QtClipboard clipboard;
  TPreviewForm form(&clipboard, nullptr);
  ShowIn1280x800(form);
  for (auto _ : state) {
    state.PauseTiming();
    form.SetImage(state.range(0) ? screen : TheCapture());
    form.ImageMouseDown(300, 200);
    form.ImageMouseUp(2300, 1700);
    form.MnuEditCropImageClick();
    form.ImageMouseDown(100, 100);
    form.ImageMouseUp(1900, 1400);
    form.MnuEditCropImageClick();
    form.MnuEditUndoClick();
    form.History().WaitUntilPacked();
    state.counters["held_MB"] = double(form.History().MemoryHeld()) / 1e6;
    Settle();
    state.ResumeTiming();
    form.MnuEditUndoClick();
    Settle();
  }
  state.counters["zoom"] = form.Zoom();
}
BENCHMARK(BM_UndoPackedCrop)->ArgName("screen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

enum Edit { kCrop, kCut, kCopy };

void BM_Edit(benchmark::State& state) {
  QtClipboard clipboard;
  TPreviewForm form(&clipboard, nullptr);
  form.show();
  while (!form.windowHandle()->isExposed())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (auto _ : state) {
    state.PauseTiming();
    form.SetImage(TheCapture());
    form.ImageMouseDown(300, 200);
    form.ImageMouseUp(2300, 1700);
    Settle();
    state.ResumeTiming();
    switch (Edit(state.range(0))) {
      case kCrop:
        form.MnuEditCropImageClick();
        break;
      case kCut:
        form.MnuEditCutSelectionClick();
        break;
      case kCopy:
        form.MnuEditCopySelectionClick();
        break;
    }
    Settle();
  }
}
BENCHMARK(BM_Edit)
    ->ArgName("crop0_cut1_copy2")
    ->Arg(kCrop)
    ->Arg(kCut)
    ->Arg(kCopy)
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
