// The session bus as the desktop portal's clients use it (org.freedesktop.portal.*), on
// sd-bus from libsystemd: Qt-free, so `FKeep --run` reaches the portal without loading Qt.
// A portal method answers through a Request object: the call returns its path at once, the
// answer comes later as the object's Response signal, maybe after the desktop asked the user.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

struct sd_bus;
struct sd_bus_message;

namespace fkeep {

// A portal step that failed; what() is the message for the user.
class PortalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* PortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* PortalObject = "/org/freedesktop/portal/desktop";

// The Response of a request: 0 done, 1 cancelled by the user, 2 ended otherwise (refused).
// `results` is the signal, read up to its a{sv} of results.
struct TPortalResponse {
  uint32_t code = 2;
  sd_bus_message* results = nullptr;  // owned
  TPortalResponse() = default;
  TPortalResponse(TPortalResponse&& o) noexcept;
  TPortalResponse& operator=(TPortalResponse&&) = delete;
  ~TPortalResponse();
};

class TPortalBus {
 public:
  // The session bus of DBUS_SESSION_BUS_ADDRESS; raises PortalError where there is none.
  TPortalBus();
  ~TPortalBus();
  TPortalBus(const TPortalBus&) = delete;
  TPortalBus& operator=(const TPortalBus&) = delete;

  sd_bus* Bus() { return bus_; }
  // The descriptor to watch for input (a QSocketNotifier on the main thread), and the step
  // that handles whatever has arrived there (signals), without blocking.
  int Fd();
  void Dispatch();

  // Calls `method` of `interface` at the portal's object and waits up to `deadline` for its
  // request's Response. `append` adds the call's arguments; `token` is to go into its
  // options as handle_token. Raises PortalError: no such portal (`what` names it in the
  // message), a failed call, no answer in time (the request is closed then).
  TPortalResponse Request(const char* interface, const char* method, const char* what,
                          const std::function<void(sd_bus_message*, const char* token)>& append,
                          std::chrono::milliseconds deadline);

 private:
  std::string RequestPath(const std::string& token);

  sd_bus* bus_ = nullptr;
  unsigned serial_ = 0;
};

// Appends `key` of a{sv} with a string / boolean value; raise PortalError on failure.
void AppendOption(sd_bus_message* m, const char* key, const char* value);
void AppendOption(sd_bus_message* m, const char* key, bool value);
// Raises PortalError with the call's failure when r < 0.
void Check(int r, const char* step);

// Walks the a{sv} `m` stands at, calling `entry(key, m)` with `m` inside each entry's variant
// (or at it, unentered, when `entry` returns false: it is skipped then).
void ReadOptions(sd_bus_message* m,
                 const std::function<bool(const char* key, sd_bus_message*)>& entry);

}  // namespace fkeep
