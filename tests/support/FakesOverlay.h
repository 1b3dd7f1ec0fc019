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
  TRect Screen{0, 0, 64, 48};  // the primary screen in desktop pixels
  int Prepares = 0, Shows = 0, Hides = 0;
  bool Visible = false;
  const Bitmap* Still = nullptr;  // what Show was given, until Hide
  TRect ShownOver;
  std::vector<std::vector<TRect>> Changes;  // the areas of each Changed call

  TRect PrimaryScreen() override { return Screen; }
  void Prepare(const TRect&) override { ++Prepares; }
  void Show(Bitmap& still, const TRect& screen) override {
    ++Shows;
    Visible = true;
    Still = &still;
    ShownOver = screen;
  }
  void Changed(const std::vector<TRect>& areas) override { Changes.push_back(areas); }
  void Hide() override {
    ++Hides;
    Visible = false;
    Still = nullptr;
  }
};

}  // namespace fakes
