/*
 * Carries one action from its grab method to a delivered picture. ExecuteAction chooses the area,
 * and the full-screen, window and client routes meet in GrabArea. From there a plain BMP file is
 * streamed to disk while the screen is read; everything else becomes a bitmap that DeliverCapture
 * passes to the wizard, a file or the clipboard. The overlay route only starts here: FBusy stays
 * set until EndAction closes the action. FLastDelivered keeps the outcome, and failures reach the
 * user through ShowError.
 */
#include "Pipeline.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>

#include "CaptureLogic.h"
#include "ImageConverter.h"
#include "Process.h"

namespace fkeep {

namespace {

// Writes a BMP as the screen's rows come, bottom band first: no bitmap of the whole capture
// is ever made.
class TBmpFromScreen : public IBandReceiver {
 public:
  // Keeps only a reference, so the sink must outlive this receiver; GrabIntoFollowingFile declares
  // the sink first, and it is therefore destroyed last.
  explicit TBmpFromScreen(ByteSink& sink) : FSink(sink) {}
  // The writer needs the format and height, so it can be made only here. An empty FWriter later
  // means that the read never got this far.
  void Started(const Bitmap& format, int32_t height) override {
    FWriter.emplace(FSink, format, height);
  }
  // Started must have come first: FWriter is used without a check.
  void Band(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
    FWriter->Band(top, count, rows, stride);
  }
  // After the whole read: every row has been written.
  void Finish() {
    // Reached when a read claims success without ever calling Started. Saved catches the throw and
    // tells it as a failed save.
    if (!FWriter) throw ImageIOError("the screen could not be read");
    FWriter->Finish();
  }

 private:
  ByteSink& FSink;
  std::optional<TBmpBandWriter> FWriter;
};

}  // namespace

TCapturePipeline::TCapturePipeline(const TPipelineServices& services, const TActionKeys& profile)
    : FServices(services), FProfile(profile), FProgramDir(ExecutableDir()) {}

TCapturePipeline::~TCapturePipeline() = default;

// Only one channel is used: the error reporter gets the detail as well, the plain message box only
// the text. With neither, the error goes untold.
void TCapturePipeline::ShowError(const std::string& text, const std::string& detail) {
  if (FServices.Errors)
    FServices.Errors->ReportError(text, detail);
  else if (FServices.Messages)
    FServices.Messages->ShowError(text);
}

// The line is written and flushed before the box opens, so it is out even while the box waits for
// an answer. The detail goes to stderr only.
void EchoingMessageBoxes::ReportError(const std::string& text, const std::string& detail) {
  const std::string line = detail.empty() ? text : text + " " + detail;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (boxes_) boxes_->ShowError(text);
}

void TCapturePipeline::StopHotkeysAfterQuit() {
  if (FServices.Shell) FServices.Shell->StopHotkeys();
}

void TCapturePipeline::ExecuteAction(const TActionKeyPtr& action) {
  if (!action) return;
  // A local owner: the profile may be reloaded while a modal step of this action runs.
  TActionKeyPtr keep = action;
  const TActionKey& a = *keep;
  FBusy = true;
  FCurrentAction = keep;
  // Cleared first, so a grab that fails before anything is delivered does not leave the previous
  // action's success standing.
  FLastDelivered = false;
  switch (RouteGrab(a.GrabMethod)) {
    case TGrabRoute::FullScreen:
      GrabFullScreen(a);
      break;
    case TGrabRoute::ForegroundWindow:
      GrabForegroundWindow(a);
      break;
    case TGrabRoute::ClientArea:
      GrabClientArea(a);
      break;
    case TGrabRoute::Overlay:
      ShowOverlay();
      // Leaves before the common ending below. Without an overlay, ShowOverlay has already called
      // EndAction, and running the ending too would stop the hotkeys and tell the wizard twice.
      return;
    case TGrabRoute::None:
      FBusy = false;
      // No grab method is an error only if the action names an output; with stNone it may exist
      // just to quit.
      if (a.SaveTo != stNone)
        ShowError(MsgInvalidAction, "unknown grab method " + std::to_string(a.GrabMethod));
      if (a.Quit) {
        StopHotkeysAfterQuit();
        // Nothing is delivered on this route, so Delivered never plays the sound; a quitting
        // action plays it here.
        PlayActionSound(a);
      }
      TellWizardActionEnded();
      return;
  }
  // Comes after the grab, so a quitting action still makes its capture first, and quits even if
  // that failed.
  if (a.Quit) StopHotkeysAfterQuit();
  FBusy = false;
  TellWizardActionEnded();
}

void TCapturePipeline::ShowOverlay() {
  if (FServices.Overlay) {
    FServices.Overlay->SelectArea(FCurrentAction);
    return;
  }
  // Without a selection overlay the action ends without a capture, as a failed copy would,
  // and Quit is obeyed all the same.
  EndAction();
}

// The ending for an action that ExecuteAction returned from without closing. FBusy is cleared
// before the wizard is told, so the wizard finds the pipeline free.
void TCapturePipeline::EndAction() {
  FBusy = false;
  if (FCurrentAction && FCurrentAction->Quit) StopHotkeysAfterQuit();
  TellWizardActionEnded();
}

void TCapturePipeline::TellWizardActionEnded() {
  if (FServices.Wizard) FServices.Wizard->ActionEnded();
}

WindowId TCapturePipeline::ForegroundOrDesktop() {
  IScreen& screen = *FServices.Screen;
  WindowId window = screen.ForegroundWindow();
  // The foreground window may be missing, or may have closed since it was asked for; the desktop
  // stands in.
  if (window == 0 || !screen.IsWindow(window)) window = screen.DesktopWindow();
  return window;
}

bool TCapturePipeline::GrabFullScreen(const TActionKey& action) {
  IScreen& screen = *FServices.Screen;
  WindowId desktop = screen.DesktopWindow();
  TRect rect;
  if (!screen.GetWindowRect(desktop, rect)) return false;
  // The desktop's window rectangle starts at 0,0, so the context's origin is the screen's.
  return GrabArea(action, TDeviceContext{desktop, 0, 0}, rect);
}

bool TCapturePipeline::GrabForegroundWindow(const TActionKey& action) {
  return GrabForeground(action, &IScreen::GetWindowRect);
}

bool TCapturePipeline::GrabClientArea(const TActionKey& action) {
  return GrabForeground(action, &IScreen::GetClientRect);
}

// Window and client grabs differ only in the member function passed in. A rectangle 100,50 to
// 500,350 becomes origin 100,50 with area 0,0 to 400,300; ScreenArea adds the origin again and
// gets the same screen rectangle back.
bool TCapturePipeline::GrabForeground(const TActionKey& action,
                                      bool (IScreen::*screenRect)(WindowId, TRect&)) {
  WindowId window = ForegroundOrDesktop();
  TRect rect;
  if (!(FServices.Screen->*screenRect)(window, rect)) return ScreenFailed();
  // The surface starts at the rectangle's screen position; the grab covers all of it.
  return GrabArea(action, TDeviceContext{window, rect.Left, rect.Top},
                  TRect{0, 0, rect.Width(), rect.Height()});
}

bool TCapturePipeline::GrabArea(const TActionKey& action, const TDeviceContext& dc,
                                const TRect& rect) {
  if (WritesWhileRead(action)) return GrabIntoFollowingFile(action, dc, rect);
  bool result = false;
  // Holds the message until the bitmap's block has ended. An empty string still counts as a
  // failure, one of unknown type; only an unset value means that nothing was thrown.
  std::optional<std::string> failure;
  {
    Bitmap bitmap;
    try {
      // CopyArea turns its own exceptions into false, so a failed read goes to ScreenFailed and is
      // not told as a failed save.
      if (CopyArea(dc, rect, bitmap))
        result = DeliverCapture(action, ScreenBitsForDepth(FServices.Screen->Depth()), bitmap);
      else
        ScreenFailed();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "";
    }
  }  // the capture is freed before any message
  if (failure) {
    ShowError(MsgFailedSaveBitmap, *failure);
    return false;
  }
  return result;
}

// Streaming suits only rows that go to the file unaltered: no dialog, a BMP, and no change of
// colour depth, which needs the whole bitmap. "Shot" is just a stem to test the extension with,
// before a real name is looked up.
bool TCapturePipeline::WritesWhileRead(const TActionKey& action) {
  IWizardRoute* wizard = FServices.Wizard;
  return RouteDelivery(wizard && wizard->Capturing(), action.SaveTo) == TDeliveryRoute::File &&
         !action.QuerryFName && WriterForFileName("Shot" + action.Extension) == TImageWriter::BMP &&
         !ColorDepthTarget(action, ScreenBitsForDepth(FServices.Screen->Depth()));
}

bool TCapturePipeline::GrabIntoFollowingFile(const TActionKey& action, const TDeviceContext& dc,
                                             const TRect& rect) {
  const std::optional<std::string> name = NextAutoFileName(action);
  // NextAutoFileName has already told the user; this only records the failure.
  if (!name) return Delivered(action, false);
  const std::optional<TRect> area = ScreenArea(dc, rect);
  bool read = false;
  // What the writing raises ends the read and is told as a failed save. The file is made
  // before the read, so a folder that takes no file costs no read.
  const bool saved = Saved(*name, [&] {
    FileSink sink(AutoFileNames(action), *name);
    TBmpFromScreen writer(sink);
    // Without a valid area the screen is not touched and read stays false.
    read = area && FServices.Screen->ReadBandsFromBottom(*area, writer);
    // A failed read leaves no file: the sink, never closed, removes what it made.
    if (!read) {
      ScreenFailed();
      return;
    }
    writer.Finish();
    sink.Close();
  });
  // Both flags are needed: a failed read returns from the lambda normally, so Saved reports true
  // although no file was kept.
  return Delivered(action, read && saved);
}

bool TCapturePipeline::CopyArea(const TDeviceContext& dc, const TRect& rect, Bitmap& bitmap) {
  const std::optional<TRect> area = ScreenArea(dc, rect);
  if (!area) return false;
  try {
    return FServices.Screen->ReadPixels(*area, bitmap);
  } catch (...) {
    return false;
  }
}

// Returns false in every case, so a caller can tell the user and fail in one statement.
bool TCapturePipeline::ScreenFailed() {
  // Where the screen says why (a compositor that went away, a window it will not tell), the
  // user is told; a read the screen has no word on fails as it always did.
  const std::string why = FServices.Screen->Failure();
  if (!why.empty()) ShowError(MsgFailedCopyBitmap, why);
  return false;
}

// Moves a rectangle from the context's coordinates to the screen's. The sums are made in 64 bits
// so that they cannot wrap: left 2147483000 with origin 1000 gives 2147484000, above the 32-bit
// limit, and yields nothing. Negative sizes are refused too; an empty area passes.
std::optional<TRect> TCapturePipeline::ScreenArea(const TDeviceContext& dc, const TRect& rect) {
  const int64_t width = int64_t(rect.Right) - rect.Left;
  const int64_t height = int64_t(rect.Bottom) - rect.Top;
  if (width < 0 || height < 0) return std::nullopt;
  const int64_t left = int64_t(rect.Left) + dc.OriginX;
  const int64_t top = int64_t(rect.Top) + dc.OriginY;
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  if (left < lo || top < lo || left + width > hi || top + height > hi) return std::nullopt;
  return TRect{int32_t(left), int32_t(top), int32_t(left + width), int32_t(top + height)};
}

void TCapturePipeline::ForceColorDepth(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap) {
  // The bitmap is converted in place, and only if the action asks for another depth.
  if (auto target = ColorDepthTarget(action, bitsPerPixel)) bitmap.SetPixelFormat(*target);
}

bool TCapturePipeline::DeliverCapture(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap) {
  IWizardRoute* wizard = FServices.Wizard;
  bool result = false;
  switch (RouteDelivery(wizard && wizard->Capturing(), action.SaveTo)) {
    case TDeliveryRoute::Wizard:
      // The wizard's route bypasses Delivered, so no sound is played from here.
      FLastDelivered = wizard->ShowCapture(action, bitsPerPixel, bitmap);
      return FLastDelivered;
    case TDeliveryRoute::File:
      ForceColorDepth(action, bitsPerPixel, bitmap);
      result = SaveCaptureToFile(action, bitmap);
      break;
    case TDeliveryRoute::Clipboard:
      // In GrabArea this is caught and told once the bitmap has been freed.
      if (!FServices.Clipboard) throw std::runtime_error("no clipboard");
      FServices.Clipboard->SetImage(bitmap);
      result = true;
      break;
    case TDeliveryRoute::Invalid:
      ShowError(MsgInvalidAction, "unknown output " + std::to_string(action.SaveTo));
      result = false;
      break;
  }
  return Delivered(action, result);
}

bool TCapturePipeline::Delivered(const TActionKey& action, bool result) {
  FLastDelivered = result;
  if (result) PlayActionSound(action);
  return result;
}

void TCapturePipeline::RestoreCurrentDirectory() {
  if (FProgramDir.empty()) return;
  std::error_code ec;
  // The error_code form does not throw; if the change fails, the current directory simply stays as
  // it is.
  std::filesystem::current_path(FProgramDir, ec);
}

bool TCapturePipeline::SaveCaptureToFile(const TActionKey& action, Bitmap& bitmap) {
  if (action.QuerryFName) {
    ISaveDialog* dialog = FServices.SaveDialog;
    if (!dialog) return false;
    // The action's own folder wins over the profile's.
    dialog->InitialDir = action.TargetDir.empty() ? FProfile.TargetDir : action.TargetDir;
    dialog->DefaultExt = "bmp";
    if (auto format = DialogFormatFor(action.Extension)) {
      dialog->DefaultExt = format->DefaultExt;
      dialog->FilterIndex = format->FilterIndex;
    }
    // Must come before Execute, since the dialog changes which window is in front.
    BringSelfToFront();
    bool ok = false;
    try {
      ok = dialog->Execute();
    } catch (...) {
      // An exception counts as a cancelled dialog, so the foreground and the directory are still
      // restored below.
      ok = false;
    }
    RestoreForeground();
    RestoreCurrentDirectory();
    if (!ok) return false;
    return SaveToChosenFile(dialog->FileName, bitmap, uint8_t(action.Quality));
  }

  const std::optional<std::string> name = NextAutoFileName(action);
  if (!name) return false;
  const TImageWriter writer = WriterForFileName(*name);
  return Saved(*name, [&] {
    FileSink sink(AutoFileNames(action), *name);
    SaveImage(writer, sink, bitmap, uint8_t(action.Quality));
    sink.Close();
  });
}

// Returns nothing, after telling the user, when the extension has no writer. Callers can therefore
// take WriterForFileName of the result without testing for None.
std::optional<std::string> TCapturePipeline::NextAutoFileName(const TActionKey& action) {
  const std::string dir = AutoNameDirectory(action.TargetDir, FProfile.TargetDir);
  const std::string name = AutoFileName(dir, action.Extension, NameTaken);
  // The number never changes the format.
  if (WriterForFileName(name) == TImageWriter::None) {
    ShowError(MsgFormatNotSpecified, UnknownFormatDetail(name));
    return std::nullopt;
  }
  return name;
}

// Directory and extension are copied into the function, so it does not depend on the action or the
// profile staying unchanged.
NumberedName TCapturePipeline::AutoFileNames(const TActionKey& action) const {
  return [dir = AutoNameDirectory(action.TargetDir, FProfile.TargetDir),
          extension = action.Extension](uint64_t n) { return AutoName(dir, extension, n); };
}

bool TCapturePipeline::SaveToChosenFile(const std::string& fileName, Bitmap& bitmap,
                                        uint8_t quality) {
  // The chosen name decides the format here, not the action's extension.
  const TImageWriter writer = WriterForFileName(fileName);
  if (writer == TImageWriter::None) {
    ShowError(MsgFormatNotSpecified, UnknownFormatDetail(fileName));
    return false;
  }
  return Saved(fileName, [&] { SaveImage(writer, fileName, bitmap, quality); });
}

// True means only that save threw nothing; a save that gives up quietly has to report that itself,
// as GrabIntoFollowingFile does with its read flag.
bool TCapturePipeline::Saved(const std::string& fileName, const std::function<void()>& save) {
  try {
    save();
    return true;
  } catch (const std::exception& e) {
    ShowError(MsgFailedSaveImage, SaveFailureDetail(fileName, e));
  } catch (...) {
    ShowError(MsgFailedSaveImage, fileName);
  }
  return false;
}

void TCapturePipeline::PlayActionSound(const TActionKey& action) {
  // FSilence stands in when there is no player, so the choice below needs no null check. The
  // action's sound comes before the profile's default.
  ISoundPlayer& player = FServices.Sound ? *FServices.Sound : FSilence;
  if (!action.Sound.empty())
    player.Play(action.Sound);
  else if (!FProfile.DefaultSound.empty())
    player.Play(FProfile.DefaultSound);
}

// The dialog that follows brings itself to the front; what is kept here is the window to
// give the foreground back to.
void TCapturePipeline::BringSelfToFront() {
  FSavedForeground = FServices.Screen->ForegroundWindow();
}

void TCapturePipeline::RestoreForeground() {
  IScreen& screen = *FServices.Screen;
  WindowId window = FSavedForeground;
  // The remembered window may have closed while the dialog was open; the desktop gets the
  // foreground then.
  if (window == 0 || !screen.IsWindow(window)) window = screen.DesktopWindow();
  screen.SetForegroundWindow(window);
}

}  // namespace fkeep
