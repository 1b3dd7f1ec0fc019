// Small owners and helpers around an xcb connection, shared by the X11 backends.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// xcb hands out replies, errors and arrays allocated with malloc.
struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// The connection a backend talks over and the screen it works on. Not an owner: the
// connection belongs to Qt or to whoever handed it in.
struct X11Display {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t Root() const { return screen ? screen->root : xcb_window_t(XCB_WINDOW_NONE); }
};

// Qt's own connection and its default screen. Throws std::runtime_error when the
// application does not run on the xcb platform.
X11Display QtX11Display();

// The screen with the given number of `connection`; throws std::runtime_error when the
// server has no such screen.
X11Display X11DisplayOf(xcb_connection_t* connection, int screenNumber);

// The atom of `name`, XCB_ATOM_NONE when it cannot be had.
xcb_atom_t X11InternAtom(xcb_connection_t* c, const char* name, bool onlyIfExists = false);
// The atoms of several names, asked for together and answered in one round trip, in the
// names' order.
std::vector<xcb_atom_t> X11InternAtoms(xcb_connection_t* c,
                                       std::initializer_list<const char*> names,
                                       bool onlyIfExists = false);

// The 32-bit items of a window's property of the given type; empty when it is absent.
std::vector<uint32_t> X11GetProperty32(xcb_connection_t* c, xcb_window_t window,
                                       xcb_atom_t property, xcb_atom_t type);

// Runs a checked request's check and says whether it went through (the error is dropped).
bool X11Succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie);
