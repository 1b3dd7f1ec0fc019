// The selection overlay's window on Qt: a borderless window of its own, bypassing the window
// manager (override-redirect on X11), over the whole desktop (every monitor). It maps at once
// where it is put, above every managed window and panel, whatever the window manager's focus
// and stacking rules; it takes the pointer and the keyboard itself, since no window manager
// gives it either. A still the window system holds is the window's background there, and
// the window paints nothing at all (no backing store, nothing uploaded). A still in memory
// is shown without copying it: the bitmap's rows are wrapped in a QImage, and only the areas
// the room says changed are painted again. The rectangle's size goes beside the pointer in a
// small window of its own above the overlay.
#include <unistd.h>
#include <QBackingStore>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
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

// Qt keeps a screen's top-left in the desktop's pixels and scales only what lies beyond it,
// by the one factor of every screen (none unless the user sets QT_SCALE_FACTOR: main.cpp).
// The overlay starts at the desktop's top-left, which is a screen's.
QScreen* DesktopScreen(const TRect& desktop) {
  QScreen* screen = QGuiApplication::screenAt(QPoint(desktop.Left, desktop.Top));
  return screen ? screen : QGuiApplication::primaryScreen();
}

qreal DesktopRatio(const TRect& desktop) {
  QScreen* screen = DesktopScreen(desktop);
  return screen ? screen->devicePixelRatio() : 1.0;
}

// A point and a rectangle of desktop pixels in Qt's coordinates, from the desktop's top-left.
QPoint Logical(const TRect& desktop, qreal dpr, TPoint p) {
  return QPoint(desktop.Left + int(std::lround((p.X - desktop.Left) / dpr)),
                desktop.Top + int(std::lround((p.Y - desktop.Top) / dpr)));
}

QRect Logical(const TRect& desktop, qreal dpr) {
  return QRect(desktop.Left, desktop.Top, int(std::lround(desktop.Width() / dpr)),
               int(std::lround(desktop.Height() / dpr)));
}

TShiftState ShiftOf(Qt::KeyboardModifiers m) {
  return TShiftState((m & Qt::ShiftModifier ? ssShift : 0) | (m & Qt::AltModifier ? ssAlt : 0) |
                     (m & Qt::ControlModifier ? ssCtrl : 0));
}

// The rectangle's size beside the pointer: a window of its own above the overlay, so it is
// never part of the still, nor of a capture. It takes no input (the pointer's events go
// through it to the overlay) and no focus. Its window's title is its text.
class SizeLabel : public QWidget {
 public:
  SizeLabel()
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                             Qt::WindowDoesNotAcceptFocus) {
    setObjectName("SelectionSize");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

  void SetText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setWindowTitle(text);
    const QFontMetrics metrics = fontMetrics();
    const int pad = metrics.height() / 4 + 1;
    resize(metrics.horizontalAdvance(text) + 4 * pad, metrics.height() + 2 * pad);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::ToolTipBase));
    painter.setPen(colours.color(QPalette::ToolTipText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

class OverlayWidget : public QWidget {
 public:
  // Over `desktop` (desktop pixels), whose monitors are `monitors`. `held`: the window
  // system paints the still (the window's background); Qt paints nothing and keeps no
  // backing store for it.
  OverlayWidget(TSelectionOverlay& overlay, const TRect& desktop, std::vector<TRect> monitors,
                bool held)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint),
        overlay_(overlay),
        desktop_(desktop),
        monitors_(std::move(monitors)),
        dpr_(DesktopRatio(desktop)),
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
    sizeTimer_.setSingleShot(true);
    sizeTimer_.setInterval(kSizeEveryMs);
    connect(&sizeTimer_, &QTimer::timeout, this, [this] {
      if (sizePending_) ApplySize();
    });
  }

  ~OverlayWidget() override { Prepared(); }

  // The window, not yet shown, and the memory it is drawn in, while the screen is read: the
  // first write to each page of fresh memory costs a fault, and at 4K those faults cost as
  // much as the drawing itself, so they are taken now, on another core.
  void Prepare() {
    setGeometry(Logical(desktop_, dpr_));
    (void)winId();
    QBackingStore* store = backingStore();
    if (!store) return;
    store->resize(size());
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

  // Shows the window over the desktop; the window system paints it.
  void OpenHeld() {
    setGeometry(Logical(desktop_, dpr_));
    show();  // mapped by the time it returns (Qt waits for the server)
    raise();
    activateWindow();
  }

  // Takes the pointer and the keyboard at once, so that a key pressed as soon as the still
  // shows (Escape) comes here, not to the window beneath; no paint comes to take them after.
  // Again from the event loop should the window not be viewable yet.
  void GrabNow() {
    Grab();
    QTimer::singleShot(0, this, [this] {
      if (!grabbed_) Grab();
    });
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
    sizeTimer_.stop();
    Release();
    hide();
    size_.reset();
  }

  void Repaint(const std::vector<TRect>& areas) { update(view_.Changed(areas)); }

  // The size follows at once, then at most every kSizeEveryMs (about a screen's refresh)
  // with the latest size and place: its window costs more to move and paint than a move of
  // the outlines, which the pointer may ask for a thousand times a second.
  void ShowSize(TPoint pointer, int32_t width, int32_t height) {
    if (closing_ || !isVisible()) return;
    sizeWanted_ = {pointer, width, height};
    if (sizeTimer_.isActive()) {
      sizePending_ = true;
      return;
    }
    ApplySize();
  }

 protected:
  QPaintEngine* paintEngine() const override { return held_ ? nullptr : QWidget::paintEngine(); }

  void paintEvent(QPaintEvent* event) override {
    if (held_) return;  // the window system shows the still
    const Clock::time_point start = Clock::now();
    QPainter painter(this);
    view_.Paint(painter, event->region());
    if (painted_) return;
    painted_ = true;
    // Runs after this paint has been handed to the window system. The pointer and the
    // keyboard are taken first: a key pressed once the still shows comes here.
    QTimer::singleShot(0, this, [this, start] {
      if (closing_) return;
      Grab();
      overlay_.WindowShown(Ms(opened_, start), start);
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
  // Escape leaves the overlay without a capture; other keys and closing do nothing.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) overlay_.FormKeyDown(VK_ESCAPE, ShiftOf(e->modifiers()));
  }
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
        if (size_) size_->hide();  // back with the next move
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
  static TShiftState Shift(const QMouseEvent* e) { return ShiftOf(e->modifiers()); }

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
  void ApplySize() {
    sizePending_ = false;
    if (closing_ || !isVisible()) return;
    if (!size_) size_ = std::make_unique<SizeLabel>();
    const auto& [pointer, width, height] = sizeWanted_;
    size_->SetText(QString::fromStdString(SelectionSizeText(width, height)));
    const TPoint at = SizeLabelPlace(TPoint{desktop_.Left + pointer.X, desktop_.Top + pointer.Y},
                                     Native(size_->width(), dpr_), Native(size_->height(), dpr_),
                                     monitors_, desktop_);
    size_->move(Logical(desktop_, dpr_, at));
    if (!size_->isVisible()) {
      size_->show();
      size_->raise();
    }
    sizeTimer_.start();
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
  TRect desktop_;
  std::vector<TRect> monitors_;
  std::unique_ptr<SizeLabel> size_;
  static constexpr int kSizeEveryMs = 16;
  QTimer sizeTimer_;
  struct {
    TPoint Pointer;
    int32_t Width = 0, Height = 0;
  } sizeWanted_;
  bool sizePending_ = false;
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

  std::vector<TRect> Monitors() override {
    GuiApplication::Ensure();
    std::vector<TRect> monitors;
    for (QScreen* screen : QGuiApplication::screens()) {
      const QRect g = screen->geometry();
      const qreal dpr = screen->devicePixelRatio();
      monitors.push_back(
          TRect{g.x(), g.y(), g.x() + Native(g.width(), dpr), g.y() + Native(g.height(), dpr)});
    }
    return monitors;
  }

  void Prepare(const TRect& desktop) override {
    Retire();
    widget_ = new OverlayWidget(overlay_, desktop, Monitors(), false);
    widget_->Prepare();
  }

  bool ShowHeld(IServerStill& held, const TRect& desktop) override {
    GuiApplication::Ensure();
    // Only a window in the screen's own pixels covers the held still pixel for pixel.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty() || QGuiApplication::platformName() != "xcb" ||
        std::any_of(screens.begin(), screens.end(),
                    [](QScreen* s) { return s->devicePixelRatio() != 1.0; }))
      return false;
    Retire();
    widget_ = new OverlayWidget(overlay_, desktop, Monitors(), true);
    // Mapped first: the window system knows the window then, also on another connection
    // than Qt's. It shows what the screen showed until the background is set just after.
    widget_->OpenHeld();
    if (held.ShowStillOn(widget_->NativeId())) {
      widget_->GrabNow();
      return true;
    }
    Retire();
    return false;
  }

  void Show(Bitmap& still, const TRect& desktop) override {
    if (!widget_) Prepare(desktop);
    if (widget_) widget_->Open(still);
  }

  void Changed(const std::vector<TRect>& areas) override {
    if (widget_) widget_->Repaint(areas);
  }

  void ShowSize(TPoint pointer, int32_t width, int32_t height) override {
    if (widget_) widget_->ShowSize(pointer, width, height);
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
