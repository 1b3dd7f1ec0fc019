// The configuration program's desktop steps on Qt: message boxes, non-native file dialogs
// kept for the program's life (they remember their folder and the last file), the
// directory dialog that creates what the user types, and the HTML help. Every box and
// dialog runs through the dialog runner FKeep's go through (fkui::RunDialog): modal to the
// window it was opened from, in front, without a task-bar entry.
#pragma once

#include <QFileDialog>
#include <functional>
#include <memory>

#include "ConfigDesktop.h"

namespace fkconfig {

// A directory dialog in which the user may type a directory that does not exist yet: on
// OK it asks whether to create it, creates it on yes (and is then accepted), and stays
// open on no or when it cannot be created.
class TSelectDirDlg : public QFileDialog {
  Q_OBJECT

 public:
  explicit TSelectDirDlg(QWidget* parent = nullptr);
  // The question asked before creating; a message box unless a test answers.
  std::function<bool(const QString& directory)> AskCreate;
  // What went wrong when a directory could not be created; shown in a box unless a test
  // looks.
  std::function<void(const QString& problem)> ShowProblem;
  void accept() override;
};

class QtFileDialog : public IFileDialog {
 public:
  explicit QtFileDialog(QFileDialog::AcceptMode mode);
  ~QtFileDialog() override;
  bool Execute() override;
  // The dialog shown by Execute (null before the first use); for tests.
  QFileDialog* Dialog() const { return dialog_.get(); }

 private:
  QFileDialog::AcceptMode mode_;
  std::unique_ptr<QFileDialog> dialog_;
};

class QtConfigDesktop : public IConfigDesktop {
 public:
  QtConfigDesktop();
  ~QtConfigDesktop() override;
  void ShowMessage(const std::string& text, const std::string& caption) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  size_t Ask(const fkui::TQuestion& question) override;
  IFileDialog& OpenDialog() override { return open_; }
  IFileDialog& SaveDialog() override { return save_; }
  bool SelectDirectory(std::string& directory) override;
  void OpenHelp(const std::string& helpFile, const std::string& topic) override;
  std::string ProgramDir() override;
  // The directory dialog (null before the first use); for tests.
  TSelectDirDlg* DirectoryDialog() const { return directoryDialog_.get(); }

 private:
  QtFileDialog open_{QFileDialog::AcceptOpen};
  QtFileDialog save_{QFileDialog::AcceptSave};
  std::unique_ptr<TSelectDirDlg> directoryDialog_;
};

}  // namespace fkconfig
