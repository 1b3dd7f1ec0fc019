// The hotkey-conflict dialog: its texts, its list and the result of each way out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ErrDlg.h"

using fkeep::TErrorDialog;

// Builds real TErrorDialog objects and checks their texts, geometry, error list and exec()
// results. The layout and list tests read a freshly constructed dialog without running it; the
// parameterized test enters exec() and lets a timer queued beforehand act as the user. Each test
// makes its own dialogs, so list contents don't carry over. The application font is shared by the
// whole process, so the scaling test sets it before constructing each dialog and puts it back at
// the end.
TEST(ErrorDialog, CaptionFixedSizeAndExplanationLineForLine) {
  TErrorDialog dlg;
  EXPECT_EQ(dlg.windowTitle(), "Framekeep Error");
  EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
  // Compared as whole strings, so the double space before "Actions." and the trailing space after
  // "dialog." count too.
  const QStringList expected = {
      "Framekeep was unable to register all HotKeys, since some of",
      "HotKeys are used by other running applications or defined for",
      "several actions.",
      "",
      "   Click on CONTINUE to continue with successfully started  Actions.",
      "   Click on RECONFIGURE to open Framekeep configuration dialog. ",
      "   Click on STOP to stop Framekeep.",
      "",
      "Conflicting keys are listed below.",
  };
  EXPECT_EQ(dlg.Memo1->toPlainText().split('\n'), expected);
  EXPECT_TRUE(dlg.Memo1->isReadOnly());
  EXPECT_EQ(dlg.Memo1->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(dlg.Memo1->palette().color(QPalette::Base), dlg.palette().color(QPalette::Window));
  EXPECT_EQ(dlg.Memo1->geometry().top(), 0);
  EXPECT_TRUE(dlg.Errors->isReadOnly());
  // QRect::bottom() is the last row inside: a top of 0 and a height of 145 give 144, so a list
  // starting at 152 passes.
  EXPECT_GT(dlg.Errors->geometry().top(), dlg.Memo1->geometry().bottom());
}

// The design (354 x 344, the explanation 145 high, the list from 152) is scaled with the
// desktop font, never below it: the explanation keeps the list's font and shows every line
// unbroken at any font size.
TEST(ErrorDialog, ScalesWithTheDesktopFont) {
  const QFont original = QApplication::font();
  QSize previous;
  // Sizes must ascend, because each dialog is required to be at least as large as the one before.
  for (qreal points : {6.0, 9.0, 14.0, 22.0}) {
    SCOPED_TRACE(points);
    QFont font = original;
    font.setPointSizeF(points);
    QApplication::setFont(font);
    TErrorDialog dlg;
    EXPECT_EQ(dlg.Memo1->font(), dlg.Errors->font());
    EXPECT_EQ(dlg.Memo1->font().pointSizeF(), points);
    EXPECT_GE(dlg.width(), 354);
    EXPECT_GE(dlg.height(), 344);
    EXPECT_GE(dlg.Memo1->height(), 145);
    // A default QSize is -1 by -1 and invalid, which skips the comparison on the first pass.
    if (previous.isValid()) {
      EXPECT_GE(dlg.width(), previous.width());
      EXPECT_GE(dlg.height(), previous.height());
    }
    previous = dlg.size();
    const QFontMetrics metrics(dlg.Memo1->font());
    const int margin = int(dlg.Memo1->document()->documentMargin());
    for (const QString& line : dlg.Memo1->toPlainText().split('\n'))
      EXPECT_LE(metrics.horizontalAdvance(line) + 2 * margin, dlg.Memo1->width())
          << line.toStdString();
    // Nine is the number of explanation lines, the two empty ones included; it must change along
    // with the text.
    EXPECT_LE(metrics.lineSpacing() * 9 + 2 * margin, dlg.Memo1->height());
    for (QPushButton* b : {dlg.btnContinue, dlg.btnReconfigure, dlg.btnStop}) {
      // The '&' marks the shortcut and takes no width of its own; remove() edits in place, hence
      // the copy.
      EXPECT_LE(b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&')), b->width());
      EXPECT_LE(b->geometry().bottom(), dlg.height());
    }
    EXPECT_LE(dlg.Errors->geometry().bottom(), dlg.btnContinue->geometry().top());
  }
  // Reached even after a failed check, since the loop uses EXPECT and not ASSERT, which would
  // return early.
  QApplication::setFont(original);
}

TEST(ErrorDialog, ButtonsLeftToRight) {
  TErrorDialog dlg;
  EXPECT_EQ(dlg.btnContinue->text(), "&Continue");
  EXPECT_EQ(dlg.btnReconfigure->text(), "&Reconfigure");
  EXPECT_EQ(dlg.btnStop->text(), "&Stop");
  EXPECT_LT(dlg.btnContinue->x(), dlg.btnReconfigure->x());
  EXPECT_LT(dlg.btnReconfigure->x(), dlg.btnStop->x());
  EXPECT_GT(dlg.btnStop->y(), dlg.Errors->geometry().bottom());
}

TEST(ErrorDialog, ErrorsListClearsAndAppendsLines) {
  TErrorDialog dlg;
  // No errors must mean zero entries; splitting an empty text at line breaks would give one empty
  // string.
  EXPECT_TRUE(dlg.ErrorLines().isEmpty());
  dlg.AddError("Capture (Alt+Ctrl+F3)");
  dlg.AddError("Other (Shift+F12)");
  EXPECT_EQ(dlg.ErrorLines(), QStringList({"Capture (Alt+Ctrl+F3)", "Other (Shift+F12)"}));
  dlg.ClearErrors();
  EXPECT_TRUE(dlg.ErrorLines().isEmpty());
  dlg.AddError("Again (1)");
  EXPECT_EQ(dlg.ErrorLines(), QStringList({"Again (1)"}));
}

// The name also becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
struct WayOut {
  const char* name;
  std::function<void(TErrorDialog&)> act;
  int result;
};

class ErrorDialogResult : public ::testing::TestWithParam<WayOut> {};

TEST_P(ErrorDialogResult, EachWayOutGivesItsModalResult) {
  TErrorDialog dlg;
  const WayOut& w = GetParam();
  // Acts once the dialog runs its own loop; a second timer makes sure nothing hangs.
  QTimer::singleShot(0, &dlg, [&] { w.act(dlg); });
  // Must be queued before exec() blocks. No row expects -99, so a dialog still open after five
  // seconds ends as a failed comparison.
  QTimer::singleShot(5000, &dlg, [&] { dlg.done(-99); });
  EXPECT_EQ(dlg.exec(), w.result) << w.name;
}

// Closing the frame and Escape both expect 2, not the 0 of QDialog::Rejected, so a plain reject()
// result would fail here.
INSTANTIATE_TEST_SUITE_P(
    All, ErrorDialogResult,
    ::testing::Values(
        WayOut{"continue", [](TErrorDialog& d) { d.btnContinue->click(); }, 5},
        WayOut{"reconfigure", [](TErrorDialog& d) { d.btnReconfigure->click(); }, 4},
        WayOut{"stop", [](TErrorDialog& d) { d.btnStop->click(); }, 3},
        WayOut{"frame", [](TErrorDialog& d) { d.close(); }, 2},
        WayOut{"escape", [](TErrorDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 2},
        WayOut{"mouse", [](TErrorDialog& d) { QTest::mouseClick(d.btnStop, Qt::LeftButton); }, 3}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });
