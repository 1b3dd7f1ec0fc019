#include "GuiModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>

#include "CaptureLogic.h"
#include "Process.h"

namespace fkeep {

namespace {

IGuiModule* gModule = nullptr;

}  // namespace

IGuiModule& GuiModule() {
  if (gModule) return *gModule;
  const std::string dir = ExecutableDir();
  const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + GuiModuleFile;
  // Never unloaded: Qt's statics are destroyed at exit, after main has returned.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load " + path + ": " + (why ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<IGuiModule* (*)()>(dlsym(handle, GuiModuleEntry));
  IGuiModule* module = entry ? entry() : nullptr;
  if (!module) throw std::runtime_error(path + " has no " + GuiModuleEntry);
  gModule = module;
  return *gModule;
}

bool GuiModuleLoaded() {
  return gModule != nullptr;
}

TDeferredGui::TDeferredGui(int& argc, char** argv, bool dialogs, TCapturePipeline& pipeline)
    : FArgc(argc), FArgv(argv), FDialogs(dialogs), FPipeline(pipeline) {}

TDeferredGui::~TDeferredGui() = default;

IGuiRun* TDeferredGui::Run() {
  if (!FTried) {
    FTried = true;
    try {
      FRun = GuiModule().NewRun(FArgc, FArgv, FDialogs, FPipeline);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "FKeep: %s\n", e.what());
    }
  }
  return FRun.get();
}

void TDeferredGui::WaitWhileBusy() {
  if (FPipeline.Busy() && FRun) FRun->WaitWhileBusy();
}

void TDeferredGui::TMessages::ShowError(const std::string& text) {
  ReportError(text, std::string());
}

void TDeferredGui::TMessages::ReportError(const std::string& text, const std::string& detail) {
  // Without boxes stderr is all, and the GUI half is not loaded for it; without the GUI half
  // the error still reaches whoever started the program.
  if (Gui.FDialogs) {
    if (IGuiRun* run = Gui.Run()) return run->Errors().ReportError(text, detail);
  }
  EchoingMessageBoxes(nullptr).ReportError(text, detail);
}

bool TDeferredGui::TDialog::Execute() {
  IGuiRun* run = Gui.Run();
  if (!run) return false;
  // The dialog's state lives here, as the pipeline set it; the module's dialog shows it.
  ISaveDialog& dialog = run->SaveDialog();
  dialog.InitialDir = InitialDir;
  dialog.DefaultExt = DefaultExt;
  dialog.FilterIndex = FilterIndex;
  dialog.FileName = FileName;
  const bool ok = dialog.Execute();
  InitialDir = dialog.InitialDir;
  FilterIndex = dialog.FilterIndex;
  FileName = dialog.FileName;
  return ok;
}

void TDeferredGui::TClipboard::SetImage(const Bitmap& bitmap) {
  IGuiRun* run = Gui.Run();
  if (!run) throw std::runtime_error("no clipboard without the GUI module");
  run->Clipboard().SetImage(bitmap);
}

std::optional<Bitmap> TDeferredGui::TClipboard::GetImage() {
  IGuiRun* run = Gui.Run();
  if (!run) return std::nullopt;
  return run->Clipboard().GetImage();
}

void TDeferredGui::TOverlay::SelectArea(const std::shared_ptr<TActionKey>& action) {
  if (IGuiRun* run = Gui.Run()) return run->Overlay().SelectArea(action);
  // As without an overlay: the action ends without a capture.
  Gui.FPipeline.EndAction();
}

void TUnavailableOverlay::SelectArea(const std::shared_ptr<TActionKey>&) {
  FPipeline.ShowError(MsgFailedCopyBitmap, FReason);
  FPipeline.EndAction();
}

}  // namespace fkeep
