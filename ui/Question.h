// A question with buttons of its own captions ("&Apply anyway" / "&Go back", "&Save" /
// "&Discard" / "&Stay"), described free of Qt so a program's desktop interface can take it
// and a test's fake can answer it. AskQuestion (qt/QtDialogs.h) asks it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fkui {

struct TQuestion {
  std::string Caption;
  std::string Text;  // UTF-8, as both are
  // Left to right; "&" marks the letter that chooses a button with Alt.
  std::vector<std::string> Buttons;
  size_t Default = 0;  // what Enter chooses
  // What Escape and the window's close button choose: the way out that changes nothing.
  size_t Escape = 0;
  bool Warning = false;  // a warning's icon instead of a question's
};

// Why `question` cannot be asked (no buttons, or Default or Escape beyond them); empty when
// it can.
std::string QuestionProblem(const TQuestion& question);

}  // namespace fkui
