#include "X11Screen.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Bytes of one band of a shared-memory read (the segment holds two).
// A quarter of a MiB: the bands of 1920x1080 and 3840x2160 stay in the cache from the
// server's copy to ours, and the segment costs few page faults in either process.
constexpr size_t kShmBandBytes = size_t(256) << 10;

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

// One colour channel of a true-colour pixel, given by its mask.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(uint32_t mask) {
    if (!mask) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  uint8_t Get(uint32_t pixel) const {
    if (!bits) return 0;
    uint32_t v = (pixel >> shift) & ((bits >= 32) ? ~0u : ((1u << bits) - 1));
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    uint32_t max = (1u << bits) - 1;
    return uint8_t((v * 255 + max / 2) / max);
  }
};

uint32_t LoadPixel(const uint8_t* p, int bitsPerPixel, bool msbFirst) {
  switch (bitsPerPixel) {
    case 8:
      return p[0];
    case 16:
      return msbFirst ? (uint32_t(p[0]) << 8 | p[1]) : (p[0] | uint32_t(p[1]) << 8);
    case 24:
      return msbFirst ? (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                      : (p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
    default:
      return msbFirst ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                      : (p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  }
}

// `a` clipped to `b`; empty (zero size) when they do not meet.
}  // namespace

X11Screen::X11Screen(xcb_connection_t* connection, int screenNumber)
    : display_(X11DisplayOf(connection, screenNumber)) {
  Init();
}

X11Screen::~X11Screen() {
  DropStill();
  if (stillGc_) xcb_free_gc(display_.connection, stillGc_);
  ReleaseShm();
}

void X11Screen::Init() {
  xcb_connection_t* c = display_.connection;
  const xcb_setup_t* setup = xcb_get_setup(c);
  root_ = display_.screen->root;
  depth_ = display_.screen->root_depth;
  format_.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == depth_) {
      format_.bitsPerPixel = it.data->bits_per_pixel;
      format_.scanlinePad = it.data->scanline_pad;
    }
  }
  bitsPerPixel_ = format_.bitsPerPixel;
  for (auto d = xcb_screen_allowed_depths_iterator(display_.screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != display_.screen->root_visual) continue;
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
          v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) {
        format_.red = v.data->red_mask;
        format_.green = v.data->green_mask;
        format_.blue = v.data->blue_mask;
      }
    }
  }
  const bool hostLittle = std::endian::native == std::endian::little;
  const Format& f = format_;
  const bool sameOrder = hostLittle != f.msbFirst;
  straightCopy_ = sameOrder && ((f.bitsPerPixel == 32 && (depth_ == 24 || depth_ == 32) &&
                                 f.red == 0xff0000 && f.green == 0xff00 && f.blue == 0xff) ||
                                (f.bitsPerPixel == 16 && depth_ == 16 && f.red == 0xf800 &&
                                 f.green == 0x7e0 && f.blue == 0x1f) ||
                                (f.bitsPerPixel == 16 && depth_ == 15 && f.red == 0x7c00 &&
                                 f.green == 0x3e0 && f.blue == 0x1f) ||
                                (f.bitsPerPixel == 8 && depth_ == 8));

  // The atoms and the extension are asked for together and answered together: one round
  // trip for all of them, not one each (the program's start waits for them).
  const bool shmWanted = !EnvSet("FK_NO_SHM");
  if (shmWanted) xcb_prefetch_extension_data(c, &xcb_shm_id);
  const std::vector<xcb_atom_t> atoms =
      X11InternAtoms(c, {"_NET_ACTIVE_WINDOW", "_NET_FRAME_EXTENTS", "_NET_SUPPORTING_WM_CHECK"});
  netActiveWindow_ = atoms[0];
  netFrameExtents_ = atoms[1];
  netSupportingWmCheck_ = atoms[2];

  keepsStill_ = !EnvSet("FK_NO_SERVER_STILL");
  if (shmWanted) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (ext && ext->present) {
      XcbPtr<xcb_shm_query_version_reply_t> version(
          xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
      shmUsable_ = version != nullptr;
    }
  }
}

void X11Screen::ReleaseShm() {
  if (!shmData_) return;
  xcb_shm_detach(display_.connection, shmSeg_);
  xcb_flush(display_.connection);
  shmdt(shmData_);
  shmData_ = nullptr;
  shmSize_ = 0;
}

WindowId X11Screen::DesktopWindow() {
  return root_;
}

TRect X11Screen::ScreenRect() const {
  // Asked each time: the root grows and shrinks with RandR, the connection setup does not.
  xcb_connection_t* c = display_.connection;
  XcbPtr<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), nullptr));
  if (g) return TRect{0, 0, g->width, g->height};
  return TRect{0, 0, display_.screen->width_in_pixels, display_.screen->height_in_pixels};
}

bool X11Screen::IsWindow(WindowId window) {
  if (window == XCB_WINDOW_NONE) return false;
  xcb_connection_t* c = display_.connection;
  XcbPtr<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  return g != nullptr;
}

WindowId X11Screen::ForegroundWindow() {
  xcb_connection_t* c = display_.connection;
  std::vector<uint32_t> active = X11GetProperty32(c, root_, netActiveWindow_, XCB_ATOM_WINDOW);
  if (!active.empty() && active[0] != XCB_WINDOW_NONE && IsWindow(active[0])) return active[0];
  // A window manager that names no active window parks the focus on a hidden window of
  // its own; nothing is in the foreground then but the desktop.
  if (HasWindowManager()) return root_;
  XcbPtr<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!focus || focus->focus == XCB_INPUT_FOCUS_NONE ||
      focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || !IsWindow(focus->focus))
    return root_;
  return focus->focus;
}

xcb_window_t X11Screen::TopLevelOf(xcb_window_t window) {
  xcb_connection_t* c = display_.connection;
  // Depth is bounded so a server that lies cannot keep us here.
  for (int depth = 0; depth < 256; ++depth) {
    XcbPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
  return XCB_WINDOW_NONE;
}

bool X11Screen::Geometry(xcb_window_t window, TRect& rect) {
  xcb_connection_t* c = display_.connection;
  auto gc = xcb_get_geometry(c, window);
  auto tc = xcb_translate_coordinates(c, window, root_, 0, 0);
  XcbPtr<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, gc, nullptr));
  XcbPtr<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(c, tc, nullptr));
  if (!g || !t) return false;
  const int b = g->border_width;
  rect = TRect{t->dst_x - b, t->dst_y - b, t->dst_x + g->width + b, t->dst_y + g->height + b};
  return true;
}

bool X11Screen::GetWindowRect(WindowId window, TRect& rect) {
  if (window == root_) {
    rect = ScreenRect();
    return true;
  }
  xcb_window_t top = TopLevelOf(window);
  if (top == XCB_WINDOW_NONE || !Geometry(top, rect)) return false;
  if (top == window) {
    // Not reparented: a window manager that draws its frame without a parent window
    // announces the frame's size instead.
    std::vector<uint32_t> ext =
        X11GetProperty32(display_.connection, window, netFrameExtents_, XCB_ATOM_CARDINAL);
    if (ext.size() == 4 && ext[0] < 4096 && ext[1] < 4096 && ext[2] < 4096 && ext[3] < 4096) {
      rect.Left -= int32_t(ext[0]);
      rect.Right += int32_t(ext[1]);
      rect.Top -= int32_t(ext[2]);
      rect.Bottom += int32_t(ext[3]);
    }
  }
  return true;
}

bool X11Screen::GetClientRect(WindowId window, TRect& rect) {
  if (window == root_) {
    rect = ScreenRect();
    return true;
  }
  if (window == XCB_WINDOW_NONE || !Geometry(window, rect)) return false;
  xcb_connection_t* c = display_.connection;
  XcbPtr<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!g) return false;
  const int b = g->border_width;  // the client area lies inside the border
  rect.Left += b;
  rect.Top += b;
  rect.Right -= b;
  rect.Bottom -= b;
  return true;
}

bool X11Screen::HasWindowManager() {
  std::vector<uint32_t> check =
      X11GetProperty32(display_.connection, root_, netSupportingWmCheck_, XCB_ATOM_WINDOW);
  return !check.empty() && IsWindow(check[0]);
}

void X11Screen::SetForegroundWindow(WindowId window) {
  if (window == root_ || !IsWindow(window)) return;
  xcb_connection_t* c = display_.connection;
  if (HasWindowManager()) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = netActiveWindow_;
    ev.data.data32[0] = 2;  // the request comes from a pager-like tool: honour it
    ev.data.data32[1] = XCB_CURRENT_TIME;
    ev.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(c, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    X11Succeeded(c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
  } else {
    xcb_window_t top = TopLevelOf(window);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    if (top != XCB_WINDOW_NONE)
      X11Succeeded(c, xcb_configure_window_checked(c, top, XCB_CONFIG_WINDOW_STACK_MODE, &above));
    // Fails (BadMatch) for a window that is not viewable; nothing more to do then.
    X11Succeeded(c,
                 xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
  }
  xcb_flush(c);
}

std::vector<RGBColor> X11Screen::ColourMap() {
  xcb_connection_t* c = display_.connection;
  std::vector<uint32_t> pixels(size_t(1) << std::min(depth_, 8));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i);
  XcbPtr<xcb_query_colors_reply_t> reply(
      xcb_query_colors_reply(c,
                             xcb_query_colors(c, display_.screen->default_colormap,
                                              uint32_t(pixels.size()), pixels.data()),
                             nullptr));
  std::vector<RGBColor> palette;
  if (!reply) return palette;
  const xcb_rgb_t* rgb = xcb_query_colors_colors(reply.get());
  int n = xcb_query_colors_colors_length(reply.get());
  for (int i = 0; i < n; ++i)
    palette.push_back(
        RGBColor{uint8_t(rgb[i].red >> 8), uint8_t(rgb[i].green >> 8), uint8_t(rgb[i].blue >> 8)});
  return palette;
}

size_t X11Screen::RowBytes(int width) const {
  const size_t pad = size_t(std::max(format_.scanlinePad, 8));
  const size_t bits = size_t(width) * size_t(format_.bitsPerPixel);
  return (bits + pad - 1) / pad * pad / 8;
}

bool X11Screen::ReadPixels(const TRect& area, Bitmap& bitmap) {
  if (!Readable(area)) return false;
  try {
    bitmap = NewBitmap(area.Width(), area.Height());
  } catch (const std::exception&) {
    return false;
  }
  const TRect clip = Intersect(area, ScreenRect());
  // Outside the screen reads black; with a palette black is whatever index the screen says.
  if (!(clip == area)) FillBlack(bitmap.Bits(), bitmap.SizeBytes(), true);
  if (clip.Width() <= 0 || clip.Height() <= 0) return true;
  return Read(root_, clip, RowsOf(bitmap, clip.Left - area.Left, clip.Top - area.Top));
}

bool X11Screen::ReadBandsFromBottom(const TRect& area, IBandReceiver& receiver) {
  if (!Readable(area)) return false;
  const int32_t height = area.Height();
  // A band as large as one half of the shared segment.
  const size_t rowBytes = std::max<size_t>(RowBytes(area.Width()), 1);
  const auto bandRows = int32_t(std::clamp<size_t>(kShmBandBytes / rowBytes, 1, size_t(height)));
  Bitmap band;
  try {
    band = NewBitmap(area.Width(), bandRows);
  } catch (const std::exception&) {
    return false;
  }
  const TRect clip = Intersect(area, ScreenRect());
  const bool empty = clip.Width() <= 0 || clip.Height() <= 0;
  Rows rows = RowsOf(band, empty ? 0 : clip.Left - area.Left, empty ? height : clip.Top - area.Top);
  rows.bands = &receiver;
  rows.bandRows = band.Height();
  const size_t bandBytes = band.SizeBytes();
  // The rows outside the screen come from the band while it is black.
  auto black = [&](int32_t from, int32_t to) {
    for (int32_t y = to; y > from;) {
      const int32_t n = std::min(rows.bandRows, y - from);
      y -= n;
      receiver.Band(y, n, rows.bits, rows.stride);
    }
  };
  FillBlack(rows.bits, bandBytes, true);
  receiver.Started(band, height);
  if (empty) {
    black(0, height);
    return true;
  }
  black(rows.dy + clip.Height(), height);
  if (!Read(root_, clip, rows)) return false;
  if (rows.dy > 0) {
    FillBlack(rows.bits, bandBytes, false);  // it held the top band's pixels
    black(0, rows.dy);
  }
  return true;
}

bool X11Screen::Readable(const TRect& area) const {
  const int64_t width = int64_t(area.Right) - area.Left;
  const int64_t height = int64_t(area.Bottom) - area.Top;
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int32_t>::max() ||
      height > std::numeric_limits<int32_t>::max())
    return false;
  if (depth_ != 8 && depth_ != 15 && depth_ != 16 && depth_ != 24 && depth_ != 32) return false;
  return format_.bitsPerPixel == 8 || format_.bitsPerPixel == 16 || format_.bitsPerPixel == 24 ||
         format_.bitsPerPixel == 32;
}

void X11Screen::FillBlack(uint8_t* bits, size_t bytes, bool fresh) const {
  const int black = depth_ == 8 ? int(display_.screen->black_pixel & 0xff) : 0;
  // A new bitmap's pixels are 0 already.
  if (black != 0 || !fresh) std::memset(bits, black, bytes);
}

X11Screen::Rows X11Screen::RowsOf(Bitmap& bitmap, int dx, int dy) {
  const Rows rows{bitmap.Bits(), bitmap.Stride(), bitmap.BitsPerPixel() / 8, dx, dy};
  // A read clears the unused byte of depth 24's 32-bit pixels (Deliver); what it does not
  // reach is 0 already. Marked after taking the rows, which would drop the mark.
  if (depth_ == 24 && rows.outBytes == 4) bitmap.MarkUnusedByteClear();
  return rows;
}

Bitmap X11Screen::NewBitmap(int32_t width, int32_t height) {
  return Bitmap::Device(width, height, depth_, depth_ == 8 ? ColourMap() : std::vector<RGBColor>{});
}

bool X11Screen::Read(xcb_drawable_t source, const TRect& clip, const Rows& to) {
  bool handed = false;
  if (shmUsable_ && ReadShm(source, clip, to, handed)) return true;
  // Rows a receiver has been given are never read again.
  if (handed) return false;
  return ReadPlain(source, clip, to);
}

bool X11Screen::AttachShm(size_t size) {
  xcb_connection_t* c = display_.connection;
  ReleaseShm();
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(c);
  const bool attached = X11Succeeded(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0));
  // Both sides hold it now (or the server never will): marked for removal at once, the
  // segment disappears with the last detach, even if this process dies.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(addr);
    return false;
  }
  shmSeg_ = seg;
  shmData_ = static_cast<uint8_t*>(addr);
  shmSize_ = size;
  return true;
}

bool X11Screen::ReadShm(xcb_drawable_t source, const TRect& clip, const Rows& to, bool& handed) {
  xcb_connection_t* c = display_.connection;
  const size_t stride = RowBytes(clip.Width());
  // The image comes in bands through two halves of a small segment: the server fills one
  // half while we take the other. A small segment stays in the cache and costs little to
  // fault in, where a screen-sized one would double the memory touched.
  const int bandRows = std::min(
      int(std::clamp<size_t>(kShmBandBytes / stride, 1, size_t(clip.Height()))), to.bandRows);
  const size_t half = stride * size_t(bandRows);
  if (2 * half > shmSize_ && !AttachShm(2 * half)) {
    // A server on another machine cannot see our segment: read plainly from now on.
    shmUsable_ = false;
    return false;
  }
  // The bottom band first, so a file written bottom row first can follow the read.
  const int bands = (clip.Height() + bandRows - 1) / bandRows;
  auto request = [&](int i) {
    const int y = (bands - 1 - i) * bandRows;
    const int rows = std::min(bandRows, clip.Height() - y);
    return xcb_shm_get_image(c, source, int16_t(clip.Left), int16_t(clip.Top + y),
                             uint16_t(clip.Width()), uint16_t(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                             shmSeg_, uint32_t((i % 2) * half));
  };
  xcb_shm_get_image_cookie_t next = request(0);
  for (int i = 0; i < bands; ++i) {
    const xcb_shm_get_image_cookie_t cookie = next;
    const bool more = i + 1 < bands;
    if (more) next = request(i + 1);
    xcb_generic_error_t* e = nullptr;
    XcbPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &e));
    XcbPtr<xcb_generic_error_t> error(e);
    const int y = (bands - 1 - i) * bandRows;
    const int rows = std::min(bandRows, clip.Height() - y);
    if (!reply || reply->size < stride * size_t(rows)) {
      if (more) xcb_discard_reply(c, next.sequence);
      return false;
    }
    try {
      Deliver(shmData_ + (i % 2) * half, stride, clip.Width(), rows, to, y);
    } catch (...) {
      if (more) xcb_discard_reply(c, next.sequence);
      throw;
    }
    handed = handed || to.bands;
  }
  return true;
}

bool X11Screen::ReadPlain(xcb_drawable_t source, const TRect& clip, const Rows& to) {
  xcb_connection_t* c = display_.connection;
  const size_t stride = RowBytes(clip.Width());
  // A reply must fit what the server accepts as a request; bands of rows keep it so and
  // bound the memory held at once.
  size_t limit = size_t(xcb_get_maximum_request_length(c)) * 4;
  limit = std::clamp<size_t>(limit, 64 * 1024, 16 * 1024 * 1024);
  const int band = std::min(int(std::max<size_t>(1, (limit - 64) / stride)), to.bandRows);
  // The bottom band first, as ReadShm.
  for (int y = (clip.Height() - 1) / band * band; y >= 0; y -= band) {
    const int rows = std::min(band, clip.Height() - y);
    xcb_generic_error_t* e = nullptr;
    XcbPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source, int16_t(clip.Left),
                      int16_t(clip.Top + y), uint16_t(clip.Width()), uint16_t(rows), ~0u),
        &e));
    XcbPtr<xcb_generic_error_t> error(e);
    if (!reply || size_t(xcb_get_image_data_length(reply.get())) < stride * size_t(rows))
      return false;
    Deliver(xcb_get_image_data(reply.get()), stride, clip.Width(), rows, to, y);
  }
  return true;
}

void X11Screen::Deliver(uint8_t* src, size_t srcStride, int width, int height, const Rows& to,
                        int y) const {
  if (!to.bands) {
    CopyRows(src, srcStride, width, height,
             to.bits + size_t(to.dy + y) * to.stride + size_t(to.dx) * size_t(to.outBytes),
             to.stride, to.outBytes);
    return;
  }
  // Rows the server sends in the bitmap's layout and as wide as the area go to the receiver
  // where they are (the unused byte cleared in place): no copy at all. Others are made into
  // the band first.
  const size_t rowBytes = size_t(width) * size_t(to.outBytes);
  if (straightCopy_ && to.dx == 0 && rowBytes == to.stride && srcStride >= rowBytes) {
    // Servers mostly send it clear already: a look costs less than writing every pixel.
    if (depth_ == 24 && to.outBytes == 4)
      for (int r = 0; r < height; ++r) {
        uint8_t* row = src + size_t(r) * srcStride;
        if (!FourthBytesClear(row, size_t(width))) CopyClearingFourthByte(row, row, size_t(width));
      }
    to.bands->Band(to.dy + y, height, src, srcStride);
    return;
  }
  CopyRows(src, srcStride, width, height, to.bits + size_t(to.dx) * size_t(to.outBytes), to.stride,
           to.outBytes);
  to.bands->Band(to.dy + y, height, to.bits, to.stride);
}

void X11Screen::CopyRows(const uint8_t* src, size_t srcStride, int width, int height,
                         uint8_t* first, size_t stride, int outBytes) const {
  if (straightCopy_) {
    const size_t n = size_t(width) * size_t(outBytes);
    for (int r = 0; r < height; ++r) {
      uint8_t* d = first + size_t(r) * stride;
      // At depth 24 the fourth byte is no part of the pixel: cleared on the way, so the
      // bitmap's rows can go into a file as they are (at depth 32 it is alpha, kept).
      if (depth_ == 24 && outBytes == 4)
        CopyClearingFourthByte(d, src + size_t(r) * srcStride, size_t(width));
      else
        std::memcpy(d, src + size_t(r) * srcStride, n);
    }
    return;
  }
  const int inBytes = format_.bitsPerPixel / 8;
  const Channel red(format_.red), green(format_.green), blue(format_.blue);
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + size_t(r) * srcStride;
    uint8_t* d = first + size_t(r) * stride;
    for (int x = 0; x < width; ++x, s += inBytes, d += outBytes) {
      const uint32_t p = LoadPixel(s, format_.bitsPerPixel, format_.msbFirst);
      if (depth_ == 8) {
        d[0] = uint8_t(p);
        continue;
      }
      const uint8_t R = red.Get(p), G = green.Get(p), B = blue.Get(p);
      if (outBytes == 4) {
        d[0] = B;
        d[1] = G;
        d[2] = R;
        d[3] = 0;
      } else {
        const uint16_t w = depth_ == 15 ? uint16_t((R >> 3) << 10 | (G >> 3) << 5 | (B >> 3))
                                        : uint16_t((R >> 3) << 11 | (G >> 2) << 5 | (B >> 3));
        d[0] = uint8_t(w);
        d[1] = uint8_t(w >> 8);
      }
    }
  }
}

bool X11Screen::TakeStill(const TRect& area) {
  DropStill();
  // The held still goes back to the server as the bitmap holds it: only where the bitmap's
  // pixels are the server's own.
  if (!straightCopy_ || area.Width() <= 0 || area.Height() <= 0 ||
      area.Width() > std::numeric_limits<uint16_t>::max() ||
      area.Height() > std::numeric_limits<uint16_t>::max())
    return false;
  const TRect screen = ScreenRect();
  if (!(Intersect(area, screen) == area)) return false;
  xcb_connection_t* c = display_.connection;
  if (!stillGc_) {
    // The root's pixels with every window on it, as the screen shows them; no exposure
    // events for what a copy could not read.
    const uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    const xcb_gcontext_t gc = xcb_generate_id(c);
    if (!X11Succeeded(
            c, xcb_create_gc_checked(c, gc, root_,
                                     XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values)))
      return false;
    stillGc_ = gc;
  }
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  const xcb_void_cookie_t made = xcb_create_pixmap_checked(
      c, uint8_t(depth_), pixmap, root_, uint16_t(area.Width()), uint16_t(area.Height()));
  const xcb_void_cookie_t copied =
      xcb_copy_area_checked(c, root_, pixmap, stillGc_, int16_t(area.Left), int16_t(area.Top), 0, 0,
                            uint16_t(area.Width()), uint16_t(area.Height()));
  // One round trip answers both, the copy done by then.
  const bool ok = X11Succeeded(c, made) && X11Succeeded(c, copied);
  if (!ok) {
    xcb_free_pixmap(c, pixmap);  // harmless when it was never made
    xcb_flush(c);
    return false;
  }
  still_ = pixmap;
  stillArea_ = area;
  return true;
}

bool X11Screen::ShowStillOn(WindowId window) {
  if (still_ == XCB_PIXMAP_NONE || window == XCB_WINDOW_NONE) return false;
  xcb_connection_t* c = display_.connection;
  // Fails for a window of another depth than the root's.
  const uint32_t background = still_;
  const xcb_void_cookie_t set =
      xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &background);
  // A window mapped already is painted again with it; the check's round trip waits for that
  // too, so the still is on the screen on return.
  xcb_clear_area(c, 0, window, 0, 0, 0, 0);
  if (!X11Succeeded(c, set)) return false;
  stillWindow_ = window;
  return true;
}

bool X11Screen::ReadStill(Bitmap& bitmap) {
  if (still_ == XCB_PIXMAP_NONE) return false;
  try {
    bitmap = NewBitmap(stillArea_.Width(), stillArea_.Height());
  } catch (const std::exception&) {
    return false;
  }
  return Read(still_, TRect{0, 0, stillArea_.Width(), stillArea_.Height()}, RowsOf(bitmap, 0, 0));
}

void X11Screen::UpdateStill(const Bitmap& still, const std::vector<TRect>& areas) {
  if (still_ == XCB_PIXMAP_NONE || still.Width() != stillArea_.Width() ||
      still.Height() != stillArea_.Height() || still.BitsPerPixel() != format_.bitsPerPixel)
    return;
  xcb_connection_t* c = display_.connection;
  const size_t pixelBytes = size_t(format_.bitsPerPixel) / 8;
  // A request carries at most this many bytes of pixels (the rest is its header).
  const size_t limit = size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
  std::vector<uint8_t> rows;
  for (const TRect& area : areas) {
    const TRect r = Intersect(area, TRect{0, 0, still.Width(), still.Height()});
    if (r.Width() <= 0) continue;
    const size_t stride = RowBytes(r.Width());
    const int band = int(std::max<size_t>(1, limit / stride));
    for (int y = r.Top; y < r.Bottom; y += band) {
      const int n = std::min(band, r.Bottom - y);
      // Only the pad bytes at the rows' ends are not the still's: those are cleared.
      rows.resize(stride * size_t(n));
      const size_t used = size_t(r.Width()) * pixelBytes;
      for (int i = 0; i < n; ++i) {
        uint8_t* d = rows.data() + size_t(i) * stride;
        std::memcpy(d, still.ScanLine(y + i) + size_t(r.Left) * pixelBytes, used);
        std::memset(d + used, 0, stride - used);
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, still_, stillGc_, uint16_t(r.Width()),
                    uint16_t(n), int16_t(r.Left), int16_t(y), 0, uint8_t(depth_),
                    uint32_t(rows.size()), rows.data());
    }
    // The window shows the still as it is now there. A copy, not ClearArea: the server
    // paints a background whose width is no power of two row by row, which costs most in
    // the outline's 1-pixel columns.
    if (stillWindow_ != XCB_WINDOW_NONE)
      xcb_copy_area(c, still_, stillWindow_, stillGc_, int16_t(r.Left), int16_t(r.Top),
                    int16_t(r.Left), int16_t(r.Top), uint16_t(r.Width()), uint16_t(r.Height()));
  }
  xcb_flush(c);
}

void X11Screen::DropStill() {
  if (still_ == XCB_PIXMAP_NONE) return;
  // A window that has it as its background keeps the pixels until it goes itself.
  xcb_free_pixmap(display_.connection, still_);
  xcb_flush(display_.connection);
  still_ = XCB_PIXMAP_NONE;
  stillWindow_ = XCB_WINDOW_NONE;
  stillArea_ = TRect{};
}
