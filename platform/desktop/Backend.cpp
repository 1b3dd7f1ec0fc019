/*
 * Picks the window system by trying environment variables in a fixed order, the first usable one
 * deciding, and records the reason with the choice. The lookup is passed in, so the same rules run
 * on a made-up environment or on the process's own.
 */
#include "Backend.h"

#include <cstdlib>

namespace fk {

namespace {

// An empty variable counts as unset, so FK_BACKEND="" falls through to detection.
bool Set(const char* value) {
  return value && *value;
}

}  // namespace

std::optional<BackendChoice> ChooseBackend(const EnvLookup& env, std::string& error) {
  if (const char* forced = env("FK_BACKEND"); Set(forced)) {
    const std::string name = forced;
    // The match is exact: "X11" in capitals is an error and does not fall back to detection.
    if (name == "x11") return BackendChoice{Backend::X11, "FK_BACKEND=x11"};
    if (name == "wayland") return BackendChoice{Backend::Wayland, "FK_BACKEND=wayland"};
    error = "FK_BACKEND=" + name + " names no backend (x11 or wayland)";
    return std::nullopt;
  }
  // This comes before the session type, so a Wayland display wins even when XDG_SESSION_TYPE says
  // "x11".
  if (const char* display = env("WAYLAND_DISPLAY"); Set(display))
    return BackendChoice{Backend::Wayland, std::string("WAYLAND_DISPLAY is set (") + display + ")"};
  if (const char* session = env("XDG_SESSION_TYPE");
      Set(session) && std::string(session) == "wayland")
    return BackendChoice{Backend::Wayland, "XDG_SESSION_TYPE=wayland"};
  return BackendChoice{Backend::X11,
                       "no Wayland session (neither WAYLAND_DISPLAY nor "
                       "XDG_SESSION_TYPE=wayland)"};
}

std::optional<BackendChoice> ChooseBackend(std::string& error) {
  return ChooseBackend([](const char* name) { return std::getenv(name); }, error);
}

const char* BackendName(Backend backend) {
  return backend == Backend::Wayland ? "wayland" : "x11";
}

const char* QtPlatformFor(Backend backend) {
  return backend == Backend::Wayland ? "wayland" : "xcb";
}

}  // namespace fk
