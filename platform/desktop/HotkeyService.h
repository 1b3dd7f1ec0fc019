// The system-wide hotkey service the profile registers its actions with.
// The X11 backend lives in platform/; tests use fakes; without one, NullHotkeyService.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One hotkey of a registration in one step (IHotkeyService::RegisterHotKeys).
struct THotkeyBinding {
  int id = 0;
  uint32_t modifiers = 0;
  uint32_t virtualKey = 0;
  std::string description;  // what it does, for a desktop that lists it (the action's name)
};

class IHotkeyService {
 public:
  virtual ~IHotkeyService() = default;
  // Registers the combination under `id`. False when it is refused: held by another
  // client, held by this program under another id, or kept by the server itself.
  virtual bool RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) = 0;
  // Releases `id`; false when nothing was registered under it.
  virtual bool UnregisterHotKey(int id) = 0;
  // Registers several in one step, for a service that binds a list in one request (a desktop
  // may ask the user once per request). `refused` gets the index of each binding not taken,
  // as soon as that is known. This default registers them one by one, in order.
  virtual void RegisterHotKeys(const std::vector<THotkeyBinding>& bindings,
                               const std::function<void(size_t index)>& refused) {
    for (size_t i = 0; i < bindings.size(); ++i)
      if (!RegisterHotKey(bindings[i].id, bindings[i].modifiers, bindings[i].virtualKey))
        refused(i);
  }
};

// Refuses every registration and releases nothing.
class NullHotkeyService : public IHotkeyService {
 public:
  bool RegisterHotKey(int, uint32_t, uint32_t) override { return false; }
  bool UnregisterHotKey(int) override { return false; }
  static NullHotkeyService& Instance() {
    static NullHotkeyService s;
    return s;
  }
};
