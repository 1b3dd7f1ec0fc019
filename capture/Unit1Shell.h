// The resident shell's side of TForm1: what it owns (tray icon, menu, conflict dialog,
// profile dialog, single-instance lock, configuration watcher) and the platform steps
// that tests replace (dialogs run modally, programs started, the menu shown).
#pragma once

#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ErrDlg.h"
#include "NamedEvent.h"
#include "NamedLock.h"
#include "TrayIcon.h"
#include "Unit1.h"

class QAction;
class QFileDialog;
class QMenu;

namespace fkeep {

inline constexpr const char* MsgFailedMutex = "Failed to create mutex.";
inline constexpr const char* MsgAlreadyRunning = "Framekeep is already running.";
inline constexpr const char* MsgFailedIndicator =
    "Failed to create configuration changes indicator.";
inline constexpr const char* MsgNoActions = "No actions defined.";
inline constexpr const char* MsgNoTray =
    "There is no notification area on this desktop, so Framekeep cannot show its icon. "
    "It keeps running: the hotkeys work, and \"config\" changes them.";

inline constexpr const char* TipStopped = "Framekeep - Stopped";
inline constexpr const char* TipStarted = "Framekeep - Started";
inline constexpr const char* HelpFileName = "FKeep.hlp";
inline constexpr const char* HelpTopic = "IDH_Contents";
inline constexpr const char* OpenDialogFilter =
    "Framekeep Profile (*.fkp)|*.fkp|All Files (*.*)|*.*";

// "Name|pattern|Name|pattern" as Qt's name filters, "Name (patterns)"; the dialog hides the
// patterns, so the user sees each name as written (ParseFileFilter reads "*.*" as "*").
QStringList QtNameFilters(const std::string& filter);

struct TForm1::TResident {
  // Lets the pipeline stop the hotkeys after an action with Quit.
  struct Hooks : IShellHooks {
    TForm1* Form = nullptr;
    void StopHotkeys() override { Form->StopHotkeys(); }
  } ShellHooks;

  std::vector<std::string> Parameters;  // the command line after the program's name

  QIcon RedIcon;
  QIcon GreenIcon;
  std::unique_ptr<TTrayIcon> Tray;

  // IconMenu owns its items and submenus.
  std::unique_ptr<QMenu> IconMenu;
  QAction* iconMenuHelp = nullptr;
  QAction* iconMnuWizard = nullptr;
  QAction* iconMnuProperties = nullptr;
  QMenu* QuickProfile1 = nullptr;
  QAction* LoadFromFile1 = nullptr;
  QAction* RevertToCurrent1 = nullptr;
  QMenu* Capture1 = nullptr;
  QAction* iconMnuStart = nullptr;
  QAction* iconMnuExit = nullptr;

  std::unique_ptr<TErrorDialog> ErrorDialog;
  std::unique_ptr<QFileDialog> OpenDialog;  // kept, so it remembers its folder and filter

  std::unique_ptr<NamedLock> InstanceMutex;
  std::unique_ptr<NamedEvent> ConfigEvent;

  bool PostCreated = false;
  bool Closed = false;
  int ExitCode = 0;
  bool InShellStep = false;
  bool ConfigPending = false;
  bool TrayMessageShown = false;

  // Platform steps; FormCreate sets the real ones, tests replace them.
  std::function<int(TErrorDialog&)> RunConflictDialog;        // modal; the modal result
  std::function<bool(std::string& fileName)> RunOpenDialog;   // true on OK
  std::function<bool(const std::string& path)> StartProgram;  // no shell, not waited on
  std::function<void()> OpenHelp;                             // failures are not reported
  std::function<void(QMenu& menu)> PopupMenu;                 // at the cursor
  std::function<bool()> TrayAvailable;
  std::function<void(int exitCode)> Quit;  // ends the event loop
};

}  // namespace fkeep
