// A screen of known pixels and windows, recording what is read and activated. Free of Qt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "Bitmap.h"
#include "Screen.h"

namespace fakes {

// A deterministic picture: every screen position has its own colour.
inline RGBColor ScreenColour(int32_t x, int32_t y) {
  return RGBColor{uint8_t(x * 7 + 3), uint8_t(y * 5 + 1), uint8_t(x + y * 3)};
}

class Screen : public IScreen {
 public:
  static constexpr WindowId Desktop = 1;
  int32_t Width = 64, Height = 48;
  int ScreenDepth = 24;
  WindowId Foreground = 0;
  std::map<WindowId, TRect> Frames;   // window rectangles (screen coordinates)
  std::map<WindowId, TRect> Clients;  // client rectangles (screen coordinates)
  std::set<WindowId> Broken;          // windows whose rectangles cannot be read
  bool ReadFails = false;
  // A read by bands fails once it has handed over this many rows (-1: never).
  int32_t ReadFailsAfterRows = -1;
  std::vector<TRect> Reads;
  std::vector<WindowId> Activated;

  WindowId DesktopWindow() override { return Desktop; }
  WindowId ForegroundWindow() override { return Foreground; }
  bool IsWindow(WindowId w) override { return w == Desktop || Frames.count(w) || Broken.count(w); }
  bool GetWindowRect(WindowId w, TRect& r) override {
    if (w == Desktop) {
      r = TRect{0, 0, Width, Height};
      return true;
    }
    auto it = Frames.find(w);
    if (it == Frames.end()) return false;
    r = it->second;
    return true;
  }
  bool GetClientRect(WindowId w, TRect& r) override {
    if (w == Desktop) return GetWindowRect(w, r);
    auto it = Clients.find(w);
    if (it == Clients.end()) return false;
    r = it->second;
    return true;
  }
  bool ReadPixels(const TRect& area, Bitmap& bitmap) override {
    Reads.push_back(area);
    if (ReadFails) return false;
    bitmap = Bitmap::Device(area.Width(), area.Height(), ScreenDepth);
    for (int32_t y = 0; y < area.Height(); ++y)
      for (int32_t x = 0; x < area.Width(); ++x)
        bitmap.SetPixel(x, y, ScreenColour(area.Left + x, area.Top + y));
    return true;
  }
  // Hands the rows over bottom band first, 7 rows a band, from a whole read, each band from
  // a buffer of its own that is scribbled over after the call: a receiver that keeps a
  // pointer to rows past their band writes garbage.
  bool ReadBandsFromBottom(const TRect& area, IBandReceiver& receiver) override {
    Bitmap whole;
    if (!ReadPixels(area, whole)) return false;
    receiver.Started(Bitmap::Device(area.Width(), 7, ScreenDepth, whole.Palette()), area.Height());
    const size_t stride = whole.Stride() + 4;  // wider apart than the bitmap's rows
    std::vector<uint8_t> band(stride * 7);
    for (int32_t top = area.Height(); top > 0;) {
      const int32_t next = std::max(0, top - 7);
      if (ReadFailsAfterRows >= 0 && area.Height() - next > ReadFailsAfterRows) return false;
      for (int32_t y = next; y < top; ++y)
        std::memcpy(band.data() + size_t(y - next) * stride, whole.ScanLine(y), whole.Stride());
      receiver.Band(next, top - next, band.data(), stride);
      std::fill(band.begin(), band.end(), uint8_t(0xA5));
      top = next;
    }
    return true;
  }
  int BitsPerPixel() override {
    return ScreenDepth == 24 ? 32 : ScreenDepth == 15 ? 16 : ScreenDepth;
  }
  int Depth() override { return ScreenDepth; }
  void SetForegroundWindow(WindowId w) override { Activated.push_back(w); }
};

}  // namespace fakes
