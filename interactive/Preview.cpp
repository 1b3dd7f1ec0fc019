#include "Preview.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeySequence>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "ClipboardImage.h"
#include "QtBitmap.h"
#include "QtDialogs.h"
#include "Zoom.h"

namespace fkeep {

// The image control: shows the picture at the form's zoom (device pixels per picture pixel),
// scrolled by its scroll box, and hands the mouse to the form in picture pixels. The picture
// is shown in place where Qt draws its rows (TBitmapView), and only the areas that changed
// are painted again. Zoomed out, the outline inverted into the picture would fall between
// the pixels shown, so the selection is also outlined on the window, inside the same areas.
class TPreviewImage : public QWidget {
 public:
  explicit TPreviewImage(TPreviewForm& form) : form_(form) {
    setObjectName("Image");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
  }

  void Replace(const Bitmap& picture, double zoom) {
    picture_ = &picture;
    zoom_ = zoom;
    dpr_ = devicePixelRatioF();
    view_.Show(picture, dpr_, zoom_);
    const QSize size = view_.LogicalSize();
    setFixedSize(size);
    resize(size);
    update();
  }

  void Changed(const std::vector<TRect>& areas) {
    last_ = areas;
    update(view_.Changed(areas));
  }

  const std::vector<TRect>& Last() const { return last_; }
  double Zoom() const { return zoom_; }
  // The picture pixel under a point of the widget (logical pixels).
  std::pair<int32_t, int32_t> Point(const QPointF& position) const {
    const QPointF p = position * dpr_;
    return {WindowToPicture(p.x(), zoom_, picture_ ? picture_->Width() : 0),
            WindowToPicture(p.y(), zoom_, picture_ ? picture_->Height() : 0)};
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    view_.Paint(painter, event->region());
    if (zoom_ < 1) PaintOutline(painter);
  }
  void mousePressEvent(QMouseEvent* e) override {
    const auto [x, y] = Point(e->position());
    form_.ImageMouseDown(x, y);
  }
  // A double click's second press is a press like the first.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseMoveEvent(QMouseEvent* e) override {
    const auto [x, y] = Point(e->position());
    form_.ImageMouseMove(x, y);
    form_.DragAt(e->globalPosition());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const auto [x, y] = Point(e->position());
    form_.ImageMouseUp(x, y);
  }

 private:
  // A dashed black and white line around the selection's window pixels, seen on any
  // background; it lies within the areas its outline strips map to.
  void PaintOutline(QPainter& painter) {
    const TImgSelection& selection = form_.Selection();
    if (selection.Empty()) return;
    const TRect w = PictureToWindow(selection.Rect(), zoom_);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.scale(1 / dpr_, 1 / dpr_);  // device pixels
    const auto line = [&](int x, int y, int length, bool across) {
      for (int i = 0; i < length; i += 4) {
        const int n = std::min(4, length - i);
        const QColor colour = (i / 4) % 2 ? Qt::black : Qt::white;
        painter.fillRect(across ? QRect(x + i, y, n, 1) : QRect(x, y + i, 1, n), colour);
      }
    };
    const int width = w.Right - w.Left, height = w.Bottom - w.Top;
    line(w.Left, w.Top, width, true);
    line(w.Left, w.Bottom - 1, width, true);
    line(w.Left, w.Top, height, false);
    line(w.Right - 1, w.Top, height, false);
  }

  TPreviewForm& form_;
  const Bitmap* picture_ = nullptr;
  TBitmapView view_;
  qreal dpr_ = 1;
  double zoom_ = 1;
  std::vector<TRect> last_;
};

namespace {

// The editor's own icon: a framed picture with a dotted selection on it.
QIcon PreviewIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.fillRect(2, 4, 28, 24, QColor(40, 40, 40));
  p.fillRect(4, 6, 24, 20, QColor(120, 180, 235));
  p.fillRect(4, 18, 24, 8, QColor(70, 150, 70));
  QPen pen(Qt::white, 1, Qt::DotLine);
  p.setPen(pen);
  p.drawRect(9, 10, 12, 10);
  return QIcon(pixmap);
}

}  // namespace

TPreviewForm::TPreviewForm(IClipboard* clipboard, IMessageBoxes* messages, QWidget* parent)
    : QDialog(parent), FClipboard(clipboard), FMessages(messages) {
  setObjectName("PreviewForm");
  setWindowTitle("Framekeep - Capture Preview");
  setWindowIcon(PreviewIcon());
  setSizeGripEnabled(true);
  // Minimise and maximise as a sizeable main window has them.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);

  FMenuBar = new QMenuBar(this);
  FMenuBar->setObjectName("MainMenu1");
  // The desktop's usual keys, shown in the menus beside the items they choose.
  auto item = [this](QMenu* menu, const char* name, const char* caption,
                     void (TPreviewForm::*click)(), QList<QKeySequence> keys = {}) {
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(name);
    a->setShortcuts(keys);
    connect(a, &QAction::triggered, this, [this, click] { (this->*click)(); });
  };
  QMenu* file = FMenuBar->addMenu("&File");
  file->setObjectName("MnuFile");
  item(file, "MnuFileSaveAs", "&Save As...", &TPreviewForm::MnuFileSaveAsClick,
       {QKeySequence(Qt::CTRL | Qt::Key_S)});
  file->addSeparator();
  item(file, "MnuFileToWizard", "Return to &Wizard", &TPreviewForm::MnuFileToWizardClick);
  file->addSeparator();
  item(file, "MnuFileClose", "&Close", &TPreviewForm::MnuFileCloseClick);
  QMenu* edit = FMenuBar->addMenu("&Edit");
  edit->setObjectName("MnuEdit");
  item(edit, "MnuEditUndo", "&Undo", &TPreviewForm::MnuEditUndoClick,
       {QKeySequence(Qt::CTRL | Qt::Key_Z)});
  item(edit, "MnuEditRedo", "Re&do", &TPreviewForm::MnuEditRedoClick,
       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
  edit->addSeparator();
  item(edit, "MnuEditCopySelection", "&Copy Selection", &TPreviewForm::MnuEditCopySelectionClick,
       {QKeySequence(Qt::CTRL | Qt::Key_C)});
  item(edit, "MnuEditCopy", "Copy &Image", &TPreviewForm::MnuEditCopyClick);
  item(edit, "MnuEditCropImage", "C&rop Image", &TPreviewForm::MnuEditCropImageClick);
  edit->addSeparator();
  item(edit, "MnuEditCutSelection", "Cu&t Selection", &TPreviewForm::MnuEditCutSelectionClick,
       {QKeySequence(Qt::CTRL | Qt::Key_X)});
  item(edit, "MnuEditPaste", "&Paste", &TPreviewForm::MnuEditPasteClick,
       {QKeySequence(Qt::CTRL | Qt::Key_V)});
  edit->addSeparator();
  item(edit, "MnuEditSelectAll", "Select &All", &TPreviewForm::MnuEditSelectAllClick,
       {QKeySequence(Qt::CTRL | Qt::Key_A)});

  QMenu* view = FMenuBar->addMenu("&View");
  view->setObjectName("MnuView");
  item(view, "MnuViewZoomIn", "Zoom &In", &TPreviewForm::MnuViewZoomInClick,
       {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  item(view, "MnuViewZoomOut", "Zoom &Out", &TPreviewForm::MnuViewZoomOutClick,
       {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
  item(view, "MnuViewActualSize", "&Actual Size", &TPreviewForm::MnuViewActualSizeClick,
       {QKeySequence(Qt::CTRL | Qt::Key_0)});
  item(view, "MnuViewFit", "&Fit to Window", &TPreviewForm::MnuViewFitClick);

  FImage = new TPreviewImage(*this);
  FScrollBox1 = new QScrollArea(this);
  FScrollBox1->setObjectName("ScrollBox1");
  FScrollBox1->setWidgetResizable(false);
  FScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FScrollBox1->setWidget(FImage);
  // Ctrl with the wheel zooms, around the pointer; the view's size sets the fit.
  FScrollBox1->viewport()->installEventFilter(this);
  FEdgeScroll = new QTimer(this);
  FEdgeScroll->setInterval(20);
  connect(FEdgeScroll, &QTimer::timeout, this, &TPreviewForm::EdgeScrollTick);
  FStatusBar = new QStatusBar(this);
  FStatusBar->setObjectName("StatusBar");
  FStatusBar->setSizeGripEnabled(true);
  setSizeGripEnabled(false);  // the status bar has its own

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(FMenuBar);
  layout->addWidget(FScrollBox1, 1);
  layout->addWidget(FStatusBar);

  // 696 x 480 at the usual 96 dots per inch; larger on a scaled desktop, where the texts
  // grow with the dots per inch while the picture keeps one pixel per pixel.
  // Never more than most of the screen, so the frame and its title stay in view.
  const qreal scale = std::max<qreal>(1, logicalDpiY() / 96.0);
  QSize size(int(std::lround(696 * scale)), int(std::lround(480 * scale)));
  if (QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size() * 0.9);
  resize(size);
  FImage->Replace(FPicture, FZoom);
  HistoryChanged();
}

// The image control shows FPicture: it goes first.
TPreviewForm::~TPreviewForm() {
  delete FImage;
}

QWidget* TPreviewForm::Image() const {
  return FImage;
}

const std::vector<TRect>& TPreviewForm::LastRepaint() const {
  return FImage->Last();
}

void TPreviewForm::Tell(const std::string& text) {
  if (FMessages) FMessages->ShowError(text);
}

void TPreviewForm::Changed(const std::vector<TRect>& areas) {
  if (!areas.empty()) FImage->Changed(areas);
}

void TPreviewForm::PictureReplaced() {
  if (FFit)
    FitToWindow();
  else
    FImage->Replace(FPicture, FZoom);
}

QSize TPreviewForm::ViewSize() const {
  // The scroll box's inside with no scroll bars: a picture that fits needs none.
  return FScrollBox1->maximumViewportSize() * FScrollBox1->devicePixelRatioF();
}

void TPreviewForm::FitToWindow() {
  const QSize view = ViewSize();
  FFit = true;
  FZoom = FitScale(FPicture.Width(), FPicture.Height(), view.width(), view.height());
  FImage->Replace(FPicture, FZoom);
}

void TPreviewForm::SetZoom(double zoom, QPointF anchor) {
  FFit = false;
  if (zoom == FZoom) return;
  QScrollBar* h = FScrollBox1->horizontalScrollBar();
  QScrollBar* v = FScrollBox1->verticalScrollBar();
  const qreal dpr = FScrollBox1->devicePixelRatioF();
  const int64_t x = ScrollForZoom(int64_t(h->value() * dpr), anchor.x() * dpr, FZoom, zoom);
  const int64_t y = ScrollForZoom(int64_t(v->value() * dpr), anchor.y() * dpr, FZoom, zoom);
  FZoom = zoom;
  FImage->Replace(FPicture, FZoom);
  h->setValue(int(x / dpr));
  v->setValue(int(y / dpr));
}

QPointF TPreviewForm::ViewCentre() const {
  return QRectF(FScrollBox1->viewport()->rect()).center();
}

void TPreviewForm::MnuViewZoomInClick() {
  SetZoom(ZoomIn(FZoom), ViewCentre());
}

void TPreviewForm::MnuViewZoomOutClick() {
  SetZoom(ZoomOut(FZoom), ViewCentre());
}

void TPreviewForm::MnuViewActualSizeClick() {
  SetZoom(1, ViewCentre());
}

void TPreviewForm::MnuViewFitClick() {
  FitToWindow();
}

bool TPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FScrollBox1->viewport()) {
    if (event->type() == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if (wheel->modifiers() & Qt::ControlModifier) {
        FWheel += wheel->angleDelta().y();
        for (; FWheel >= 120; FWheel -= 120) SetZoom(ZoomIn(FZoom), wheel->position());
        for (; FWheel <= -120; FWheel += 120) SetZoom(ZoomOut(FZoom), wheel->position());
        return true;
      }
    } else if (event->type() == QEvent::Resize && FFit) {
      FitToWindow();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TPreviewForm::DragAt(QPointF global) {
  FDragPoint = global;
  if (!FSelecting) return;
  const QPoint p = FScrollBox1->viewport()->mapFromGlobal(global).toPoint();
  const QSize size = FScrollBox1->viewport()->size();
  if (EdgeScrollStep(p.x(), size.width()) || EdgeScrollStep(p.y(), size.height())) {
    if (!FEdgeScroll->isActive()) FEdgeScroll->start();
  } else {
    FEdgeScroll->stop();
  }
}

// While a drag is held beyond the view's edge, the view scrolls towards it and the
// selection follows the pointer over the picture that comes into view.
void TPreviewForm::EdgeScrollTick() {
  if (!FSelecting) {
    FEdgeScroll->stop();
    return;
  }
  const QPoint p = FScrollBox1->viewport()->mapFromGlobal(FDragPoint).toPoint();
  const QSize size = FScrollBox1->viewport()->size();
  QScrollBar* h = FScrollBox1->horizontalScrollBar();
  QScrollBar* v = FScrollBox1->verticalScrollBar();
  h->setValue(h->value() + EdgeScrollStep(p.x(), size.width()));
  v->setValue(v->value() + EdgeScrollStep(p.y(), size.height()));
  const auto [x, y] = FImage->Point(FImage->mapFromGlobal(FDragPoint));
  ImageMouseMove(x, y);
}

void TPreviewForm::SetImage(const Bitmap& bitmap) {
  FPicture = bitmap;
  FSelection.Clear();
  FSelecting = false;
  FHistory.Clear();
  HistoryChanged();
  // A picture larger than the window is shown whole, a smaller one pixel for pixel.
  FFit = true;
  PictureReplaced();
  FScrollBox1->ensureVisible(0, 0);
}

void TPreviewForm::DrawSelection() {
  Changed(ToggleOutline(FPicture, FSelection));
}

void TPreviewForm::ImageMouseDown(int32_t x, int32_t y) {
  DrawSelection();
  FSelection = TImgSelection{x, y, x, y};
  FSelecting = true;
}

void TPreviewForm::ImageMouseMove(int32_t x, int32_t y) {
  if (!FSelecting) return;
  std::vector<TRect> changed = ToggleOutline(FPicture, FSelection);
  FSelection.EndX = x;
  FSelection.EndY = y;
  const std::vector<TRect> drawn = ToggleOutline(FPicture, FSelection);
  changed.insert(changed.end(), drawn.begin(), drawn.end());
  Changed(changed);
}

void TPreviewForm::ImageMouseUp(int32_t x, int32_t y) {
  if (!FSelecting) return;
  ImageMouseMove(x, y);
  FSelecting = false;
  FEdgeScroll->stop();
}

bool TPreviewForm::CopySelection() {
  if (FSelection.Empty()) return false;
  DrawSelection();
  bool copied = false;
  try {
    const Bitmap copy = CopyOut(FPicture, FSelection.Rect());
    if (FClipboard && !copy.Empty()) {
      FClipboard->SetImage(copy);
      copied = true;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FKeep: the clipboard took no image: %s\n", e.what());
  }
  DrawSelection();
  return copied;
}

void TPreviewForm::MnuEditCopySelectionClick() {
  CopySelection();
}

// Copy Image, Save As and Paste take the outline out first and show it again afterwards,
// so a copied or saved picture never carries it and a paste never cuts it in half.
void TPreviewForm::MnuEditCopyClick() {
  if (FPicture.Empty()) return;
  DrawSelection();
  try {
    if (FClipboard) FClipboard->SetImage(FPicture);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FKeep: the clipboard took no image: %s\n", e.what());
  }
  DrawSelection();
}

void TPreviewForm::MnuEditCutSelectionClick() {
  // What did not reach the clipboard is not taken out of the picture.
  if (!CopySelection()) return;
  DrawSelection();
  FHistory.KeepArea(FPicture, FSelection.Rect(), FSelection);
  FPicture.FillRect(FSelection.Rect(), RGBColor{255, 255, 255});
  Changed({FSelection.Rect()});
  DrawSelection();
  HistoryChanged();
}

void TPreviewForm::MnuEditCropImageClick() {
  if (FSelection.Empty()) return;
  DrawSelection();
  // The picture before goes to the history as it is, without a copy.
  Bitmap cropped = CopyOut(FPicture, FSelection.Rect());
  FHistory.KeepPicture(std::exchange(FPicture, std::move(cropped)), FSelection, TImgSelection{});
  FSelection.Clear();
  PictureReplaced();
  HistoryChanged();
}

void TPreviewForm::MnuEditPasteClick() {
  std::optional<Bitmap> pasted;
  try {
    if (FClipboard) pasted = FClipboard->GetImage();
  } catch (const ClipboardImageError& e) {
    std::fprintf(stderr, "FKeep: %s (%s)\n", e.what(), e.Detail().c_str());
    Tell(e.what());
    return;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FKeep: %s (%s)\n", MsgClipboardImageUnreadable, e.what());
    Tell(MsgClipboardImageUnreadable);
    return;
  }
  if (!pasted) {
    std::fprintf(stderr, "FKeep: %s (no image on the clipboard)\n", MsgNoClipboardImage);
    Tell(MsgNoClipboardImage);
    return;
  }
  DrawSelection();
  // At the rectangle's top-left corner, whichever way it was dragged.
  const TRect at = FSelection.Rect();
  if (auto area = PasteArea(FPicture, *pasted, at.Left, at.Top)) {
    FHistory.KeepArea(FPicture, *area, FSelection);
    Paste(FPicture, *pasted, at.Left, at.Top);
    Changed({*area});
  }
  DrawSelection();
  HistoryChanged();
}

void TPreviewForm::MnuEditSelectAllClick() {
  DrawSelection();
  FSelection = TImgSelection{0, 0, FPicture.Width(), FPicture.Height()};
  FSelecting = false;
  DrawSelection();
}

void TPreviewForm::MnuEditUndoClick() {
  Restore(&TEditHistory::Undo);
}

void TPreviewForm::MnuEditRedoClick() {
  Restore(&TEditHistory::Redo);
}

void TPreviewForm::Restore(
    std::optional<TEditHistory::TRestored> (TEditHistory::*step)(Bitmap&, TImgSelection&)) {
  DrawSelection();
  FSelecting = false;
  const auto restored = (FHistory.*step)(FPicture, FSelection);
  if (restored && restored->Whole)
    PictureReplaced();
  else if (restored)
    Changed({restored->Area});
  DrawSelection();
  HistoryChanged();
}

void TPreviewForm::HistoryChanged() {
  FMenuBar->findChild<QAction*>("MnuEditUndo")->setEnabled(FHistory.CanUndo());
  FMenuBar->findChild<QAction*>("MnuEditRedo")->setEnabled(FHistory.CanRedo());
}

void TPreviewForm::MnuFileSaveAsClick() {
  SaveAs();
}

bool TPreviewForm::SaveAs() {
  if (!FOnSave) return false;
  DrawSelection();
  const int format = FPicture.PixelFormat();
  const TActionKey action = SaveAsAction(format);
  // The writers may convert the picture as they prepare it (to 256 colours for PCX): what
  // it was goes to the history, so the conversion can be taken back.
  Bitmap before = FPicture;
  const uint64_t memory = FPicture.MemoryStamp();
  bool saved = false;
  try {
    saved = FOnSave(action, format, FPicture);
  } catch (const std::exception& e) {
    // The delivery step tells its own failures; nothing else should come this far.
    std::fprintf(stderr, "FKeep: Save As: %s\n", e.what());
  }
  if (FPicture.MemoryStamp() != memory)
    FHistory.KeepPicture(std::move(before), FSelection, FSelection);
  if (saved) FHistory.MarkSaved();
  PictureReplaced();
  DrawSelection();
  HistoryChanged();
  return saved;
}

bool TPreviewForm::MayLeave() {
  if (!FHistory.Changed()) return true;
  // Another request while the question, or the save it led to, waits in its own loop (the
  // close button again, Escape, a quit that closes every window): that answer decides, and
  // nothing is asked on top of it.
  if (FLeaving) return false;
  const QScopedValueRollback<bool> leaving(FLeaving, true);
  const fkui::TQuestion question{
      "Framekeep - Capture Preview",
      "The picture has changed since it was captured or last saved. Save it first?",
      {"&Save", "&Discard", "&Stay"},
      0,
      2};
  switch (fkui::AskQuestion(question)) {
    case 0:
      return SaveAs();  // a cancelled or failed save stays
    case 1:
      return true;
    default:
      return false;
  }
}

void TPreviewForm::Leave(int result) {
  if (MayLeave()) done(result);
}

void TPreviewForm::MnuFileToWizardClick() {
  Leave(mrToWizard);
}

void TPreviewForm::MnuFileCloseClick() {
  Leave(mrClose);
}

void TPreviewForm::reject() {
  Leave(mrClose);
}

void TPreviewForm::closeEvent(QCloseEvent* event) {
  if (!MayLeave()) {
    event->ignore();
    return;
  }
  event->accept();
  done(mrClose);
}

}  // namespace fkeep
