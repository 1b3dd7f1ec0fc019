#include "ErrDlg.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>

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

}  // namespace

TErrorDialog::TErrorDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("ErrorDialog");
  setWindowTitle("Framekeep Error");
  setFixedSize(354, 344);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setGeometry(8, 0, 338, 145);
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
  FitMemoFont(lines);

  Errors = new QPlainTextEdit(this);
  Errors->setObjectName("Errors");
  Errors->setGeometry(8, 152, 338, 153);
  Errors->setReadOnly(true);
  Errors->setLineWrapMode(QPlainTextEdit::NoWrap);

  struct Button {
    QPushButton** field;
    const char* name;
    const char* caption;
    int result;
    int x;
  };
  const Button buttons[] = {
      {&btnContinue, "btnContinue", "&Continue", mrIgnore, 16},
      {&btnReconfigure, "btnReconfigure", "&Reconfigure", mrRetry, 132},
      {&btnStop, "btnStop", "&Stop", mrAbort, 248},
  };
  for (const Button& b : buttons) {
    auto* button = new QPushButton(QString::fromLatin1(b.caption), this);
    button->setObjectName(b.name);
    button->setGeometry(b.x, 312, 90, 25);
    button->setAutoDefault(false);
    const int result = b.result;
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    *b.field = button;
  }
  btnContinue->setDefault(true);
}

// The dialog keeps its fixed size whatever the desktop's font: the explanation is set in
// the largest size (up to the normal one) at which all nine lines show unbroken.
void TErrorDialog::FitMemoFont(const QStringList& lines) {
  QFont font = Memo1->font();
  const int width = Memo1->width() - 2 * int(Memo1->document()->documentMargin()) - 4;
  const int height = Memo1->height() - 2 * int(Memo1->document()->documentMargin());
  for (qreal size = font.pointSizeF(); size > 5; size -= 0.5) {
    font.setPointSizeF(size);
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    if (widest <= width && metrics.lineSpacing() * int(lines.size()) <= height) break;
  }
  Memo1->setFont(font);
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
