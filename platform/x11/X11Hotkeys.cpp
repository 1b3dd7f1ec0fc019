/*
 * Turns key grabs on the X root window into hotkey callbacks. RegisterHotKey resolves a key to
 * keycodes, grabs them under each lock state and records the result in hotkeys_. HandleEvent
 * compares incoming presses with that table, uses keys_ to tell a new press from auto-repeat, and
 * passes new ones to Deliver. Events arrive through a Qt filter when the object uses Qt's
 * connection; with a connection handed in, no filter is installed and HandleEvent has to be called
 * with the events.
 */
#include "X11Hotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QObject>

#include <algorithm>

#include "HotkeyKeys.h"

namespace {
constexpr uint32_t kNumLockKeysym = 0xff7f;
constexpr uint32_t kScrollLockKeysym = 0xff14;
// A press of a key still held counts as auto-repeat only this long after the last press
// or repeat seen; a release lost to another client's grab thus cannot silence a key.
constexpr uint32_t kRepeatWindowMs = 1500;
}  // namespace

class X11Hotkeys::Filter : public QAbstractNativeEventFilter {
 public:
  explicit Filter(X11Hotkeys* owner) : owner_(owner) {}
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    return owner_->HandleEvent(static_cast<const xcb_generic_event_t*>(message));
  }

 private:
  X11Hotkeys* owner_;
};

X11Hotkeys::X11Hotkeys() : display_(QtX11Display()) {
  Init();
  context_ = std::make_unique<QObject>();
  filter_ = std::make_unique<Filter>(this);
  QCoreApplication::instance()->installNativeEventFilter(filter_.get());
}

X11Hotkeys::X11Hotkeys(xcb_connection_t* connection, int screenNumber)
    : display_(X11DisplayOf(connection, screenNumber)) {
  Init();
}

X11Hotkeys::~X11Hotkeys() {
  // The application object may already be gone at this point, and then there is nothing to remove
  // the filter from.
  if (filter_ && QCoreApplication::instance())
    QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
  for (const auto& [id, hotkey] : hotkeys_) Grab(hotkey, false, nullptr);
  xcb_flush(display_.connection);
}

void X11Hotkeys::Init() {
  symbols_.reset(xcb_key_symbols_alloc(display_.connection));
  FindLockMasks();
}

// Finds which modifier bits Num Lock and Scroll Lock occupy, since the keyboard mapping decides
// that. Both masks stay 0 when the mapping cannot be read, or for a lock key that is bound to no
// modifier.
void X11Hotkeys::FindLockMasks() {
  xcb_connection_t* c = display_.connection;
  numLock_ = scrollLock_ = 0;
  XcbPtr<xcb_get_modifier_mapping_reply_t> map(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!map || !symbols_) return;
  XcbPtr<xcb_keycode_t> num(xcb_key_symbols_get_keycode(symbols_.get(), kNumLockKeysym));
  XcbPtr<xcb_keycode_t> scroll(xcb_key_symbols_get_keycode(symbols_.get(), kScrollLockKeysym));
  auto holds = [](const xcb_keycode_t* list, xcb_keycode_t code) {
    for (; list && *list != XCB_NO_SYMBOL; ++list)
      if (*list == code) return true;
    return false;
  };
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  const int perModifier = map->keycodes_per_modifier;
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < perModifier; ++i) {
      // The list holds eight modifiers in turn, perModifier codes each, with 0 for an unused slot.
      // A Num Lock code found under index 4 gives 1 << 4 = 0x10, the Mod2 bit.
      const xcb_keycode_t code = codes[mod * perModifier + i];
      if (code == 0) continue;
      if (holds(num.get(), code)) numLock_ |= uint16_t(1 << mod);
      if (holds(scroll.get(), code)) scrollLock_ |= uint16_t(1 << mod);
    }
  }
}

// A grab matches one exact modifier state, so a hotkey grabbed without the lock bits would go dead
// while Num Lock is on. Hence every lock combination is grabbed for every keycode. `cookies` must
// not be null when grabbing; ungrabbing does not use it.
void X11Hotkeys::Grab(const Hotkey& hotkey, bool grab, std::vector<xcb_void_cookie_t>* cookies) {
  xcb_connection_t* c = display_.connection;
  const xcb_window_t root = display_.Root();
  for (uint16_t locks :
       HotkeyKeys::LockCombinations(numLock_, HotkeyKeys::kLockMask, scrollLock_)) {
    const uint16_t mods = hotkey.mask | locks;
    for (xcb_keycode_t key : hotkey.keycodes) {
      if (grab) {
        cookies->push_back(
            xcb_grab_key_checked(c, 1, root, mods, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      } else {
        xcb_ungrab_key(c, key, root, mods);
      }
    }
  }
}

bool X11Hotkeys::RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) {
  if (hotkeys_.count(id) || !symbols_) return false;
  const std::optional<uint32_t> keysym = HotkeyKeys::KeysymForVirtualKey(virtualKey);
  const std::optional<uint16_t> mask = HotkeyKeys::ModifierMask(modifiers);
  if (!keysym || !mask) return false;
  // The same combination under a second id is refused here, because the server lets a client
  // repeat its own grab without an error.
  for (const auto& [other, held] : hotkeys_)
    if (held.modifiers == modifiers && held.virtualKey == virtualKey) return false;

  Hotkey hotkey{modifiers, virtualKey, *mask, {}};
  XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_.get(), *keysym));
  // A keysym can sit on several keys, and each keycode is kept once.
  for (const xcb_keycode_t* k = codes.get(); k && *k != XCB_NO_SYMBOL; ++k)
    if (std::find(hotkey.keycodes.begin(), hotkey.keycodes.end(), *k) == hotkey.keycodes.end())
      hotkey.keycodes.push_back(*k);
  if (hotkey.keycodes.empty()) return false;  // the keyboard has no such key

  for (xcb_keycode_t key : hotkey.keycodes) {
    std::vector<uint32_t> keysyms;
    for (int col = 0; col < 2 * 4 * 2; ++col) {  // every group and level the map may list
      const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols_.get(), key, col);
      if (sym != XCB_NO_SYMBOL) keysyms.push_back(sym);
    }
    if (HotkeyKeys::ServerKeepsCombination(modifiers, keysyms)) return false;
  }

  std::vector<xcb_void_cookie_t> cookies;
  Grab(hotkey, true, &cookies);
  bool ok = true;
  // X11Succeeded stands before `&& ok` so that every cookie is checked even after a failure; the
  // other order would skip the remaining replies.
  for (xcb_void_cookie_t cookie : cookies) ok = X11Succeeded(display_.connection, cookie) && ok;
  if (!ok) {
    // Another client holds some state of it: give back the states we did get (ungrabbing
    // a state we never held leaves the other client's grab alone).
    Grab(hotkey, false, nullptr);
    xcb_flush(display_.connection);
    return false;
  }
  hotkeys_.emplace(id, std::move(hotkey));
  return true;
}

bool X11Hotkeys::UnregisterHotKey(int id) {
  auto it = hotkeys_.find(id);
  if (it == hotkeys_.end()) return false;
  Grab(it->second, false, nullptr);
  xcb_flush(display_.connection);
  hotkeys_.erase(it);
  return true;
}

bool X11Hotkeys::HandleEvent(const xcb_generic_event_t* event) {
  // The top bit marks events sent by another client and is not part of the type.
  const uint8_t type = event->response_type & 0x7f;
  if (type == XCB_MAPPING_NOTIFY) {
    auto* e = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
    if (symbols_)
      xcb_refresh_keyboard_mapping(symbols_.get(), const_cast<xcb_mapping_notify_event_t*>(e));
    if (e->request == XCB_MAPPING_MODIFIER || e->request == XCB_MAPPING_KEYBOARD) FindLockMasks();
    // False lets the event travel on, so Qt sees the mapping change too.
    return false;
  }
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
  auto* e = reinterpret_cast<const xcb_key_press_event_t*>(event);
  if (e->root != display_.Root()) return false;
  const uint16_t locks = uint16_t(numLock_ | scrollLock_ | HotkeyKeys::kLockMask);
  KeyState& key = keys_[e->detail];

  if (type == XCB_KEY_RELEASE) {
    // `down` is set only by a press that matched a hotkey, so the release is swallowed just for
    // those and other releases pass through.
    const bool wasDown = key.down;
    key.down = false;
    key.released = true;
    key.lastRelease = e->time;
    return wasDown;
  }

  // The event may be reported to one of our own windows (the grab keeps owner events);
  // the key and the modifiers say whether it is a hotkey.
  const uint16_t state = HotkeyKeys::SignificantState(e->state, locks);
  int id = -1;
  for (const auto& [hid, hotkey] : hotkeys_) {
    if (hotkey.mask == state && std::find(hotkey.keycodes.begin(), hotkey.keycodes.end(),
                                          e->detail) != hotkey.keycodes.end()) {
      id = hid;
      break;
    }
  }
  if (id < 0) return false;
  // Holding a key refreshes lastPress with each repeat, so it stays one press however long it
  // lasts. With the last press at 1500, one at 2000 is a repeat and one at 3100 is new. The
  // unsigned difference stays right when the server's time wraps. The second case is auto-repeat
  // sent as a release and a press with the same time.
  const bool repeat =
      (key.down && uint32_t(e->time - key.lastPress) < kRepeatWindowMs) ||
      (!key.down && key.released && e->time == key.lastRelease);  // release/press pair
  key.down = true;
  key.lastPress = e->time;
  if (!repeat) Deliver(id);
  return true;
}

void X11Hotkeys::Deliver(int id) {
  // Without Qt's connection there is no context object, and the callback runs inside HandleEvent
  // itself.
  if (!context_) {
    if (onPress) onPress(id);
    return;
  }
  // The filter runs inside Qt's event processing; the action behind the hotkey may open
  // dialogs, so it runs from the event loop instead, and only while still registered.
  QMetaObject::invokeMethod(
      context_.get(),
      [this, id] {
        if (hotkeys_.count(id) && onPress) onPress(id);
      },
      Qt::QueuedConnection);
}
