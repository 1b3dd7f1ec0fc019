/*
 * Wraps common xcb requests so that callers get plain values instead of replies to free. A missing
 * reply turns into XCB_ATOM_NONE, an empty list or false, and only X11DisplayOf throws. The
 * functions share no state beyond the connection passed in.
 */
#include "X11Connection.h"

#include <stdexcept>

X11Display X11DisplayOf(xcb_connection_t* connection, int screenNumber) {
  if (!connection || xcb_connection_has_error(connection))
    throw std::runtime_error("no usable X connection");
  // The iterator can only step forward, so the screen is found by counting; a negative or too
  // large number runs out of screens and reaches the throw.
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem; xcb_screen_next(&it), ++i) {
    if (i == screenNumber) return X11Display{connection, it.data};
  }
  throw std::runtime_error("the X server has no screen " + std::to_string(screenNumber));
}

xcb_atom_t X11InternAtom(xcb_connection_t* c, const char* name, bool onlyIfExists) {
  return X11InternAtoms(c, {name}, onlyIfExists)[0];
}

std::vector<xcb_atom_t> X11InternAtoms(xcb_connection_t* c,
                                       std::initializer_list<const char*> names,
                                       bool onlyIfExists) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  // All requests are sent before the first reply is awaited; waiting inside this loop would cost a
  // round trip per name.
  for (const char* name : names)
    cookies.push_back(
        xcb_intern_atom(c, onlyIfExists, uint16_t(std::char_traits<char>::length(name)), name));
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (const xcb_intern_atom_cookie_t& cookie : cookies) {
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
  }
  return atoms;
}

std::vector<uint32_t> X11GetProperty32(xcb_connection_t* c, xcb_window_t window,
                                       xcb_atom_t property, xcb_atom_t type) {
  std::vector<uint32_t> items;
  if (property == XCB_ATOM_NONE) return items;
  // Asks for at most 64 items of 32 bits, so a longer property is cut to its first 64.
  XcbPtr<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 64), nullptr));
  if (!reply || reply->format != 32 || reply->type != type) return items;
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  int n = xcb_get_property_value_length(reply.get()) / 4;
  items.assign(data, data + n);
  return items;
}

bool X11Succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  return !error;
}
