// The capture wizard and the preview editor as forms: their texts, the selection with the
// real mouse, Copy, Cut, Crop and Paste pixel for pixel (Paste through the real clipboard),
// Save As through the real delivery step, the modal results and what the wizard does with
// each.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLogic.h"
#include "ClipboardImage.h"
#include "FakesScreen.h"
#include "FakesServices.h"
#include "HKeys.h"
#include "Pipeline.h"
#include "Preview.h"
#include "QtBitmap.h"
#include "QtServices.h"
#include "TempDir.h"
#include "Wizard.h"
#include "Zoom.h"
#include "ui/WhenAsked.h"

using namespace fkeep;

namespace {

// Each pixel its own colour, exactly held at 24 and 32 bits.
RGBColor Colour(int32_t x, int32_t y) {
  return RGBColor{uint8_t(x * 20 + 5), uint8_t(y * 30 + 7), uint8_t(200 - x * 3 - y * 5)};
}

Bitmap Fixture(int32_t w = 10, int32_t h = 8, int depth = 32) {
  Bitmap b = Bitmap::Device(w, h, depth);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, Colour(x, y));
  return b;
}

// Every pixel of `b` is `expected(x, y)`; stops at the first difference.
template <typename F>
void ExpectPixels(const Bitmap& b, int32_t w, int32_t h, F expected) {
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Height(), h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      ASSERT_EQ(b.GetPixel(x, y), expected(x, y)) << "at " << x << "," << y;
}

QStringList Items(QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
  return texts;
}

QAction* Find(QWidget* w, const char* name) {
  QAction* a = w->findChild<QAction*>(name);
  EXPECT_NE(a, nullptr) << name;
  return a;
}

// An image on the system clipboard as another program would offer it: only these bytes,
// under this type.
void OfferOnClipboard(const char* type, const QByteArray& bytes) {
  auto* data = new QMimeData;
  data->setData(type, bytes);
  QGuiApplication::clipboard()->setMimeData(data);
}

QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes;
}

class Preview : public ::testing::Test {
 protected:
  fakes::Clipboard clipboard;
  fakes::Messages messages;
  TPreviewForm form{&clipboard, &messages};
  const Bitmap original = Fixture();

  void SetUp() override { form.SetImage(original); }

  void Drag(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    form.ImageMouseDown(x0, y0);
    form.ImageMouseMove((x0 + x1) / 2, (y0 + y1) / 2);
    form.ImageMouseUp(x1, y1);
  }
  // The picture without its outline: what the pixels are under it.
  Bitmap Plain() {
    Bitmap b = form.Picture();
    ToggleOutline(b, form.Selection());
    return b;
  }
};

TEST_F(Preview, CaptionSizeMenusAndLayout) {
  EXPECT_EQ(form.windowTitle(), "Framekeep - Capture Preview");
  EXPECT_EQ(form.size(), QSize(696, 480));
  EXPECT_FALSE(form.windowIcon().isNull());
  const QList<QAction*> menus = form.MenuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&File");
  EXPECT_EQ(menus[1]->text(), "&Edit");
  EXPECT_EQ(menus[2]->text(), "&View");
  EXPECT_EQ(Items(menus[2]->menu()),
            QStringList({"Zoom &In", "Zoom &Out", "&Actual Size", "&Fit to Window"}));
  EXPECT_EQ(Items(menus[0]->menu()),
            QStringList({"&Save As...", "-", "Return to &Wizard", "-", "&Close"}));
  EXPECT_EQ(Items(menus[1]->menu()),
            QStringList({"&Undo", "Re&do", "-", "&Copy Selection", "Copy &Image", "C&rop Image",
                         "-", "Cu&t Selection", "&Paste", "-", "Select &All"}));
  EXPECT_TRUE(form.StatusBar()->currentMessage().isEmpty());
  EXPECT_EQ(form.ScrollBox1()->widget(), form.Image());
  EXPECT_EQ(form.Image()->pos(), QPoint(0, 0));
  EXPECT_EQ(form.Image()->size(), QSize(10, 8));
}

// Alt and a letter choose one item: no letter twice in a menu (it would only cycle).
TEST_F(Preview, EachMenusAltLettersAreDistinct) {
  QList<QStringList> menus(1);  // the bar, then each menu
  for (QAction* a : form.MenuBar()->actions()) {
    menus[0] << a->text();
    menus << Items(a->menu());
  }
  for (const QStringList& texts : menus) {
    QSet<QChar> letters;
    for (const QString& text : texts) {
      if (text == "-") continue;
      const qsizetype at = text.indexOf('&');
      ASSERT_GE(at, 0) << text.toStdString();
      EXPECT_FALSE(letters.contains(text[at + 1].toLower())) << text.toStdString();
      letters.insert(text[at + 1].toLower());
    }
  }
}

// The desktop's usual keys, shown in the menus as the user sees them there.
TEST_F(Preview, TheMenusShowTheirKeys) {
  struct Key {
    const char* item;
    const char* shown;
  };
  for (const Key& k : {Key{"MnuFileSaveAs", "Ctrl+S"}, Key{"MnuEditCopySelection", "Ctrl+C"},
                       Key{"MnuEditCutSelection", "Ctrl+X"}, Key{"MnuEditPaste", "Ctrl+V"},
                       Key{"MnuEditSelectAll", "Ctrl+A"}, Key{"MnuViewZoomIn", "Ctrl++"},
                       Key{"MnuViewZoomOut", "Ctrl+-"}, Key{"MnuViewActualSize", "Ctrl+0"}})
    EXPECT_EQ(Find(&form, k.item)->shortcut().toString(QKeySequence::NativeText).toStdString(),
              k.shown)
        << k.item;
}

// The keys choose their items in the shown editor.
TEST_F(Preview, TheKeysCopyCutPasteSelectAllAndSave) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(form.Selection().Rect(), (TRect{0, 0, 10, 8}));
  form.ImageMouseDown(1, 1);
  form.ImageMouseUp(4, 3);
  QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(clipboard.Images.size(), 1u);
  ExpectPixels(clipboard.Images[0], 3, 2,
               [](int32_t x, int32_t y) { return Colour(x + 1, y + 1); });
  QTest::keyClick(&form, Qt::Key_X, Qt::ControlModifier);
  ASSERT_EQ(clipboard.Images.size(), 2u);
  ExpectPixels(Plain(), 10, 8, [](int32_t x, int32_t y) {
    return x >= 1 && x < 4 && y >= 1 && y < 3 ? RGBColor{255, 255, 255} : Colour(x, y);
  });
  form.ImageMouseDown(6, 5);
  form.ImageMouseUp(6, 5);
  QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(form.Picture().GetPixel(7, 6), Colour(2, 2));  // the cut pixels, at the click
  int saves = 0;
  form.FOnSave = [&](const TActionKey&, int, Bitmap&) { return ++saves, true; };
  QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(saves, 1);
  form.hide();
}

// A capture larger than the window is shown whole; at its actual size it scrolls.
TEST_F(Preview, ALargeCaptureFitsTheWindowAndScrollsAtItsActualSize) {
  form.SetImage(Fixture(1500, 1200));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const QSize view = form.ScrollBox1()->viewport()->size();
  EXPECT_TRUE(form.Fit());
  EXPECT_DOUBLE_EQ(form.Zoom(), FitScale(1500, 1200, view.width(), view.height()));
  EXPECT_LE(form.Image()->width(), view.width());
  EXPECT_LE(form.Image()->height(), view.height());
  EXPECT_TRUE(form.Image()->width() == view.width() || form.Image()->height() == view.height());
  EXPECT_FALSE(form.ScrollBox1()->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(form.ScrollBox1()->verticalScrollBar()->isVisible());
  // The fit follows the window.
  form.resize(900, 700);
  QTRY_VERIFY(form.ScrollBox1()->viewport()->height() > view.height());
  const QSize larger = form.ScrollBox1()->viewport()->size();
  EXPECT_DOUBLE_EQ(form.Zoom(), FitScale(1500, 1200, larger.width(), larger.height()));
  form.MnuViewActualSizeClick();
  EXPECT_FALSE(form.Fit());
  EXPECT_EQ(form.Image()->size(), QSize(1500, 1200));
  QTRY_VERIFY(form.ScrollBox1()->horizontalScrollBar()->isVisible());
  QTRY_VERIFY(form.ScrollBox1()->verticalScrollBar()->isVisible());
  // A small capture is shown pixel for pixel, never blown up.
  form.SetImage(original);
  EXPECT_EQ(form.Zoom(), 1);
  EXPECT_EQ(form.Image()->size(), QSize(10, 8));
  form.hide();
}

// ---- Zoom

class Zoomed : public Preview {
 protected:
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  void TearDown() override { form.hide(); }
  // Goes to `zoom` through the steps from 100 %.
  void ZoomTo(double zoom) {
    form.MnuViewActualSizeClick();
    while (form.Zoom() < zoom) form.MnuViewZoomInClick();
    while (form.Zoom() > zoom) form.MnuViewZoomOutClick();
    ASSERT_DOUBLE_EQ(form.Zoom(), zoom);
  }
  // The widget point over the centre of picture pixel (x, y).
  QPoint Over(int32_t x, int32_t y) {
    return QPoint(int((x + 0.5) * form.Zoom()), int((y + 0.5) * form.Zoom()));
  }
  void Wheel(QPoint at, int delta, Qt::KeyboardModifiers modifiers) {
    QWidget* viewport = form.ScrollBox1()->viewport();
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
  }
};

TEST_F(Zoomed, TheKeysAndTheWheelWithCtrlZoom) {
  form.SetImage(Fixture(1500, 1200));
  const double fit = form.Zoom();
  ASSERT_LT(fit, 1);
  QTest::keyClick(&form, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(form.Zoom(), ZoomIn(fit));
  EXPECT_FALSE(form.Fit());
  QTest::keyClick(&form, Qt::Key_Minus, Qt::ControlModifier);
  QTest::keyClick(&form, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(form.Zoom(), ZoomOut(ZoomOut(ZoomIn(fit))));
  QTest::keyClick(&form, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(form.Zoom(), ZoomOut(ZoomIn(fit)));
  QTest::keyClick(&form, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(form.Zoom(), 1);
  EXPECT_EQ(form.Image()->size(), QSize(1500, 1200));
  Find(&form, "MnuViewFit")->trigger();
  EXPECT_DOUBLE_EQ(form.Zoom(), fit);
  EXPECT_TRUE(form.Fit());

  // The wheel with Ctrl zooms a step a notch, the picture's point under the pointer staying
  // under it; without Ctrl it scrolls.
  form.MnuViewActualSizeClick();
  QScrollBar* h = form.ScrollBox1()->horizontalScrollBar();
  QScrollBar* v = form.ScrollBox1()->verticalScrollBar();
  h->setValue(200);
  v->setValue(100);
  const QPoint at(150, 120);
  Wheel(at, 120, Qt::ControlModifier);
  EXPECT_EQ(form.Zoom(), 1.5);
  EXPECT_NEAR((h->value() + at.x()) / 1.5, 200 + at.x(), 1);
  EXPECT_NEAR((v->value() + at.y()) / 1.5, 100 + at.y(), 1);
  Wheel(at, -240, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(form.Zoom(), 2.0 / 3);
  EXPECT_NEAR((h->value() + at.x()) * 1.5, 200 + at.x(), 2);
  Wheel(at, -120, Qt::NoModifier);
  EXPECT_DOUBLE_EQ(form.Zoom(), 2.0 / 3);
}

// The mouse selects picture pixels at any zoom; crop and paste work on them. (Zoomed out,
// the pointer reaches every few pixels: these are reached at every scale here.)
TEST_F(Zoomed, SelectionCropAndPasteWorkInThePicturesPixelsAtAnyZoom) {
  const Bitmap large = Fixture(40, 30);
  for (double zoom : {0.25, 0.5, 2.0 / 3, 1.0, 1.5, 3.0}) {
    SCOPED_TRACE(zoom);
    form.SetImage(large);
    ZoomTo(zoom);
    // Dragged up-left, from pixel (35, 23) to pixel (12, 12).
    QTest::mousePress(form.Image(), Qt::LeftButton, Qt::NoModifier, Over(36, 24));
    QTest::mouseMove(form.Image(), Over(20, 20));
    QTest::mouseRelease(form.Image(), Qt::LeftButton, Qt::NoModifier, Over(12, 12));
    EXPECT_EQ(form.Selection().Rect(), (TRect{12, 12, 36, 24}));
    form.MnuEditCropImageClick();
    ExpectPixels(form.Picture(), 24, 12,
                 [](int32_t x, int32_t y) { return Colour(x + 12, y + 12); });
    EXPECT_EQ(form.Image()->size(), QSize(int(ShownSize(24, zoom)), int(ShownSize(12, zoom))));
    // A paste at the selection's top-left pixel, dragged from the bottom-right edge.
    clipboard.Images = {Fixture(2, 2)};
    QTest::mousePress(form.Image(), Qt::LeftButton, Qt::NoModifier, Over(24, 12));
    QTest::mouseRelease(form.Image(), Qt::LeftButton, Qt::NoModifier, Over(12, 0));
    EXPECT_EQ(form.Selection().Rect(), (TRect{12, 0, 24, 12}));
    form.MnuEditPasteClick();
    ExpectPixels(Plain(), 24, 12, [](int32_t x, int32_t y) {
      return x >= 12 && x < 14 && y < 2 ? Colour(x - 12, y) : Colour(x + 12, y + 12);
    });
  }
}

// Each window pixel shows a picture pixel it covers, at every scale: the mouse over it
// reaches that pixel or its neighbour.
TEST_F(Zoomed, TheZoomedPictureIsShownPixelForPixel) {
  form.SetImage(Fixture(40, 30));
  for (double zoom : {0.25, 0.5, 2.0 / 3, 1.5, 2.0, 3.0}) {
    SCOPED_TRACE(zoom);
    ZoomTo(zoom);
    const QImage shown = form.Image()->grab().toImage();
    ASSERT_EQ(shown.size(),
              QSize(int(std::ceil(40 * zoom - 1e-9)), int(std::ceil(30 * zoom - 1e-9))));
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const TRect covered{WindowToPicture(x, zoom, 40), WindowToPicture(y, zoom, 30),
                            std::max(WindowToPicture(x + 1, zoom, 40), x / zoom < 39 ? 0 : 40),
                            std::max(WindowToPicture(y + 1, zoom, 30), y / zoom < 29 ? 0 : 30)};
        bool found = false;
        for (int32_t py = covered.Top; py <= std::min(covered.Bottom, 29); ++py)
          for (int32_t px = covered.Left; px <= std::min(covered.Right, 39); ++px) {
            const RGBColor c = form.Picture().GetPixel(px, py);
            found |= shown.pixel(x, y) == qRgb(c.r, c.g, c.b);
          }
        ASSERT_TRUE(found) << x << "," << y;
      }
  }
}

// Zoomed out, the selection is outlined on the window in black and white, and a move
// repaints where the outline was and is.
TEST_F(Zoomed, ZoomedOutTheSelectionIsOutlinedOnTheWindow) {
  form.SetImage(Fixture(40, 32));
  ZoomTo(0.25);
  const auto outlined = [&](const TRect& w) {
    const QImage shown = form.Image()->grab().toImage();
    int marked = 0;
    for (int x = w.Left; x < w.Right; ++x)
      for (int y : {w.Top, w.Bottom - 1}) {
        const QRgb p = shown.pixel(x, y);
        marked += p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255);
      }
    return marked;
  };
  form.ImageMouseDown(4, 4);
  form.ImageMouseUp(36, 28);
  const TRect w = PictureToWindow(TRect{4, 4, 36, 28}, 0.25);
  EXPECT_EQ(w, (TRect{1, 1, 9, 7}));
  EXPECT_EQ(outlined(w), 2 * (w.Right - w.Left));
  // The move repaints the old outline's areas, which then show the picture again.
  form.ImageMouseDown(12, 12);
  form.ImageMouseMove(20, 20);
  for (const TRect& strip : OutlineStrips(TRect{12, 12, 20, 20}))
    EXPECT_NE(std::find(form.LastRepaint().begin(), form.LastRepaint().end(), strip),
              form.LastRepaint().end());
  form.ImageMouseUp(20, 20);
  EXPECT_EQ(outlined(w), 0);
}

// A drag held beyond the view's edge scrolls the view, and the selection follows.
TEST_F(Zoomed, ADragBeyondTheEdgeScrolls) {
  form.SetImage(Fixture(1500, 1200));
  form.MnuViewActualSizeClick();
  QWidget* viewport = form.ScrollBox1()->viewport();
  QScrollBar* h = form.ScrollBox1()->horizontalScrollBar();
  QScrollBar* v = form.ScrollBox1()->verticalScrollBar();
  h->setValue(0);
  v->setValue(0);
  QTest::mousePress(form.Image(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  const QPoint beyond =
      viewport->mapToGlobal(QPoint(viewport->width() + 30, viewport->height() + 30));
  QTest::mouseMove(form.Image(), form.Image()->mapFromGlobal(beyond));
  QTRY_VERIFY_WITH_TIMEOUT(h->value() > 100 && v->value() > 100, 10000);
  QTest::mouseRelease(form.Image(), Qt::LeftButton, Qt::NoModifier,
                      form.Image()->mapFromGlobal(beyond));
  const int scrolledX = h->value(), scrolledY = v->value();
  const TRect r = form.Selection().Rect();
  EXPECT_EQ(r.Left, 10);
  EXPECT_EQ(r.Top, 10);
  EXPECT_GE(r.Right, viewport->width() + scrolledX);
  EXPECT_GE(r.Bottom, viewport->height() + scrolledY);
  // Released, it scrolls no more.
  QTest::qWait(100);
  EXPECT_EQ(h->value(), scrolledX);
  EXPECT_EQ(v->value(), scrolledY);
}

// The image control shows the picture as it is, whatever its layout (most are shown in
// place, 4 bits through a copy), the outline included once drawn.
TEST_F(Preview, ThePictureIsShownPixelForPixelInEveryLayout) {
  struct Layout {
    int format, depth;
  };
  for (const Layout& l :
       {Layout{0, 32}, Layout{0, 24}, Layout{0, 16}, Layout{0, 15}, Layout{1, 0}, Layout{2, 0},
        Layout{3, 0}, Layout{4, 0}, Layout{5, 0}, Layout{6, 0}, Layout{7, 0}}) {
    Bitmap b = l.format == 0 ? Bitmap::Device(11, 6, l.depth) : Bitmap(11, 6, l.format);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 11; ++x) b.SetPixel(x, y, Colour(x, y));
    form.SetImage(b);
    form.ImageMouseDown(1, 1);
    form.ImageMouseUp(9, 5);
    const QImage shown = form.Image()->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(11, 6));
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        const RGBColor c = form.Picture().GetPixel(x, y);
        ASSERT_EQ(shown.pixel(x, y), qRgb(c.r, c.g, c.b))
            << "format " << l.format << " depth " << l.depth << " at " << x << "," << y;
      }
  }
}

// Any button selects; dragged either way, the rectangle is the same, and its outline is
// inverted into the picture around pixels that stay as they were.
TEST_F(Preview, TheMouseSelectsWithAnyButtonEitherWay) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  struct Case {
    Qt::MouseButton button;
    QPoint from, to;
  };
  for (const Case& c : {Case{Qt::LeftButton, {2, 1}, {7, 6}}, Case{Qt::RightButton, {7, 6}, {2, 1}},
                        Case{Qt::MiddleButton, {2, 6}, {7, 1}}}) {
    QTest::mousePress(form.Image(), c.button, Qt::NoModifier, c.from);
    EXPECT_TRUE(form.Selecting());
    QTest::mouseMove(form.Image(), (c.from + c.to) / 2);
    QTest::mouseRelease(form.Image(), c.button, Qt::NoModifier, c.to);
    EXPECT_FALSE(form.Selecting());
    EXPECT_EQ(form.Selection().Rect(), (TRect{2, 1, 7, 6})) << c.button;
    ExpectPixels(Plain(), 10, 8, Colour);
    bool inverted = false;
    for (int32_t x = 2; x < 7; ++x) inverted |= !(form.Picture().GetPixel(x, 1) == Colour(x, 1));
    EXPECT_TRUE(inverted);
    EXPECT_EQ(form.Picture().GetPixel(4, 3), Colour(4, 3));  // inside: untouched
  }
  form.hide();
}

TEST_F(Preview, AMouseMoveRepaintsOnlyTheTwoOutlines) {
  form.ImageMouseDown(1, 1);
  form.ImageMouseMove(5, 4);
  form.ImageMouseMove(6, 5);
  std::vector<TRect> expected;
  for (const TRect& r : {TRect{1, 1, 5, 4}, TRect{1, 1, 6, 5}})
    for (const TRect& strip : OutlineStrips(r)) expected.push_back(strip);
  EXPECT_EQ(form.LastRepaint(), expected);
}

TEST_F(Preview, CopySelectionCopiesThePixelsWithoutTheOutline) {
  Drag(7, 6, 3, 2);
  form.MnuEditCopySelectionClick();
  ASSERT_EQ(clipboard.Images.size(), 1u);
  ExpectPixels(clipboard.Images[0], 4, 4,
               [](int32_t x, int32_t y) { return Colour(x + 3, y + 2); });
  EXPECT_EQ(clipboard.Images[0].PixelFormat(), original.PixelFormat());
  ExpectPixels(Plain(), 10, 8, Colour);
  EXPECT_EQ(form.Selection().Rect(), (TRect{3, 2, 7, 6}));
}

TEST_F(Preview, CutLeavesWhiteUnderTheOutlineAndTheCutPixelsOnTheClipboard) {
  Drag(3, 2, 7, 6);
  form.MnuEditCutSelectionClick();
  ASSERT_EQ(clipboard.Images.size(), 1u);
  ExpectPixels(clipboard.Images[0], 4, 4,
               [](int32_t x, int32_t y) { return Colour(x + 3, y + 2); });
  ExpectPixels(Plain(), 10, 8, [](int32_t x, int32_t y) {
    return x >= 3 && x < 7 && y >= 2 && y < 6 ? RGBColor{255, 255, 255} : Colour(x, y);
  });
  // The outline is still shown: black dots on the white.
  int black = 0;
  for (int32_t x = 3; x < 7; ++x) black += form.Picture().GetPixel(x, 2) == RGBColor{0, 0, 0};
  EXPECT_GE(black, 1);
}

// A cut whose pixels the clipboard did not take leaves them in the picture.
TEST_F(Preview, ACutTheClipboardRefusesTakesNothingOut) {
  Drag(3, 2, 7, 6);
  clipboard.Refuse = true;
  form.MnuEditCutSelectionClick();
  EXPECT_TRUE(clipboard.Images.empty());
  ExpectPixels(Plain(), 10, 8, Colour);
  EXPECT_EQ(form.Selection().Rect(), (TRect{3, 2, 7, 6}));
}

TEST_F(Preview, CropMakesThePictureTheSelectionAndClearsIt) {
  Drag(2, 1, 8, 4);
  form.MnuEditCropImageClick();
  EXPECT_TRUE(form.Selection().Empty());
  ExpectPixels(form.Picture(), 6, 3, [](int32_t x, int32_t y) { return Colour(x + 2, y + 1); });
  EXPECT_EQ(form.Image()->size(), QSize(6, 3));
}

TEST_F(Preview, CopyImageCopiesThePictureWithoutTheOutline) {
  Drag(2, 1, 8, 4);
  form.MnuEditCopyClick();
  ASSERT_EQ(clipboard.Images.size(), 1u);
  ExpectPixels(clipboard.Images[0], 10, 8, Colour);
}

TEST_F(Preview, AnEmptySelectionCopiesCutsAndCropsNothing) {
  for (bool click : {false, true}) {
    if (click) Drag(4, 4, 4, 4);
    form.MnuEditCopySelectionClick();
    form.MnuEditCutSelectionClick();
    form.MnuEditCropImageClick();
    EXPECT_TRUE(clipboard.Images.empty());
    ExpectPixels(form.Picture(), 10, 8, Colour);
  }
  Drag(2, 3, 8, 3);  // along one row: no area
  form.MnuEditCropImageClick();
  ExpectPixels(form.Picture(), 10, 8, Colour);
}

TEST_F(Preview, ANewCaptureShowsNoSelection) {
  Drag(1, 1, 6, 6);
  const Bitmap next = Fixture(5, 4);
  form.SetImage(next);
  EXPECT_TRUE(form.Selection().Empty());
  EXPECT_FALSE(form.Selecting());
  ExpectPixels(form.Picture(), 5, 4, Colour);
  EXPECT_EQ(form.Image()->size(), QSize(5, 4));
}

// Paste takes the image from the editor's clipboard service, whatever that is; a service
// that has none, one that cannot read its image, and no service at all are told.
TEST_F(Preview, PasteReadsTheClipboardServiceAndTellsWhatItCannotPaste) {
  Drag(0, 0, 2, 3);
  form.MnuEditCopySelectionClick();  // 2 x 3 from the top-left corner
  Drag(5, 4, 9, 7);
  form.MnuEditPasteClick();
  EXPECT_TRUE(messages.Shown.empty());
  ExpectPixels(Plain(), 10, 8, [](int32_t x, int32_t y) {
    return x >= 5 && x < 7 && y >= 4 && y < 7 ? Colour(x - 5, y - 4) : Colour(x, y);
  });

  fakes::Clipboard unreadable;
  unreadable.Unreadable = true;
  struct Case {
    const char* name;
    IClipboard* clipboard;
    const char* message;
  };
  fakes::Clipboard empty;
  for (const Case& c : {Case{"empty", &empty, MsgNoClipboardImage},
                        Case{"unreadable", &unreadable, MsgClipboardImageUnreadable},
                        Case{"none", nullptr, MsgNoClipboardImage}}) {
    messages.Shown.clear();
    TPreviewForm editor{c.clipboard, &messages};
    editor.SetImage(original);
    editor.MnuEditPasteClick();
    EXPECT_EQ(messages.Shown, std::vector<std::string>{c.message}) << c.name;
    ExpectPixels(editor.Picture(), 10, 8, Colour);
  }
}

// Paste through the program's own clipboard: what Copy put there comes back pixel for pixel.
class PasteTest : public Preview {
 protected:
  QtClipboard system;
  TPreviewForm own{&system, &messages};
};

TEST_F(PasteTest, CropThenPasteDrawsAtTheTopLeft) {
  own.SetImage(original);
  own.ImageMouseDown(0, 0);
  own.ImageMouseUp(2, 3);
  own.CopySelection();  // 2 x 3 from the top-left corner
  own.ImageMouseDown(4, 2);
  own.ImageMouseUp(9, 7);
  own.MnuEditCropImageClick();  // 5 x 5 from (4, 2)
  own.MnuEditPasteClick();
  EXPECT_TRUE(messages.Shown.empty());
  ExpectPixels(own.Picture(), 5, 5, [](int32_t x, int32_t y) {
    return x < 2 && y < 3 ? Colour(x, y) : Colour(x + 4, y + 2);
  });
}

// Whichever way the selection was dragged, a paste lands at its top-left corner.
TEST_F(PasteTest, APasteGoesToTheSelectionsTopLeftAndIsCutOffAtTheEdges) {
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  OfferOnClipboard("image/png", Encoded(red, "PNG"));
  struct Drag {
    QPoint from, to;
  };
  for (const Drag& d :
       {Drag{{3, 2}, {8, 6}}, Drag{{8, 6}, {3, 2}}, Drag{{8, 2}, {3, 6}}, Drag{{3, 6}, {8, 2}}}) {
    own.SetImage(original);
    own.ImageMouseDown(d.from.x(), d.from.y());
    own.ImageMouseUp(d.to.x(), d.to.y());
    own.MnuEditPasteClick();
    EXPECT_TRUE(messages.Shown.empty());
    Bitmap plain = own.Picture();
    ToggleOutline(plain, own.Selection());
    ExpectPixels(plain, 10, 8, [](int32_t x, int32_t y) {
      return x >= 3 && y >= 2 ? RGBColor{255, 0, 0} : Colour(x, y);
    });
    EXPECT_EQ(own.Selection().Rect(), (TRect{3, 2, 8, 6}));
  }
}

TEST_F(PasteTest, APasteLargerThanThePictureKeepsItsSize) {
  QImage big(40, 30, QImage::Format_RGB32);
  big.fill(QColor(0, 0, 255));
  OfferOnClipboard("image/bmp", Encoded(big, "BMP"));
  own.SetImage(original);
  own.MnuEditPasteClick();
  EXPECT_TRUE(messages.Shown.empty());
  ExpectPixels(own.Picture(), 10, 8, [](int32_t, int32_t) { return RGBColor{0, 0, 255}; });
}

// Pasted pictures take the picture's format: a 16-bit capture stays 16 bits, its colours
// as 5-6-5 holds them.
TEST_F(PasteTest, APasteIsConvertedToThePicturesFormat) {
  QImage image(3, 2, QImage::Format_RGB32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) image.setPixel(x, y, qRgb(x * 100 + 3, y * 200 + 5, 77));
  OfferOnClipboard("image/png", Encoded(image, "PNG"));
  const Bitmap sixteen = Fixture(6, 4, 16);
  own.SetImage(sixteen);
  own.MnuEditPasteClick();
  EXPECT_EQ(own.Picture().PixelFormat(), PixelFormats::pfDevice);
  EXPECT_EQ(own.Picture().DeviceDepth(), 16);
  Bitmap expected = sixteen;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      expected.SetPixel(x, y, {uint8_t(x * 100 + 3), uint8_t(y * 200 + 5), 77});
  ExpectPixels(own.Picture(), 6, 4, [&](int32_t x, int32_t y) { return expected.GetPixel(x, y); });
}

TEST_F(PasteTest, NoImageOrABadOneIsToldAndChangesNothing) {
  struct Case {
    const char* type;
    QByteArray bytes;
    std::string message;
  };
  // A PNG header 70000 pixels wide (its CRC right), and a PNG cut off after its header.
  QByteArray wide(
      "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x11\x70\0\0\0\x01\x08\x02\0\0\0\x7d\x21\xea\x1c", 33);
  QImage small(5, 5, QImage::Format_RGB32);
  small.fill(Qt::green);
  const QByteArray cut = Encoded(small, "PNG").left(40);
  for (const Case& c : {Case{"text/plain", "hello", MsgNoClipboardImage},
                        Case{"image/png", wide, ClipboardImageTooLarge(70000, 1)},
                        Case{"image/png", cut, MsgClipboardImageUnreadable},
                        Case{"image/jpeg", "\xff\xd8\xff garbage", MsgClipboardImageUnreadable}}) {
    messages.Shown.clear();
    OfferOnClipboard(c.type, c.bytes);
    own.SetImage(original);
    own.MnuEditPasteClick();
    EXPECT_EQ(messages.Shown, std::vector<std::string>{c.message}) << c.type;
    ExpectPixels(own.Picture(), 10, 8, Colour);
  }
  messages.Shown.clear();
  QGuiApplication::clipboard()->clear();
  own.MnuEditPasteClick();
  EXPECT_EQ(messages.Shown, std::vector<std::string>{MsgNoClipboardImage});
}

// Save As goes through the program's delivery step: the save dialog, the writer its
// extension picks, and that writer's preparation, which the picture shows afterwards.
struct SaveAsRoute {
  fk_test::TempDir dir;
  fakes::Screen screen;
  fakes::SaveDialog dialog;
  fakes::Sound sound;
  TActionKeys profile{"Software\\Torvane\\FKeep"};
  std::unique_ptr<TCapturePipeline> pipeline;
  std::vector<TActionKey> actions;
  std::vector<int> bits;

  SaveAsRoute(TPreviewForm& form, fakes::Messages& messages, const std::string& answer) {
    profile.TargetDir = dir.String();
    profile.DefaultSound = "ding.wav";
    TPipelineServices s;
    s.Screen = &screen;
    s.Messages = &messages;
    s.SaveDialog = &dialog;
    s.Sound = &sound;
    pipeline = std::make_unique<TCapturePipeline>(s, profile);
    pipeline->SetProgramDir(FK_BINARY_DIR);
    dialog.Answer = dir.String() + "/" + answer;
    dialog.WanderTo = FK_BINARY_DIR;
    form.FOnSave = [this](const TActionKey& a, int bpp, Bitmap& b) {
      actions.push_back(a);
      bits.push_back(bpp);
      return pipeline->DeliverCapture(a, bpp, b);
    };
  }
};

Bitmap SixteenBits(int32_t w, int32_t h) {
  Bitmap b(w, h, PixelFormats::pf16bit);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, Colour(x % 12, y % 8));
  return b;
}

// What the image control paints is the picture the form holds, pixel for pixel.
void ExpectShowsPicture(TPreviewForm& form) {
  const QImage shown = form.Image()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown, ToQImage(form.Picture()));
}

TEST_F(Preview, SaveAsToTgaLeavesA16BitPictureAt24Bits) {
  SaveAsRoute route(form, messages, "shot.tga");
  const Bitmap sixteen = SixteenBits(6, 4);
  form.SetImage(sixteen);
  form.MnuFileSaveAsClick();
  EXPECT_TRUE(messages.Shown.empty());
  ASSERT_EQ(route.actions.size(), 1u);
  EXPECT_EQ(route.actions[0], SaveAsAction(PixelFormats::pf16bit));
  EXPECT_EQ(route.bits, std::vector<int>{PixelFormats::pf16bit});
  EXPECT_EQ(route.dialog.SeenDefaultExt, "bmp");
  EXPECT_EQ(route.dialog.SeenInitialDir, route.dir.String());
  EXPECT_TRUE(std::filesystem::is_regular_file(route.dir.String() + "/shot.tga"));
  EXPECT_EQ(route.sound.Played, std::vector<std::string>{"ding.wav"});
  EXPECT_EQ(form.Picture().PixelFormat(), PixelFormats::pf24bit);
  ExpectPixels(form.Picture(), 6, 4, [&](int32_t x, int32_t y) { return sixteen.GetPixel(x, y); });
}

// The TGA writer converts the picture before the file is refused; the failure's box runs its
// own event loop, where the editor paints. It paints the converted picture, never the pixels
// the conversion gave back (a small picture's from the heap, a screen-sized one's from pages
// returned to the kernel).
TEST_F(Preview, AFailedSaveAsPaintsThePictureTheConversionLeft) {
  for (const QSize size : {QSize(6, 4), QSize(1024, 640)}) {
    SCOPED_TRACE(size.width());
    messages.Shown.clear();
    SaveAsRoute route(form, messages, "no such folder/shot.tga");
    const Bitmap sixteen = SixteenBits(size.width(), size.height());
    form.SetImage(sixteen);
    form.MnuViewActualSizeClick();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    int paintedWhileShown = 0;
    messages.WhileShown = [&] {
      ++paintedWhileShown;
      EXPECT_EQ(form.Picture().PixelFormat(), PixelFormats::pf24bit);
      ExpectShowsPicture(form);
    };
    form.MnuFileSaveAsClick();
    messages.WhileShown = nullptr;
    EXPECT_EQ(messages.Shown, std::vector<std::string>{MsgFailedSaveImage});
    EXPECT_EQ(paintedWhileShown, 1);
    EXPECT_FALSE(std::filesystem::exists(route.dir.String() + "/no such folder"));
    EXPECT_EQ(form.Picture().PixelFormat(), PixelFormats::pf24bit);
    EXPECT_EQ(ToQImage(form.Picture()), ToQImage(sixteen));
    ExpectShowsPicture(form);
    form.hide();
  }
}

// ---- Undo and redo

// Every change to the picture, made through the menus, is taken back by Ctrl+Z and made
// again by Ctrl+Shift+Z and Ctrl+Y: pixels, size, format and selection, and what is shown.
TEST_F(Preview, EveryChangeIsUndoneAndRedoneByTheKeys) {
  SaveAsRoute route(form, messages, "shot.pcx");
  // A selection dragged (no change of its own), then the change.
  struct Change {
    const char* name;
    QRect drag;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"cut", QRect(QPoint(8, 6), QPoint(2, 1)), [&] { form.MnuEditCutSelectionClick(); }},
      {"paste of the cut pixels", QRect(QPoint(5, 4), QPoint(9, 7)),
       [&] { form.MnuEditPasteClick(); }},
      {"crop", QRect(QPoint(1, 1), QPoint(9, 7)), [&] { form.MnuEditCropImageClick(); }},
      {"Save As PCX (256 colours)", QRect(), [&] { form.MnuFileSaveAsClick(); }},
  };
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // The pictures (without the outline) before and after each change, the selections just
  // before and after it.
  std::vector<Bitmap> pictures{Plain()};
  std::vector<TImgSelection> before, after;
  for (const Change& c : changes) {
    if (!c.drag.isNull()) Drag(c.drag.left(), c.drag.top(), c.drag.right(), c.drag.bottom());
    before.push_back(form.Selection());
    c.make();
    pictures.push_back(Plain());
    after.push_back(form.Selection());
  }
  EXPECT_TRUE(messages.Shown.empty());
  ASSERT_TRUE(std::filesystem::is_regular_file(route.dir.String() + "/shot.pcx"));
  ASSERT_EQ(form.Picture().PixelFormat(), PixelFormats::pf8bit);
  const auto expect = [&](size_t i, const TImgSelection& selection, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(form.Selection(), selection);
    ASSERT_EQ(form.Picture().PixelFormat(), pictures[i].PixelFormat());
    ASSERT_EQ(ToQImage(Plain()), ToQImage(pictures[i]));
    EXPECT_EQ(form.Image()->size(), QSize(pictures[i].Width(), pictures[i].Height()));
    ExpectShowsPicture(form);
  };
  for (size_t i = changes.size(); i-- > 0;) {
    QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier);
    expect(i, before[i], std::string("undo of ") + changes[i].name);
  }
  EXPECT_FALSE(Find(&form, "MnuEditUndo")->isEnabled());
  for (size_t i = 0; i < changes.size(); ++i) {
    QTest::keyClick(&form, i % 2 ? Qt::Key_Y : Qt::Key_Z,
                    i % 2 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
    expect(i + 1, after[i], std::string("redo of ") + changes[i].name);
  }
  EXPECT_FALSE(Find(&form, "MnuEditRedo")->isEnabled());
  form.hide();
}

TEST_F(Preview, UndoAndRedoAreInTheEditMenuWithTheirKeys) {
  const QList<QAction*> items = form.MenuBar()->actions()[1]->menu()->actions();
  ASSERT_GE(items.size(), 3);
  EXPECT_EQ(items[0]->text(), "&Undo");
  EXPECT_EQ(items[0]->shortcut().toString(QKeySequence::NativeText), "Ctrl+Z");
  EXPECT_EQ(items[1]->text(), "Re&do");
  EXPECT_EQ(items[1]->shortcuts(),
            QList<QKeySequence>({QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y")}));
  EXPECT_EQ(items[1]->shortcut().toString(QKeySequence::NativeText), "Ctrl+Shift+Z");
  EXPECT_TRUE(items[2]->isSeparator());
  // Nothing to take back yet: both wait.
  EXPECT_FALSE(items[0]->isEnabled());
  EXPECT_FALSE(items[1]->isEnabled());
}

// A new capture cannot be undone into the one before.
TEST_F(Preview, ANewCaptureStartsWithNothingToUndo) {
  Drag(1, 1, 5, 5);
  form.MnuEditCutSelectionClick();
  ASSERT_TRUE(Find(&form, "MnuEditUndo")->isEnabled());
  form.SetImage(original);
  EXPECT_FALSE(Find(&form, "MnuEditUndo")->isEnabled());
  form.MnuEditUndoClick();
  ExpectPixels(form.Picture(), 10, 8, Colour);
}

TEST_F(Preview, SaveAsWithoutACallbackDoesNothing) {
  form.MnuFileSaveAsClick();
  ExpectPixels(form.Picture(), 10, 8, Colour);
}

// Runs `step` once the form is shown modally, and returns exec()'s result.
int ExecWith(TPreviewForm& form, std::function<void()> step) {
  QTimer::singleShot(0, &form, step);
  return form.exec();
}

TEST_F(Preview, ModalResults) {
  EXPECT_EQ(ExecWith(form, [&] { Find(&form, "MnuFileToWizard")->trigger(); }), 1);
  EXPECT_EQ(ExecWith(form, [&] { Find(&form, "MnuFileClose")->trigger(); }), 2);
  EXPECT_EQ(ExecWith(form, [&] { form.close(); }), 2);  // the window's frame
  EXPECT_EQ(ExecWith(form, [&] { QTest::keyClick(&form, Qt::Key_Escape); }), 2);
}

// ---- Leaving a changed picture

// Each way out of the editor, as the user takes it.
struct WayOut {
  const char* name;
  std::function<void(TPreviewForm&)> take;
  int result;
};

const std::vector<WayOut>& WaysOut() {
  static const std::vector<WayOut> ways = {
      {"&Close", [](TPreviewForm& f) { Find(&f, "MnuFileClose")->trigger(); },
       TPreviewForm::mrClose},
      {"Return to &Wizard", [](TPreviewForm& f) { Find(&f, "MnuFileToWizard")->trigger(); },
       TPreviewForm::mrToWizard},
      {"Escape", [](TPreviewForm& f) { QTest::keyClick(&f, Qt::Key_Escape); },
       TPreviewForm::mrClose},
      {"the window's close button", [](TPreviewForm& f) { f.close(); }, TPreviewForm::mrClose},
  };
  return ways;
}

// Takes `way` out of the modally shown form; -1 when the form stayed.
int LeaveBy(TPreviewForm& form, const WayOut& way) {
  return ExecWith(form, [&] {
    way.take(form);
    if (form.isVisible()) form.done(-1);
  });
}

// A picture as captured, or as it was last saved, is left without a question.
TEST_F(Preview, AnUnchangedPictureIsLeftWithoutAQuestion) {
  form.FOnSave = [](const TActionKey&, int, Bitmap&) { return true; };
  // A question, should one come, is noted and answered "&Stay".
  bool asked = false;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      asked = true;
      box->escapeButton()->click();
    }
  });
  watch.start();
  for (const WayOut& way : WaysOut()) {
    SCOPED_TRACE(way.name);
    form.SetImage(original);
    Drag(1, 1, 5, 5);  // a selection changes nothing
    EXPECT_EQ(LeaveBy(form, way), way.result);
    Drag(1, 1, 5, 5);
    form.MnuEditCutSelectionClick();
    form.MnuEditUndoClick();  // back to the capture
    EXPECT_EQ(LeaveBy(form, way), way.result);
    form.MnuEditRedoClick();
    form.MnuFileSaveAsClick();  // saved as it is now
    EXPECT_EQ(LeaveBy(form, way), way.result);
    EXPECT_FALSE(asked);
  }
}

// The question's three answers, for each way out: save (and leave once saved; a cancelled
// save stays), discard (and leave), stay.
TEST_F(Preview, AChangedPictureAsksSaveDiscardOrStay) {
  struct Answer {
    const char* button;
    bool saveSucceeds;
    bool leaves;
    int saves;
  };
  for (const WayOut& way : WaysOut()) {
    for (const Answer& a : {Answer{"&Save", true, true, 1}, Answer{"&Save", false, false, 1},
                            Answer{"&Discard", true, true, 0}, Answer{"&Stay", true, false, 0}}) {
      SCOPED_TRACE(std::string(way.name) + ": " + a.button + (a.saveSucceeds ? "" : " cancelled"));
      int saves = 0;
      form.FOnSave = [&](const TActionKey&, int, Bitmap&) { return ++saves, a.saveSucceeds; };
      form.SetImage(original);
      Drag(1, 1, 5, 5);
      form.MnuEditCutSelectionClick();
      const Bitmap changed = form.Picture();
      bool asked = false;
      WhenAsked([&](QMessageBox& box) {
        asked = true;
        EXPECT_EQ(box.windowTitle(), "Framekeep - Capture Preview");
        EXPECT_EQ(box.text(),
                  "The picture has changed since it was captured or last saved. Save it first?");
        QStringList captions;
        for (QAbstractButton* b : box.buttons()) captions << b->text();
        captions.sort();
        EXPECT_EQ(captions, QStringList({"&Discard", "&Save", "&Stay"}));
        EXPECT_EQ(box.escapeButton()->text(), "&Stay");
        for (QAbstractButton* b : box.buttons())
          if (b->text() == a.button) b->click();
      });
      EXPECT_EQ(LeaveBy(form, way), a.leaves ? way.result : -1);
      EXPECT_TRUE(asked);
      EXPECT_EQ(saves, a.saves);
      EXPECT_EQ(ToQImage(form.Picture()), ToQImage(changed));  // nothing lost either way
      // Saved, the picture is left without asking again.
      EXPECT_EQ(form.History().Changed(), !(a.saves && a.saveSucceeds));
    }
  }
}

// Counts the question boxes that show while it lives, and closes every one but the first
// (as Escape would), so a question asked on top of another cannot hang the run.
class QuestionCount {
 public:
  QuestionCount() {
    watch_.setInterval(5);
    QObject::connect(&watch_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || seen_.contains(box)) return;
      seen_.insert(box);
      if (seen_.size() > 1) box->done(-1);
    });
    watch_.start();
  }
  qsizetype Asked() const { return seen_.size(); }

 private:
  QTimer watch_;
  QSet<QMessageBox*> seen_;
};

// A second request to leave while the question is open (the window's close button again,
// Escape, a menu's item) neither asks again on top of it nor leaves: the open question's
// answer decides, for the way first taken.
TEST_F(Preview, ASecondWayOutWhileAskedWaitsForTheAnswer) {
  for (const WayOut& first : WaysOut()) {
    for (const WayOut& second : WaysOut()) {
      for (const char* button : {"&Discard", "&Stay"}) {
        SCOPED_TRACE(std::string(first.name) + ", then " + second.name + ": " + button);
        form.SetImage(original);
        Drag(1, 1, 5, 5);
        form.MnuEditCutSelectionClick();
        const QImage changed = ToQImage(form.Picture());
        QuestionCount questions;
        bool stayed = false;
        WhenAsked([&](QMessageBox& box) {
          second.take(form);
          stayed = form.isVisible();
          EXPECT_TRUE(box.isVisible());
          for (QAbstractButton* b : box.buttons())
            if (b->text() == button) b->click();
        });
        const bool discard = std::string(button) == "&Discard";
        EXPECT_EQ(LeaveBy(form, first), discard ? first.result : -1);
        EXPECT_TRUE(stayed);
        EXPECT_EQ(questions.Asked(), 1);
        EXPECT_EQ(ToQImage(form.Picture()), changed);
        EXPECT_TRUE(form.History().Changed());
      }
    }
  }
}

// The same while "&Save" waits in the save dialog: the request is let go, and the save
// goes on.
TEST_F(Preview, AWayOutWhileSavingWaitsForTheSave) {
  for (const WayOut& second : WaysOut()) {
    SCOPED_TRACE(second.name);
    QuestionCount questions;
    int saves = 0;
    bool stayed = false;
    form.FOnSave = [&](const TActionKey&, int, Bitmap&) {
      ++saves;
      second.take(form);  // as the save dialog waits
      stayed = form.isVisible();
      return true;
    };
    form.SetImage(original);
    Drag(1, 1, 5, 5);
    form.MnuEditCutSelectionClick();
    WhenAsked([](QMessageBox& box) { box.defaultButton()->click(); });  // Enter: "&Save"
    EXPECT_EQ(LeaveBy(form, WaysOut()[0]), WaysOut()[0].result);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(questions.Asked(), 1);
    EXPECT_FALSE(form.History().Changed());
  }
}

// The program asked to end while the question is open. Ended (QCoreApplication::exit, what
// FKeep does on SIGTERM or "Exit"), every loop ends: the question goes as "&Stay" and the
// editor with it, nothing asked again, nothing crashes. Asked to quit (QCoreApplication::
// quit, which closes every window first), the editor refuses to close while it asks, so the
// program goes on and the picture stays.
TEST_F(Preview, TheProgramEndingWhileAsked) {
  for (const bool exit : {true, false}) {
    SCOPED_TRACE(exit ? "exit" : "quit");
    form.SetImage(original);
    Drag(1, 1, 5, 5);
    form.MnuEditCutSelectionClick();
    const QImage changed = ToQImage(form.Picture());
    QuestionCount questions;
    WhenAsked([&](QMessageBox&) {
      if (exit)
        QCoreApplication::exit(7);
      else
        QCoreApplication::quit();
    });
    int left = 0;
    bool visibleAfter = false;
    QTimer::singleShot(0, [&] {
      left = ExecWith(form, [&] {
        Find(&form, "MnuFileClose")->trigger();
        visibleAfter = form.isVisible();
        if (form.isVisible()) form.done(-1);
      });
      if (!exit) QCoreApplication::exit(8);  // the test's own end of the loop
    });
    EXPECT_EQ(QCoreApplication::exec(), exit ? 7 : 8);
    EXPECT_EQ(questions.Asked(), 1);
    EXPECT_EQ(ToQImage(form.Picture()), changed);
    EXPECT_TRUE(form.History().Changed());
    // Quit refused: the editor still shows its picture.
    EXPECT_TRUE(exit || visibleAfter);
    EXPECT_EQ(left, -1);
  }
}

// ---- The wizard

class Wizard : public ::testing::Test {
 protected:
  fakes::Messages messages;
  fakes::Clipboard clipboard;
  TPreviewForm preview{&clipboard, &messages};
  TWizardForm wizard{preview, &messages};
  std::vector<TActionKey> executed;
  std::vector<bool> shownWhenExecuted;
  int delivered = 0;

  void SetUp() override {
    wizard.SetCallbacks(
        [this](const std::shared_ptr<TActionKey>& a) {
          executed.push_back(*a);
          shownWhenExecuted.push_back(wizard.isVisible());
        },
        [this](const TActionKey&, int, Bitmap&) { return ++delivered, true; });
    wizard.ShowWizard();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
  }
  QPushButton* Button(const char* name) { return wizard.findChild<QPushButton*>(name); }
};

TEST_F(Wizard, CaptionGroupsTextsAndBoxes) {
  EXPECT_EQ(wizard.windowTitle(), "Framekeep - Capture Wizard");
  EXPECT_TRUE(wizard.windowFlags() & Qt::Tool);
  EXPECT_GE(wizard.width(), 320);
  EXPECT_GE(wizard.height(), 325);
  struct Group {
    const char* name;
    const char* caption;
  };
  for (const Group& g :
       {Group{"grpScreen", "Full Screen"}, Group{"grpArbitraryRect", "Arbitrary Rectangle"},
        Group{"grpPredefinedRectangle", "Predefined Rectangle"}}) {
    auto* box = wizard.findChild<QGroupBox*>(g.name);
    ASSERT_NE(box, nullptr) << g.name;
    EXPECT_EQ(box->title(), g.caption);
    EXPECT_TRUE(box->font().bold());
  }
  EXPECT_EQ(wizard.findChild<QLabel*>("descScreen")->text(),
            "Full screen action will capture entire screen. To start Full screen capture, click "
            "on button below.");
  EXPECT_EQ(Button("btnFullScreen")->text(), "Capture Full &Screen");
  EXPECT_TRUE(Button("btnFullScreen")->font().bold());
  EXPECT_EQ(Button("btnArbitraryRect")->text(), "Capture &Arbitrary Rectangle");
  EXPECT_FALSE(Button("btnArbitraryRect")->font().bold());
  EXPECT_EQ(Button("btnPredefinedRect")->text(), "Capture &Predefined Rectangle");
  EXPECT_EQ(Button("btnClose")->text(), "&Close");
  EXPECT_TRUE(Button("btnClose")->font().bold());
  EXPECT_EQ(wizard.edPredefinedWidth()->text(), "250");
  EXPECT_EQ(wizard.edPredefinedHeight()->text(), "200");
  EXPECT_FALSE(wizard.Capturing());
}

// Each button: the wizard is hidden before its action runs, and is capturing.
TEST_F(Wizard, TheButtonsHideTheWizardThenExecute) {
  struct Case {
    const char* button;
    uint8_t method;
    int32_t width, height;
  };
  for (const Case& c :
       {Case{"btnFullScreen", gmFullScreen, 0, 0}, Case{"btnArbitraryRect", gmArbitraryRect, 0, 0},
        Case{"btnPredefinedRect", gmPredefinedRect, 250, 200}}) {
    executed.clear();
    shownWhenExecuted.clear();
    wizard.ShowWizard();
    QTest::mouseClick(Button(c.button), Qt::LeftButton);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_TRUE(wizard.Capturing());
    EXPECT_TRUE(executed.empty());  // not before the wait
    QTRY_COMPARE(executed.size(), size_t(1));
    EXPECT_EQ(shownWhenExecuted, std::vector<bool>{false});
    TActionKey expected;
    expected.SaveTo = stNone;
    expected.PixelFormat = 7;
    expected.GrabMethod = c.method;
    expected.RecWidth = c.width;
    expected.RecHeight = c.height;
    EXPECT_EQ(executed[0], expected) << c.button;
  }
}

TEST_F(Wizard, ASizeThatIsNotAWholeNumberCapturesNothing) {
  wizard.HideDelayMs = 0;  // a capture, were one started, would run at the next events
  wizard.edPredefinedWidth()->setText("wide");
  QTest::mouseClick(Button("btnPredefinedRect"), Qt::LeftButton);
  EXPECT_EQ(messages.Shown, std::vector<std::string>{"'wide' is not a valid whole number."});
  EXPECT_TRUE(wizard.isVisible());
  EXPECT_TRUE(wizard.Capturing());
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(executed.empty());
  wizard.edPredefinedWidth()->setText("-3");
  QTest::mouseClick(Button("btnPredefinedRect"), Qt::LeftButton);
  QTRY_COMPARE(executed.size(), size_t(1));
  EXPECT_EQ(executed[0].RecWidth, -3);
}

TEST_F(Wizard, ReturnToWizardShowsItAgainCloseLeavesItHidden) {
  struct Case {
    const char* item;
    bool shown;
  };
  for (const Case& c : {Case{"MnuFileToWizard", true}, Case{"MnuFileClose", false}}) {
    wizard.hide();
    TActionKey action;
    Bitmap capture = Fixture();
    bool editorHad = false;
    QTimer::singleShot(0, &preview, [&] {
      editorHad = preview.isVisible() && preview.Picture().Width() == 10 && !wizard.Capturing();
      // The editor's Save As reaches the wizard's delivery callback.
      preview.FOnSave(action, 7, capture);
      Find(&preview, c.item)->trigger();
    });
    EXPECT_TRUE(wizard.ShowCapture(action, 32, capture));
    EXPECT_TRUE(editorHad) << c.item;
    EXPECT_EQ(wizard.isVisible(), c.shown) << c.item;
    EXPECT_EQ(wizard.Capturing(), c.shown) << c.item;
  }
  EXPECT_EQ(delivered, 2);
}

TEST_F(Wizard, CloseHidesItAndEndsItsClaimOnCaptures) {
  QTest::mouseClick(Button("btnFullScreen"), Qt::LeftButton);
  QTRY_COMPARE(executed.size(), size_t(1));
  wizard.ShowWizard();
  EXPECT_TRUE(wizard.Capturing());
  QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
  EXPECT_FALSE(wizard.isVisible());
  EXPECT_FALSE(wizard.Capturing());
}

}  // namespace
