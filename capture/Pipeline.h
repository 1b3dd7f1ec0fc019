// The action pipeline of FKeep: one action from the grab through the colour depth to its
// delivery (a file, the clipboard or the wizard) and the sound. The platform is reached only
// through IScreen and the services of Services.h, so the pipeline runs the same against
// fakes; the resident shell and the selection overlay are reached through their hooks there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Bitmap.h"
#include "ByteSink.h"
#include "CaptureLogic.h"
#include "HKeys.h"
#include "Screen.h"
#include "Services.h"

namespace fkeep {

// A window's drawing surface as the grabs use it: the window, and where the surface's
// point (0,0) lies on the screen. Rectangles on it are relative to that origin.
struct TDeviceContext {
  WindowId Window = 0;
  int32_t OriginX = 0;
  int32_t OriginY = 0;
};

// The whole account of an error for whoever started the program (a terminal, a script): the
// box's text and, apart from it, what failed and why ("/home/u/shots/Shot3.bmp: No space
// left on device"; may be empty). The box shows only the text; the report decides whether
// there is a box at all.
class IErrorReport {
 public:
  virtual ~IErrorReport() = default;
  virtual void ReportError(const std::string& text, const std::string& detail) = 0;
};

// Writes each error to stderr, with what failed and why when that is known ("Failed to
// save image. /home/u/Shot3.bmp: No space left on device"), then shows the box with the text
// alone. Without boxes (null: `FKeep --run --no-dialogs`) stderr is all: nothing waits for
// a click, and Qt's GUI is never started for a message.
class EchoingMessageBoxes : public IMessageBoxes, public IErrorReport {
 public:
  explicit EchoingMessageBoxes(IMessageBoxes* boxes) : boxes_(boxes) {}
  void ShowError(const std::string& text) override { ReportError(text, std::string()); }
  void ReportError(const std::string& text, const std::string& detail) override;

 private:
  IMessageBoxes* boxes_;
};

// What the pipeline reaches the platform through. Screen is required; the others may be
// null: then no box is shown, the save dialog counts as cancelled, the clipboard refuses,
// no sound plays, the wizard is not capturing, Quit stops nothing and a rectangle action
// ends at once. Errors, when set, takes the pipeline's errors in place of Messages.
struct TPipelineServices {
  IScreen* Screen = nullptr;
  IMessageBoxes* Messages = nullptr;
  IErrorReport* Errors = nullptr;
  ISaveDialog* SaveDialog = nullptr;
  IClipboard* Clipboard = nullptr;
  ISoundPlayer* Sound = nullptr;
  IWizardRoute* Wizard = nullptr;
  IShellHooks* Shell = nullptr;
  IOverlayRoute* Overlay = nullptr;
};

class TCapturePipeline {
 public:
  // `profile` gives the target folder and default sound; it must outlive the pipeline.
  TCapturePipeline(const TPipelineServices& services, const TActionKeys& profile);
  ~TCapturePipeline();
  TCapturePipeline(const TCapturePipeline&) = delete;
  TCapturePipeline& operator=(const TCapturePipeline&) = delete;

  // Runs one action. The action is shared so it stays valid until the action has ended,
  // even when the profile is reloaded meanwhile. Does not look at FBusy itself.
  void ExecuteAction(const TActionKeyPtr& action);
  bool GrabFullScreen(const TActionKey& action);
  bool GrabForegroundWindow(const TActionKey& action);
  bool GrabClientArea(const TActionKey& action);
  // Reads `rect` of the context (relative to its origin) into `bitmap` in the screen's own
  // format. False, with no message, when it cannot.
  bool CopyArea(const TDeviceContext& dc, const TRect& rect, Bitmap& bitmap);
  void ForceColorDepth(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap);
  bool DeliverCapture(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap);
  bool SaveCaptureToFile(const TActionKey& action, Bitmap& bitmap);
  void PlayActionSound(const TActionKey& action);
  void BringSelfToFront();
  void RestoreForeground();
  // Ends an action that was handed to the selection overlay: no longer busy, and the
  // action's Quit obeyed.
  void EndAction();
  // Tells an error the way the pipeline tells its own (the report when one is set, else a
  // box); the selection overlay reports through it too.
  void ShowError(const std::string& text, const std::string& detail);

  bool Busy() const { return FBusy; }
  const TActionKeyPtr& CurrentAction() const { return FCurrentAction; }
  // Whether the last DeliverCapture delivered (what `FKeep --run` reports).
  bool LastDelivered() const { return FLastDelivered; }

  // The directory of the program's executable: the current directory at start and again
  // after every file dialog, so relative paths ("./", config) resolve against it.
  const std::string& ProgramDir() const { return FProgramDir; }
  void SetProgramDir(std::string dir) { FProgramDir = std::move(dir); }
  void RestoreCurrentDirectory();

  // The services in use; the form sets the shell's and the overlay's hooks here.
  TPipelineServices& Services() { return FServices; }

 private:
  // The foreground window's rectangle as `screenRect` gives it (frame or client area).
  bool GrabForeground(const TActionKey& action, bool (IScreen::*screenRect)(WindowId, TRect&));
  bool GrabArea(const TActionKey& action, const TDeviceContext& dc, const TRect& rect);
  // Whether the capture goes, as the screen gives it, into a BMP of an automatic name: then
  // the rows go into the file bottom band first as they are read, with no bitmap between.
  bool WritesWhileRead(const TActionKey& action);
  bool GrabIntoFollowingFile(const TActionKey& action, const TDeviceContext& dc, const TRect& rect);
  // The rectangle of the context in screen coordinates; none when it is inverted or lies
  // beyond the coordinates' range.
  static std::optional<TRect> ScreenArea(const TDeviceContext& dc, const TRect& rect);
  // Tells why the screen could not give the window or the pixels, where it says; false.
  bool ScreenFailed();
  // Records whether the action delivered, with its sound when it did.
  bool Delivered(const TActionKey& action, bool result);
  // The name the action's next automatic file would take now, for messages: the file is
  // published under the first free one once it is complete (FileSink). Nothing, told as an
  // error, when the extension names no format.
  std::optional<std::string> NextAutoFileName(const TActionKey& action);
  NumberedName AutoFileNames(const TActionKey& action) const;
  // Grab methods 3 and 4: hand the action to the selection overlay, which ends it.
  void ShowOverlay();
  // A name from the save dialog: an existing file is replaced only by a complete image.
  bool SaveToChosenFile(const std::string& fileName, Bitmap& bitmap, uint8_t quality);
  // Runs `save`; a failure is told as "Failed to save image." with the file and the reason.
  bool Saved(const std::string& fileName, const std::function<void()>& save);
  void StopHotkeysAfterQuit();
  // Every way out of an action ends with this, so the wizard knows when its capture is over.
  void TellWizardActionEnded();
  WindowId ForegroundOrDesktop();

  bool FBusy = false;
  TActionKeyPtr FCurrentAction;
  WindowId FSavedForeground = 0;
  bool FLastDelivered = false;
  TPipelineServices FServices;
  const TActionKeys& FProfile;
  NullSoundPlayer FSilence;
  std::string FProgramDir;
};

}  // namespace fkeep
