// The desktop steps of the resident shell that tests replace: whether there is a
// notification area, the modal dialogs, starting a program, the help, the pop-up menu and
// the end of the event loop. QtShellDesktop (QtServices.h) is the real one.
#pragma once

#include <string>

class QMenu;

namespace fkeep {

class TErrorDialog;

// The filter of the dialog that loads a quick profile.
inline constexpr const char* OpenDialogFilter =
    "Framekeep Profile (*.fkp)|*.fkp|All Files (*.*)|*.*";

class IShellDesktop {
 public:
  virtual ~IShellDesktop() = default;
  // Whether the desktop has a notification area to show the icon in.
  virtual bool TrayAvailable() = 0;
  // From the start on, notes when the user last pressed a key or button, so the dialogs
  // that follow come to the front under focus-stealing prevention.
  virtual void WatchUserInput() {}
  // Runs the hotkey-conflict dialog modally; its modal result (TModalResult).
  virtual int RunConflictDialog(TErrorDialog& dialog) = 0;
  // Runs the profile dialog (OpenDialogFilter) modally. True on OK, with the chosen file.
  virtual bool RunOpenDialog(std::string& fileName) = 0;
  // Starts the program at `path`, no shell, not waited on. True when it started.
  virtual bool StartProgram(const std::string& path) = 0;
  // Opens the help file's topic; failures are not reported.
  virtual void OpenHelp(const std::string& helpFile, const std::string& topic) = 0;
  // Shows the menu at the mouse cursor and returns.
  virtual void PopupMenu(QMenu& menu) = 0;
  // Ends the event loop with the exit code.
  virtual void Quit(int exitCode) = 0;
};

}  // namespace fkeep
