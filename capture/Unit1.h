// TForm1, the capture program's main form: it owns the profile and the rooms that work on
// it, and wires them together. The action pipeline (Pipeline.h) grabs and delivers; the
// resident shell (ResidentShell.h) runs the tray icon, hotkeys and reloads; the selection
// overlay (Overlay.h) lets the mouse choose a rectangle, reached by the pipeline through
// IOverlayRoute. The form's methods keep their established names and hand each call to its
// room.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "HKeys.h"
#include "Overlay.h"
#include "Pipeline.h"
#include "ResidentShell.h"
#include "ShellDesktop.h"

namespace fkeep {

class TPreviewForm;
class TWizardForm;

// What the form reaches the platform through: the pipeline's services, and the shell's
// desktop steps (needed only by FormCreate and what follows it).
struct TForm1Services : TPipelineServices {
  IShellDesktop* Desktop = nullptr;
};

class TForm1 : public QObject {
  Q_OBJECT

 public:
  explicit TForm1(const TForm1Services& services, QObject* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The program's one profile, for the key Software\Torvane\FKeep. The rooms hold on to
  // it, so the pointer itself never changes.
  const std::unique_ptr<TActionKeys> ActionKeys;

  TCapturePipeline& Pipeline() { return FPipeline; }
  TResidentShell& Shell() { return FShell; }
  TSelectionOverlay& Overlay() { return FOverlay; }

  // ---- Action execution pipeline
  void ExecuteAction(const TActionKeyPtr& action) { FPipeline.ExecuteAction(action); }
  bool GrabFullScreen(const TActionKey& action) { return FPipeline.GrabFullScreen(action); }
  bool GrabForegroundWindow(const TActionKey& action) {
    return FPipeline.GrabForegroundWindow(action);
  }
  bool GrabClientArea(const TActionKey& action) { return FPipeline.GrabClientArea(action); }
  bool CopyArea(const TDeviceContext& dc, const TRect& rect, Bitmap& bitmap) {
    return FPipeline.CopyArea(dc, rect, bitmap);
  }
  void ForceColorDepth(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap) {
    FPipeline.ForceColorDepth(action, bitsPerPixel, bitmap);
  }
  bool DeliverCapture(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap) {
    return FPipeline.DeliverCapture(action, bitsPerPixel, bitmap);
  }
  bool SaveCaptureToFile(const TActionKey& action, Bitmap& bitmap) {
    return FPipeline.SaveCaptureToFile(action, bitmap);
  }
  void PlayActionSound(const TActionKey& action) { FPipeline.PlayActionSound(action); }
  void BringSelfToFront() { FPipeline.BringSelfToFront(); }
  void RestoreForeground() { FPipeline.RestoreForeground(); }

  bool Busy() const { return FPipeline.Busy(); }
  const TActionKeyPtr& CurrentAction() const { return FPipeline.CurrentAction(); }
  bool LastDelivered() const { return FPipeline.LastDelivered(); }
  const std::string& ProgramDir() const { return FPipeline.ProgramDir(); }
  void SetProgramDir(std::string dir) { FPipeline.SetProgramDir(std::move(dir)); }
  void RestoreCurrentDirectory() { FPipeline.RestoreCurrentDirectory(); }

  // ---- Rectangle selection overlay (the pipeline's IOverlayRoute unless the services
  // bring another)
  void FormMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    FOverlay.FormMouseDown(button, shift, x, y);
  }
  void FormMouseMove(TShiftState shift, int32_t x, int32_t y) {
    FOverlay.FormMouseMove(shift, x, y);
  }
  void FormMouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
    FOverlay.FormMouseUp(button, shift, x, y);
  }

  // ---- Resident shell
  // FormCreate also makes the shell the pipeline's hook for Quit actions; FormDestroy
  // undoes that.
  void FormCreate(std::vector<std::string> parameters);
  void WMPostCreate() { FShell.WMPostCreate(); }
  void FormDestroy();

  void AppMessage(int hotkeyId) { FShell.AppMessage(hotkeyId); }
  void WMConfigChanged() { FShell.WMConfigChanged(); }

  void iconMenuHelpClick() { FShell.iconMenuHelpClick(); }
  void iconMnuWizardClick() { FShell.iconMnuWizardClick(); }
  void iconMnuPropertiesClick() { FShell.iconMnuPropertiesClick(); }
  void iconMnuStartClick() { FShell.iconMnuStartClick(); }
  void iconMnuExitClick() { FShell.iconMnuExitClick(); }
  void iconMnuCaptureClick(int actionIndex) { FShell.iconMnuCaptureClick(actionIndex); }
  void LoadFromFile1Click() { FShell.LoadFromFile1Click(); }
  void RevertToCurrent1Click() { FShell.RevertToCurrent1Click(); }

  bool StartHotkeys() { return FShell.StartHotkeys(); }
  bool ActivateHotkeys() { return FShell.ActivateHotkeys(); }
  void StopHotkeys() { FShell.StopHotkeys(); }
  void ReportHotkeyConflict(const TActionKey& action) { FShell.ReportHotkeyConflict(action); }
  void BuildCaptureMenu() { FShell.BuildCaptureMenu(); }
  void ReloadProfile() { FShell.ReloadProfile(); }
  void LoadRegistryProfile() { FShell.LoadRegistryProfile(); }
  void LoadFileProfile(const std::string& fileName) { FShell.LoadFileProfile(fileName); }
  void ConfigurationChanged() { FShell.ConfigurationChanged(); }
  void RunConfiguration() { FShell.RunConfiguration(); }
  void ShowHelp() { FShell.ShowHelp(); }
  void StartConfigWatcher() { FShell.StartConfigWatcher(); }
  void StopConfigWatcher() { FShell.StopConfigWatcher(); }
  void TrayIconAdd(bool green, const std::string& tip) { FShell.TrayIconAdd(green, tip); }
  void TrayIconModify(bool green, const std::string& tip) { FShell.TrayIconModify(green, tip); }
  void TrayIconDelete() { FShell.TrayIconDelete(); }
  void TrayAddStopped() { FShell.TrayAddStopped(); }
  void TraySetStarted() { FShell.TraySetStarted(); }
  void TraySetStopped() { FShell.TraySetStopped(); }
  void CheckTrayAvailable(int attemptsLeft) { FShell.CheckTrayAvailable(attemptsLeft); }
  const std::string& QuickProfileFile() const { return FShell.QuickProfileFile(); }

  // ---- Capture wizard and preview editor: made by FormCreate unless the services bring a
  // wizard of their own (then both are null)
  TWizardForm* WizardForm() const { return FWizardForm.get(); }
  TPreviewForm* PreviewForm() const { return FPreviewForm.get(); }

 private:
  TCapturePipeline FPipeline;
  TResidentShell FShell;
  TSelectionOverlay FOverlay;
  std::unique_ptr<TPreviewForm> FPreviewForm;
  std::unique_ptr<TWizardForm> FWizardForm;
};

}  // namespace fkeep
