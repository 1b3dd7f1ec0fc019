// FKeep: the resident capture program, and its command-line uses.
//   FKeep [/start]         resident: tray icon, hotkeys (started with /start)
//   FKeep --list           prints the stored profile's actions
//   FKeep --run NAME       executes the first action called NAME once and exits:
//                          0 delivered, 1 not delivered, 2 bad option or unknown name
//   FKeep --run NAME --no-dialogs   the same, errors on stderr only: no box waits for a
//                          click (the option may also come first)
//   FKeep --hotkey N       hands the press of hotkey N to the running FKeep (what sway runs)
//   FKeep --version        prints the version, and the backend it would use and why
//
// The program itself needs neither Qt nor the libraries behind it: the resident program and
// everything that shows something live in the GUI module (GuiModule.h), loaded when needed.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "ActionTexts.h"
#include "Backend.h"
#include "CaptureLogic.h"
#include "CompositorWindows.h"
#include "GuiModule.h"
#include "HKeys.h"
#include "NamedEvent.h"
#include "Pipeline.h"
#include "PortalScreen.h"
#include "Process.h"
#include "RemoveOnSignal.h"
#include "StarterProfile.h"
#include "SwayHotkeys.h"
#include "WaylandClipboard.h"
#include "WaylandConnection.h"
#include "WaylandScreen.h"
#include "X11Screen.h"
#include "tvmmsys.h"

using namespace fkeep;

namespace {

const char* const Usage =
    "usage: FKeep [/start] | --list | --run NAME [--no-dialogs] | --hotkey N | --version";

void EnterProgramDir() {
  std::string dir = ExecutableDir();
  std::error_code ec;
  if (!dir.empty()) std::filesystem::current_path(dir, ec);
}

// Qt's platform follows the backend FKeep reads the screen with, unless the user set one.
// Whether Qt's platform is ours to pick (the user did not set one).
bool qtPlatformOurs = false;

void PreferQtPlatform(fk::Backend backend) {
  if (!qtPlatformOurs && std::getenv("QT_QPA_PLATFORM")) return;
  qtPlatformOurs = true;
  setenv("QT_QPA_PLATFORM", fk::QtPlatformFor(backend), 1);
}

// What the Wayland backend cannot do yet ends with a message, never with a crash or a
// capture that silently did not happen.
constexpr const char* WaylandLater = " is not available on Wayland yet";

// The clipboard of a Wayland session: the image goes to a detached keeper that owns the
// selection through the compositor's clipboard control (WaylandClipboard.h).
class WaylandKeptClipboard : public IClipboard {
 public:
  explicit WaylandKeptClipboard(fk::WaylandConnection& connection) : connection_(connection) {}
  void SetImage(const Bitmap& bitmap) override { fk::KeepOnWaylandClipboard(connection_, bitmap); }
  std::optional<Bitmap> GetImage() override {
    throw std::runtime_error(std::string("Pasting from the clipboard") + WaylandLater);
  }

 private:
  fk::WaylandConnection& connection_;
};

// The resident program's clipboard on Wayland, for now: the keeper `--run` uses is not yet
// reaped by a program that stays, so the resident program says so instead.
class WaylandNoClipboard : public IClipboard {
 public:
  void SetImage(const Bitmap&) override {
    throw std::runtime_error(std::string("The clipboard of the resident program") + WaylandLater +
                             "; `FKeep --run NAME` puts an action's image there");
  }
  std::optional<Bitmap> GetImage() override {
    throw std::runtime_error(std::string("Pasting from the clipboard") + WaylandLater);
  }
};

// Why rectangle actions fail on Wayland for now.
std::string WaylandNoOverlayReason() {
  return std::string("Selecting a rectangle on the screen") + WaylandLater +
         "; the full screen and the active window work";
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

// The sound player, loaded (libasound) when an action first plays a sound. The command is
// over once its sound has played to its end (Wait).
class DeferredSound : public ISoundPlayer {
 public:
  void Play(const std::string& fileName) override {
    played_ = true;
    MMSystem().Play(fileName);
  }
  void Wait() {
    if (played_) MMSystem().Wait();
  }

 private:
  bool played_ = false;
};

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
                fkui::HotkeyText(a.Modifiers, a.VirtualKey).c_str(),
                fkui::GrabMethodText(a.GrabMethod).c_str(),
                OutputText(a, profile.TargetDir).c_str());
  }
  return 0;
}

// Runs the action called `name` against `screen`; the exit code of `--run`.
// `wayland`: the session's own connection, for its clipboard (null on X11).
int RunOn(IScreen& screen, fk::WaylandConnection* wayland, int& argc, char** argv,
          const TRunOptions& options) {
  const std::string& name = options.Name;
  FirstStartProfile();
  TActionKeys profile(DefaultKeyPath);
  profile.LoadFromRegistry();
  TActionKeyPtr action;
  for (int i = 0; i < profile.Count() && !action; ++i)
    if (profile.Items(i)->Name == name) action = profile.Items(i);
  if (!action) {
    std::fprintf(stderr, "Unknown action: %s\n", name.c_str());
    return 2;
  }
  TPipelineServices services;
  services.Screen = &screen;
  DeferredSound sound;
  services.Sound = &sound;
  TCapturePipeline pipeline(services, profile);
  TDeferredGui gui(argc, argv, options.Dialogs, pipeline);
  NoSaveDialog noSaveDialog;
  TUnavailableOverlay noOverlay(pipeline, WaylandNoOverlayReason());
  TPipelineServices& s = pipeline.Services();
  s.Messages = &gui.Messages();
  s.Errors = &gui.Errors();
  s.SaveDialog = options.Dialogs ? &gui.SaveDialog() : static_cast<ISaveDialog*>(&noSaveDialog);
  std::optional<WaylandKeptClipboard> waylandClipboard;
  if (wayland) waylandClipboard.emplace(*wayland);
  s.Clipboard = wayland ? static_cast<IClipboard*>(&*waylandClipboard) : &gui.Clipboard();
  s.Overlay = wayland ? static_cast<IOverlayRoute*>(&noOverlay) : &gui.Overlay();
  pipeline.ExecuteAction(action);
  // An action that ends later (the rectangle overlay) runs in the GUI's event loop.
  gui.WaitWhileBusy();
  sound.Wait();
  return pipeline.LastDelivered() ? 0 : 1;
}

int RunAction(int& argc, char** argv, const TRunOptions& options, fk::Backend backend) {
  // A run ended by SIGTERM, SIGINT or SIGHUP while it writes leaves nothing behind: a new
  // capture has no name until it is complete, and a temporary one goes with the signal.
  fk::RemoveKeptFilesOnFatalSignals();
  // The screen is read over a connection of our own, so a capture that shows nothing
  // never loads the GUI module; boxes, dialogs, the clipboard and the overlay load it when
  // they are needed.
  if (backend == fk::Backend::Wayland) {
    try {
      fk::WaylandConnection connection;
      const fk::EnvLookup env = [](const char* n) { return std::getenv(n); };
      if (fk::WaylandScreen::OfferedBy(connection)) {
        fk::WaylandScreen screen(connection, env);
        return RunOn(screen, &connection, argc, argv, options);
      }
      // GNOME, KDE and the others: the desktop's Screenshot portal, the windows from the
      // compositor's own interface where it has one.
      PortalScreen screen(PortalScreenshotDeadline,
                          [env](bool frame, std::string& error) -> std::optional<TRect> {
                            const auto active = fk::QueryActiveWindow(env, error);
                            if (!active) return std::nullopt;
                            return frame ? active->Frame : active->Client;
                          });
      return RunOn(screen, &connection, argc, argv, options);
    } catch (const fk::WaylandError& e) {
      std::fprintf(stderr, "FKeep: %s\n", e.what());
      return 1;
    }
  }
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
    code = RunOn(screen, nullptr, argc, argv, options);
  }
  xcb_disconnect(connection);
  return code;
}

bool NonEmpty(const char* value) {
  return value && *value;
}

bool ForcedBackend() {
  return NonEmpty(std::getenv("FK_BACKEND"));
}

// Where the desktop gives FKeep no global hotkeys, the user binds keys in its settings to
// `FKeep --run "NAME"`; the actions still count as started, so no action is reported as a
// conflict and the tray's Capture menu works.
class HotkeysBoundByHand : public IHotkeyService {
 public:
  bool RegisterHotKey(int, uint32_t, uint32_t) override { return true; }
  bool UnregisterHotKey(int) override { return true; }
};

// The hotkeys a Wayland session offers FKeep itself; null where none.
std::unique_ptr<IHotkeyService> NativeWaylandHotkeys() {
  if (const char* sway = std::getenv("SWAYSOCK"); NonEmpty(sway))
    return std::make_unique<fk::SwayHotkeys>(sway, ExecutablePath());
  return nullptr;
}

// The resident program on the Wayland backends. With XWayland and no FK_BACKEND, it runs
// there as before unless the screen and the hotkeys both work natively.
int RunResidentOnWayland(int& argc, char** argv) {
  const bool xwayland = !ForcedBackend() && NonEmpty(std::getenv("DISPLAY"));
  std::unique_ptr<fk::WaylandConnection> connection;
  std::unique_ptr<fk::WaylandScreen> screen;
  std::string screenError;
  try {
    connection = std::make_unique<fk::WaylandConnection>();
    screen = std::make_unique<fk::WaylandScreen>(*connection,
                                                 [](const char* n) { return std::getenv(n); });
  } catch (const fk::WaylandError& e) {
    screenError = e.what();
  }
  std::unique_ptr<IHotkeyService> hotkeys = screen ? NativeWaylandHotkeys() : nullptr;
  if (xwayland && !hotkeys) {
    // Rather than not at all: seeing the X11 windows only.
    std::fprintf(stderr,
                 "FKeep: the resident program (tray icon and hotkeys) on Wayland needs the "
                 "compositor's screen copy and sway's hotkeys; it runs through XWayland and "
                 "sees only X11 windows\n");
    screen.reset();
    connection.reset();
    PreferQtPlatform(fk::Backend::X11);
    return GuiModule().RunResident(argc, argv, {});
  }
  if (!screen) {
    std::fprintf(stderr, "FKeep: %s\n", screenError.c_str());
    return 1;
  }
  if (!hotkeys) {
    std::fprintf(stderr,
                 "FKeep: this desktop gives programs no global hotkeys; bind a key in its "
                 "settings to the command `%s --run \"NAME\"` for each action (NAME: the "
                 "action's name); the tray's Capture menu works meanwhile\n",
                 ExecutablePath().c_str());
    hotkeys = std::make_unique<HotkeysBoundByHand>();
  }
  WaylandNoClipboard noClipboard;
  return GuiModule().RunResident(
      argc, argv, {screen.get(), hotkeys.get(), &noClipboard, WaylandNoOverlayReason()});
}

// The parts that need the GUI, from the module; a module that cannot be loaded is said.
int RunResident(int& argc, char** argv, fk::Backend backend) {
  try {
    if (backend == fk::Backend::Wayland) return RunResidentOnWayland(argc, argv);
    return GuiModule().RunResident(argc, argv, {});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FKeep: %s\n", e.what());
    return 1;
  }
}

// `FKeep --hotkey N`, which a compositor runs on a key it was asked to bind (sway): hands
// the press to the running FKeep.
int ReportHotkey(const std::string& number) {
  int id = -1;
  if (!number.empty() && number.size() <= 9 &&
      number.find_first_not_of("0123456789") == std::string::npos)
    id = std::stoi(number);
  if (id < 0) {
    std::fprintf(stderr, "%s\n", Usage);
    return 2;
  }
  if (NamedEvent::SendHotkey(ConfigChangedSocketPath(), id)) return 0;
  std::fprintf(stderr, "FKeep: hotkey %d: no running FKeep takes it\n", id);
  return 1;
}

int ServeClipboard(int& argc, char** argv) {
  try {
    return GuiModule().ServeClipboard(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FKeep: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hotkey") == 0) return ReportHotkey(argv[2]);
  EnterProgramDir();
  std::string backendError;
  const std::optional<fk::BackendChoice> backend = fk::ChooseBackend(backendError);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("FKeep %s\n", FK_VERSION);
    if (!backend) {
      std::fprintf(stderr, "FKeep: %s\n", backendError.c_str());
      return 2;
    }
    std::printf("Backend: %s (%s)\n", fk::BackendName(backend->Kind), backend->Reason.c_str());
    return 0;
  }
  if (!backend) {
    std::fprintf(stderr, "FKeep: %s\n", backendError.c_str());
    return 2;
  }
  PreferQtPlatform(backend->Kind);
  UseScreenPixels();
  if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
    std::string option = argv[1];
    if (option == "--list" && argc == 2) return ListActions();
    if (auto run = ParseRunOptions(std::vector<std::string>(argv + 1, argv + argc)))
      return RunAction(argc, argv, *run, backend->Kind);
    if (option == "--serve-clipboard" && argc == 2) return ServeClipboard(argc, argv);
    // The Wayland keeper, named by the program that hands the image over (a resident
    // FKeep on XWayland runs in a Wayland session, yet keeps an X11 clipboard). It needs no
    // Qt: the compositor's clipboard control, on a connection of its own.
    if (option == "--serve-clipboard" && argc == 3 && std::strcmp(argv[2], "wayland") == 0)
      return fk::ServeWaylandClipboard(0, 1);
    std::fprintf(stderr, "%s\n", Usage);
    return 2;
  }
  return RunResident(argc, argv, backend->Kind);
}
