// A fake of the selection overlay's window (Overlay.h): it shows nothing and records what
// the room asks of it. Free of Qt.
#pragma once

#include <functional>
#include <vector>

#include "Bitmap.h"
#include "Overlay.h"

namespace fakes {

class OverlayWindow : public fkeep::IOverlayWindow {
 public:
  // The size shown beside the pointer.
  struct Size {
    fkeep::TPoint Pointer;
    int32_t Width = 0, Height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };

  std::vector<TRect> Screens{{0, 0, 64, 48}};  // the monitors in desktop pixels
  int Prepares = 0, Shows = 0, Hides = 0;
  bool Visible = false;
  const Bitmap* Still = nullptr;  // what Show was given, until Hide
  TRect ShownOver;
  std::vector<std::vector<TRect>> Changes;  // the areas of each Changed call
  std::vector<Size> Sizes;                  // each ShowSize
  bool SizeShown = false;                   // from ShowSize until Hide

  std::vector<TRect> Monitors() override { return Screens; }
  void Prepare(const TRect&) override { ++Prepares; }
  void Show(Bitmap& still, const TRect& screen) override {
    ++Shows;
    Visible = true;
    Still = &still;
    ShownOver = screen;
  }
  void Changed(const std::vector<TRect>& areas) override { Changes.push_back(areas); }
  void ShowSize(fkeep::TPoint pointer, int32_t width, int32_t height) override {
    Sizes.push_back({pointer, width, height});
    SizeShown = true;
  }
  void Hide() override {
    ++Hides;
    Visible = false;
    Still = nullptr;
    SizeShown = false;
  }
};

}  // namespace fakes
