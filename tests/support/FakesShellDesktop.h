// A fake of the resident shell's desktop steps (ShellDesktop.h): the dialogs answer as the
// test says, started programs, help, menus and quits are recorded. Needs Qt (the conflict
// dialog and the menu are widgets).
#pragma once

#include <QStringList>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ErrDlg.h"
#include "ShellDesktop.h"

namespace fakes {

class ShellDesktop : public fkeep::IShellDesktop {
 public:
  bool Tray = true;

  int ConflictResult = fkeep::mrIgnore;
  std::vector<QStringList> ConflictLines;  // the dialog's list, each time it ran
  std::function<void()> DuringConflict;    // runs once, inside the next dialog
  int ConflictDepth = 0, MaxConflictDepth = 0;

  std::string OpenAnswer;  // the profile dialog's choice; empty: cancelled
  int OpenRuns = 0;

  std::vector<std::string> Started;
  std::vector<std::pair<std::string, std::string>> HelpOpened;  // file, topic
  int Popups = 0;
  std::vector<int> Quits;

  bool TrayAvailable() override { return Tray; }
  int RunConflictDialog(fkeep::TErrorDialog& dialog) override {
    ConflictLines.push_back(dialog.ErrorLines());
    ++ConflictDepth;
    MaxConflictDepth = std::max(MaxConflictDepth, ConflictDepth);
    if (DuringConflict) {
      auto during = std::move(DuringConflict);
      DuringConflict = nullptr;
      during();
    }
    --ConflictDepth;
    return ConflictResult;
  }
  bool RunOpenDialog(std::string& fileName) override {
    ++OpenRuns;
    fileName = OpenAnswer;
    return !OpenAnswer.empty();
  }
  bool StartProgram(const std::string& path) override {
    Started.push_back(path);
    return true;
  }
  void OpenHelp(const std::string& helpFile, const std::string& topic) override {
    HelpOpened.emplace_back(helpFile, topic);
  }
  void PopupMenu(QMenu&) override { ++Popups; }
  void Quit(int exitCode) override { Quits.push_back(exitCode); }
};

}  // namespace fakes
