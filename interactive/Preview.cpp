#include "Preview.h"

#include <QCloseEvent>
#include <QIcon>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>

#include "ClipboardImage.h"

namespace fkeep {

// The image control: shows the picture at one picture pixel per device pixel, scrolled by
// its scroll box, and hands the mouse to the form in picture pixels. Where the picture's
// rows are a layout Qt draws (1, 8, 16 and 32 bits and 24-bit B, G, R), it is shown in
// place; 4-bit pictures through a copy kept up to date area by area.
class TPreviewImage : public QWidget {
 public:
  explicit TPreviewImage(TPreviewForm& form) : form_(form) {
    setObjectName("Image");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
  }

  void Replace(Bitmap& picture) {
    picture_ = &picture;
    copied_ = false;
    view_ = View(picture);
    dpr_ = devicePixelRatioF();
    view_.setDevicePixelRatio(dpr_);
    const QSize size(int(std::ceil(picture.Width() / dpr_)),
                     int(std::ceil(picture.Height() / dpr_)));
    setFixedSize(size);
    resize(size);
    update();
  }

  void Changed(const std::vector<TRect>& areas) {
    last_ = areas;
    QRegion region;
    for (const TRect& a : areas) {
      if (copied_) Recopy(a);
      const int left = int(std::floor(a.Left / dpr_)), top = int(std::floor(a.Top / dpr_));
      const int right = int(std::ceil(a.Right / dpr_)), bottom = int(std::ceil(a.Bottom / dpr_));
      region += QRect(left, top, right - left, bottom - top);
    }
    update(region);
  }

  const std::vector<TRect>& Last() const { return last_; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : event->region()) {
      const QRectF source(r.x() * dpr_, r.y() * dpr_, r.width() * dpr_, r.height() * dpr_);
      painter.drawImage(QRectF(r), view_, source);
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    const auto [x, y] = Point(e);
    form_.ImageMouseDown(x, y);
  }
  // A double click's second press is a press like the first.
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseMoveEvent(QMouseEvent* e) override {
    const auto [x, y] = Point(e);
    form_.ImageMouseMove(x, y);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const auto [x, y] = Point(e);
    form_.ImageMouseUp(x, y);
  }

 private:
  std::pair<int32_t, int32_t> Point(QMouseEvent* e) const {
    const QPointF p = e->position() * dpr_;
    return {ClampToImage(int64_t(std::floor(p.x())), picture_ ? picture_->Width() : 0),
            ClampToImage(int64_t(std::floor(p.y())), picture_ ? picture_->Height() : 0)};
  }

  QImage View(Bitmap& picture) {
    static_assert(std::endian::native == std::endian::little, "the picture is shown in place");
    if (picture.Empty()) return QImage();
    QImage::Format format;
    switch (picture.Layout()) {
      case PixelFormats::pf1bit:
        format = QImage::Format_Mono;
        break;
      case PixelFormats::pf8bit:
        format = QImage::Format_Indexed8;
        break;
      case PixelFormats::pf15bit:
        format = QImage::Format_RGB555;
        break;
      case PixelFormats::pf16bit:
        format = QImage::Format_RGB16;
        break;
      case PixelFormats::pf24bit:
        format = QImage::Format_BGR888;
        break;
      case PixelFormats::pf32bit:
        format = QImage::Format_RGB32;
        break;
      default: {
        copied_ = true;
        QImage copy(picture.Width(), picture.Height(), QImage::Format_RGB888);
        for (int32_t y = 0; y < picture.Height(); ++y) picture.ReadRowRGB(y, copy.scanLine(y));
        return copy;
      }
    }
    QImage view(picture.Bits(), picture.Width(), picture.Height(), qsizetype(picture.Stride()),
                format);
    if (format == QImage::Format_Mono || format == QImage::Format_Indexed8) {
      QList<QRgb> table;
      for (const RGBColor& c : picture.Palette()) table.append(qRgb(c.r, c.g, c.b));
      const int size = format == QImage::Format_Mono ? 2 : 256;
      while (table.size() < size) table.append(qRgb(0, 0, 0));
      view.setColorTable(table);
    }
    return view;
  }

  void Recopy(const TRect& a) {
    for (int32_t y = std::max(a.Top, 0); y < std::min(a.Bottom, picture_->Height()); ++y) {
      uchar* row = view_.scanLine(y);
      for (int32_t x = std::max(a.Left, 0); x < std::min(a.Right, picture_->Width()); ++x) {
        const RGBColor c = picture_->GetPixel(x, y);
        row[x * 3] = c.r;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.b;
      }
    }
  }

  TPreviewForm& form_;
  Bitmap* picture_ = nullptr;
  QImage view_;
  bool copied_ = false;
  qreal dpr_ = 1;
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
  auto item = [this](QMenu* menu, const char* name, const char* caption,
                     void (TPreviewForm::*click)()) {
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, click] { (this->*click)(); });
  };
  QMenu* file = FMenuBar->addMenu("&File");
  file->setObjectName("MnuFile");
  item(file, "MnuFileSaveAs", "&Save As...", &TPreviewForm::MnuFileSaveAsClick);
  file->addSeparator();
  item(file, "MnuFileToWizard", "Return to &Wizard", &TPreviewForm::MnuFileToWizardClick);
  file->addSeparator();
  item(file, "MnuFileClose", "&Close", &TPreviewForm::MnuFileCloseClick);
  QMenu* edit = FMenuBar->addMenu("&Edit");
  edit->setObjectName("MnuEdit");
  item(edit, "MnuEditCopySelection", "&Copy Selection", &TPreviewForm::MnuEditCopySelectionClick);
  item(edit, "MnuEditCopy", "Copy &Image", &TPreviewForm::MnuEditCopyClick);
  item(edit, "MnuEditCropImage", "C&rop Image", &TPreviewForm::MnuEditCropImageClick);
  edit->addSeparator();
  item(edit, "MnuEditCutSelection", "Cu&t Selection", &TPreviewForm::MnuEditCutSelectionClick);
  item(edit, "MnuEditPaste", "&Paste", &TPreviewForm::MnuEditPasteClick);

  FImage = new TPreviewImage(*this);
  FScrollBox1 = new QScrollArea(this);
  FScrollBox1->setObjectName("ScrollBox1");
  FScrollBox1->setWidgetResizable(false);
  FScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FScrollBox1->setWidget(FImage);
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
  FImage->Replace(FPicture);
}

TPreviewForm::~TPreviewForm() = default;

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
  FImage->Replace(FPicture);
}

void TPreviewForm::SetImage(const Bitmap& bitmap) {
  FPicture = bitmap;
  FSelection.Clear();
  FSelecting = false;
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
  FPicture.FillRect(FSelection.Rect(), RGBColor{255, 255, 255});
  Changed({FSelection.Rect()});
  DrawSelection();
}

void TPreviewForm::MnuEditCropImageClick() {
  if (FSelection.Empty()) return;
  DrawSelection();
  Crop(FPicture, FSelection.Rect());
  FSelection.Clear();
  PictureReplaced();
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
  if (auto changed = Paste(FPicture, *pasted, FSelection.StartX, FSelection.StartY))
    Changed({*changed});
  DrawSelection();
}

void TPreviewForm::MnuFileSaveAsClick() {
  if (!FOnSave) return;
  DrawSelection();
  const int format = FPicture.PixelFormat();
  const TActionKey action = SaveAsAction(format);
  try {
    FOnSave(action, format, FPicture);
  } catch (const std::exception& e) {
    // The delivery step tells its own failures; nothing else should come this far.
    std::fprintf(stderr, "FKeep: Save As: %s\n", e.what());
  }
  // The writers may have changed the picture's format as they prepared it.
  PictureReplaced();
  DrawSelection();
}

void TPreviewForm::MnuFileToWizardClick() {
  done(mrToWizard);
}

void TPreviewForm::MnuFileCloseClick() {
  done(mrClose);
}

void TPreviewForm::reject() {
  done(mrClose);
}

void TPreviewForm::closeEvent(QCloseEvent* event) {
  event->accept();
  done(mrClose);
}

}  // namespace fkeep
