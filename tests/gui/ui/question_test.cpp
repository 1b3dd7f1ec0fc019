// The question box with buttons of its own, as the user meets it: its texts and buttons in
// the order given, each way out giving its button, and the dialog runner's standing (modal
// to the window it was asked from, and to nothing else).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "QtDialogs.h"
#include "Question.h"
#include "WhenAsked.h"

using fkui::AskQuestion;
using fkui::TQuestion;

namespace {

const TQuestion kUnsaved{"Framekeep - Preview",
                         "The picture has changed. Save it?",
                         {"&Save", "&Discard", "&Stay"},
                         0,
                         2};

// The buttons as the user sees them, left to right.
std::vector<QAbstractButton*> ButtonsLeftToRight(QMessageBox& box) {
  std::vector<QAbstractButton*> buttons;
  for (QAbstractButton* b : box.buttons()) buttons.push_back(b);
  std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
    return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
  });
  return buttons;
}

TEST(Question, ShowsItsTextsAndItsButtonsInTheOrderGiven) {
  for (bool warning : {false, true}) {
    TQuestion question = kUnsaved;
    question.Warning = warning;
    bool seen = false;
    WhenAsked([&](QMessageBox& box) {
      seen = true;
      EXPECT_EQ(box.windowTitle(), "Framekeep - Preview");
      EXPECT_EQ(box.text(), "The picture has changed. Save it?");
      EXPECT_EQ(box.icon(), warning ? QMessageBox::Warning : QMessageBox::Question);
      QStringList captions;
      for (QAbstractButton* b : ButtonsLeftToRight(box)) captions << b->text();
      EXPECT_EQ(captions.join(" | ").toStdString(), "&Save | &Discard | &Stay");
      EXPECT_EQ(box.defaultButton()->text(), "&Save");
      EXPECT_EQ(box.escapeButton()->text(), "&Stay");
      // A short text's box still shows its whole caption in the title bar.
      EXPECT_GE(box.width(), fkui::CaptionFitWidth(box, box.windowTitle()));
      box.escapeButton()->click();
    });
    EXPECT_EQ(AskQuestion(question), 2u);
    EXPECT_TRUE(seen);
  }
}

// The text names what the user typed; markup in it is shown as typed, never followed.
TEST(Question, TextIsShownAsWritten) {
  TQuestion question = kUnsaved;
  question.Text = "\"<b>Desk</b> <img src=/etc/passwd>\" and \"Window\" both use Ctrl+1.";
  bool seen = false;
  WhenAsked([&](QMessageBox& box) {
    seen = true;
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    EXPECT_EQ(box.text().toStdString(), question.Text);
    box.escapeButton()->click();
  });
  EXPECT_EQ(AskQuestion(question), 2u);
  EXPECT_TRUE(seen);
}

struct WayOut {
  const char* name;
  std::function<void(QMessageBox&)> take;
  size_t chosen;
};
void PrintTo(const WayOut& way, std::ostream* os) {
  *os << way.name;
}

class QuestionWaysOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(QuestionWaysOut, EachGivesItsButton) {
  bool seen = false;
  WhenAsked([&](QMessageBox& box) {
    seen = true;
    GetParam().take(box);
  });
  EXPECT_EQ(AskQuestion(kUnsaved), GetParam().chosen);
  EXPECT_TRUE(seen);
}

QAbstractButton* Captioned(QMessageBox& box, const QString& caption) {
  for (QAbstractButton* b : box.buttons())
    if (b->text() == caption) return b;
  ADD_FAILURE() << caption.toStdString();
  return nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QuestionWaysOut,
    ::testing::Values(
        WayOut{"ClickFirst", [](QMessageBox& b) { Captioned(b, "&Save")->click(); }, 0},
        WayOut{"ClickMiddle", [](QMessageBox& b) { Captioned(b, "&Discard")->click(); }, 1},
        WayOut{"ClickLast", [](QMessageBox& b) { Captioned(b, "&Stay")->click(); }, 2},
        WayOut{"Enter", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); }, 0},
        WayOut{"Escape", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, 2},
        WayOut{"CloseButton", [](QMessageBox& b) { b.close(); }, 2},
        WayOut{"AltLetter", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_D, Qt::AltModifier); },
               1}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return info.param.name; });

// A window of the program, shown and active as the user's last click leaves it, counting
// how often a modal box blocks it.
struct ActiveWindow : QObject {
  QWidget Widget;
  int Blocked = 0;
  explicit ActiveWindow(Qt::WindowFlags flags = Qt::Window) {
    Widget.setWindowFlags(flags);
    Widget.show();
    Widget.activateWindow();
    Widget.windowHandle()->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::WindowBlocked) ++Blocked;
    return false;
  }
};

// Asked from a window of the program (the configuration form), the box belongs to it and
// blocks it until answered; asked with no window of the program active, it blocks nothing.
TEST(Question, ModalToTheWindowItWasAskedFromOnly) {
  ActiveWindow form;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form.Widget));
  WhenAsked([&](QMessageBox& box) {
    EXPECT_EQ(box.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box.windowHandle()->transientParent(), form.Widget.windowHandle());
    EXPECT_EQ(form.Blocked, 1);
    box.escapeButton()->click();
  });
  EXPECT_EQ(AskQuestion(kUnsaved), 2u);

  // A frameless window (the tray's icon and menu are) owns no dialog.
  ActiveWindow tray(Qt::Window | Qt::FramelessWindowHint);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tray.Widget));
  WhenAsked([&](QMessageBox& box) {
    EXPECT_EQ(box.windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(tray.Blocked, 0);
    box.escapeButton()->click();
  });
  EXPECT_EQ(AskQuestion(kUnsaved), 2u);
}

TEST(Question, OneThatCannotBeAskedIsRefusedAndShowsNothing) {
  for (const TQuestion& question : {TQuestion{"Caption", "Text?", {}, 0, 0},
                                    TQuestion{"Caption", "Text?", {"&Yes", "&No"}, 2, 1},
                                    TQuestion{"Caption", "Text?", {"&Yes", "&No"}, 0, 2}}) {
    EXPECT_THROW(AskQuestion(question), std::invalid_argument);
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
  }
}

}  // namespace
