// The system-wide hotkey service the profile registers its actions with.
// The X11 backend lives in platform/; tests use fakes; without one, NullHotkeyService.
#pragma once

#include <cstdint>

class IHotkeyService {
 public:
  virtual ~IHotkeyService() = default;
  // Registers the combination under `id`. False when it is refused: held by another
  // client, held by this program under another id, or kept by the server itself.
  virtual bool RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) = 0;
  // Releases `id`; false when nothing was registered under it.
  virtual bool UnregisterHotKey(int id) = 0;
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
