// The small services the capture pipeline reaches beyond the screen: message boxes, the
// save dialog, the clipboard, the sound player, the wizard, the resident shell and the
// selection overlay. Each is an interface so the pipeline runs the same against the Qt
// implementations (Qt*.cpp) and against test fakes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Bitmap.h"

class TActionKey;

namespace fkeep {

// Caption of every error box of the capture program.
inline constexpr const char* ErrorCaption = "Framekeep - Error";

// Error boxes: caption ErrorCaption, no owner window, only an OK button; modal.
class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  virtual void ShowError(const std::string& text) = 0;
};

// The save-file dialog. Its properties live in the object, so the filter index, the
// default extension and the initial directory carry over from one use to the next.
class ISaveDialog {
 public:
  virtual ~ISaveDialog() = default;
  std::string InitialDir;
  std::string DefaultExt;
  int FilterIndex = 1;  // 1-based, as the filter list is numbered
  std::string FileName;
  // Runs the dialog modally. True on OK (FileName and FilterIndex then hold the choice).
  virtual bool Execute() = 0;
};

// The clipboard; keeps its own copy of the image. SetImage raises an exception when the
// clipboard refuses it.
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual void SetImage(const Bitmap& bitmap) = 0;
  // The image the clipboard holds (ours or another program's) as a 32-bit bitmap; nothing
  // when it holds none. Raises an exception when it holds one that cannot be pasted
  // (ClipboardImageError, with the message for the user, where the reason is known).
  virtual std::optional<Bitmap> GetImage() = 0;
};

// Plays a sound file; returns at once while it plays (a newer sound cuts it off). Never
// raises.
class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  virtual void Play(const std::string& fileName) = 0;
};

class NullSoundPlayer : public ISoundPlayer {
 public:
  void Play(const std::string&) override {}
};

// The capture wizard as the delivery step sees it: while it is capturing, captures go to
// its preview instead of their file or the clipboard. ActionEnded is told after every
// action, delivered or not (a failed read, a cancelled selection), once nothing of it runs.
class IWizardRoute {
 public:
  virtual ~IWizardRoute() = default;
  virtual bool Capturing() const = 0;
  virtual bool ShowCapture(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap) = 0;
  virtual void ActionEnded() = 0;
};

// The capture wizard as the resident shell reaches it: the two callbacks it captures
// through (executing an action, and delivering a capture, which its preview's Save As
// uses), and showing it, not modally.
class IWizardForm : public IWizardRoute {
 public:
  using TExecute = std::function<void(const std::shared_ptr<TActionKey>&)>;
  using TDeliver = std::function<bool(const TActionKey&, int, Bitmap&)>;
  virtual void SetCallbacks(TExecute onExecute, TDeliver onDeliver) = 0;
  virtual void ShowWizard() = 0;
};

// What the pipeline asks of the resident shell: stopping the hotkeys after a Quit action.
class IShellHooks {
 public:
  virtual ~IShellHooks() = default;
  virtual void StopHotkeys() = 0;
};

// The rectangle selection (grab methods 3 and 4) as the pipeline sees it. The pipeline hands
// it the running action and returns; the overlay later delivers its capture through
// TCapturePipeline::DeliverCapture and ends the action with TCapturePipeline::EndAction,
// also when the user cancels.
class IOverlayRoute {
 public:
  virtual ~IOverlayRoute() = default;
  virtual void SelectArea(const std::shared_ptr<TActionKey>& action) = 0;
};

}  // namespace fkeep
