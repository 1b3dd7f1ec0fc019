// TWizardForm, the capture wizard: a small tool window that captures the full screen, a
// dragged rectangle or one of a typed size without a configured action, and shows the
// capture in the preview editor instead of saving it. It knows the program only through the
// two callbacks the resident shell hands it: FOnExecute runs its action, FOnDeliver is what
// the preview's Save As calls. While FCapturing is set the delivery step hands every capture
// to ShowCapture.
#pragma once

#include <QWidget>
#include <memory>

#include "HKeys.h"
#include "Services.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace fkeep {

class TPreviewForm;

class TWizardForm : public QWidget, public IWizardForm {
  Q_OBJECT

 public:
  // Captures open in `preview`, which must outlive the wizard. A whole-number error is told
  // through `messages` (may be null).
  TWizardForm(TPreviewForm& preview, IMessageBoxes* messages, QWidget* parent = nullptr);
  ~TWizardForm() override;

  // ---- IWizardForm
  void SetCallbacks(TExecute onExecute, TDeliver onDeliver) override;
  void ShowWizard() override;
  bool Capturing() const override { return FCapturing; }
  // Shows the capture in the preview editor, modally; always true.
  bool ShowCapture(const TActionKey& action, int bitsPerPixel, Bitmap& bitmap) override;
  // An action ended: unless the wizard is shown again (Return to Wizard), its claim ends too,
  // whether the capture reached the preview or failed before it.
  void ActionEnded() override;

  // The action as it is before each capture (see PrepareWizardAction).
  TActionKey& PrepareAction();

  void btnFullScreenClick();
  void btnArbitraryRectClick();
  void btnPredefinedRectClick();
  void btnCloseClick();

  // How long the buttons wait after hiding the wizard, so the screen no longer shows it.
  int HideDelayMs = 100;

  // For tests.
  const std::shared_ptr<TActionKey>& Action() const { return FAction; }
  QLineEdit* edPredefinedWidth() const { return FedPredefinedWidth; }
  QLineEdit* edPredefinedHeight() const { return FedPredefinedHeight; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The three buttons' common steps, for grab method `method`.
  void Capture(uint8_t method);

  TPreviewForm& FPreview;
  IMessageBoxes* FMessages;
  bool FCapturing = false;
  TExecute FOnExecute;
  TDeliver FOnDeliver;
  std::shared_ptr<TActionKey> FAction;
  QLineEdit* FedPredefinedWidth = nullptr;
  QLineEdit* FedPredefinedHeight = nullptr;
};

}  // namespace fkeep
