// FKeep: the resident capture program, and its command-line uses.
//   FKeep [/start]         resident: tray icon, hotkeys (started with /start)
//   FKeep --list           prints the stored profile's actions
//   FKeep --run NAME       executes the first action called NAME once and exits:
//                          0 delivered, 1 not delivered, 2 bad option or unknown name
//   FKeep --run NAME --no-dialogs   the same, errors on stderr only: no box waits for a
//                          click (the option may also come first)
//   FKeep --version        prints the version
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "CaptureLogic.h"
#include "HKeys.h"
#include "Process.h"
#include "QtServices.h"
#include "StarterProfile.h"
#include "Unit1.h"
#include "X11Hotkeys.h"
#include "X11Screen.h"
#include "tvmmsys.h"

using namespace fkeep;

namespace {

const char* const Usage = "usage: FKeep [/start] | --list | --run NAME [--no-dialogs] | --version";

void EnterProgramDir() {
  std::string dir = ExecutableDir();
  std::error_code ec;
  if (!dir.empty()) std::filesystem::current_path(dir, ec);
}

// Only the xcb platform can do what FKeep does; do not let the environment pick another.
void PreferXcb() {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
}

// FKeep works in the screen's own pixels: the selection overlay must let the pointer reach
// every pixel, and under a desktop scale factor Qt reports positions in whole scaled units.
// Text still follows the desktop's DPI; a factor the user sets himself (QT_SCALE_FACTOR,
// or this variable) applies as set.
void UseScreenPixels() {
  if (!std::getenv("QT_ENABLE_HIGHDPI_SCALING")) setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
}

// Under --no-dialogs an action that asks for a file name cannot ask: it delivers nothing.
class NoSaveDialog : public ISaveDialog {
 public:
  bool Execute() override {
    std::fputs("FKeep: the action asks for a file name, and --no-dialogs shows no dialog\n",
               stderr);
    return false;
  }
};

// What the form reaches the desktop through, alike for the resident program and --run;
// only the screen connection and the clipboard's keeper differ, and whether boxes and
// dialogs are shown at all.
struct DesktopServices {
  explicit DesktopServices(bool showDialogs) : dialogs(showDialogs) {}
  bool dialogs;
  QtMessageBoxes boxes;
  // Errors go to stderr as well, for whoever started FKeep from a terminal or a script.
  EchoingMessageBoxes messages{dialogs ? &boxes : nullptr};
  QtSaveDialog saveDialog;
  NoSaveDialog noSaveDialog;
  // The program's one player: ALSA when it can be loaded, else silent.
  ISoundPlayer& sound = MMSystem();
  QtShellDesktop shellDesktop;

  TForm1Services With(IScreen& screen, IClipboard& clipboard) {
    TForm1Services services;
    services.Screen = &screen;
    services.Messages = &messages;
    services.Errors = &messages;
    services.SaveDialog = dialogs ? static_cast<ISaveDialog*>(&saveDialog) : &noSaveDialog;
    services.Clipboard = &clipboard;
    services.Sound = &sound;
    services.Desktop = &shellDesktop;
    return services;
  }
};

// FK_TRACE=1: the selection overlay says when its still is on the screen (after a round
// trip, so the server has drawn it) and what the read, the mapping and the upload took.
void TraceOverlay(TSelectionOverlay& overlay) {
  const char* trace = std::getenv("FK_TRACE");
  if (!trace || !*trace || std::string(trace) == "0") return;
  overlay.Sync = [] {
    try {
      xcb_connection_t* c = QtX11Display().connection;
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    } catch (const std::exception&) {
      // not on X11: nothing to wait for
    }
  };
  overlay.Shown = [](const TSelectionOverlay::TShowTimes& t) {
    std::fprintf(stderr, "FKeep: overlay times: grab %.2f ms, map %.2f ms, upload %.2f ms\n",
                 t.GrabMs, t.MapMs, t.UploadMs);
    std::fprintf(stderr, "FKeep: overlay shown\n");
  };
}

// A load creates the profile key when it is missing, after which the resident program
// would no longer see a fresh account: every way of starting FKeep writes the starter
// profile first, so `--list` and `--run` on a fresh account show and run what the
// resident program would.
void FirstStartProfile() {
  WriteStarterProfile(DefaultKeyPath);
}

int ListActions() {
  FirstStartProfile();
  TActionKeys profile(DefaultKeyPath);
  profile.LoadFromRegistry();
  for (int i = 0; i < profile.Count(); ++i) {
    const TActionKey& a = *profile.Items(i);
    std::printf("%d\t%s\t%s\t%s\t%s\n", i + 1, a.Name.c_str(),
                HotkeyText(a.Modifiers, a.VirtualKey).c_str(), GrabMethodText(a.GrabMethod).c_str(),
                OutputText(a, profile.TargetDir).c_str());
  }
  return 0;
}

int RunAction(int& argc, char** argv, const TRunOptions& options) {
  const std::string& name = options.Name;
  GuiApplication::SetArguments(argc, argv);

  // The screen is read over a connection of our own, so a capture that shows nothing
  // never starts Qt's GUI; message boxes and dialogs start it when they are needed.
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    std::fprintf(stderr, "FKeep: cannot open the X display\n");
    return 1;
  }
  int code = 1;
  {
    X11Screen screen(connection, screenNumber);
    DetachedClipboard clipboard;
    DesktopServices desktop(options.Dialogs);
    TForm1 form(desktop.With(screen, clipboard));
    TraceOverlay(form.Overlay());
    FirstStartProfile();
    form.ActionKeys->LoadFromRegistry();
    TActionKeyPtr action;
    for (int i = 0; i < form.ActionKeys->Count() && !action; ++i)
      if (form.ActionKeys->Items(i)->Name == name) action = form.ActionKeys->Items(i);
    if (!action) {
      std::fprintf(stderr, "Unknown action: %s\n", name.c_str());
      code = 2;
    } else {
      form.ExecuteAction(action);
      // Actions that end later (the rectangle overlay, which starts Qt's GUI for its
      // window) run in the event loop.
      while (form.Busy() && QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      code = form.LastDelivered() ? 0 : 1;
    }
  }
  GuiApplication::Shutdown();
  xcb_disconnect(connection);
  return code;
}

// SIGTERM, SIGINT and SIGHUP end the resident program as "Exit" does, so every grab is
// released. The handler only writes to a pipe; the event loop does the rest.
int signalPipe[2] = {-1, -1};

void OnExitSignal(int) {
  char c = 1;
  ssize_t n = write(signalPipe[1], &c, 1);
  (void)n;
}

void ExitOnSignals(QObject* context, std::function<void()> exit) {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
  QObject::connect(notifier, &QSocketNotifier::activated, context, [exit] {
    char buf[16];
    while (read(signalPipe[0], buf, sizeof buf) > 0) {
    }
    exit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnExitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// The resident program: tray icon, hotkeys, reloads.
int RunResident(int& argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Declared before the form: the profile releases its hotkeys through it as it goes.
  X11Hotkeys hotkeys;
  X11Screen screen;
  QtClipboard clipboard;
  DesktopServices desktop(true);
  TForm1 form(desktop.With(screen, clipboard));
  TraceOverlay(form.Overlay());
  form.Shell().EnableStarterProfile();
  form.ActionKeys->SetHotkeyService(&hotkeys);
  hotkeys.onPress = [&form](int id) { form.AppMessage(id); };
  ExitOnSignals(&form, [&form] { form.iconMnuExitClick(); });
  // QApplication has taken its own options out of argv by now.
  form.FormCreate(std::vector<std::string>(argv + 1, argv + argc));
  int code = app.exec();
  form.FormDestroy();
  hotkeys.onPress = nullptr;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  EnterProgramDir();
  PreferXcb();
  UseScreenPixels();
  if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
    std::string option = argv[1];
    if (option == "--list" && argc == 2) return ListActions();
    if (auto run = ParseRunOptions(std::vector<std::string>(argv + 1, argv + argc)))
      return RunAction(argc, argv, *run);
    if (option == "--serve-clipboard" && argc == 2) return ServeClipboard(argc, argv);
    if (option == "--version" && argc == 2) {
      std::printf("FKeep %s\n", FK_VERSION);
      return 0;
    }
    std::fprintf(stderr, "%s\n", Usage);
    return 2;
  }
  return RunResident(argc, argv);
}
