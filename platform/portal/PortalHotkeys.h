// Global hotkeys through org.freedesktop.portal.GlobalShortcuts (KDE Plasma, GNOME 48+,
// Hyprland's portal): one session for the program's life, one shortcut per hotkey (its id the
// hotkey's id, its description the action's name, its preferred trigger the combination in
// the portal's syntax, "CTRL+ALT+F3"). The desktop binds the list in one request and says
// which it bound; the rest are refused, as X11 refuses a grab another client holds. An
// activation reaches `onPress` with the id, from Dispatch(), on the thread that watches Fd().
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "HotkeyService.h"
#include "PortalBus.h"

struct sd_bus_slot;

namespace fkeep {

// The portal's trigger for a combination ("CTRL+SHIFT+a", "ALT+F12"); nullopt for a key or
// modifier the profile's hotkeys do not have (X11 refuses those too).
std::optional<std::string> PortalTrigger(uint32_t modifiers, uint32_t virtualKey);

// Long enough for a desktop that shows the user the new shortcuts first.
inline constexpr std::chrono::milliseconds PortalShortcutsDeadline{60000};

class PortalHotkeys final : public IHotkeyService {
 public:
  // Opens the session bus; raises PortalError without one. The portal session is made at
  // the first registration.
  explicit PortalHotkeys(std::chrono::milliseconds deadline = PortalShortcutsDeadline);
  PortalHotkeys(const PortalHotkeys&) = delete;
  PortalHotkeys& operator=(const PortalHotkeys&) = delete;
  ~PortalHotkeys() override;  // closes the portal session, which releases its shortcuts

  bool RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) override;
  bool UnregisterHotKey(int id) override;
  // Binds what is registered already and `bindings` in one BindShortcuts request.
  void RegisterHotKeys(const std::vector<THotkeyBinding>& bindings,
                       const std::function<void(size_t index)>& refused) override;

  // Called with the identifier once per activation of a registered shortcut, from
  // Dispatch(); never while a registration waits for the desktop (those are dropped, as a
  // press between an X11 ungrab and grab is).
  std::function<void(int id)> onPress;

  // For the main thread's event loop: the bus's descriptor, and the step that handles what
  // arrived on it (activations).
  int Fd() { return bus_.Fd(); }
  void Dispatch() { bus_.Dispatch(); }

  // Why the last registration failed as a whole (no portal, no session, refused), or that
  // the desktop ended the session since; "" otherwise.
  const std::string& Failure() const { return failure_; }
  // The portal session's object path; "" before the first registration, and after the
  // desktop ended the session (its shortcuts are gone then; the next registration, a
  // reload's, makes a new one).
  const std::string& Session() const { return session_; }

 private:
  struct Bound {
    std::string trigger;
    std::string description;
  };
  void OpenSession();
  friend struct ShortcutActivated;  // the bus's callbacks

  TPortalBus bus_;
  std::chrono::milliseconds deadline_;
  std::string session_;
  sd_bus_slot* activated_ = nullptr;
  sd_bus_slot* closed_ = nullptr;
  std::map<int, Bound> bound_;  // by id
  std::string failure_;
  bool binding_ = false;
};

}  // namespace fkeep
