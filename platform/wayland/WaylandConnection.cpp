/*
 * Connects to a Wayland compositor, notes which globals it announces, and builds a list of its
 * outputs with their position and size in the compositor's logical units. Construction needs two
 * round trips: the first fills the list of globals, the second brings in the events of the outputs
 * bound from that list. The listener callbacks write straight into the output records, and
 * ReadOutputs then fills in whichever logical rectangle is still missing. Failures of the
 * connection surface as WaylandError through Check.
 */
#include "WaylandConnection.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace fk {

namespace {

// The position and transform kept here serve ReadOutputs when no xdg-output event gives a logical
// rectangle.
void OutputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                    const char*, const char*, int32_t transform) {
  auto* o = static_cast<WaylandOutput*>(data);
  o->X = x;
  o->Y = y;
  o->Transform = transform;
}

void OutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  auto* o = static_cast<WaylandOutput*>(data);
  // An output may announce several modes; those without the current flag must not overwrite the
  // size in use.
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    o->ModeWidth = width;
    o->ModeHeight = height;
  }
}

void OutputDone(void*, wl_output*) {}

void OutputScale(void* data, wl_output*, int32_t factor) {
  // ReadOutputs divides by the scale, so it is kept at 1 or more.
  static_cast<WaylandOutput*>(data)->Scale = std::max(factor, 1);
}

void OutputName(void* data, wl_output*, const char* name) {
  static_cast<WaylandOutput*>(data)->Name = name ? name : "";
}

void OutputDescription(void*, wl_output*, const char*) {}

const wl_output_listener OutputEvents = {OutputGeometry, OutputMode, OutputDone,
                                         OutputScale,    OutputName, OutputDescription};

// Position and size come as separate events, so each handler keeps what the other has set. With
// 1920x1080 already known, a position of 100,0 gives a right edge of 2020.
void XdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<WaylandOutput*>(data);
  const int32_t w = o->Logical.Width(), h = o->Logical.Height();
  o->Logical = TRect{x, y, x + w, y + h};
  o->HasLogical = true;
}

void XdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  auto* o = static_cast<WaylandOutput*>(data);
  o->Logical.Right = o->Logical.Left + width;
  o->Logical.Bottom = o->Logical.Top + height;
  o->HasLogical = true;
}

void XdgDone(void*, zxdg_output_v1*) {}

void XdgName(void* data, zxdg_output_v1*, const char* name) {
  static_cast<WaylandOutput*>(data)->Name = name ? name : "";
}

void XdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener XdgOutputEvents = {XdgPosition, XdgSize, XdgDone, XdgName,
                                                 XdgDescription};

const wl_registry_listener RegistryEvents = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      WaylandConnection::OnGlobalThunk(data, registry, name, interface, version);
    },
    [](void*, wl_registry*, uint32_t) {}};

}  // namespace

WaylandConnection::WaylandConnection(const char* name) {
  display_ = wl_display_connect(name);
  if (!display_) {
    const char* shown = name ? name : std::getenv("WAYLAND_DISPLAY");
    throw WaylandError(std::string("cannot connect to the Wayland compositor") +
                       (shown && *shown ? std::string(" (") + shown + ")" : std::string()) + ": " +
                       std::strerror(errno));
  }
  // The destructor does not run for an object whose constructor throws, so what was made so far is
  // released here.
  try {
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &RegistryEvents, this);
    Roundtrip();
    ReadOutputs();
  } catch (...) {
    Release();
    throw;
  }
}

WaylandConnection::~WaylandConnection() {
  Release();
}

// Proxies go before the display they belong to is disconnected. Pointers are cleared, so a second
// call does nothing.
void WaylandConnection::Release() {
  for (auto& o : outputs_) {
    if (o->XdgOutput) zxdg_output_v1_destroy(o->XdgOutput);
    if (o->Output) wl_output_destroy(o->Output);
  }
  if (xdgOutputs_) zxdg_output_manager_v1_destroy(xdgOutputs_);
  outputs_.clear();
  xdgOutputs_ = nullptr;
  if (registry_) wl_registry_destroy(registry_);
  registry_ = nullptr;
  if (display_) wl_display_disconnect(display_);
  display_ = nullptr;
}

void WaylandConnection::OnGlobalThunk(void* data, wl_registry*, uint32_t name,
                                      const char* interface, uint32_t version) {
  static_cast<WaylandConnection*>(data)->globals_.push_back(Global{name, interface, version});
}

// Throws only when the display has recorded an error; otherwise it returns and the caller carries
// on.
void WaylandConnection::Check(const char* what) {
  const int error = wl_display_get_error(display_);
  if (error == 0) return;
  std::string reason;
  const wl_interface* interface = nullptr;
  uint32_t id = 0;
  // After EPROTO the display also holds the interface and error code of the refused request; the
  // interface may be null.
  if (error == EPROTO) {
    const uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
    reason = "the compositor refused a request (" +
             std::string(interface ? interface->name : "unknown") + " error " +
             std::to_string(code) + ")";
  } else if (error == EPIPE || error == ECONNRESET) {
    reason = "the compositor closed the connection";
  } else {
    reason = std::strerror(error);
  }
  throw WaylandError(std::string(what) + ": " + reason);
}

void WaylandConnection::Roundtrip() {
  if (wl_display_roundtrip(display_) < 0) Check("the Wayland connection failed");
}

void WaylandConnection::Dispatch() {
  if (wl_display_dispatch(display_) < 0) Check("the Wayland connection failed");
}

bool WaylandConnection::Offers(const char* interfaceName) const {
  return std::any_of(globals_.begin(), globals_.end(),
                     [&](const Global& g) { return g.Interface == interfaceName; });
}

// Binds the first global of that interface, or returns null when none was announced. The version
// is the lowest of the compositor's, the caller's limit and the one the protocol code knows: 4, 2
// and 2 give 2.
void* WaylandConnection::Bind(const wl_interface& interface, uint32_t maxVersion,
                              uint32_t* version) {
  for (const Global& g : globals_)
    if (g.Interface == interface.name) {
      const uint32_t v = std::min({g.Version, maxVersion, uint32_t(interface.version)});
      if (version) *version = v;
      return wl_registry_bind(registry_, g.Name, &interface, v);
    }
  return nullptr;
}

void WaylandConnection::ReadOutputs() {
  xdgOutputs_ = static_cast<zxdg_output_manager_v1*>(Bind(zxdg_output_manager_v1_interface, 3));
  for (const Global& g : globals_) {
    if (g.Interface != wl_output_interface.name) continue;
    auto o = std::make_unique<WaylandOutput>();
    o->Global = g.Name;
    o->Output = static_cast<wl_output*>(
        wl_registry_bind(registry_, g.Name, &wl_output_interface, std::min(g.Version, 4u)));
    // The listener keeps this raw pointer; moving the unique_ptr into outputs_ leaves the record
    // at the same address.
    wl_output_add_listener(o->Output, &OutputEvents, o.get());
    if (xdgOutputs_) {
      o->XdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgOutputs_, o->Output);
      zxdg_output_v1_add_listener(o->XdgOutput, &XdgOutputEvents, o.get());
    }
    outputs_.push_back(std::move(o));
  }
  // The handlers run in here, so the fallback below must come after it. Odd transforms are quarter
  // turns and swap the sides: a 3840x2160 mode with transform 1 and scale 2 becomes 1080x1920.
  Roundtrip();
  // Without xdg-output: wl_output's position, and its mode in the compositor's units.
  for (auto& o : outputs_)
    if (!o->HasLogical)
      o->Logical =
          TRect{o->X, o->Y, o->X + ((o->Transform & 1) ? o->ModeHeight : o->ModeWidth) / o->Scale,
                o->Y + ((o->Transform & 1) ? o->ModeWidth : o->ModeHeight) / o->Scale};
}

}  // namespace fk
