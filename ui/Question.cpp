/*
 * Checks a question's button positions before AskQuestion uses them as indexes, reporting the
 * first problem found.
 */
#include "Question.h"

namespace fkui {

std::string QuestionProblem(const TQuestion& question) {
  if (question.Buttons.empty()) return "a question needs at least one button";
  // Positions count from zero, so with two buttons 2 is already refused.
  if (question.Default >= question.Buttons.size())
    return "the default button " + std::to_string(question.Default) + " is not one of the " +
           std::to_string(question.Buttons.size());
  if (question.Escape >= question.Buttons.size())
    return "the escape button " + std::to_string(question.Escape) + " is not one of the " +
           std::to_string(question.Buttons.size());
  return {};
}

}  // namespace fkui
