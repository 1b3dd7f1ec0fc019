// A 4K image pasted from another program, end to end: from asking the clipboard to the 32-bit
// bitmap "&Paste" draws from (QtClipboard::GetImage), with a real owner on the X server.
// Run it on an X server (bench/fkeep_paste_bench.sh starts a 3840x2160 Xvfb):
//   Paste/png_xclip    a PNG as most programs write it (libpng, zlib's default level, 6.3 MB)
//                      offered by xclip (INCR chunks of about 1 MB)
//   Paste/bmp24_xclip  a 24-bit BMP (24.9 MB) offered by xclip
//   Paste/jpeg_xclip   a JPEG of quality 90 (2.3 MB) offered by xclip
//   Paste/png_qt       another FKeep's copy: its keeper (a Qt program) offers our own PNG
//                      (6.4 MB) in Qt's INCR chunks of 256 KB
//   way:1              the paste
//   way:0, way:2       the bytes alone, nothing decoded: through Qt (QMimeData::data), and
//                      through our own transfer where the build has it (X11Selection.h)
// CPU is this process's (Qt's event thread included), not the owner's or the server's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "PasteBytes.h"
#include "QtServices.h"
#if __has_include("X11Selection.h")
#include "X11Selection.h"
#endif

extern char** environ;

using namespace fkeep;

namespace {

xcb_window_t ClipboardOwner() {
  xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
  const xcb_window_t window = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
  std::free(atom);
  std::free(owner);
  return window;
}

// Waits until another client than `before` owns the clipboard and Qt offers `type` from it.
void WaitForOwner(xcb_window_t before, const char* type) {
  while (ClipboardOwner() == before || ClipboardOwner() == XCB_WINDOW_NONE) usleep(1000);
  for (;;) {
    QCoreApplication::processEvents();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasFormat(type)) return;
    usleep(1000);
  }
}

std::string WriteTemp(const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/fk-paste-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  close(fd);
  return path;
}

// xclip owning the clipboard with `bytes` as `type`, until another client takes it.
void OfferWithXclip(const std::vector<uint8_t>& bytes, const char* type) {
  GuiApplication::Ensure();
  const std::string path = WriteTemp(bytes);
  const xcb_window_t before = ClipboardOwner();
  std::vector<std::string> args = {"xclip", "-quiet", "-selection", "clipboard",
                                   "-t",    type,     "-i",         path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  WaitForOwner(before, type);
  unlink(path.c_str());
}

void Paste(benchmark::State& state) {
  QtClipboard clipboard;
  for (auto _ : state) {
    std::optional<Bitmap> image = clipboard.GetImage();
    if (!image || image->Width() != paste_bytes::kWidth) {
      state.SkipWithError("no image");
      return;
    }
    benchmark::DoNotOptimize(image->Bits());
  }
}

void QtBytes(benchmark::State& state, const char* type) {
  for (auto _ : state) {
    const QByteArray bytes = QGuiApplication::clipboard()->mimeData()->data(type);
    if (bytes.isEmpty()) {
      state.SkipWithError("no bytes");
      return;
    }
    benchmark::DoNotOptimize(bytes.constData());
  }
}

#if __has_include("X11Selection.h")
// The bytes through our own transfer, piece by piece, nothing decoded.
void OwnBytes(benchmark::State& state, const char* type) {
  for (auto _ : state) {
    X11SelectionTransfer transfer("CLIPBOARD");
    transfer.Request(type);
    size_t size = 0;
    for (std::span<const uint8_t> piece; !(piece = transfer.Next()).empty();) size += piece.size();
    if (size == 0) {
      state.SkipWithError("no bytes");
      return;
    }
  }
}
#endif

// Arg 1: the paste; 0: the bytes through Qt alone; 2: through our own transfer alone.
void Run(benchmark::State& state, const char* type) {
  switch (state.range(0)) {
    case 1:
      return Paste(state);
    case 0:
      return QtBytes(state, type);
#if __has_include("X11Selection.h")
    case 2:
      return OwnBytes(state, type);
#endif
    default:
      state.SkipWithError("not in this build");
  }
}

// One owner per case, started once (the benchmark function runs several times).
void BM_Paste_png_xclip(benchmark::State& state) {
  static const bool offered = (OfferWithXclip(paste_bytes::ProgramPng(), "image/png"), true);
  (void)offered;
  Run(state, "image/png");
}
void BM_Paste_bmp24_xclip(benchmark::State& state) {
  static const bool offered =
      (OfferWithXclip(paste_bytes::Encoded(TImageWriter::BMP, PixelFormats::pf24bit), "image/bmp"),
       true);
  (void)offered;
  Run(state, "image/bmp");
}
void BM_Paste_jpeg_xclip(benchmark::State& state) {
  static const bool offered =
      (OfferWithXclip(paste_bytes::Encoded(TImageWriter::JPEG, PixelFormats::pf24bit),
                      "image/jpeg"),
       true);
  (void)offered;
  Run(state, "image/jpeg");
}
void BM_Paste_png_qt(benchmark::State& state) {
  static const bool offered = [] {
    GuiApplication::Ensure();
    const xcb_window_t before = ClipboardOwner();
    DetachedClipboard().SetImage(
        ScreenContent(paste_bytes::kWidth, paste_bytes::kHeight, PixelFormats::pf24bit));
    WaitForOwner(before, "image/png");
    return true;
  }();
  (void)offered;
  Run(state, "image/png");
}

#define PASTE_BENCH(name)             \
  BENCHMARK(name)                     \
      ->ArgName("way")                \
      ->Arg(1)                        \
      ->Arg(0)                        \
      ->Arg(2)                        \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->MeasureProcessCPUTime()       \
      ->MinTime(1)
PASTE_BENCH(BM_Paste_png_xclip);
PASTE_BENCH(BM_Paste_bmp24_xclip);
PASTE_BENCH(BM_Paste_jpeg_xclip);
PASTE_BENCH(BM_Paste_png_qt);

}  // namespace

int main(int argc, char** argv) {
  // The keeper of BM_Paste_png_qt is this program itself (DetachedClipboard starts it so).
  if (argc > 1 && std::strcmp(argv[1], "--serve-clipboard") == 0) return ServeClipboard(argc, argv);
  GuiApplication::SetArguments(argc, argv);
  ::signal(SIGCHLD, SIG_IGN);  // the owners end on their own once the clipboard is taken
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  GuiApplication::Shutdown();
  return 0;
}
