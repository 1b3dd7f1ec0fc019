// The desktop steps of the configuration program that tests replace: message boxes and
// questions, the file dialogs, the directory dialog, the help and where the program lies. Free of
// Qt; QtConfigDesktop.h is the real one.
#pragma once

#include <cstddef>
#include <string>

#include "Question.h"

namespace fkconfig {

// A file dialog. Its properties live in the object, so the last chosen file name carries
// over from one use to the next; each use sets the filter and the default extension.
class IFileDialog {
 public:
  virtual ~IFileDialog() = default;
  std::string Filter;      // "Name|patterns|Name|patterns..."
  std::string DefaultExt;  // without the dot; empty: a bare name stays bare
  std::string FileName;    // the chosen file, as a full path
  // Runs the dialog modally. True on OK, with FileName holding the choice.
  virtual bool Execute() = 0;
};

class IConfigDesktop {
 public:
  virtual ~IConfigDesktop() = default;
  // A message box with only an OK button, modal to the configuration window.
  virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
  // A question with the buttons Yes and No, modal to the configuration window; No is the
  // default and the answer to Escape. True on Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // A question with buttons of its own, modal to the configuration window; the position of
  // the button chosen (the question's Escape for Escape and the close button).
  virtual size_t Ask(const fkui::TQuestion& question) = 0;
  // The file-open dialog, shared by every use, and the file-save dialog.
  virtual IFileDialog& OpenDialog() = 0;
  virtual IFileDialog& SaveDialog() = 0;
  // The directory dialog, opened at `directory`. The user may type a directory that does
  // not exist: the dialog asks whether to create it and creates it on yes. True on OK,
  // with `directory` holding the choice.
  virtual bool SelectDirectory(std::string& directory) = 0;
  // Opens the help file's topic; failures are not reported.
  virtual void OpenHelp(const std::string& helpFile, const std::string& topic) = 0;
  // The folder this program lies in (FKeep lies there too); empty when unknown.
  virtual std::string ProgramDir() = 0;
};

}  // namespace fkconfig
