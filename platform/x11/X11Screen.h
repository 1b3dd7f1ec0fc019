// The screen on X11: the root window is the desktop, the foreground window comes from the
// window manager (_NET_ACTIVE_WINDOW; the desktop when it names none) or, without a window
// manager, the input focus; pixels are read
// from the root window through MIT-SHM, or a plain GetImage where shared memory is not
// to be had (a remote server, or FK_NO_SHM=1 in the environment). It also keeps a still of
// the screen in the server (a pixmap, copied from the root there) for the selection
// overlay to show as its window's background.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <limits>
#include <vector>

#include "Bitmap.h"
#include "Screen.h"
#include "ServerStill.h"
#include "X11Connection.h"

class X11Screen : public IScreen, public IServerStill {
 public:
  // On Qt's connection and default screen (needs a QGuiApplication on xcb).
  X11Screen();
  // On a connection the caller owns and keeps open for this object's lifetime.
  explicit X11Screen(xcb_connection_t* connection, int screenNumber = 0);
  ~X11Screen() override;
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  WindowId DesktopWindow() override;
  WindowId ForegroundWindow() override;
  bool IsWindow(WindowId window) override;
  bool GetWindowRect(WindowId window, TRect& rect) override;
  bool GetClientRect(WindowId window, TRect& rect) override;
  // The unused byte of 32-bit pixels at depth 24 is 0, whatever the server delivers; at
  // depth 32 the fourth byte is the server's.
  bool ReadPixels(const TRect& area, Bitmap& bitmap) override;
  // Depth 24's rows go to the receiver straight from the shared memory the server put them
  // in, where the area lies on the screen; other rows through a band-sized bitmap.
  bool ReadBandsFromBottom(const TRect& area, IBandReceiver& receiver) override;
  int BitsPerPixel() override { return bitsPerPixel_; }
  int Depth() override { return depth_; }
  // The desktop itself cannot be activated: for it nothing happens.
  void SetForegroundWindow(WindowId window) override;

  // The still is a pixmap of the root's depth, copied from the root with its windows
  // (IncludeInferiors), so a window of that depth can have it as its background. Only
  // screens whose pixels the bitmap holds as the server does keep one: the changed areas
  // go back unconverted. FK_NO_SERVER_STILL=1 in the environment keeps none (the overlay
  // then paints its still from memory, as where the server cannot hold one).
  IServerStill* ServerStill() override { return keepsStill_ ? this : nullptr; }
  bool TakeStill(const TRect& area) override;
  bool ShowStillOn(WindowId window) override;
  bool ReadStill(Bitmap& bitmap) override;
  void UpdateStill(const Bitmap& still, const std::vector<TRect>& areas) override;
  void DropStill() override;

  // Whether pixels are read through shared memory (false after a failure fell back).
  bool UsesShm() const { return shmUsable_; }

 private:
  struct Format {
    int bitsPerPixel = 0;
    int scanlinePad = 32;
    uint32_t red = 0, green = 0, blue = 0;  // the visual's masks (0 for palette visuals)
    bool msbFirst = false;                  // image byte order
  };
  void Init();
  TRect ScreenRect() const;
  bool Geometry(xcb_window_t window, TRect& rect);  // outer rectangle, root coordinates
  xcb_window_t TopLevelOf(xcb_window_t window);
  bool HasWindowManager();
  size_t RowBytes(int width) const;
  bool AttachShm(size_t size);
  // Where a read puts its rows: the bitmap's memory, taken once, and where the clip goes in
  // it; or, for a receiver, a band-sized bitmap for rows that need making, and the clip's
  // place in the area.
  struct Rows {
    uint8_t* bits;
    size_t stride;
    int outBytes;
    int dx, dy;
    IBandReceiver* bands = nullptr;
    int bandRows = std::numeric_limits<int>::max();  // rows `bits` holds for a receiver
  };
  Rows RowsOf(Bitmap& bitmap, int dx, int dy);
  // Whether an area of this size can be read at the screen's depth and format.
  bool Readable(const TRect& area) const;
  // Black for the screen (a palette index at depth 8); `fresh` memory is 0 already.
  void FillBlack(uint8_t* bits, size_t bytes, bool fresh) const;
  // Read `clip` of `source` (its own coordinates) into the rows, bottom band first.
  bool Read(xcb_drawable_t source, const TRect& clip, const Rows& to);
  // `handed`: whether a receiver has been given any rows (then a failure is final).
  bool ReadShm(xcb_drawable_t source, const TRect& clip, const Rows& to, bool& handed);
  bool ReadPlain(xcb_drawable_t source, const TRect& clip, const Rows& to);
  Bitmap NewBitmap(int32_t width, int32_t height);
  // Takes `height` rows of the server's image (`src`, which it may change) from clip row `y`
  // on: into the bitmap, or to the receiver.
  void Deliver(uint8_t* src, size_t srcStride, int width, int height, const Rows& to, int y) const;
  // Copies rows of the server's image into rows of the bitmap's layout.
  void CopyRows(const uint8_t* src, size_t srcStride, int width, int height, uint8_t* first,
                size_t stride, int outBytes) const;
  std::vector<RGBColor> ColourMap();
  void ReleaseShm();

  X11Display display_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  int depth_ = 0;
  int bitsPerPixel_ = 0;
  Format format_;
  bool straightCopy_ = false;  // server rows already have the bitmap's layout
  xcb_atom_t netActiveWindow_ = XCB_ATOM_NONE;
  xcb_atom_t netFrameExtents_ = XCB_ATOM_NONE;
  xcb_atom_t netSupportingWmCheck_ = XCB_ATOM_NONE;

  // The shared segment, kept between reads while it is large enough.
  bool shmUsable_ = false;
  xcb_shm_seg_t shmSeg_ = 0;
  uint8_t* shmData_ = nullptr;
  size_t shmSize_ = 0;

  // The still held in the server, and the window showing it.
  bool keepsStill_ = true;
  xcb_gcontext_t stillGc_ = 0;  // IncludeInferiors, no exposure events
  xcb_pixmap_t still_ = XCB_PIXMAP_NONE;
  TRect stillArea_;
  xcb_window_t stillWindow_ = XCB_WINDOW_NONE;
};
