// Global hotkeys on X11: passive key grabs on the root window, one per combination of the
// lock modifiers (NumLock, CapsLock, ScrollLock) so a hotkey works whatever lock is on.
//
// Refused (RegisterHotKey returns false, nothing left grabbed): virtual keys other than
// 0-9, A-Z and F1-F12 and modifier bits other than Alt, Ctrl and Shift; an identifier
// already in use; a combination this object already holds (X would let the same client
// grab twice); a combination another client holds (the grab fails with BadAccess); and
// Ctrl+Alt on a key the keyboard map gives to virtual-terminal switching, which the server
// keeps to itself.
//
// Presses are delivered once per press: auto-repeat is dropped, whether the server reports
// it as repeated presses (detectable auto-repeat, which Qt turns on) or as release/press
// pairs with one timestamp. Keycodes are looked up when a hotkey is registered; a keyboard
// map changed afterwards applies to the next registration.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "HotkeyService.h"
#include "X11Connection.h"

class QAbstractNativeEventFilter;
class QObject;

class X11Hotkeys : public IHotkeyService {
 public:
  // On Qt's connection: installs a native event filter on the application and delivers
  // presses through the event loop of the main thread.
  X11Hotkeys();
  // On a connection the caller owns and reads: it passes each event to HandleEvent, and
  // presses are delivered from inside that call.
  explicit X11Hotkeys(xcb_connection_t* connection, int screenNumber = 0);
  ~X11Hotkeys() override;  // releases every grab
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  bool RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) override;
  bool UnregisterHotKey(int id) override;

  // Called with the identifier once per press of a registered combination.
  std::function<void(int id)> onPress;

  // Looks at one event of the connection; true when it belonged to a hotkey (the caller
  // should not pass it on).
  bool HandleEvent(const xcb_generic_event_t* event);

 private:
  struct Hotkey {
    uint32_t modifiers = 0;
    uint32_t virtualKey = 0;
    uint16_t mask = 0;
    std::vector<xcb_keycode_t> keycodes;
  };
  struct KeyState {
    bool down = false;
    xcb_timestamp_t lastPress = 0;
    xcb_timestamp_t lastRelease = 0;
    bool released = false;
  };
  class Filter;

  void Init();
  void FindLockMasks();
  void Grab(const Hotkey& hotkey, bool grab, std::vector<xcb_void_cookie_t>* cookies);
  void Deliver(int id);

  X11Display display_;
  std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> symbols_{nullptr,
                                                                            xcb_key_symbols_free};
  uint16_t numLock_ = 0, scrollLock_ = 0;
  std::map<int, Hotkey> hotkeys_;
  std::map<xcb_keycode_t, KeyState> keys_;
  std::unique_ptr<Filter> filter_;    // only on Qt's connection
  std::unique_ptr<QObject> context_;  // receives the queued deliveries
};
