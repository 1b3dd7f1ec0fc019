// The active window as the compositor tells it, where it has an interface for that:
//   sway      its IPC (SWAYSOCK), GET_TREE: the focused view's "rect" (borders and content),
//             "deco_rect" (its title bar, which sway lays above "rect") and "window_rect"
//             (the content, relative to "rect")
//   Hyprland  its socket ($XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock, or
//             under /tmp/hypr/ for older versions), "j/activewindow": "at" and "size", the
//             window without its border, for both rectangles
// Rectangles are in the compositor's layout (logical) units; WaylandScreen puts them on the
// desktop. Replies are read up to a bound and parsed in linear time (nlohmann's JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Backend.h"
#include "Rect.h"

namespace fk {

struct ActiveWindow {
  TRect Frame;   // with the frame the compositor draws: borders and title bar
  TRect Client;  // the window's own surface
};

// The active window through whatever interface this session has; nothing, with `error` a
// sentence for the user (naming the desktop, XDG_CURRENT_DESKTOP), when none tells it or the
// compositor would not.
std::optional<ActiveWindow> QueryActiveWindow(const EnvLookup& env, std::string& error);

// The parts, apart for the tests.
std::optional<ActiveWindow> SwayFocusedWindow(std::string_view tree, std::string& error);
std::optional<ActiveWindow> HyprlandActiveWindow(std::string_view reply, std::string& error);
// One sway IPC message and its reply's payload; throws std::runtime_error.
std::string SwayIpcRequest(const std::string& socketPath, uint32_t type, std::string_view payload);
// One Hyprland request; the reply is all the socket gives until it closes. Throws likewise.
std::string HyprlandRequest(const std::string& socketPath, std::string_view request);

inline constexpr uint32_t SwayGetTree = 4;
// The most of a reply read: a tree of some thousand windows is a few MiB.
inline constexpr size_t MaxCompositorReply = 32u << 20;

}  // namespace fk
