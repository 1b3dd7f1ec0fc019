// A fake of the configuration program's desktop steps (ConfigDesktop.h): boxes are
// recorded, dialogs answer as the test says and record how they were set up. Free of Qt.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ConfigDesktop.h"

namespace fakes {

class FileDialog : public fkconfig::IFileDialog {
 public:
  bool Accept = true;
  std::string Answer;  // the file chosen on OK
  int Runs = 0;
  std::string SeenFilter, SeenDefaultExt, SeenFileName;
  bool Execute() override {
    ++Runs;
    SeenFilter = Filter;
    SeenDefaultExt = DefaultExt;
    SeenFileName = FileName;
    if (!Accept) return false;
    FileName = Answer;
    return true;
  }
};

class ConfigDesktop : public fkconfig::IConfigDesktop {
 public:
  struct Message {
    std::string Text, Caption;
    friend bool operator==(const Message&, const Message&) = default;
  };
  std::vector<Message> Messages;
  std::function<void()> DuringMessage;  // runs inside each box, as a nested event loop would
  std::vector<Message> Questions;
  bool Answer = false;  // to every question: true is Yes
  // Questions with buttons of their own, and the button chosen (default: the way out).
  std::vector<fkui::TQuestion> Asked;
  std::optional<size_t> Choice;
  std::string Program;  // ProgramDir's answer

  FileDialog Open, Save;

  bool DirectoryAccept = true;
  std::string DirectoryAnswer;               // the directory chosen on OK
  std::vector<std::string> DirectoryStarts;  // where the dialog opened, each time

  std::vector<std::pair<std::string, std::string>> HelpOpened;  // file, topic

  void ShowMessage(const std::string& text, const std::string& caption) override {
    Messages.push_back({text, caption});
    if (DuringMessage) DuringMessage();
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    Questions.push_back({text, caption});
    return Answer;
  }
  size_t Ask(const fkui::TQuestion& question) override {
    // Refused as the real box refuses it.
    if (const std::string problem = fkui::QuestionProblem(question); !problem.empty())
      throw std::invalid_argument(problem);
    Asked.push_back(question);
    return Choice.value_or(question.Escape);
  }
  fkconfig::IFileDialog& OpenDialog() override { return Open; }
  fkconfig::IFileDialog& SaveDialog() override { return Save; }
  bool SelectDirectory(std::string& directory) override {
    DirectoryStarts.push_back(directory);
    if (!DirectoryAccept) return false;
    directory = DirectoryAnswer;
    return true;
  }
  void OpenHelp(const std::string& helpFile, const std::string& topic) override {
    HelpOpened.emplace_back(helpFile, topic);
  }
  std::string ProgramDir() override { return Program; }
};

}  // namespace fakes
