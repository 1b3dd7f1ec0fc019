// A connection of FKeep's own to the Wayland compositor (libwayland-client, no Qt): the
// globals it offers, bound on request, and its outputs with their places (xdg-output where
// the compositor has it). A broken connection or a protocol error becomes a WaylandError
// with what the compositor or the system said, so no caller goes on with half a reply.
// The screen (WaylandScreen) and the clipboard reach the compositor through this.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "OutputLayout.h"

struct wl_display;
struct wl_registry;
struct wl_output;
struct wl_interface;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace fk {

class WaylandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WaylandOutput {
  uint32_t Global = 0;  // the registry's name for it
  wl_output* Output = nullptr;
  zxdg_output_v1* XdgOutput = nullptr;
  std::string Name;      // "HEADLESS-1", "DP-2" (xdg-output, or wl_output version 4)
  int32_t X = 0, Y = 0;  // wl_output's position, for compositors without xdg-output
  int32_t ModeWidth = 0, ModeHeight = 0;  // the current mode: the output's pixels
  int32_t Scale = 1;
  int32_t Transform = 0;
  TRect Logical;  // xdg-output's place and size in the compositor's layout
  bool HasLogical = false;
};

class WaylandConnection {
 public:
  // Connects to `name` (null: WAYLAND_DISPLAY, as libwayland does) and reads the globals and
  // the outputs. Throws WaylandError when there is no compositor to talk to.
  explicit WaylandConnection(const char* name = nullptr);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* Display() const { return display_; }
  // Sends what is queued and waits until the compositor has answered it; WaylandError when
  // the connection broke meanwhile.
  void Roundtrip();
  // Waits for events and handles them; WaylandError as for Roundtrip.
  void Dispatch();
  // Binds the global of `interface` at most at `maxVersion`; null when the compositor offers
  // none. `version` (optional) takes the version bound.
  void* Bind(const wl_interface& interface, uint32_t maxVersion, uint32_t* version = nullptr);
  bool Offers(const char* interfaceName) const;
  // The outputs, each with its Logical place (xdg-output, or wl_output's position and its
  // mode divided by its scale).
  const std::vector<std::unique_ptr<WaylandOutput>>& Outputs() const { return outputs_; }
  // Throws the error the connection has, if any ("what" says what was being done).
  void Check(const char* what);

  // The registry's announcement of a global (the listener's entry).
  static void OnGlobalThunk(void* data, wl_registry* registry, uint32_t name, const char* interface,
                            uint32_t version);

 private:
  struct Global {
    uint32_t Name;
    std::string Interface;
    uint32_t Version;
  };
  void ReadOutputs();
  void Release();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  zxdg_output_manager_v1* xdgOutputs_ = nullptr;
  std::vector<Global> globals_;
  std::vector<std::unique_ptr<WaylandOutput>> outputs_;
};

}  // namespace fk
