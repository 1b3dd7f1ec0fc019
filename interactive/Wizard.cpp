/*
 * Builds the wizard window and carries each of its captures from button click to preview. A click
 * resets one shared action, sets the grab method, hides the window and, after a short timer,
 * passes the action to the execute callback. The finished bitmap comes back through ShowCapture,
 * which runs the preview modally and may bring the wizard back. FCapturing ties these steps
 * together: it is set when a capture starts and cleared when the preview opens, the wizard closes
 * or an action ends with the wizard hidden. SetCallbacks has to come before the first click for a
 * capture to run.
 */
#include "Wizard.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Preview.h"
#include "PreviewLogic.h"

namespace fkeep {

namespace {

// The wizard's own icon: a camera's lens with a spark.
QIcon WizardIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(50, 50, 60));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(2, 9, 28, 19, 3, 3);
  // Reaches from row 5 to row 10 while the body starts at row 9, so the two shapes overlap and
  // leave no gap.
  p.drawRect(10, 5, 10, 5);
  p.setBrush(QColor(200, 40, 40));
  p.drawEllipse(QPoint(16, 18), 6, 6);
  p.setBrush(QColor(255, 220, 60));
  p.drawEllipse(QPoint(26, 6), 3, 3);
  return QIcon(pixmap);
}

// Works on its own copy, so the caller's font keeps its weight.
QFont Bold(QFont font) {
  font.setBold(true);
  return font;
}

}  // namespace

// The window hints leave only a title bar and a close button. The groups are built first and put
// into the window's layout at the end, because the height is worked out from the finished texts.
TWizardForm::TWizardForm(TPreviewForm& preview, IMessageBoxes* messages, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FPreview(preview),
      FMessages(messages) {
  setObjectName("WizardForm");
  setWindowTitle("Framekeep - Capture Wizard");
  setWindowIcon(WizardIcon());
  QFont normal = font();
  normal.setBold(false);  // explicitly, so it is not taken from a bold group

  // A group with its caption in bold over texts and controls in the normal font.
  auto group = [&](const char* name, const char* caption, const char* descName, const char* text) {
    auto* box = new QGroupBox(QString::fromLatin1(caption), this);
    box->setObjectName(name);
    box->setFont(Bold(normal));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(6);
    auto* desc = new QLabel(QString::fromLatin1(text), box);
    desc->setObjectName(descName);
    // Child widgets inherit the group's bold font, so each one placed in a group is given its font
    // explicitly.
    desc->setFont(normal);
    desc->setWordWrap(true);
    layout->addWidget(desc);
    return box;
  };
  auto button = [&](QWidget* owner, const char* name, const char* caption, bool bold,
                    void (TWizardForm::*click)()) {
    auto* b = new QPushButton(QString::fromLatin1(caption), owner);
    b->setObjectName(name);
    b->setFont(bold ? Bold(normal) : normal);
    // The click handler is captured by value because the connection outlives this helper's
    // parameters.
    connect(b, &QPushButton::clicked, this, [this, click] { (this->*click)(); });
    return b;
  };

  QGroupBox* grpScreen = group("grpScreen", "Full Screen", "descScreen",
                               "Full screen action will capture entire screen. To start Full "
                               "screen capture, click on button below.");
  grpScreen->layout()->addWidget(button(grpScreen, "btnFullScreen", "Capture Full &Screen", true,
                                        &TWizardForm::btnFullScreenClick));

  QGroupBox* grpArbitraryRect =
      group("grpArbitraryRect", "Arbitrary Rectangle", "descArbitraryRect",
            "To capture rectangle with arbitrary size, click on button bellow. You will be allowed "
            "to draw rectangle around area You want to capture.");
  grpArbitraryRect->layout()->addWidget(button(grpArbitraryRect, "btnArbitraryRect",
                                               "Capture &Arbitrary Rectangle", false,
                                               &TWizardForm::btnArbitraryRectClick));

  QGroupBox* grpPredefined =
      group("grpPredefinedRectangle", "Predefined Rectangle", "descPredefinedRectangle",
            "To capture rectangle with specified size enter width and height into edit boxex "
            "bellow and click on button. You will be allowed to position rectangle on screen.");
  auto* sizes = new QHBoxLayout;
  auto edit = [&](const char* label, const char* name, const char* text) {
    auto* l = new QLabel(QString::fromLatin1(label), grpPredefined);
    l->setFont(normal);
    auto* e = new QLineEdit(QString::fromLatin1(text), grpPredefined);
    e->setObjectName(name);
    e->setFont(normal);
    l->setBuddy(e);
    sizes->addWidget(l);
    sizes->addWidget(e);
    return e;
  };
  FedPredefinedWidth = edit("W: ", "edPredefinedWidth", "250");
  sizes->addSpacing(12);
  FedPredefinedHeight = edit("H:", "edPredefinedHeight", "200");
  // The cast holds because the group helper installs a QVBoxLayout in every box. Adding the row
  // before the button puts the edits between the text and the button.
  static_cast<QVBoxLayout*>(grpPredefined->layout())->addLayout(sizes);
  grpPredefined->layout()->addWidget(button(grpPredefined, "btnPredefinedRect",
                                            "Capture &Predefined Rectangle", false,
                                            &TWizardForm::btnPredefinedRectClick));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  layout->addWidget(grpScreen);
  layout->addWidget(grpArbitraryRect);
  layout->addWidget(grpPredefined);
  layout->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(button(this, "btnClose", "&Close", true, &TWizardForm::btnCloseClick));
  layout->addLayout(bottom);

  // 320 x 325 at 96 dots per inch, wider on a scaled desktop, and as tall as the wrapped
  // texts need in the desktop's font.
  const qreal scale = std::max<qreal>(1, logicalDpiY() / 96.0);
  const int width = int(std::lround(320 * scale));
  // The layout must be brought up to date before it is asked for a height, since the window has
  // not been shown yet. Wrapped labels make that height depend on the width.
  layout->activate();
  const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                 : layout->totalMinimumSize().height();
  resize(width, std::max(int(std::lround(325 * scale)), needed));
}

TWizardForm::~TWizardForm() = default;

void TWizardForm::SetCallbacks(TExecute onExecute, TDeliver onDeliver) {
  FOnExecute = std::move(onExecute);
  FOnDeliver = std::move(onDeliver);
}

void TWizardForm::ShowWizard() {
  // Centred on the screen each time it is shown.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // The frame includes the title bar, and move() places the frame's corner, so the whole window
    // is centred, not just its contents.
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
  }
  show();
  raise();
  activateWindow();
}

// The same object is reused for every capture, so anyone still holding the pointer from an earlier
// one sees its fields reset here.
TActionKey& TWizardForm::PrepareAction() {
  if (!FAction) FAction = std::make_shared<TActionKey>();
  PrepareWizardAction(*FAction);
  return *FAction;
}

void TWizardForm::Capture(uint8_t method) {
  FCapturing = true;
  TActionKey& action = PrepareAction();
  action.GrabMethod = method;
  if (method == gmPredefinedRect) {
    // Height is checked before width, so when both are wrong only the height is reported. A height
    // already stored when the width fails is cleared by the next PrepareAction.
    for (QLineEdit* box : {FedPredefinedHeight, FedPredefinedWidth}) {
      const std::string text = box->text().toStdString();
      const std::optional<int32_t> value = ParseWholeNumber(text);
      if (!value) {
        // Nothing is captured; the wizard stays as it is.
        if (FMessages) FMessages->ShowError(NotAWholeNumber(text));
        box->setFocus();
        box->selectAll();
        return;
      }
      (box == FedPredefinedHeight ? action.RecHeight : action.RecWidth) = *value;
    }
  }
  hide();
  // The wait runs the event loop, so the window is really gone from the screen before the
  // capture reads it.
  // An action that ended during the wait ended the claim; this capture makes it again.
  QTimer::singleShot(HideDelayMs, this, [this] {
    FCapturing = true;
    if (FOnExecute) FOnExecute(FAction);
  });
}

void TWizardForm::btnFullScreenClick() {
  Capture(gmFullScreen);
}

void TWizardForm::btnArbitraryRectClick() {
  Capture(gmArbitraryRect);
}

void TWizardForm::btnPredefinedRectClick() {
  Capture(gmPredefinedRect);
}

// Closing the wizard also ends its claim on captures: hotkeys and the capture menu deliver
// to their own outputs again.
void TWizardForm::btnCloseClick() {
  FCapturing = false;
  hide();
}

// Covers the title bar's close button. btnCloseClick only hides the window, which sends no close
// event, so both places clear the flag.
void TWizardForm::closeEvent(QCloseEvent* event) {
  FCapturing = false;
  QWidget::closeEvent(event);
}

// The claim is dropped before exec(), which runs its own event loop: a hotkey capture made while
// the preview is open then goes to its own output. Returning to the wizard takes the claim again.
bool TWizardForm::ShowCapture(const TActionKey&, int, Bitmap& bitmap) {
  FCapturing = false;
  // Handed over at each capture, so callbacks replaced by SetCallbacks take effect from the next
  // preview.
  FPreview.FOnSave = FOnDeliver;
  FPreview.SetImage(bitmap);
  const int result = FPreview.exec();
  if (result == TPreviewForm::mrToWizard) {
    FCapturing = true;
    ShowWizard();
  }
  return true;
}

// Visibility tells the cases apart: after a return to the wizard the window is showing and the
// claim stays, otherwise it is hidden and the claim ends.
void TWizardForm::ActionEnded() {
  if (!isVisible()) FCapturing = false;
}

}  // namespace fkeep
