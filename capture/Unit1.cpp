/*
 * Builds the pipeline, shell and overlay around one shared profile and joins them through the
 * pipeline's service table. The constructor fills an empty overlay slot; FormCreate adds the shell
 * hook and, if none was supplied, a wizard, before the shell starts.
 */
#include "Unit1.h"

#include "Preview.h"
#include "Wizard.h"

namespace fkeep {

TForm1::TForm1(const TForm1Services& services, QObject* parent)
    : QObject(parent),
      ActionKeys(std::make_unique<TActionKeys>(DefaultKeyPath)),
      FPipeline(services, *ActionKeys),
      FShell(*ActionKeys, FPipeline, services.Messages, services.Desktop),
      FOverlay(FPipeline) {
  if (!FPipeline.Services().Overlay) FPipeline.Services().Overlay = &FOverlay;
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(std::vector<std::string> parameters) {
  FPipeline.Services().Shell = &FShell;
  if (!FPipeline.Services().Wizard) {
    TPipelineServices& s = FPipeline.Services();
    // The preview comes first because the wizard keeps working through it.
    FPreviewForm = std::make_unique<TPreviewForm>(s.Clipboard, s.Messages);
    FWizardForm = std::make_unique<TWizardForm>(*FPreviewForm, s.Messages);
    s.Wizard = FWizardForm.get();
  }
  FShell.SetWizard(FWizardForm.get());
  FShell.FormCreate(std::move(parameters));
}

void TForm1::FormDestroy() {
  FShell.FormDestroy();
  // A hook that someone else installed meanwhile stays.
  if (FPipeline.Services().Shell == &FShell) FPipeline.Services().Shell = nullptr;
}

}  // namespace fkeep
