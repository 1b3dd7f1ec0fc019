// Fakes of the screen and of the form's services, recording what the pipeline asks.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Screen.h"
#include "Services.h"
#include "Unit1.h"

namespace fakes {

// A deterministic picture: every screen position has its own colour.
inline RGBColor ScreenColour(int32_t x, int32_t y) {
  // The casts wrap at 256: x = 40 gives 283, stored as 27. As 7 and 5 are odd, the first two
  // components repeat only after 256 columns or rows, so colours are unique within an area of 256
  // x 256.
  return RGBColor{uint8_t(x * 7 + 3), uint8_t(y * 5 + 1), uint8_t(x + y * 3)};
}

class Screen : public IScreen {
 public:
  static constexpr WindowId Desktop = 1;
  int32_t Width = 64, Height = 48;
  int ScreenDepth = 24;
  // 0 is not the desktop, and unless a test adds it to a container IsWindow denies it: no window
  // is in front.
  WindowId Foreground = 0;
  std::map<WindowId, TRect> Frames;   // window rectangles (screen coordinates)
  std::map<WindowId, TRect> Clients;  // client rectangles (screen coordinates)
  std::set<WindowId> Broken;          // windows whose rectangles cannot be read
  bool ReadFails = false;
  std::vector<TRect> Reads;
  std::vector<WindowId> Activated;

  WindowId DesktopWindow() override { return Desktop; }
  WindowId ForegroundWindow() override { return Foreground; }
  // A broken window still counts as a window, but its rectangle calls fail as long as it is in
  // neither map.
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
    // Recorded before the failure check, so a test sees the attempt even when the read fails.
    Reads.push_back(area);
    if (ReadFails) return false;
    bitmap = Bitmap::Device(area.Width(), area.Height(), ScreenDepth);
    // Colours follow screen positions: a read starting at 10,5 has ScreenColour(10, 5) at its
    // pixel 0,0, so a shifted capture shows. Nothing is clipped to Width and Height.
    for (int32_t y = 0; y < area.Height(); ++y)
      for (int32_t x = 0; x < area.Width(); ++x)
        bitmap.SetPixel(x, y, ScreenColour(area.Left + x, area.Top + y));
    return true;
  }
  int BitsPerPixel() override {
    // The storage size, unlike Depth: 24-bit colour is reported as 32 and 15-bit as 16.
    return ScreenDepth == 24 ? 32 : ScreenDepth == 15 ? 16 : ScreenDepth;
  }
  int Depth() override { return ScreenDepth; }
  void SetForegroundWindow(WindowId w) override { Activated.push_back(w); }
};

class Messages : public fkeep::IMessageBoxes {
 public:
  // A pointer to the form's pointer, so this object can exist before the form does; it is followed
  // anew at each message.
  explicit Messages(fkeep::TForm1** form = nullptr) : form_(form) {}
  std::vector<std::string> Shown;
  std::vector<bool> BusyWhenShown;
  void ShowError(const std::string& text) override {
    Shown.push_back(text);
    if (form_ && *form_) BusyWhenShown.push_back((*form_)->Busy());
  }

 private:
  fkeep::TForm1** form_;
};

class SaveDialog : public fkeep::ISaveDialog {
 public:
  bool Accept = true;
  std::string Answer;          // the file name chosen on OK
  std::string WanderTo = "/";  // the dialog moves the current directory, as file dialogs may
  int Runs = 0;
  std::string SeenInitialDir, SeenDefaultExt;
  int SeenFilterIndex = 0;
  std::vector<std::function<void()>> DuringRun;
  bool Execute() override {
    ++Runs;
    // Copied before the callbacks and the answer can change anything, so these are the caller's
    // own settings.
    SeenInitialDir = InitialDir;
    SeenDefaultExt = DefaultExt;
    SeenFilterIndex = FilterIndex;
    // Runs while Execute has not returned, which lets a test act in the middle of an open dialog.
    for (auto& f : DuringRun) f();
    // Changes the directory of the whole process, on cancel too, so relative paths used afterwards
    // resolve elsewhere.
    std::filesystem::current_path(WanderTo);
    if (Accept) FileName = Answer;
    return Accept;
  }
};

class Clipboard : public fkeep::IClipboard {
 public:
  bool Refuse = false;
  std::vector<Bitmap> Images;
  void SetImage(const Bitmap& b) override {
    // Thrown before storing, so Images holds only accepted pictures.
    if (Refuse) throw std::runtime_error("clipboard refused");
    Images.push_back(b);
  }
};

class Sound : public fkeep::ISoundPlayer {
 public:
  std::vector<std::string> Played;
  void Play(const std::string& f) override { Played.push_back(f); }
};

class Wizard : public fkeep::IWizardRoute {
 public:
  bool IsCapturing = false;
  std::vector<int> Depths;
  std::vector<int> Formats;
  bool Capturing() const override { return IsCapturing; }
  bool ShowCapture(const TActionKey&, int bits, Bitmap& b) override {
    Depths.push_back(bits);
    Formats.push_back(b.PixelFormat());
    // Ends after one picture; a test must set the flag again for the next.
    IsCapturing = false;
    return true;
  }
};

class Shell : public fkeep::IShellHooks {
 public:
  int Stops = 0;
  void StopHotkeys() override { ++Stops; }
};

}  // namespace fakes
