// Which window system FKeep works with, decided once at start from the environment: the
// executable picks the screen (and Qt's platform) from this; everything below it sees only
// the interfaces (IScreen and the others).
//   FK_BACKEND=x11|wayland   chosen by hand (an X11 run inside a Wayland session stays
//                            possible for XWayland-only setups); another value is an error
//   WAYLAND_DISPLAY set      Wayland
//   XDG_SESSION_TYPE=wayland Wayland
//   otherwise                X11
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace fk {

enum class Backend { X11, Wayland };

struct BackendChoice {
  Backend Kind = Backend::X11;
  std::string Reason;  // why, for `FKeep --version`: "WAYLAND_DISPLAY is set (wayland-1)"
};

// Looks a variable up; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The choice for this environment; nothing, with `error` set, when FK_BACKEND names no backend.
std::optional<BackendChoice> ChooseBackend(const EnvLookup& env, std::string& error);
// The same for the process's own environment.
std::optional<BackendChoice> ChooseBackend(std::string& error);

// "x11" or "wayland": the backend's name as FK_BACKEND spells it, and Qt's platform for it
// ("xcb" or "wayland").
const char* BackendName(Backend backend);
const char* QtPlatformFor(Backend backend);

}  // namespace fk
