#include "Unit1.h"

#include <QWidget>
#include <filesystem>
#include <limits>
#include <system_error>

#include "CaptureLogic.h"
#include "ImageConverter.h"
#include "Process.h"

namespace fkeep {

TForm1::TForm1(const TForm1Services& services, QObject* parent)
    : QObject(parent),
      ActionKeys(std::make_unique<TActionKeys>(DefaultKeyPath)),
      FServices(services),
      FProgramDir(ExecutableDir()) {}

TForm1::~TForm1() {
  delete FWindow;
}

QWidget* TForm1::Window() {
  if (!FWindow) {
    FWindow = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    FWindow->setWindowTitle("Form1");
    FWindow->setCursor(Qt::CrossCursor);
    FWindow->setAttribute(Qt::WA_NoSystemBackground);
    FWindow->resize(0, 0);
  }
  return FWindow;
}

void TForm1::ShowError(const std::string& text) {
  if (FServices.Messages) FServices.Messages->ShowError(text);
}

void TForm1::StopHotkeysAfterQuit() {
  if (FServices.Shell) FServices.Shell->StopHotkeys();
}

void TForm1::ExecuteAction(const TActionKeyPtr& action) {
  if (!action) return;
  // A local owner: the profile may be reloaded while a modal step of this action runs.
  TActionKeyPtr keep = action;
  const TActionKey& a = *keep;
  FBusy = true;
  FCurrentAction = keep;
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
      return;
    case TGrabRoute::None:
      FBusy = false;
      if (a.SaveTo != stNone) ShowError(MsgInvalidAction);
      if (a.Quit) {
        StopHotkeysAfterQuit();
        PlayActionSound(a);
      }
      return;
  }
  if (a.Quit) StopHotkeysAfterQuit();
  FBusy = false;
}

void TForm1::ShowOverlay() {
  // The rectangle selection is not available yet: the action ends without a capture, as a
  // failed copy would, and Quit is obeyed all the same.
  FBusy = false;
  if (FCurrentAction && FCurrentAction->Quit) StopHotkeysAfterQuit();
}

WindowId TForm1::ForegroundOrDesktop() {
  IScreen& screen = *FServices.Screen;
  WindowId window = screen.ForegroundWindow();
  if (window == 0 || !screen.IsWindow(window)) window = screen.DesktopWindow();
  return window;
}

bool TForm1::GrabFullScreen(const TActionKey& action) {
  IScreen& screen = *FServices.Screen;
  WindowId desktop = screen.DesktopWindow();
  TRect rect;
  if (!screen.GetWindowRect(desktop, rect)) return false;
  // The desktop's window rectangle starts at 0,0, so the context's origin is the screen's.
  return GrabArea(action, TDeviceContext{desktop, 0, 0}, rect);
}

bool TForm1::GrabForegroundWindow(const TActionKey& action) {
  WindowId window = ForegroundOrDesktop();
  TRect rect;
  if (!FServices.Screen->GetWindowRect(window, rect)) return false;
  return GrabArea(action, TDeviceContext{window, rect.Left, rect.Top},
                  TRect{0, 0, rect.Width(), rect.Height()});
}

bool TForm1::GrabClientArea(const TActionKey& action) {
  WindowId window = ForegroundOrDesktop();
  TRect rect;
  if (!FServices.Screen->GetClientRect(window, rect)) return false;
  return GrabArea(action, TDeviceContext{window, rect.Left, rect.Top},
                  TRect{0, 0, rect.Width(), rect.Height()});
}

bool TForm1::GrabArea(const TActionKey& action, const TDeviceContext& dc, const TRect& rect) {
  bool result = false;
  bool failed = false;
  {
    Bitmap bitmap;
    try {
      if (CopyArea(dc, rect, bitmap))
        result = DeliverCapture(action, ScreenBitsForDepth(FServices.Screen->Depth()), bitmap);
    } catch (...) {
      failed = true;
    }
  }  // the capture is freed before any message
  if (failed) {
    ShowError(MsgFailedSaveBitmap);
    return false;
  }
  return result;
}

bool TForm1::CopyArea(const TDeviceContext& dc, const TRect& rect, Bitmap& bitmap) {
  try {
    int64_t width = int64_t(rect.Right) - rect.Left;
    int64_t height = int64_t(rect.Bottom) - rect.Top;
    if (width < 0 || height < 0) return false;
    int64_t left = int64_t(rect.Left) + dc.OriginX;
    int64_t top = int64_t(rect.Top) + dc.OriginY;
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    if (left < lo || top < lo || left + width > hi || top + height > hi) return false;
    TRect area{int32_t(left), int32_t(top), int32_t(left + width), int32_t(top + height)};
    return FServices.Screen->ReadPixels(area, bitmap);
  } catch (...) {
    return false;
  }
}

void TForm1::ForceColorDepth(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap) {
  if (auto target = ColorDepthTarget(action, bitsPerPixel)) bitmap.SetPixelFormat(*target);
}

bool TForm1::DeliverCapture(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap) {
  IWizardRoute* wizard = FServices.Wizard;
  bool result = false;
  switch (RouteDelivery(wizard && wizard->Capturing(), action.SaveTo)) {
    case TDeliveryRoute::Wizard:
      FLastDelivered = wizard->ShowCapture(action, bitsPerPixel, bitmap);
      return FLastDelivered;
    case TDeliveryRoute::File:
      ForceColorDepth(action, bitsPerPixel, bitmap);
      result = SaveCaptureToFile(action, bitmap);
      break;
    case TDeliveryRoute::Clipboard:
      if (!FServices.Clipboard) throw std::runtime_error("no clipboard");
      FServices.Clipboard->SetImage(bitmap);
      result = true;
      break;
    case TDeliveryRoute::Invalid:
      ShowError(MsgInvalidAction);
      result = false;
      break;
  }
  FLastDelivered = result;
  if (result) PlayActionSound(action);
  return result;
}

void TForm1::RestoreCurrentDirectory() {
  if (FProgramDir.empty()) return;
  std::error_code ec;
  std::filesystem::current_path(FProgramDir, ec);
}

bool TForm1::SaveCaptureToFile(const TActionKey& action, Bitmap& bitmap) {
  std::string fileName;
  if (action.QuerryFName) {
    ISaveDialog* dialog = FServices.SaveDialog;
    if (!dialog) return false;
    dialog->InitialDir = action.TargetDir.empty() ? ActionKeys->TargetDir : action.TargetDir;
    dialog->DefaultExt = "bmp";
    if (auto format = DialogFormatFor(action.Extension)) {
      dialog->DefaultExt = format->DefaultExt;
      dialog->FilterIndex = format->FilterIndex;
    }
    BringSelfToFront();
    bool ok = false;
    try {
      ok = dialog->Execute();
    } catch (...) {
      ok = false;
    }
    RestoreForeground();
    RestoreCurrentDirectory();
    if (!ok) return false;
    fileName = dialog->FileName;
  } else {
    fileName = AutoFileName(AutoNameDirectory(action.TargetDir, ActionKeys->TargetDir),
                            action.Extension, NameTaken);
  }

  TImageWriter writer = WriterForFileName(fileName);
  if (writer == TImageWriter::None) {
    ShowError(MsgFormatNotSpecified);
    return false;
  }
  try {
    SaveImage(writer, fileName, bitmap, static_cast<uint8_t>(action.Quality));
  } catch (...) {
    ShowError(MsgFailedSaveImage);
    return false;
  }
  return true;
}

void TForm1::PlayActionSound(const TActionKey& action) {
  ISoundPlayer& player = FServices.Sound ? *FServices.Sound : FSilence;
  if (!action.Sound.empty())
    player.Play(action.Sound);
  else if (!ActionKeys->DefaultSound.empty())
    player.Play(ActionKeys->DefaultSound);
}

void TForm1::BringSelfToFront() {
  FSavedForeground = FServices.Screen->ForegroundWindow();
  if (FWindow) {
    FWindow->resize(0, 0);
    if (FWindow->isVisible()) FServices.Screen->SetForegroundWindow(WindowId(FWindow->winId()));
  }
}

void TForm1::RestoreForeground() {
  IScreen& screen = *FServices.Screen;
  WindowId window = FSavedForeground;
  if (window == 0 || !screen.IsWindow(window)) window = screen.DesktopWindow();
  screen.SetForegroundWindow(window);
}

}  // namespace fkeep
