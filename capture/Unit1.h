// TForm1, the capture program's main form: the owner of the action pipeline (grab, colour
// depth, delivery to a file, the clipboard or the wizard, sound), the resident shell and
// the selection overlay. The platform is reached only through IScreen and the services of
// Services.h, so the pipeline runs the same against fakes.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

#include "Bitmap.h"
#include "HKeys.h"
#include "Screen.h"
#include "Services.h"

class QWidget;

namespace fkeep {

// A window's drawing surface as the grabs use it: the window, and where the surface's
// point (0,0) lies on the screen. Rectangles on it are relative to that origin.
struct TDeviceContext {
  WindowId Window = 0;
  int32_t OriginX = 0;
  int32_t OriginY = 0;
};

// What the form reaches the platform through. Screen is required; the others may be
// null: then no box is shown, the save dialog counts as cancelled, the clipboard refuses,
// no sound plays, the wizard is not capturing and Quit stops nothing.
struct TForm1Services {
  IScreen* Screen = nullptr;
  IMessageBoxes* Messages = nullptr;
  ISaveDialog* SaveDialog = nullptr;
  IClipboard* Clipboard = nullptr;
  ISoundPlayer* Sound = nullptr;
  IWizardRoute* Wizard = nullptr;
  IShellHooks* Shell = nullptr;
};

class TForm1 : public QObject {
  Q_OBJECT

 public:
  explicit TForm1(const TForm1Services& services, QObject* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The program's one profile, for the key Software\Torvane\FKeep.
  std::unique_ptr<TActionKeys> ActionKeys;

  // ---- Action execution pipeline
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

  bool Busy() const { return FBusy; }
  const TActionKeyPtr& CurrentAction() const { return FCurrentAction; }
  // Whether the last DeliverCapture delivered (what `FKeep --run` reports).
  bool LastDelivered() const { return FLastDelivered; }

  // The directory of the program's executable: the current directory at start and again
  // after every file dialog, so relative paths ("./", config) resolve against it.
  const std::string& ProgramDir() const { return FProgramDir; }
  void SetProgramDir(std::string dir) { FProgramDir = std::move(dir); }
  void RestoreCurrentDirectory();

  TForm1Services& Services() { return FServices; }

  // The form's own window (zero-sized when idle; the overlay when selecting). Created on
  // first use; needs the QApplication.
  QWidget* Window();

 private:
  bool GrabArea(const TActionKey& action, const TDeviceContext& dc, const TRect& rect);
  // Grab methods 3 and 4: hand the action to the selection overlay, which ends it.
  void ShowOverlay();
  void ShowError(const std::string& text);
  void StopHotkeysAfterQuit();
  WindowId ForegroundOrDesktop();

  bool FBusy = false;
  TActionKeyPtr FCurrentAction;
  WindowId FSavedForeground = 0;
  bool FLastDelivered = false;
  TForm1Services FServices;
  NullSoundPlayer FSilence;
  std::string FProgramDir;
  QWidget* FWindow = nullptr;

  // Resident shell
  // Members of the tray, hotkeys, single instance and reload go here (start with an access
  // specifier); they are implemented in the shell's own source files. To stop hotkeys after
  // Quit actions, set Services().Shell.
 public:
  // The shell's widgets, handles and replaceable platform steps (Unit1Shell.h).
  struct TResident;
  TResident& Resident() { return *FResident; }

  // Start: FormCreate builds the tray icon, menu and conflict dialog and posts
  // WMPostCreate, which takes the single-instance lock, starts the watcher, loads the
  // profile and, with "/start" as the first parameter, starts the hotkeys.
  void FormCreate(std::vector<std::string> parameters);
  void WMPostCreate();
  // End: watcher stopped, hotkeys released, icon removed, lock released.
  void FormDestroy();

  // A hotkey press (the identifier is the action's index); dropped while an action runs.
  void AppMessage(int hotkeyId);
  void WMConfigChanged();

  void iconMenuHelpClick();
  void iconMnuWizardClick();
  void iconMnuPropertiesClick();
  void iconMnuStartClick();
  void iconMnuExitClick();
  void iconMnuCaptureClick(int actionIndex);
  void LoadFromFile1Click();
  void RevertToCurrent1Click();

  bool StartHotkeys();
  bool ActivateHotkeys();
  void StopHotkeys();
  void ReportHotkeyConflict(const TActionKey& action);
  void BuildCaptureMenu();
  void ReloadProfile();
  void LoadRegistryProfile();
  void LoadFileProfile(const std::string& fileName);
  void ConfigurationChanged();
  void RunConfiguration();
  void ShowHelp();
  void StartConfigWatcher();
  void StopConfigWatcher();
  void TrayIconAdd(bool green, const std::string& tip);
  void TrayIconModify(bool green, const std::string& tip);
  void TrayIconDelete();
  void TrayAddStopped();
  void TraySetStarted();
  void TraySetStopped();
  // Says once that there is no notification area when none has appeared after
  // `attemptsLeft` more looks, a quarter of a second apart.
  void CheckTrayAvailable(int attemptsLeft);

  // Empty: the registry profile; otherwise the file chosen with "Load From File...".
  std::string QuickProfileFile;

 private:
  // Runs a step that may show a modal dialog; configuration changes that arrive meanwhile
  // are handled once it has ended, never inside it.
  template <typename Step>
  void RunShellStep(Step step);
  void CloseForm(int exitCode);
  void StoreHome();

  std::shared_ptr<TResident> FResident;
};

}  // namespace fkeep
