// A window showing a fixed, known picture for the end-to-end tests: a grid of coloured
// blocks above a stepped gradient. Plain xcb, colours allocated from the default colour
// map, so it draws the same on TrueColor screens of every depth and on 8-bit PseudoColor.
//   pattern_window X Y WIDTH HEIGHT [TITLE]
// Prints the window's id (decimal) on stdout once the picture is drawn, then serves
// Expose events until it is killed or the display closes.
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// 24 block colours: primaries, mixes and greys that stay apart on every screen depth.
const Rgb kBlocks[] = {
    {255, 0, 0},     {0, 255, 0},   {0, 0, 255},     {255, 255, 0},  {0, 255, 255},  {255, 0, 255},
    {255, 255, 255}, {0, 0, 0},     {128, 0, 0},     {0, 128, 0},    {0, 0, 128},    {128, 128, 0},
    {0, 128, 128},   {128, 0, 128}, {192, 192, 192}, {64, 64, 64},   {255, 128, 0},  {128, 255, 0},
    {0, 128, 255},   {255, 0, 128}, {200, 100, 50},  {50, 200, 100}, {100, 50, 200}, {240, 240, 16},
};
constexpr int kGradientSteps = 48;

uint32_t Alloc(xcb_connection_t* c, xcb_colormap_t map, Rgb rgb) {
  auto cookie =
      xcb_alloc_color(c, map, uint16_t(rgb.r * 257), uint16_t(rgb.g * 257), uint16_t(rgb.b * 257));
  std::unique_ptr<xcb_alloc_color_reply_t, decltype(&free)> reply(
      xcb_alloc_color_reply(c, cookie, nullptr), &free);
  return reply ? reply->pixel : 0;
}

void Fill(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, uint32_t pixel, int x, int y,
          int width, int height) {
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
  xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(width), uint16_t(height)};
  xcb_poly_fill_rectangle(c, w, gc, 1, &r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pattern_window X Y WIDTH HEIGHT [TITLE]\n");
    return 2;
  }
  int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const char* title = argc > 5 ? argv[5] : "Framekeep pattern";

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;

  std::vector<uint32_t> blocks;
  for (const Rgb& rgb : kBlocks) blocks.push_back(Alloc(c, screen->default_colormap, rgb));
  std::vector<uint32_t> steps;
  for (int i = 0; i < kGradientSteps; ++i) {
    uint8_t v = uint8_t(i * 255 / (kGradientSteps - 1));
    steps.push_back(Alloc(c, screen->default_colormap, Rgb{v, uint8_t(255 - v), uint8_t(v / 2)}));
  }

  xcb_window_t w = xcb_generate_id(c);
  uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(x), int16_t(y),
                    uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      uint32_t(std::strlen(title)), title);
  // Ask the window manager to keep the requested position.
  uint32_t hints[18] = {};
  hints[0] = 1 | 4 | 8;  // USPosition, PPosition, PSize
  hints[1] = uint32_t(x);
  hints[2] = uint32_t(y);
  hints[3] = uint32_t(width);
  hints[4] = uint32_t(height);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                      32, 18, hints);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  xcb_map_window(c, w);
  xcb_flush(c);

  auto draw = [&] {
    int cols = 8, rows = 3;
    int bw = width / cols, bh = (height / 2) / rows;
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col)
        Fill(c, w, gc, blocks[size_t(r * cols + col)], col * bw, r * bh, bw, bh);
    int top = rows * bh;
    Fill(c, w, gc, screen->white_pixel, cols * bw, 0, width - cols * bw, top);
    for (int i = 0; i < kGradientSteps; ++i) {
      int left = i * width / kGradientSteps, right = (i + 1) * width / kGradientSteps;
      Fill(c, w, gc, steps[size_t(i)], left, top, right - left, height - top);
    }
    xcb_flush(c);
    // A round trip, so the drawing has reached the server before anyone is told.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };

  // A window manager still starting up may drop the first map request: ask again until
  // the window is exposed.
  bool announced = false;
  pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
  for (;;) {
    xcb_generic_event_t* e = xcb_poll_for_event(c);
    if (!e) {
      if (xcb_connection_has_error(c)) break;
      if (poll(&pfd, 1, announced ? -1 : 500) == 0) {
        xcb_map_window(c, w);
        xcb_flush(c);
      }
      continue;
    }
    if ((e->response_type & 0x7f) == XCB_EXPOSE) {
      auto* ex = reinterpret_cast<xcb_expose_event_t*>(e);
      if (ex->count == 0) {
        draw();
        if (!announced) {
          std::printf("%u\n", w);
          std::fflush(stdout);
          announced = true;
        }
      }
    }
    free(e);
  }
  xcb_disconnect(c);
  return 0;
}
