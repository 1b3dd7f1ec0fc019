// The program's dialogs as window managers and the tray menu meet them: in front, without
// minimise and maximise buttons, and modal to their own windows only, so another window of
// the program (the tray menu) still takes clicks while one is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "CaptureLogic.h"
#include "ErrDlg.h"
#include "QtServices.h"

using namespace fkeep;

namespace {

// Runs `act` on the first visible top-level widget of type T once it shows.
template <class T>
void WhenShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
        timer->stop();
        timer->deleteLater();
        act(t);
        return;
      }
    }
  });
  timer->start();
}

TEST(ProgramDialogs, StayInFrontAndLeaveTheProgramsOtherWindowsUsable) {
  // Another window of the program, frameless as the tray icon and its menu are.
  QPushButton other("other");
  other.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
  // Qt tells a window when a modal one blocks it (an application-modal dialog blocks every
  // other window; the tray menu would not open).
  struct BlockCounter : QObject {
    int Blocked = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::WindowBlocked) ++Blocked;
      return false;
    }
  } blocks;
  other.windowHandle()->installEventFilter(&blocks);
  int checked = 0;
  const auto check = [&](QDialog* d) {
    ++checked;
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->windowHandle()->modality(), Qt::WindowModal);
    EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(d->windowType(), Qt::Dialog);
    EXPECT_FALSE(d->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(d->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(blocks.Blocked, 0);
  };

  WhenShown<QMessageBox>([&](QMessageBox* box) {
    check(box);
    box->button(QMessageBox::Ok)->click();
  });
  QtMessageBoxes().ShowError(MsgFailedSaveImage);

  QtSaveDialog save;
  WhenShown<QFileDialog>([&](QFileDialog* d) {
    check(d);
    d->reject();
  });
  EXPECT_FALSE(save.Execute());

  QtShellDesktop desktop;
  std::string file;
  WhenShown<QFileDialog>([&](QFileDialog* d) {
    check(d);
    d->reject();
  });
  EXPECT_FALSE(desktop.RunOpenDialog(file));

  TErrorDialog conflict;
  WhenShown<TErrorDialog>([&](TErrorDialog* d) {
    check(d);
    d->btnContinue->click();
  });
  EXPECT_EQ(desktop.RunConflictDialog(conflict), mrIgnore);
  EXPECT_EQ(checked, 4);
}

// A dialog opened from a window of the program (the preview editor's Save As) is modal to
// that window: it cannot be used, nor the dialog opened again, while the dialog waits.
TEST(ProgramDialogs, ADialogFromAWindowOfTheProgramIsModalToIt) {
  QDialog owner;
  owner.setWindowTitle("owner");
  struct BlockCounter : QObject {
    int Blocked = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::WindowBlocked) ++Blocked;
      return false;
    }
  } blocks;
  QtSaveDialog save;
  bool seen = false;
  QTimer::singleShot(0, &owner, [&] {
    owner.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&owner));
    owner.windowHandle()->installEventFilter(&blocks);
    WhenShown<QFileDialog>([&](QFileDialog* d) {
      seen = true;
      EXPECT_EQ(d->windowHandle()->transientParent(), owner.windowHandle());
      EXPECT_EQ(blocks.Blocked, 1);
      d->reject();
    });
    save.Execute();
    owner.accept();
  });
  owner.exec();
  EXPECT_TRUE(seen);
}

}  // namespace
