// Answers the question box (AskQuestion) in GUI tests, from inside its own event loop, as
// the user meets it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

// Runs `answer` on the question box once it shows and has the keyboard (from inside its own
// event loop), as the user meets it. A box the answer leaves open fails the test and is
// closed after a generous deadline, so a way out that does not work cannot hang the run.
inline void WhenAsked(std::function<void(QMessageBox&)> answer) {
  struct State {
    QPointer<QMessageBox> box;
    bool answered = false;
    QDeadlineTimer deadline;
  };
  auto state = std::make_shared<State>();
  auto* timer = new QTimer(qApp);  // freed with the application if the test ends first
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, answer, state] {
    if (!state->box) {
      if (state->answered) {  // and gone
        timer->stop();
        timer->deleteLater();
        return;
      }
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || !box->isActiveWindow()) return;
      state->box = box;
      state->answered = true;
      state->deadline.setRemainingTime(10000);
      answer(*box);
    } else if (!state->box->isVisible()) {
      timer->stop();
      timer->deleteLater();
    } else if (state->deadline.hasExpired()) {
      ADD_FAILURE() << "the question box stayed open";
      state->box->done(-1);
    }
  });
  timer->start();
}
