// Another X client that holds (or tries to hold) one key combination on the root window.
//   key_grabber MODMASK KEYSYM [--hold]
// MODMASK is the X modifier mask (Shift 1, Control 4, Mod1 8), KEYSYM a number (0x...).
// Prints "grabbed" or "busy" (the combination is held by another client). With --hold it
// keeps the grab, printing "pressed" for each press, until it is killed.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: key_grabber MODMASK KEYSYM [--hold]\n");
    return 2;
  }
  uint16_t mask = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 0));
  xcb_keysym_t sym = static_cast<xcb_keysym_t>(std::strtoul(argv[2], nullptr, 0));
  bool hold = argc > 3 && std::strcmp(argv[3], "--hold") == 0;

  int screenNumber = 0;
  // Owned, so every way out closes the connection and frees the key map.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(nullptr, &screenNumber), xcb_disconnect);
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  xcb_window_t root = it.data->root;

  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
      xcb_key_symbols_alloc(c), xcb_key_symbols_free);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols.get(), sym);
  if (!codes || codes[0] == XCB_NO_SYMBOL) {
    std::free(codes);
    std::fprintf(stderr, "key_grabber: no keycode for keysym 0x%x\n", sym);
    return 2;
  }
  xcb_keycode_t code = codes[0];
  std::free(codes);

  xcb_void_cookie_t cookie =
      xcb_grab_key_checked(c, 1, root, mask, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
    std::free(e);
    std::printf("busy\n");
    std::fflush(stdout);
    return 1;
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  if (!hold) return 0;
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) {
      std::printf("pressed\n");
      std::fflush(stdout);
    }
    std::free(ev);
  }
  return 0;
}
