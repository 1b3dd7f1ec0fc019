// The selection overlay's window on Qt: a borderless window of its own, bypassing the window
// manager (override-redirect on X11), over the primary screen. It maps at once where it is
// put, above every managed window and panel, whatever the window manager's focus and
// stacking rules; it takes the pointer and the keyboard itself, since no window manager
// gives it either. A still the window system holds is the window's background there, and
// the window paints nothing at all (no backing store, nothing uploaded). A still in memory
// is shown without copying it: the bitmap's rows are wrapped in a QImage, and only the areas
// the room says changed are painted again.
#include <unistd.h>
#include <QBackingStore>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "Overlay.h"
#include "QtBitmap.h"
#include "QtServices.h"

namespace fkeep {

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

int Native(qreal logical, qreal dpr) {
  return int(std::lround(logical * dpr));
}

class OverlayWidget : public QWidget {
 public:
  // `held`: the window system paints the still (the window's background); Qt paints
  // nothing and keeps no backing store for it.
  OverlayWidget(TSelectionOverlay& overlay, qreal dpr, bool held)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint),
        overlay_(overlay),
        dpr_(dpr),
        held_(held) {
    setWindowTitle("Form1");
    setObjectName("Form1");
    setCursor(Qt::CrossCursor);
    // Every pixel comes from the still: nothing is erased or filled first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    if (held_) setAttribute(Qt::WA_PaintOnScreen);
    setMouseTracking(true);
    grabRetry_.setInterval(100);
    connect(&grabRetry_, &QTimer::timeout, this, [this] { Grab(); });
  }

  ~OverlayWidget() override { Prepared(); }

  // The window, not yet shown, and the memory it is drawn in, while the screen is read: the
  // first write to each page of fresh memory costs a fault, and at 4K those faults cost as
  // much as the drawing itself, so they are taken now, on another core.
  void Prepare(const QRect& geometry) {
    setGeometry(geometry);
    (void)winId();
    QBackingStore* store = backingStore();
    if (!store) return;
    store->resize(geometry.size());
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return;
    QImage* image = static_cast<QImage*>(device);
    uchar* bits = image->bits();
    const qsizetype size = image->sizeInBytes();
    const qsizetype page = qsizetype(sysconf(_SC_PAGESIZE));
    try {
      toucher_ = std::thread([bits, size, page] {
        for (qsizetype i = 0; i < size; i += page) bits[i] = 0;
      });
    } catch (const std::system_error&) {
      // no thread to be had: the first paint takes the faults itself
    }
  }

  // Shows the window over `geometry`; the window system paints it.
  void OpenHeld(const QRect& geometry) {
    setGeometry(geometry);
    show();  // mapped by the time it returns (Qt waits for the server)
    raise();
    activateWindow();
    // No paint may come to take the pointer after: taken from the event loop as well.
    QTimer::singleShot(0, this, [this] { Grab(); });
  }

  // The window system's window, once made.
  WindowId NativeId() { return WindowId(winId()); }

  // Shows the still without copying it; it must stay as it is until the window closes.
  void Open(Bitmap& still) {
    Prepared();
    view_.Show(still, dpr_);
    opened_ = Clock::now();
    show();
    raise();
    activateWindow();
  }

  // Ends for good: no longer shown, nothing taken, nothing more told to the room.
  void Close() {
    Prepared();
    closing_ = true;
    grabRetry_.stop();
    Release();
    hide();
  }

  void Repaint(const std::vector<TRect>& areas) { update(view_.Changed(areas)); }

 protected:
  QPaintEngine* paintEngine() const override { return held_ ? nullptr : QWidget::paintEngine(); }

  void paintEvent(QPaintEvent* event) override {
    if (held_) return;  // the window system shows the still
    const Clock::time_point start = Clock::now();
    QPainter painter(this);
    view_.Paint(painter, event->region());
    if (painted_) return;
    painted_ = true;
    // Runs after this paint has been handed to the window system.
    QTimer::singleShot(0, this, [this, start] {
      if (closing_) return;
      overlay_.WindowShown(Ms(opened_, start), start);
      Grab();
    });
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (!grabbed_) Grab();
    const TPoint p = Point(e);
    overlay_.FormMouseDown(Button(e), Shift(e), p.X, p.Y);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const TPoint p = Point(e);
    overlay_.FormMouseMove(Shift(e), p.X, p.Y);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const TPoint p = Point(e);
    overlay_.FormMouseUp(Button(e), Shift(e), p.X, p.Y);
  }
  // The second press of a double click comes as a double click, also when the first went to
  // an overlay shown before: it is a press like any other (a press while one is held, should
  // one come as well, starts afresh).
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void wheelEvent(QWheelEvent*) override {}
  // Nothing but the left button's release ends the overlay: keys and closing do nothing.
  void keyPressEvent(QKeyEvent*) override {}
  void keyReleaseEvent(QKeyEvent*) override {}
  void closeEvent(QCloseEvent* e) override {
    if (!closing_) e->ignore();
  }

  bool event(QEvent* e) override {
    // A modal box or dialog of this program (a reload's conflict dialog, say) would open
    // beneath the overlay, which holds the pointer and the keyboard: step aside until it
    // has been answered, then come back with the same still. Blocking may come in the
    // middle of showing, so the step aside waits for the event loop.
    if (e->type() == QEvent::WindowBlocked && !closing_) {
      blocked_ = true;
      QTimer::singleShot(0, this, [this] {
        if (!blocked_ || closing_ || !isVisible()) return;
        grabRetry_.stop();
        Release();
        hide();
      });
    } else if (e->type() == QEvent::WindowUnblocked && !closing_ && blocked_) {
      blocked_ = false;
      if (!isVisible()) {
        show();
        raise();
        activateWindow();
        Grab();
      }
    }
    return QWidget::event(e);
  }

 private:
  // The event's pixel on the overlay. Under a scale factor Qt gives positions in whole
  // scaled units, so the pointer reaches every pixel only at the factor 1 FKeep asks for
  // (main.cpp).
  TPoint Point(const QMouseEvent* e) const {
    return TPoint{Native(e->position().x(), dpr_), Native(e->position().y(), dpr_)};
  }
  static TMouseButton Button(const QMouseEvent* e) {
    switch (e->button()) {
      case Qt::LeftButton:
        return mbLeft;
      case Qt::RightButton:
        return mbRight;
      case Qt::MiddleButton:
        return mbMiddle;
      default:
        return mbOther;
    }
  }
  static TShiftState Shift(const QMouseEvent* e) {
    const Qt::KeyboardModifiers m = e->modifiers();
    return TShiftState((m & Qt::ShiftModifier ? ssShift : 0) | (m & Qt::AltModifier ? ssAlt : 0) |
                       (m & Qt::ControlModifier ? ssCtrl : 0));
  }

  // The pointer and keyboard can be taken only once the window is viewable, and not while
  // another client holds them (a menu of another program, say): then again a little later.
  void Grab() {
    QWindow* window = windowHandle();
    if (closing_ || !window || !isVisible() || !CanGrab()) return;
    const bool pointer = window->setMouseGrabEnabled(true);
    const bool keyboard = window->setKeyboardGrabEnabled(true);
    grabbed_ = pointer && keyboard;
    if (grabbed_ || ++grabTries_ > 50)
      grabRetry_.stop();
    else if (!grabRetry_.isActive())
      grabRetry_.start();
  }
  // Windows on the test platforms have no pointer or keyboard to take.
  static bool CanGrab() {
    static const bool can = QGuiApplication::platformName() != "offscreen" &&
                            QGuiApplication::platformName() != "minimal";
    return can;
  }
  void Prepared() {
    if (toucher_.joinable()) toucher_.join();
  }
  void Release() {
    QWindow* window = windowHandle();
    if (window && CanGrab()) {
      window->setMouseGrabEnabled(false);
      window->setKeyboardGrabEnabled(false);
    }
    grabbed_ = false;
    grabTries_ = 0;
  }

  TSelectionOverlay& overlay_;
  TBitmapView view_;
  qreal dpr_;
  bool held_;
  Clock::time_point opened_;
  std::thread toucher_;
  QTimer grabRetry_;
  int grabTries_ = 0;
  bool grabbed_ = false;
  bool painted_ = false;
  bool closing_ = false;
  bool blocked_ = false;
};

class QtOverlayWindow : public IOverlayWindow {
 public:
  explicit QtOverlayWindow(TSelectionOverlay& overlay) : overlay_(overlay) {}
  ~QtOverlayWindow() override {
    for (QPointer<OverlayWidget>& w : retired_) delete w.data();
    delete widget_.data();
  }

  TRect PrimaryScreen() override {
    GuiApplication::Ensure();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return TRect{};
    // Qt keeps a screen's top-left in the desktop's pixels and scales only its size.
    const QRect g = screen->geometry();
    const qreal dpr = screen->devicePixelRatio();
    return TRect{g.x(), g.y(), g.x() + Native(g.width(), dpr), g.y() + Native(g.height(), dpr)};
  }

  void Prepare(const TRect&) override {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    Retire();
    widget_ = new OverlayWidget(overlay_, screen->devicePixelRatio(), false);
    widget_->Prepare(screen->geometry());
  }

  bool ShowHeld(IServerStill& held, const TRect&) override {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Only a window in the screen's own pixels covers the held still pixel for pixel.
    if (!screen || screen->devicePixelRatio() != 1.0 || QGuiApplication::platformName() != "xcb")
      return false;
    Retire();
    widget_ = new OverlayWidget(overlay_, 1.0, true);
    // Mapped first: the window system knows the window then, also on another connection
    // than Qt's. It shows what the screen showed until the background is set just after.
    widget_->OpenHeld(screen->geometry());
    if (held.ShowStillOn(widget_->NativeId())) return true;
    Retire();
    return false;
  }

  void Show(Bitmap& still, const TRect& rect) override {
    if (!widget_) Prepare(rect);
    if (widget_) widget_->Open(still);
  }

  void Changed(const std::vector<TRect>& areas) override {
    if (widget_) widget_->Repaint(areas);
  }

  // The window goes with its backing store, so an idle program holds neither. It may be
  // inside one of its own event handlers now: deleted from the event loop.
  void Hide() override { Retire(); }

 private:
  void Retire() {
    if (!widget_) return;
    widget_->Close();
    widget_->deleteLater();
    retired_.push_back(widget_);
    widget_ = nullptr;
    std::erase_if(retired_, [](const QPointer<OverlayWidget>& w) { return w.isNull(); });
  }

  TSelectionOverlay& overlay_;
  QPointer<OverlayWidget> widget_;
  std::vector<QPointer<OverlayWidget>> retired_;
};

}  // namespace

std::unique_ptr<IOverlayWindow> MakeQtOverlayWindow(TSelectionOverlay& overlay) {
  return std::make_unique<QtOverlayWindow>(overlay);
}

}  // namespace fkeep
