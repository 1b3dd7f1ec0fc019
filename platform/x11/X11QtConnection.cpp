// The X11 backends on Qt's own connection: the parts of fk_x11 that need a QGuiApplication,
// kept apart so fk_x11_core (the screen on a connection of the caller's) links without Qt.
#include <QGuiApplication>
#include <cstdlib>
#include <stdexcept>

#include "X11Connection.h"
#include "X11Screen.h"

X11Display QtX11Display() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) throw std::runtime_error("the application does not run on X11");
  // Qt opens the display DISPLAY names; its screen number is the default screen.
  int screen = 0;
  const char* name = std::getenv("DISPLAY");
  if (name) {
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(name, &host, &display, &screen) == 0) screen = 0;
    std::free(host);
  }
  return X11DisplayOf(x11->connection(), screen);
}

X11Screen::X11Screen() : display_(QtX11Display()) {
  Init();
}
