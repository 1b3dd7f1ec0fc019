#include "ErrDlg.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <QFontMetricsF>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>

#include "QtLayoutScale.h"

namespace fkeep {

namespace {

// The explanation, line for line; the spacing is part of the text.
const char* const kMemoLines[] = {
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

// The design: the client area, the explanation, the list and the row of buttons.
const QRect kDesign(0, 0, 354, 344);
const QRect kMemo(8, 0, 338, 145);
const QRect kErrors(8, 152, 338, 153);
constexpr int kButtonTop = 312;
constexpr int kButtonLeft[] = {16, 132, 248};  // Continue, Reconfigure, Stop
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 25;

}  // namespace

TErrorDialog::TErrorDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("ErrorDialog");
  setWindowTitle("Framekeep Error");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setFocusPolicy(Qt::NoFocus);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette face = Memo1->palette();
  face.setColor(QPalette::Base, face.color(QPalette::Window));
  Memo1->setPalette(face);
  Memo1->setBackgroundVisible(false);
  QStringList lines;
  for (const char* line : kMemoLines) lines << QString::fromLatin1(line);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setPlainText(lines.join('\n'));

  Errors = new QPlainTextEdit(this);
  Errors->setObjectName("Errors");
  Errors->setReadOnly(true);
  Errors->setLineWrapMode(QPlainTextEdit::NoWrap);

  struct Button {
    QPushButton** field;
    const char* name;
    const char* caption;
    int result;
  };
  const Button buttons[] = {
      {&btnContinue, "btnContinue", "&Continue", mrIgnore},
      {&btnReconfigure, "btnReconfigure", "&Reconfigure", mrRetry},
      {&btnStop, "btnStop", "&Stop", mrAbort},
  };
  for (const Button& b : buttons) {
    auto* button = new QPushButton(QString::fromLatin1(b.caption), this);
    button->setObjectName(b.name);
    button->setAutoDefault(false);
    const int result = b.result;
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    *b.field = button;
  }
  btnContinue->setDefault(true);
  Layout(lines);
}

// The design is in pixels of an 8-point system font (a 6 x 13 character cell). It is scaled
// by the desktop font's cell, and further where the explanation or a caption would not fit,
// so the explanation keeps the font of the list and shows every line unbroken.
void TErrorDialog::Layout(const QStringList& lines) {
  fkui::TLayoutScale scale = fkui::ScaleForFont(font());

  QPushButton* const buttons[] = {btnContinue, btnReconfigure, btnStop};
  const QFontMetricsF text(Memo1->font());
  // The text's own margins, and a few pixels the editor keeps beside it.
  const double margin = Memo1->document()->documentMargin();
  double widest = 0;
  for (const QString& line : lines) widest = std::max(widest, text.horizontalAdvance(line));
  std::vector<fkui::TCaptionFit> across = {{widest + 2 * margin + 4, kMemo.width()}};
  for (QPushButton* b : buttons)
    across.push_back(
        {QFontMetricsF(b->font()).horizontalAdvance(QString(b->text()).remove('&')) + 8.0,
         kButtonWidth});
  scale.X = fkui::FittingScale(scale.X, across);
  const double tall = text.lineSpacing() * double(lines.size()) + 2 * margin;
  scale.Y = fkui::FittingScale(scale.Y, {{tall, kMemo.height()}});

  auto place = [&scale](QWidget* w, const QRect& d) {
    w->setGeometry(scale.Left(d.left()), scale.Top(d.top()), scale.Width(d.left(), d.width()),
                   scale.Height(d.top(), d.height()));
  };
  setFixedSize(scale.Width(0, kDesign.width()), scale.Height(0, kDesign.height()));
  place(Memo1, kMemo);
  place(Errors, kErrors);
  for (size_t i = 0; i < std::size(buttons); ++i)
    place(buttons[i], QRect(kButtonLeft[i], kButtonTop, kButtonWidth, kButtonHeight));
}

void TErrorDialog::ClearErrors() {
  Errors->clear();
}

void TErrorDialog::AddError(const QString& line) {
  Errors->appendPlainText(line);
}

QStringList TErrorDialog::ErrorLines() const {
  QString text = Errors->toPlainText();
  return text.isEmpty() ? QStringList() : text.split('\n');
}

void TErrorDialog::reject() {
  done(mrCancel);
}

}  // namespace fkeep
