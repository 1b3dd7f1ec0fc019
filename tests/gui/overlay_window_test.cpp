// The selection overlay's Qt window on the offscreen platform, reached through TForm1 as the
// program reaches it: what the window is and shows, which input reaches the room, what is
// painted again during a drag, a modal box during the selection, and the resident shell's
// hotkeys and reloads while the user chooses. The screen, the services and the hotkeys are
// fakes; the registry store is real, in the test run's private XDG folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CaptureLogic.h"
#include "FakesHotkeys.h"
#include "FakesScreen.h"
#include "FakesServices.h"
#include "FakesShellDesktop.h"
#include "HKeys.h"
#include "Preview.h"
#include "Registry.h"
#include "Unit1.h"
#include "Wizard.h"

using namespace fkeep;

namespace {

// The overlay's window, when one is shown.
QWidget* OverlayWidget() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "Form1" && w->isVisible() &&
        w->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
      return w;
  return nullptr;
}

// The rectangle's size beside the pointer, when shown.
QWidget* SizeWidget() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "SelectionSize" && w->isVisible()) return w;
  return nullptr;
}

// Records the region of every paint the window gets.
class PaintRecorder : public QObject {
 public:
  QRegion Painted;
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      Painted += static_cast<QPaintEvent*>(e)->region();
      ++Paints;
    }
    return false;
  }
};

QRegion Region(const std::vector<TRect>& rects) {
  QRegion region;
  for (const TRect& r : rects) region += QRect(r.Left, r.Top, r.Width(), r.Height());
  return region;
}

// Pixels of `image` that differ from the fake screen under `rect`, as text.
std::string Differences(const Bitmap& image, const TRect& rect) {
  if (image.Width() != rect.Width() || image.Height() != rect.Height())
    return "size " + std::to_string(image.Width()) + "x" + std::to_string(image.Height());
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x)
      if (!(image.GetPixel(x, y) == fakes::ScreenColour(rect.Left + x, rect.Top + y)))
        return "differs at " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

TActionKeyPtr RectAction(const std::string& name, uint8_t method, int key = 0) {
  auto a = std::make_shared<TActionKey>();
  a->Name = name;
  a->GrabMethod = method;
  a->SaveTo = stClipboard;
  a->Extension = ".bmp";
  a->Modifiers = key ? int(MOD_ALT) : 0;
  a->VirtualKey = key;
  if (method == gmPredefinedRect) {
    a->RecWidth = 30;
    a->RecHeight = 20;
  }
  return a;
}

class OverlayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TRegistry reg;
    reg.DeleteKey(DefaultKeyPath);
    services.Screen = &screen;
    services.Messages = &messages;
    services.Clipboard = &clipboard;
    services.Desktop = &desktop;
    form = std::make_unique<TForm1>(services);
    form->ActionKeys->SetHotkeyService(&hotkeys);
  }
  void TearDown() override {
    form->FormDestroy();
    form.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Starts the action and waits until its window is on the screen.
  QWidget* Select(const TActionKeyPtr& action) {
    form->ExecuteAction(action);
    QWidget* w = OverlayWidget();
    if (w) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    return w;
  }

  fakes::Screen screen;
  fakes::Messages messages;
  fakes::Clipboard clipboard;
  fakes::Hotkeys hotkeys;
  fakes::ShellDesktop desktop;
  TForm1Services services;
  std::unique_ptr<TForm1> form;
};

TEST_F(OverlayWindowTest, ShowsTheStillOverTheWholeDesktopOnTopOfEverything) {
  QWidget* w = Select(RectAction("r", gmArbitraryRect));
  ASSERT_TRUE(w);
  // The desktop as the screen gives it (the full-screen grab's rectangle).
  const QRect desktop(0, 0, screen.Width, screen.Height);
  EXPECT_EQ(w->geometry(), desktop);
  EXPECT_EQ(screen.Reads, std::vector<TRect>({{0, 0, screen.Width, screen.Height}}));
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(w->cursor().shape(), Qt::CrossCursor);
  // What the window shows is the screen as it was, pixel for pixel.
  const QImage shown = w->grab().toImage();
  ASSERT_EQ(shown.size(), desktop.size());
  int wrong = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const RGBColor c = fakes::ScreenColour(x, y);
      if (shown.pixel(x, y) != qRgb(c.r, c.g, c.b)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(form->Busy());
}

TEST_F(OverlayWindowTest, OnlyTheLeftButtonSelectsAndNothingButEscapeEndsIt) {
  QPointer<QWidget> w = Select(RectAction("r", gmArbitraryRect));
  ASSERT_TRUE(w);
  // Another button, keys but Escape, closing the window: nothing happens.
  QTest::mousePress(w, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mouseMove(w, QPoint(50, 40));
  QTest::mouseRelease(w, Qt::RightButton, {}, QPoint(50, 40));
  QTest::mouseClick(w, Qt::MiddleButton, {}, QPoint(7, 7));
  QTest::mouseDClick(w, Qt::RightButton, {}, QPoint(8, 8));
  for (int key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_F4, Qt::Key_Q})
    QTest::keyClick(w, Qt::Key(key), Qt::AltModifier);
  w->close();
  QCoreApplication::processEvents();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(form->Busy());
  EXPECT_FALSE(form->Overlay().MouseDown());
  EXPECT_TRUE(clipboard.Images.empty());
  // The left button, dragged up and to the left, in the window's coordinates.
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(60, 45));
  QTest::mouseMove(w, QPoint(30, 30));
  QTest::mouseMove(w, QPoint(12, 21));
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(12, 21));
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {12, 21, 60, 45}), "");
  EXPECT_FALSE(form->Busy());
  EXPECT_FALSE(OverlayWidget());
  // The window goes with its backing store once the event loop has run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
}

TEST_F(OverlayWindowTest, EscapeLeavesWithoutACapture) {
  for (const bool dragging : {false, true}) {
    SCOPED_TRACE(dragging ? "dragging" : "before the press");
    QPointer<QWidget> w = Select(RectAction("r", gmArbitraryRect));
    ASSERT_TRUE(w);
    if (dragging) {
      QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
      QTest::mouseMove(w, QPoint(30, 20));
      ASSERT_TRUE(SizeWidget());
    }
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(OverlayWidget());
    EXPECT_FALSE(SizeWidget());
    EXPECT_FALSE(form->Busy());
    EXPECT_FALSE(form->Pipeline().LastDelivered());
    if (dragging) QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(30, 20));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
  }
  EXPECT_TRUE(clipboard.Images.empty());
  EXPECT_TRUE(messages.Shown.empty());
}

// The wizard's capture is simply not made: no preview, the wizard stays hidden and gives up
// its claim on captures.
TEST_F(OverlayWindowTest, EscapeEndsAWizardCaptureWithoutAPreview) {
  form->FormCreate({});
  QCoreApplication::sendPostedEvents(&form->Shell(), QEvent::MetaCall);
  form->iconMnuWizardClick();
  ASSERT_TRUE(form->WizardForm());
  TWizardForm& wizard = *form->WizardForm();
  wizard.HideDelayMs = 0;
  wizard.btnArbitraryRectClick();
  QWidget* w = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (w = OverlayWidget()) != nullptr; }));
  EXPECT_TRUE(wizard.Capturing());
  bool previewed = false;
  QTimer::singleShot(0, form->PreviewForm(), [&] {
    previewed = form->PreviewForm()->isVisible();
    if (previewed) form->PreviewForm()->MnuFileCloseClick();
  });
  QTest::keyClick(w, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(previewed);
  EXPECT_FALSE(OverlayWidget());
  EXPECT_FALSE(wizard.isVisible());
  EXPECT_FALSE(wizard.Capturing());
  EXPECT_FALSE(form->Busy());
  EXPECT_TRUE(clipboard.Images.empty());
}

TEST_F(OverlayWindowTest, APressTakenForADoubleClickIsAPressLikeAnyOther) {
  // Qt takes a press soon after another on the same spot for a double click, also when the
  // first went to the overlay shown before.
  QWidget* w = Select(RectAction("r", gmArbitraryRect));
  ASSERT_TRUE(w);
  for (auto [type, buttons, at] : {std::tuple(QEvent::MouseButtonDblClick, Qt::LeftButton, 5),
                                   std::tuple(QEvent::MouseButtonRelease, Qt::NoButton, 25)}) {
    const QPointF pos(at, at + 1);
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {5, 6, 25, 26}), "");
  EXPECT_FALSE(form->Busy());
}

TEST_F(OverlayWindowTest, ADragPaintsOnlyTheOutlines) {
  QWidget* w = Select(RectAction("r", gmArbitraryRect));
  ASSERT_TRUE(w);
  QCoreApplication::processEvents();
  PaintRecorder recorder;
  w->installEventFilter(&recorder);
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(w, QPoint(30, 20));
  QCoreApplication::processEvents();
  EXPECT_EQ(recorder.Painted, Region(OutlineStrips({10, 10, 30, 20})));
  recorder.Painted = QRegion();
  QTest::mouseMove(w, QPoint(45, 33));
  QCoreApplication::processEvents();
  std::vector<TRect> both = OutlineStrips({10, 10, 30, 20});
  for (const TRect& r : OutlineStrips({10, 10, 45, 33})) both.push_back(r);
  EXPECT_EQ(recorder.Painted, Region(ChangedStrips(both)));
  // What the window shows now: the screen with the outline drawn into it, every other pixel
  // inverted and the ones between shifted by half.
  const QImage shown = w->grab().toImage();
  const RGBColor under = fakes::ScreenColour(10, 10);
  EXPECT_EQ(shown.pixel(10, 10), qRgb(255 - under.r, 255 - under.g, 255 - under.b));
  const RGBColor beside = fakes::ScreenColour(11, 10);
  EXPECT_EQ(shown.pixel(11, 10), qRgb(beside.r ^ 0x80, beside.g ^ 0x80, beside.b ^ 0x80));
  const RGBColor inside = fakes::ScreenColour(11, 11);
  EXPECT_EQ(shown.pixel(11, 11), qRgb(inside.r, inside.g, inside.b));
  // The size beside the pointer, in a window of its own above the overlay. It follows a
  // move at once, a move soon after that within a screen's refresh, with the latest size.
  QWidget* size = SizeWidget();
  ASSERT_TRUE(size);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return size->windowTitle() == QString::fromUtf8("35 \u00d7 23"); }, 5000))
      << size->windowTitle().toStdString();
  EXPECT_EQ(size->pos(), QPoint(65, 53));
  EXPECT_TRUE(size->windowFlags().testFlag(Qt::WindowTransparentForInput));
  w->removeEventFilter(&recorder);
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(45, 33));
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {10, 10, 45, 33}), "");
}

TEST_F(OverlayWindowTest, AModalBoxSendsTheOverlayAsideUntilItIsAnswered) {
  QPointer<QWidget> w = Select(RectAction("r", gmPredefinedRect));
  ASSERT_TRUE(w);
  QMessageBox box(QMessageBox::NoIcon, "Framekeep - Error", "No actions defined.", QMessageBox::Ok);
  bool asideWhileShown = false;
  QTimer::singleShot(0, &box, [&] {
    asideWhileShown = QTest::qWaitFor([&] { return w && !w->isVisible(); });
    box.done(0);
  });
  box.exec();
  EXPECT_TRUE(asideWhileShown);
  EXPECT_TRUE(QTest::qWaitFor([&] { return w && w->isVisible(); }));
  EXPECT_TRUE(form->Busy());
  // The same selection goes on where it was.
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(3, 3));
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(30, 25));
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {30, 25, 60, 45}), "");
  EXPECT_EQ(screen.Reads.size(), 1u);
}

TEST_F(OverlayWindowTest, HotkeysWaitAndAReloadKeepsTheActionThatStarted) {
  TActionKeys stored(DefaultKeyPath);
  stored.Add(RectAction("Rect", gmArbitraryRect, 'R'));
  stored.Add(RectAction("Other", gmFullScreen, 'O'));
  ASSERT_TRUE(stored.SaveToRegistry());
  form->FormCreate({"/start"});
  QCoreApplication::sendPostedEvents(&form->Shell(), QEvent::MetaCall);
  ASSERT_TRUE(form->ActionKeys->Started);

  form->AppMessage(0);
  QWidget* w = OverlayWidget();
  ASSERT_TRUE(w);
  // Another hotkey while the user chooses does nothing.
  form->AppMessage(1);
  form->AppMessage(0);
  EXPECT_EQ(screen.Reads.size(), 1u);
  // The profile changes under the selection: the first action now goes to a file.
  TActionKeys changed(DefaultKeyPath);
  auto toFile = RectAction("Rect", gmArbitraryRect, 'R');
  toFile->SaveTo = stFile;
  changed.Add(toFile);
  ASSERT_TRUE(changed.SaveToRegistry());
  form->ConfigurationChanged();
  EXPECT_EQ(form->ActionKeys->Items(0)->SaveTo, stFile);
  EXPECT_TRUE(form->Busy());
  QTest::mousePress(w, Qt::LeftButton, {}, QPoint(1, 2));
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(21, 12));
  // Delivered as the action that started said: to the clipboard.
  ASSERT_EQ(clipboard.Images.size(), 1u);
  EXPECT_EQ(Differences(clipboard.Images[0], {1, 2, 21, 12}), "");
  EXPECT_TRUE(messages.Shown.empty());
  EXPECT_FALSE(form->Busy());
  EXPECT_TRUE(form->ActionKeys->Started);
}

}  // namespace
