// The GUI half of FKeep (fkeep-gui.so, GuiModule.h): the resident program, the clipboard's
// keeper, and the Qt services of `FKeep --run`. Only the entry point is visible outside.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuiModule.h"
#include "Overlay.h"
#include "QtServices.h"
#include "Unit1.h"
#include "X11Hotkeys.h"
#include "X11Screen.h"
#include "tvmmsys.h"

namespace fkeep {

namespace {

// What the form reaches the desktop through in the resident program.
struct DesktopServices {
  QtMessageBoxes boxes;
  // Errors go to stderr as well, for whoever started FKeep from a terminal or a script.
  EchoingMessageBoxes messages{&boxes};
  QtSaveDialog saveDialog;
  // The program's one player: ALSA when it can be loaded, else silent.
  ISoundPlayer& sound = MMSystem();
  QtShellDesktop shellDesktop;

  TForm1Services With(IScreen& screen, IClipboard& clipboard) {
    TForm1Services services;
    services.Screen = &screen;
    services.Messages = &messages;
    services.Errors = &messages;
    services.SaveDialog = &saveDialog;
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

// Ends the QApplication a service started, after everything that used it (a base class
// is destroyed after the members).
struct ApplicationOwner {
  ~ApplicationOwner() { GuiApplication::Shutdown(); }
};

// The Qt services of one `FKeep --run`. The application starts when a box, the dialog, the
// clipboard or the overlay first needs it.
class GuiRun final : ApplicationOwner, public IGuiRun {
 public:
  GuiRun(int& argc, char** argv, bool dialogs, TCapturePipeline& pipeline)
      : messages_(dialogs ? &boxes_ : nullptr), pipeline_(pipeline), overlay_(pipeline) {
    GuiApplication::SetArguments(argc, argv);
    TraceOverlay(overlay_);
  }

  IMessageBoxes& Messages() override { return messages_; }
  IErrorReport& Errors() override { return messages_; }
  ISaveDialog& SaveDialog() override { return saveDialog_; }
  IClipboard& Clipboard() override { return clipboard_; }
  IOverlayRoute& Overlay() override { return overlay_; }

  void WaitWhileBusy() override {
    while (pipeline_.Busy() && QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

 private:
  QtMessageBoxes boxes_;
  EchoingMessageBoxes messages_;
  QtSaveDialog saveDialog_;
  DetachedClipboard clipboard_;
  TCapturePipeline& pipeline_;
  TSelectionOverlay overlay_;
};

class Module final : public IGuiModule {
 public:
  // The resident program: tray icon, hotkeys, reloads.
  int RunResident(int& argc, char** argv, const TResidentBackends& backends) override {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Declared before the form: the profile releases its hotkeys through them as it goes.
    // Without backends of the program's choice, X11's on Qt's connection.
    std::unique_ptr<X11Hotkeys> x11Hotkeys;
    std::unique_ptr<X11Screen> x11Screen;
    IScreen* screen = backends.Screen;
    IHotkeyService* hotkeys = backends.Hotkeys;
    if (!screen) {
      x11Hotkeys = std::make_unique<X11Hotkeys>();
      x11Screen = std::make_unique<X11Screen>();
      screen = x11Screen.get();
      hotkeys = x11Hotkeys.get();
    }
    QtClipboard qtClipboard;
    IClipboard& clipboard = backends.Clipboard ? *backends.Clipboard : qtClipboard;
    DesktopServices desktop;
    TForm1 form(desktop.With(*screen, clipboard));
    TraceOverlay(form.Overlay());
    std::unique_ptr<TUnavailableOverlay> noOverlay;
    if (!backends.NoOverlay.empty()) {
      noOverlay = std::make_unique<TUnavailableOverlay>(form.Pipeline(), backends.NoOverlay);
      form.Pipeline().Services().Overlay = noOverlay.get();
    }
    form.Shell().EnableStarterProfile();
    form.ActionKeys->SetHotkeyService(hotkeys ? hotkeys : &NullHotkeyService::Instance());
    if (x11Hotkeys) x11Hotkeys->onPress = [&form](int id) { form.AppMessage(id); };
    ExitOnSignals(&form, [&form] { form.iconMnuExitClick(); });
    // QApplication has taken its own options out of argv by now.
    form.FormCreate(std::vector<std::string>(argv + 1, argv + argc));
    int code = app.exec();
    form.FormDestroy();
    if (x11Hotkeys) x11Hotkeys->onPress = nullptr;
    return code;
  }

  int ServeClipboard(int& argc, char** argv) override { return fkeep::ServeClipboard(argc, argv); }

  std::unique_ptr<IGuiRun> NewRun(int& argc, char** argv, bool dialogs,
                                  TCapturePipeline& pipeline) override {
    return std::make_unique<GuiRun>(argc, argv, dialogs, pipeline);
  }
};

}  // namespace

}  // namespace fkeep

extern "C" __attribute__((visibility("default"))) fkeep::IGuiModule* FKeepGuiModule() {
  static fkeep::Module module;
  return &module;
}
