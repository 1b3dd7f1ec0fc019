// The way the program uses the backends: on Qt's own connection, with hotkey presses
// coming through the application's event loop.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "HotkeyKeys.h"
#include "TempDir.h"
#include "X11Hotkeys.h"
#include "X11Screen.h"
#include "XServer.h"

namespace {

using namespace HotkeyKeys;

TEST(QtConnection, ScreenAndHotkeysWorkOnTheApplicationsConnection) {
  XServer server({.width = 200, .height = 100});
  fk_test::ScopedEnv display("DISPLAY", server.Display());
  fk_test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  fk_test::TempDir runtime("x11-runtime");  // Qt's own, never the user's
  fk_test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.String());
  int argc = 1;
  char name[] = "x11_tests";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  X11Screen screen;
  TRect r;
  ASSERT_TRUE(screen.GetWindowRect(screen.DesktopWindow(), r));
  EXPECT_EQ(r, (TRect{0, 0, 200, 100}));
  Bitmap b;
  ASSERT_TRUE(screen.ReadPixels(r, b));
  EXPECT_EQ(b.Width(), 200);
  EXPECT_EQ(screen.ForegroundWindow(), screen.DesktopWindow());

  X11Hotkeys hotkeys;
  std::vector<int> presses;
  hotkeys.onPress = [&](int id) { presses.push_back(id); };
  ASSERT_TRUE(hotkeys.RegisterHotKey(5, kCtrl | kAlt | kShift, 0x74));
  auto pumpUntil = [&](size_t n, int ms) {
    WaitFor(
        [&] {
          QCoreApplication::processEvents();
          return presses.size() >= n;
        },
        std::chrono::milliseconds(ms));
  };
  ASSERT_EQ(server.Run({"xdotool", "key", "Num_Lock", "ctrl+alt+shift+F5"}), 0);
  pumpUntil(1, 5000);
  EXPECT_EQ(presses, std::vector<int>{5});
  // Held down: the server repeats, the hotkey fires once.
  ASSERT_EQ(server.Run({"xdotool", "keydown", "ctrl+alt+shift+F5"}), 0);
  pumpUntil(99, 1500);
  ASSERT_EQ(server.Run({"xdotool", "keyup", "ctrl+alt+shift+F5"}), 0);
  pumpUntil(99, 200);
  EXPECT_EQ(presses, (std::vector<int>{5, 5}));
  // Released: a press no longer arrives.
  ASSERT_TRUE(hotkeys.UnregisterHotKey(5));
  ASSERT_EQ(server.Run({"xdotool", "key", "ctrl+alt+shift+F5"}), 0);
  pumpUntil(99, 300);
  EXPECT_EQ(presses.size(), 2u);
}

}  // namespace
