// X11Hotkeys against a real Xvfb: keys sent with xdotool reach the hotkey once per press,
// whatever the lock keys; refusals leave nothing grabbed; releases free the combination
// for other clients.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "HotkeyKeys.h"
#include "X11Connection.h"
#include "X11Hotkeys.h"
#include "XServer.h"

namespace {

using namespace HotkeyKeys;
constexpr uint32_t kF1 = 0x70, kF5 = 0x74, kF6 = 0x75;
constexpr uint32_t kKeysymF5 = 0xffc2, kKeysymF6 = 0xffc3;

xcb_window_t RootOf(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_keycode_t KeycodeOf(xcb_connection_t* c, uint32_t keysym) {
  std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> syms(xcb_key_symbols_alloc(c),
                                                                        xcb_key_symbols_free);
  XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(syms.get(), keysym));
  return codes ? codes.get()[0] : 0;
}

// Whether another client can grab the key with exactly these modifiers (it releases it again).
bool OthersCanGrab(const XServer& server, uint32_t keysym, uint16_t mods) {
  XcbConnection c = server.Connect();
  const xcb_keycode_t key = KeycodeOf(c.get(), keysym);
  const bool ok =
      X11Succeeded(c.get(), xcb_grab_key_checked(c.get(), 1, RootOf(c.get()), mods, key,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  return ok;  // the grab goes with the connection
}

class HotkeysTest : public ::testing::Test {
 protected:
  HotkeysTest() : server_({}), conn_(server_.Connect()), hotkeys_(conn_.get()) {
    hotkeys_.onPress = [this](int id) { presses_.push_back(id); };
  }
  // Reads the connection's events into the service until `n` presses arrived or `ms` passed.
  void Pump(size_t n, int ms = 5000) {
    WaitFor(
        [&] {
          while (XcbPtr<xcb_generic_event_t> e{xcb_poll_for_event(conn_.get())}) {
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_KEY_PRESS) ++rawPresses_;
            hotkeys_.HandleEvent(e.get());
          }
          return presses_.size() >= n;
        },
        std::chrono::milliseconds(ms));
  }
  void Key(const std::string& keys, const char* how = "key") {
    ASSERT_EQ(server_.Run({"xdotool", how, keys}), 0) << "xdotool " << how << " " << keys;
  }

  XServer server_;
  XcbConnection conn_;
  X11Hotkeys hotkeys_;
  std::vector<int> presses_;
  int rawPresses_ = 0;
};

TEST_F(HotkeysTest, PressesReachTheirIdentifierWhateverTheLocks) {
  ASSERT_TRUE(hotkeys_.RegisterHotKey(1, kCtrl | kAlt | kShift, kF5));
  ASSERT_TRUE(hotkeys_.RegisterHotKey(2, kCtrl, 'A'));
  ASSERT_TRUE(hotkeys_.RegisterHotKey(3, kAlt, '7'));
  ASSERT_TRUE(hotkeys_.RegisterHotKey(4, 0, 0x7B));  // F12 alone

  struct Step {
    const char* keys;
    int id;  // -1: no hotkey
  };
  const Step steps[] = {
      {"ctrl+alt+shift+F5", 1},
      {"ctrl+a", 2},
      {"alt+7", 3},
      {"F12", 4},
      {"a", -1},             // without its modifier
      {"ctrl+shift+a", -1},  // with one too many
      {"Num_Lock", -1},
      {"ctrl+alt+shift+F5", 1},
      {"ctrl+a", 2},
      {"Caps_Lock", -1},
      {"ctrl+alt+shift+F5", 1},
      {"alt+7", 3},
      {"Num_Lock", -1},
      {"Caps_Lock", -1},
      {"F12", 4},
  };
  std::vector<int> want;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.keys);
    Key(s.keys);
    if (s.id >= 0) want.push_back(s.id);
    Pump(want.size(), s.id >= 0 ? 5000 : 200);
    ASSERT_EQ(presses_, want);
  }
}

TEST_F(HotkeysTest, HeldKeyIsOnePress) {
  ASSERT_TRUE(hotkeys_.RegisterHotKey(7, kCtrl | kAlt | kShift, kF5));
  Key("ctrl+alt+shift+F5", "keydown");
  Pump(99, 1500);  // long enough for the server to auto-repeat
  Key("ctrl+alt+shift+F5", "keyup");
  Pump(99, 200);
  EXPECT_EQ(presses_, std::vector<int>{7});
  EXPECT_GT(rawPresses_, 1) << "the server did not auto-repeat: the test proves less";
  // A fresh press after the release counts again.
  Key("ctrl+alt+shift+F5");
  Pump(2);
  EXPECT_EQ(presses_, (std::vector<int>{7, 7}));
}

TEST_F(HotkeysTest, RefusalsLeaveNothingGrabbed) {
  // Another client holds Ctrl+Shift+F6 (no lock on): the grab fails with BadAccess.
  XcbConnection other = server_.Connect();
  const xcb_keycode_t f6 = KeycodeOf(other.get(), kKeysymF6);
  ASSERT_TRUE(X11Succeeded(
      other.get(),
      xcb_grab_key_checked(other.get(), 1, RootOf(other.get()), kControlMask | kShiftMask, f6,
                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
  EXPECT_FALSE(hotkeys_.RegisterHotKey(1, kCtrl | kShift, kF6));
  // The lock states we did get were given back.
  EXPECT_TRUE(OthersCanGrab(server_, kKeysymF6, kControlMask | kShiftMask | kLockMask));
  EXPECT_FALSE(hotkeys_.UnregisterHotKey(1));
  other.reset();  // the other client quits: now it is free
  EXPECT_TRUE(hotkeys_.RegisterHotKey(1, kCtrl | kShift, kF6));

  // Already ours, under another identifier or the same one; identifiers stay distinct.
  EXPECT_FALSE(hotkeys_.RegisterHotKey(2, kCtrl | kShift, kF6));
  EXPECT_FALSE(hotkeys_.RegisterHotKey(1, kAlt, 'B'));
  EXPECT_TRUE(hotkeys_.RegisterHotKey(2, kCtrl | kShift, kF5));

  // Kept by the server (virtual-terminal switching), and keys and modifiers we have no
  // name for.
  EXPECT_FALSE(hotkeys_.RegisterHotKey(3, kCtrl | kAlt, kF1));
  EXPECT_FALSE(hotkeys_.RegisterHotKey(3, kCtrl | kAlt, 0x7B));
  EXPECT_TRUE(hotkeys_.RegisterHotKey(3, kCtrl | kAlt | kShift, kF1));
  for (auto [mods, vk] :
       {std::pair{2u, 0u}, {2u, 0x7Cu}, {2u, 0x20u}, {8u, 0x41u}, {0x4002u, 0x41u}})
    EXPECT_FALSE(hotkeys_.RegisterHotKey(9, mods, vk)) << mods << " " << vk;
  EXPECT_FALSE(OthersCanGrab(server_, 0xffbe, kControlMask | kMod1Mask | kShiftMask));

  // Releasing frees the combination for everyone, in every lock state.
  EXPECT_TRUE(hotkeys_.UnregisterHotKey(1));
  EXPECT_FALSE(hotkeys_.UnregisterHotKey(1));
  for (uint16_t locks : {0, int(kLockMask), 0x10})
    EXPECT_TRUE(OthersCanGrab(server_, kKeysymF6, kControlMask | kShiftMask | locks)) << locks;
  EXPECT_FALSE(OthersCanGrab(server_, kKeysymF5, kControlMask | kShiftMask | 0x10));
}

TEST(Hotkeys, DestructionReleasesEveryGrab) {
  XServer server({});
  XcbConnection conn = server.Connect();
  {
    X11Hotkeys hotkeys(conn.get());
    ASSERT_TRUE(hotkeys.RegisterHotKey(0, kAlt, 'Q'));
    EXPECT_FALSE(OthersCanGrab(server, 'q', kMod1Mask));
  }
  EXPECT_TRUE(OthersCanGrab(server, 'q', kMod1Mask));
}

}  // namespace
