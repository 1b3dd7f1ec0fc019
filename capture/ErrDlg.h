// The hotkey-conflict dialog: explains the choices, lists the actions whose hotkeys could
// not be registered, and ends with the choice as its modal result.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

namespace fkeep {

// Modal results of the dialog.
enum TModalResult : int {
  mrCancel = 2,  // closed by the window frame (or Escape)
  mrAbort = 3,   // "&Stop"
  mrRetry = 4,   // "&Reconfigure"
  mrIgnore = 5,  // "&Continue"
};

class TErrorDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TErrorDialog(QWidget* parent = nullptr);

  QPlainTextEdit* Memo1;
  QPlainTextEdit* Errors;
  QPushButton* btnContinue;
  QPushButton* btnReconfigure;
  QPushButton* btnStop;

  // The conflict list: emptied before each start, one line per refused action.
  void ClearErrors();
  void AddError(const QString& line);
  QStringList ErrorLines() const;

  // Closing by the frame ends with mrCancel rather than QDialog's 0.
  void reject() override;

 private:
  // Sizes and places everything for the desktop font.
  void Layout(const QStringList& lines);
};

}  // namespace fkeep
