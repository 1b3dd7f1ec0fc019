/*
 * Reads the screen by having the compositor copy whole outputs into memory mapped here and then
 * cutting the wanted area out of those copies. The constructor binds the copy manager and fixes
 * each output's place on one desktop. A read then runs in a set order: CopyOutputs fills copies_
 * by asking for frames, waiting for the buffer offers, supplying buffers and waiting for the
 * pixels. Compose, or a direct handover of the mapped rows, passes them on, and copies_ is emptied
 * at the end of a successful read. A WaylandError leaves the constructor as it is, while
 * CopyOutputs turns it into failure_ and false.
 */
#include "WaylandScreen.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "CompositorWindows.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace fk {

namespace {

// Bands handed to a receiver are about this large, so a band is written while it is cached.
constexpr size_t BandBytes = size_t(1) << 20;

bool Straight(uint32_t format) {
  return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
}
bool Swapped(uint32_t format) {
  return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
}

// R and B change places, the unused byte cleared: XBGR (R,G,B,X in memory) to B,G,R,0.
void CopySwappingRedBlue(uint8_t* dst, const uint8_t* src, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, dst += 4, src += 4) {
    // All three colour bytes are read before the first write, so dst may equal src. Compose relies
    // on this when it swaps a row in place.
    const uint8_t r = src[0], g = src[1], b = src[2];
    dst[0] = b;
    dst[1] = g;
    dst[2] = r;
    dst[3] = 0;
  }
}

}  // namespace

// Owns all that one output's copy needs. The frame's listener keeps a raw pointer to this object,
// so it must stay at one heap address until the frame is destroyed; copies_ therefore holds
// unique_ptrs. The destructor copes with a copy abandoned at any step, because each handle is
// tested before it is released.
struct WaylandScreen::Copy {
  size_t Index = 0;  // the output's
  std::string Name;
  TRect Place;
  zwlr_screencopy_frame_v1* Frame = nullptr;
  uint32_t Format = 0;
  int32_t Transform = 0;                      // wl_output's: how the buffer is turned to be shown
  int32_t Width = 0, Height = 0, Stride = 0;  // the buffer's
  bool HasBuffer = false;                     // an shm buffer of a format we read was offered
  bool BufferDone = false;  // every buffer offer is in (version 3), or the first (older)
  bool YInvert = false;
  bool Ready = false;
  bool Failed = false;
  int Fd = -1;
  uint8_t* Data = nullptr;
  size_t Size = 0;
  wl_shm_pool* Pool = nullptr;
  wl_buffer* Buffer = nullptr;

  ~Copy() {
    if (Buffer) wl_buffer_destroy(Buffer);
    if (Pool) wl_shm_pool_destroy(Pool);
    if (Data) munmap(Data, Size);
    if (Fd >= 0) close(Fd);
    if (Frame) zwlr_screencopy_frame_v1_destroy(Frame);
  }
  // Start of row `y` counted from the picture's top. With YInvert the buffer stores the bottom row
  // first: for Height 1080, row 0 is read from buffer row 1079.
  const uint8_t* Row(int32_t y) const {
    return Data + size_t(YInvert ? Height - 1 - y : y) * size_t(Stride);
  }
  // wl_output numbers its transforms 0 to 7, and the odd ones are the quarter turns, flipped or
  // not.
  bool Turned() const { return Transform & 1; }  // by 90 or 270 degrees
  // The part of the desktop its pixels cover.
  TRect Covers() const {
    // Width and height change places for a quarter turn. Taking the smaller of buffer and place
    // keeps reads inside the buffer; where the buffer is smaller than the place, the rest stays
    // black in Compose.
    const int32_t w = Turned() ? Height : Width, h = Turned() ? Width : Height;
    return TRect{Place.Left, Place.Top, Place.Left + std::min(w, Place.Width()),
                 Place.Top + std::min(h, Place.Height())};
  }
  // The buffer's pixel shown at `x`,`y` of the output as it is shown (`w` x `h`): the
  // buffer is the output's own picture, turned by its transform to be shown.
  const uint8_t* Shown(int32_t x, int32_t y) const {
    const int32_t w = Turned() ? Height : Width, h = Turned() ? Width : Height;
    int32_t bx = x, by = y;
    // Each case maps a shown position back to a buffer position. For a 1920x1080 buffer turned by
    // 90, w is 1080 and h is 1920: shown (0,0) comes from buffer (0,1079), and shown (1079,1919)
    // from buffer (1919,0). An axis that a case leaves alone keeps its value from the line above.
    switch (Transform) {
      case WL_OUTPUT_TRANSFORM_90:
        bx = y;
        by = w - 1 - x;
        break;
      case WL_OUTPUT_TRANSFORM_180:
        bx = w - 1 - x;
        by = h - 1 - y;
        break;
      case WL_OUTPUT_TRANSFORM_270:
        bx = h - 1 - y;
        by = x;
        break;
      case WL_OUTPUT_TRANSFORM_FLIPPED:
        bx = w - 1 - x;
        break;
      case WL_OUTPUT_TRANSFORM_FLIPPED_90:
        bx = y;
        by = x;
        break;
      case WL_OUTPUT_TRANSFORM_FLIPPED_180:
        by = h - 1 - y;
        break;
      case WL_OUTPUT_TRANSFORM_FLIPPED_270:
        bx = h - 1 - y;
        by = w - 1 - x;
        break;
      default:
        break;
    }
    return Row(by) + size_t(bx) * 4;
  }
};

namespace {

// A template because Copy is private to WaylandScreen and cannot be named out here; CopyOutputs, a
// member, supplies the type. The entries must stay in the order of the protocol's events.
template <class C>
const zwlr_screencopy_frame_v1_listener* FrameEvents() {
  static const zwlr_screencopy_frame_v1_listener events = {
      [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
         uint32_t stride) {
        auto* c = static_cast<C*>(data);
        // The first offer in a readable format wins, and later ones are ignored, so the format
        // always belongs to the stored size and stride.
        if (c->HasBuffer || !(Straight(format) || Swapped(format))) return;
        // The width limit is tested before the stride, so width * 4 is at most 131072 and cannot
        // wrap. An offer outside the limits counts as no offer at all.
        if (width == 0 || height == 0 || width > (1u << 15) || height > (1u << 15) ||
            stride < width * 4 || stride > (1u << 18))
          return;
        c->HasBuffer = true;
        c->Format = format;
        c->Width = int32_t(width);
        c->Height = int32_t(height);
        c->Stride = int32_t(stride);
      },
      [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
        static_cast<C*>(data)->YInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
      },
      [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
        static_cast<C*>(data)->Ready = true;
      },
      [](void* data, zwlr_screencopy_frame_v1*) { static_cast<C*>(data)->Failed = true; },
      [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
      [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
      [](void* data, zwlr_screencopy_frame_v1*) { static_cast<C*>(data)->BufferDone = true; },
  };
  return &events;
}

}  // namespace

WaylandScreen::WaylandScreen(WaylandConnection& connection, EnvLookup env)
    : connection_(connection), env_(std::move(env)) {
  screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(
      connection_.Bind(zwlr_screencopy_manager_v1_interface, 3, &screencopyVersion_));
  if (!screencopy_)
    throw WaylandError(
        "the Wayland compositor offers no screen copy (wlr-screencopy-unstable-v1): FKeep reads "
        "the screen of wlroots compositors such as sway, Hyprland, river, labwc and wayfire");
  // A turned output shows its mode's width as its height.
  for (const auto& o : connection_.Outputs()) {
    const bool turned = o->Transform & 1;
    places_.push_back(OutputPlace{o->Logical, turned ? o->ModeHeight : o->ModeWidth,
                                  turned ? o->ModeWidth : o->ModeHeight, TRect{}});
  }
  layout_.Place(places_);
}

bool WaylandScreen::OfferedBy(const WaylandConnection& connection) {
  return connection.Offers(zwlr_screencopy_manager_v1_interface.name);
}

WaylandScreen::~WaylandScreen() {
  copies_.clear();
  if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
}

bool WaylandScreen::Fail(std::string sentence) {
  failure_ = std::move(sentence);
  return false;
}

bool WaylandScreen::GetWindowRect(WindowId window, TRect& rect) {
  if (window == Desktop) {
    failure_.clear();
    rect = layout_.Desktop();
    return true;
  }
  return window == Active && ActiveRect(true, rect);
}

bool WaylandScreen::GetClientRect(WindowId window, TRect& rect) {
  if (window == Desktop) return GetWindowRect(window, rect);
  return window == Active && ActiveRect(false, rect);
}

bool WaylandScreen::ActiveRect(bool frame, TRect& rect) {
  failure_.clear();
  std::string error;
  const std::optional<ActiveWindow> active = QueryActiveWindow(env_, error);
  // With no active window known, the sentence from the query becomes the failure. Otherwise the
  // compositor's rectangle still has to be moved into desktop coordinates, which fails when it
  // touches no output.
  if (!active) return Fail(error);
  if (!layout_.ToDesktop(places_, frame ? active->Frame : active->Client, rect))
    return Fail("The active window lies on no output");
  return true;
}

bool WaylandScreen::CopyOutputs(const TRect& area) {
  failure_.clear();
  copies_.clear();
  const auto& outputs = connection_.Outputs();
  try {
    for (size_t i = 0; i < places_.size(); ++i) {
      // Outputs outside the area are not copied. If the area touches none, copies_ stays empty,
      // both waits below end at once and the read succeeds with black pixels.
      if (Intersect(places_[i].Desktop, area).Width() <= 0) continue;
      auto c = std::make_unique<Copy>();
      c->Index = i;
      c->Name = outputs[i]->Name;
      c->Place = places_[i].Desktop;
      c->Transform = outputs[i]->Transform;
      // The 0 leaves the mouse pointer out of the picture.
      c->Frame = zwlr_screencopy_manager_v1_capture_output(screencopy_, 0, outputs[i]->Output);
      zwlr_screencopy_frame_v1_add_listener(c->Frame, FrameEvents<Copy>(), c.get());
      copies_.push_back(std::move(c));
    }
    // Before version 3 the one buffer event is all the compositor offers.
    auto offered = [&](const Copy& c) {
      return c.Failed || c.BufferDone || (screencopyVersion_ < 3 && c.HasBuffer);
    };
    // Format, size and stride must be known before a buffer can be made, so every frame is
    // requested first and the offers are awaited together. A failed frame counts as answered, or
    // this loop would wait for it forever.
    while (!std::all_of(copies_.begin(), copies_.end(), [&](auto& c) { return offered(*c); }))
      connection_.Dispatch();
    // Destroyed on every way out, a broken connection's included.
    const std::unique_ptr<wl_shm, void (*)(wl_shm*)> shm(
        static_cast<wl_shm*>(connection_.Bind(wl_shm_interface, 1)), wl_shm_destroy);
    if (!shm) return Fail("The Wayland compositor offers no shared memory (wl_shm)");
    for (auto& c : copies_) {
      if (c->Failed) continue;
      if (!c->HasBuffer)
        return Fail("The Wayland compositor offers output " + c->Name +
                    " in no pixel format FKeep reads (32-bit RGB in shared memory)");
      c->Size = size_t(c->Stride) * size_t(c->Height);
      c->Fd = memfd_create("fkeep-screencopy", MFD_CLOEXEC);
      if (c->Fd < 0 || ftruncate(c->Fd, off_t(c->Size)) != 0)
        return Fail(std::string("No shared memory for the screen: ") + std::strerror(errno));
      void* data = mmap(nullptr, c->Size, PROT_READ | PROT_WRITE, MAP_SHARED, c->Fd, 0);
      // Data is set only after this test: MAP_FAILED is not null, and the destructor would
      // otherwise try to unmap it.
      if (data == MAP_FAILED)
        return Fail(std::string("No shared memory for the screen: ") + std::strerror(errno));
      c->Data = static_cast<uint8_t*>(data);
      c->Pool = wl_shm_create_pool(shm.get(), c->Fd, int32_t(c->Size));
      c->Buffer = wl_shm_pool_create_buffer(c->Pool, 0, c->Width, c->Height, c->Stride, c->Format);
      zwlr_screencopy_frame_v1_copy(c->Frame, c->Buffer);
    }
    // All copies are under way at once, and each ends in Ready or Failed. Failures are reported
    // after the wait, including those of frames skipped above because they had already failed.
    while (
        !std::all_of(copies_.begin(), copies_.end(), [](auto& c) { return c->Ready || c->Failed; }))
      connection_.Dispatch();
    for (auto& c : copies_)
      if (c->Failed) return Fail("The Wayland compositor refused to copy output " + c->Name);
  } catch (const WaylandError& e) {
    copies_.clear();
    return Fail(std::string("Cannot read the screen: ") + e.what());
  }
  return true;
}

void WaylandScreen::Compose(const TRect& rows, uint8_t* dst, size_t stride) const {
  const size_t rowBytes = size_t(rows.Width()) * 4;
  // Clearing first gives black wherever no output lies. Where places overlap, the later copy in
  // copies_ overwrites the earlier one.
  for (int32_t y = 0; y < rows.Height(); ++y) std::memset(dst + size_t(y) * stride, 0, rowBytes);
  for (const auto& c : copies_) {
    const TRect part = Intersect(rows, c->Covers());
    if (part.Width() <= 0) continue;
    for (int32_t y = part.Top; y < part.Bottom; ++y) {
      uint8_t* to = dst + size_t(y - rows.Top) * stride + size_t(part.Left - rows.Left) * 4;
      if (c->Transform != WL_OUTPUT_TRANSFORM_NORMAL) {
        // A turned or flipped output: pixel by pixel, then into the bitmap's layout in place.
        for (int32_t x = part.Left; x < part.Right; ++x)
          std::memcpy(to + size_t(x - part.Left) * 4, c->Shown(x - c->Place.Left, y - c->Place.Top),
                      4);
        if (Swapped(c->Format))
          CopySwappingRedBlue(to, to, size_t(part.Width()));
        else
          CopyClearingFourthByte(to, to, size_t(part.Width()));
        continue;
      }
      // Desktop coordinates become output coordinates by subtracting the place: with an output
      // placed at Left 1920, desktop column 2000 is its column 80, 320 bytes into the row.
      const uint8_t* src = c->Row(y - c->Place.Top) + size_t(part.Left - c->Place.Left) * 4;
      if (Swapped(c->Format))
        CopySwappingRedBlue(to, src, size_t(part.Width()));
      else
        CopyClearingFourthByte(to, src, size_t(part.Width()));
    }
  }
}

namespace {

bool Readable(const TRect& area) {
  // The difference is taken in 64 bits because two int32_t edges can lie further apart than
  // int32_t holds: from -2000000000 to 2000000000 is 4000000000. Callers can use Width() and
  // Height() once this has passed.
  const int64_t width = int64_t(area.Right) - area.Left;
  const int64_t height = int64_t(area.Bottom) - area.Top;
  return width > 0 && height > 0 && width <= std::numeric_limits<int32_t>::max() &&
         height <= std::numeric_limits<int32_t>::max();
}

}  // namespace

bool WaylandScreen::ReadPixels(const TRect& area, Bitmap& bitmap) {
  if (!Readable(area)) return Fail("The area to read is empty");
  if (!CopyOutputs(area)) return false;
  try {
    bitmap = Bitmap::Device(area.Width(), area.Height(), 24);
  } catch (const std::exception& e) {
    return Fail(std::string("No memory for the capture: ") + e.what());
  }
  Compose(area, bitmap.Bits(), bitmap.Stride());
  bitmap.MarkUnusedByteClear();  // after taking the rows, which would drop the mark
  copies_.clear();
  return true;
}

bool WaylandScreen::ReadBandsFromBottom(const TRect& area, IBandReceiver& receiver) {
  if (!Readable(area)) return Fail("The area to read is empty");
  if (!CopyOutputs(area)) return false;
  const int32_t height = area.Height();
  // At 1920 pixels a row takes 7680 bytes, so a band has 1048576 / 7680 = 136 rows. The clamp
  // gives one row when a single row exceeds BandBytes, and never more rows than the area has.
  const auto bandRows =
      int32_t(std::clamp<size_t>(BandBytes / (size_t(area.Width()) * 4), 1, size_t(height)));
  Bitmap band;
  try {
    band = Bitmap::Device(area.Width(), bandRows, 24);
  } catch (const std::exception& e) {
    return Fail(std::string("No memory for the capture: ") + e.what());
  }
  uint8_t* bits = band.Bits();
  const size_t stride = band.Stride();
  // Set after Bits() was taken, as in ReadPixels. Later bands are written through the saved
  // pointer, so the mark stays.
  band.MarkUnusedByteClear();
  receiver.Started(band, height);
  // An area on one output in the bitmap's own layout goes out of the shared memory itself,
  // its unused byte cleared in place where the compositor left it set.
  const Copy* only = copies_.size() == 1 ? copies_.front().get() : nullptr;
  // The mapped rows can be handed out as they are only if every condition holds: one copy, blue
  // first in memory, top row first, no turn, and the area wholly inside the copy. Anything else
  // goes through Compose.
  const bool straight = only && Straight(only->Format) && !only->YInvert &&
                        only->Transform == WL_OUTPUT_TRANSFORM_NORMAL &&
                        Intersect(area, only->Covers()) == area;
  // Bands go from the bottom up, with `top` counted from the area's top. For 1080 rows in bands of
  // 136 the first has top 944, and the last has top 0 and the remaining 128 rows.
  for (int32_t bottom = height; bottom > 0;) {
    const int32_t n = std::min(bandRows, bottom);
    const int32_t top = bottom - n;
    if (straight) {
      const auto width = size_t(area.Width());
      uint8_t* first = only->Data +
                       size_t(area.Top + top - only->Place.Top) * size_t(only->Stride) +
                       size_t(area.Left - only->Place.Left) * 4;
      for (int32_t r = 0; r < n; ++r) {
        uint8_t* row = first + size_t(r) * size_t(only->Stride);
        if (!FourthBytesClear(row, width)) CopyClearingFourthByte(row, row, width);
      }
      receiver.Band(top, n, first, size_t(only->Stride));
    } else {
      Compose(TRect{area.Left, area.Top + top, area.Right, area.Top + bottom}, bits, stride);
      receiver.Band(top, n, bits, stride);
    }
    bottom = top;
  }
  // This unmaps the memory that direct bands point into, so a receiver must be done with those
  // rows by now. Composed bands share one buffer and are overwritten by the next band.
  copies_.clear();
  return true;
}

}  // namespace fk
