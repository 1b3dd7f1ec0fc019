// The resident shell of FKeep: tray icon and menu, hotkeys started and stopped, the
// conflict dialog, single instance, reload on configuration changes, quick profiles, the
// configuration program and help. It runs actions through the pipeline and reaches the
// desktop through IShellDesktop.
#pragma once

#include <QIcon>
#include <QObject>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ErrDlg.h"
#include "HKeys.h"
#include "NamedEvent.h"
#include "NamedLock.h"
#include "Pipeline.h"
#include "ShellDesktop.h"
#include "TrayIcon.h"

class QAction;
class QMenu;

namespace fkeep {

inline constexpr const char* MsgFailedMutex = "Failed to create mutex.";
inline constexpr const char* MsgAlreadyRunning = "Framekeep is already running.";
inline constexpr const char* MsgFailedIndicator =
    "Failed to create configuration changes indicator.";
inline constexpr const char* MsgNoActions = "No actions defined.";
// Without a notification area there is no menu to start the hotkeys from: the program
// starts them itself whenever the profile has actions, and says which state it is in.
inline constexpr const char* MsgNoTray =
    "There is no notification area on this desktop, so Framekeep cannot show its icon. "
    "It keeps running: the hotkeys work, and \"config\" changes them.";
inline constexpr const char* MsgNoTrayStopped =
    "There is no notification area on this desktop, so Framekeep cannot show its icon, and "
    "its hotkeys are stopped. It keeps running: once \"config\" saves a profile with "
    "actions, Framekeep starts their hotkeys.";

inline constexpr const char* TipStopped = "Framekeep - Stopped";
inline constexpr const char* TipStarted = "Framekeep - Started";
inline constexpr const char* HelpFileName = "FKeep.hlp";
inline constexpr const char* HelpTopic = "IDH_Contents";

// Also the pipeline's hook for stopping the hotkeys after an action with Quit.
class TResidentShell : public QObject, public IShellHooks {
  Q_OBJECT

 public:
  // `messages` may be null (no boxes); `desktop` is needed from FormCreate on. The profile
  // and the pipeline must outlive the shell. Building the shell creates no widget, so a
  // program that never calls FormCreate needs no QApplication.
  TResidentShell(TActionKeys& profile, TCapturePipeline& pipeline, IMessageBoxes* messages,
                 IShellDesktop* desktop);
  ~TResidentShell() override;

  // Start: FormCreate builds the tray icon, menu and conflict dialog and posts
  // WMPostCreate, which takes the single-instance lock, starts the watcher, writes the
  // starter profile on a fresh account (when enabled), loads the profile and, with
  // "/start" as the first parameter, starts the hotkeys.
  void FormCreate(std::vector<std::string> parameters);
  void WMPostCreate();
  // The program's own start writes the starter profile where no profile key exists at
  // all (profile/StarterProfile.h); off unless enabled, so a shell made for a test starts
  // from the store as the test left it.
  void EnableStarterProfile() { FStarterProfile = true; }
  // After the starter profile was written: which key captures the screen, shown in the
  // tip while the hotkeys run, until the profile is reloaded. Empty otherwise.
  const std::string& StarterHint() const { return FStarterHint; }
  // End: watcher stopped, hotkeys released, icon removed, lock released. Nothing before
  // FormCreate; may run again.
  void FormDestroy();

  // A hotkey press (the identifier is the action's index); dropped while an action runs.
  void AppMessage(int hotkeyId);
  // A press the compositor reported over the per-user socket; ignored while stopped.
  void HotkeyReported(int hotkeyId);
  void WMConfigChanged();

  void iconMenuHelpClick();
  void iconMnuWizardClick();
  void iconMnuPropertiesClick();
  void iconMnuStartClick();
  void iconMnuExitClick();
  void iconMnuCaptureClick(int actionIndex);
  void LoadFromFile1Click();
  // The capture wizard "&Wizard" shows (none: the item does nothing); it must outlive the
  // shell's use of it.
  void SetWizard(IWizardForm* wizard) { FWizard = wizard; }
  void RevertToCurrent1Click();

  bool StartHotkeys();
  bool ActivateHotkeys();
  void StopHotkeys() override;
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
  // `attemptsLeft` more looks, a quarter of a second apart. From then on the hotkeys are
  // started whenever the profile has actions (now, and after each configuration change),
  // since without the menu nothing else can start them.
  void CheckTrayAvailable(int attemptsLeft);
  // Whether the look for a notification area has given up.
  bool NoTray() const { return FNoTray; }

  // Empty: the registry profile; otherwise the file chosen with "Load From File...".
  const std::string& QuickProfileFile() const { return FQuickProfileFile; }
  // Whether the program is ending (Exit, or a failed start).
  bool Closed() const { return FClosed; }
  // The watcher of "configuration changed"; null when it is not running.
  const NamedEvent* ConfigEvent() const { return FConfigEvent.get(); }

  // The widgets (null before FormCreate). IconMenu owns its items and submenus.
  TTrayIcon* Tray() const { return FTray.get(); }
  const QIcon& RedIcon() const { return FRedIcon; }
  const QIcon& GreenIcon() const { return FGreenIcon; }
  QMenu* IconMenu() const { return FIconMenu.get(); }
  QAction* iconMenuHelp() const { return FIconMenuHelp; }
  QAction* iconMnuWizard() const { return FIconMnuWizard; }
  QAction* iconMnuProperties() const { return FIconMnuProperties; }
  QMenu* QuickProfile1() const { return FQuickProfile1; }
  QAction* LoadFromFile1() const { return FLoadFromFile1; }
  QAction* RevertToCurrent1() const { return FRevertToCurrent1; }
  QMenu* Capture1() const { return FCapture1; }
  QAction* iconMnuStart() const { return FIconMnuStart; }
  QAction* iconMnuExit() const { return FIconMnuExit; }
  TErrorDialog* ErrorDialog() const { return FErrorDialog.get(); }

 private:
  // Runs a step that may show a modal dialog; configuration changes that arrive meanwhile
  // are handled once it has ended, never inside it.
  template <typename Step>
  void RunShellStep(Step step);
  void CloseForm(int exitCode);
  void WriteStarter();
  void StoreHome();
  void ShowError(const std::string& text);

  TActionKeys& FProfile;
  TCapturePipeline& FPipeline;
  IMessageBoxes* FMessages;
  IShellDesktop* FDesktop;
  IWizardForm* FWizard = nullptr;

  std::vector<std::string> FParameters;  // the command line after the program's name
  std::string FQuickProfileFile;

  QIcon FRedIcon;
  QIcon FGreenIcon;
  std::unique_ptr<TTrayIcon> FTray;
  std::unique_ptr<QMenu> FIconMenu;
  QAction* FIconMenuHelp = nullptr;
  QAction* FIconMnuWizard = nullptr;
  QAction* FIconMnuProperties = nullptr;
  QMenu* FQuickProfile1 = nullptr;
  QAction* FLoadFromFile1 = nullptr;
  QAction* FRevertToCurrent1 = nullptr;
  QMenu* FCapture1 = nullptr;
  QAction* FIconMnuStart = nullptr;
  QAction* FIconMnuExit = nullptr;
  std::unique_ptr<TErrorDialog> FErrorDialog;

  std::unique_ptr<NamedLock> FInstanceMutex;
  std::unique_ptr<NamedEvent> FConfigEvent;
  // Set by the watcher thread when it has posted a reload the main thread has not begun:
  // a burst of signals then makes one reload, not one per wake-up.
  std::atomic<bool> FReloadPosted{false};

  bool FStarterProfile = false;
  std::string FStarterHint;

  bool FPostCreated = false;
  bool FClosed = false;
  bool FInShellStep = false;
  bool FConfigPending = false;
  bool FTrayMessageShown = false;
  bool FNoTray = false;
};

}  // namespace fkeep
