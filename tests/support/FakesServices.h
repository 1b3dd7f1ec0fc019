// Fakes of the capture pipeline's services (Services.h), recording what the pipeline asks.
// Free of Qt.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Services.h"

namespace fakes {

class Messages : public fkeep::IMessageBoxes {
 public:
  std::vector<std::string> Shown;
  // When set, asked at every message; the answers go to BusyWhenShown.
  std::function<bool()> BusyProbe;
  std::vector<bool> BusyWhenShown;
  // When set, runs while the message is shown, as a real box's own event loop runs.
  std::function<void()> WhileShown;
  void ShowError(const std::string& text) override {
    Shown.push_back(text);
    if (BusyProbe) BusyWhenShown.push_back(BusyProbe());
    if (WhileShown) WhileShown();
  }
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
    SeenInitialDir = InitialDir;
    SeenDefaultExt = DefaultExt;
    SeenFilterIndex = FilterIndex;
    for (auto& f : DuringRun) f();
    std::filesystem::current_path(WanderTo);
    if (Accept) FileName = Answer;
    return Accept;
  }
};

// Holds what was set last, as a clipboard does; Images keeps every image set.
class Clipboard : public fkeep::IClipboard {
 public:
  bool Refuse = false;
  bool Unreadable = false;  // GetImage raises
  std::vector<Bitmap> Images;
  void SetImage(const Bitmap& b) override {
    if (Refuse) throw std::runtime_error("clipboard refused");
    Images.push_back(b);
  }
  std::optional<Bitmap> GetImage() override {
    if (Unreadable) throw std::runtime_error("clipboard unreadable");
    if (Images.empty()) return std::nullopt;
    return Images.back();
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
  int Ended = 0;  // actions ended
  std::vector<int> Depths;
  std::vector<int> Formats;
  bool Capturing() const override { return IsCapturing; }
  bool ShowCapture(const TActionKey&, int bits, Bitmap& b) override {
    Depths.push_back(bits);
    Formats.push_back(b.PixelFormat());
    IsCapturing = false;
    return true;
  }
  void ActionEnded() override { ++Ended; }
};

class ShellHooks : public fkeep::IShellHooks {
 public:
  int Stops = 0;
  void StopHotkeys() override { ++Stops; }
};

// Takes the actions handed to the selection and keeps them; the test plays the user.
class Overlay : public fkeep::IOverlayRoute {
 public:
  std::vector<std::shared_ptr<TActionKey>> Selecting;
  void SelectArea(const std::shared_ptr<TActionKey>& action) override {
    Selecting.push_back(action);
  }
};

}  // namespace fakes
