// FKeep's GUI half: everything of the program that needs Qt (the resident program with its
// tray icon and hotkeys, message boxes, the save dialog, the clipboard, the selection
// overlay, the wizard) lives in a module loaded at run time, fkeep-gui.so beside the
// program. `FKeep --version`, `--list` and `--run` of an action that shows nothing therefore
// start without mapping Qt and the ~50 libraries behind it; whatever needs the GUI loads the
// module on first use. The pipeline itself (Pipeline.h) is the same code either way: it
// reaches the GUI only through the services of Services.h, and the deferred services below
// stand in for the Qt ones until the first call needs them.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "HotkeyService.h"
#include "Pipeline.h"
#include "Services.h"

namespace fkeep {

// The GUI services of one `FKeep --run`, made by the module on first need. The object shuts
// Qt's application down (if one was started) when it goes.
class IGuiRun {
 public:
  virtual ~IGuiRun() = default;
  // Errors to stderr, and in a box too when the run shows dialogs.
  virtual IMessageBoxes& Messages() = 0;
  virtual IErrorReport& Errors() = 0;
  virtual ISaveDialog& SaveDialog() = 0;
  // Kept by a detached copy of this program after it exits.
  virtual IClipboard& Clipboard() = 0;
  // The selection overlay working for the run's pipeline.
  virtual IOverlayRoute& Overlay() = 0;
  // Runs Qt's event loop until the pipeline's action has ended (the overlay's action).
  virtual void WaitWhileBusy() = 0;
};

// The screen and hotkeys the program chose for the resident program (the backend is chosen
// once, in the program). Both null: X11, read and grabbed on Qt's own connection.
struct TResidentBackends {
  IScreen* Screen = nullptr;
  IHotkeyService* Hotkeys = nullptr;
  // Where the session cannot do these yet: the clipboard (null: Qt's), and, when not empty,
  // why rectangle actions fail instead of showing the selection overlay.
  IClipboard* Clipboard = nullptr;
  std::string NoOverlay;
};

// Rectangle actions where the selection overlay cannot run: the action fails with
// "Failed to copy bitmap." and `reason`, and ends.
class TUnavailableOverlay : public IOverlayRoute {
 public:
  TUnavailableOverlay(TCapturePipeline& pipeline, std::string reason)
      : FPipeline(pipeline), FReason(std::move(reason)) {}
  void SelectArea(const std::shared_ptr<TActionKey>& action) override;

 private:
  TCapturePipeline& FPipeline;
  std::string FReason;
};

// What the program asks of its GUI half. The entry point of the module returns the one
// object of this kind (GuiModuleEntry); the program and the module are built together, so
// the interface is the only contract between them.
class IGuiModule {
 public:
  // The resident program; returns the exit code.
  virtual int RunResident(int& argc, char** argv, const TResidentBackends& backends) = 0;
  // `FKeep --serve-clipboard`; returns the exit code.
  virtual int ServeClipboard(int& argc, char** argv) = 0;
  // The GUI services for `pipeline`, which must outlive them. argc and argv are the command
  // line for the QApplication, started only when a service first needs it (argc must
  // outlive the object).
  virtual std::unique_ptr<IGuiRun> NewRun(int& argc, char** argv, bool dialogs,
                                          TCapturePipeline& pipeline) = 0;

 protected:
  ~IGuiModule() = default;
};

// The module's entry point, extern "C" so the program finds it by this plain name.
inline constexpr const char* GuiModuleEntry = "FKeepGuiModule";
// The module's file, in the program's own folder (ExecutableDir()), in the build tree and in
// an installed one alike.
inline constexpr const char* GuiModuleFile = "fkeep-gui.so";

// Loads the module on the first call (later calls return the same object). Throws
// std::runtime_error, naming the file and why, when it cannot be loaded.
IGuiModule& GuiModule();
// Whether the module has been loaded.
bool GuiModuleLoaded();

// The GUI services of a `--run` that loads the module only when one of them is first used:
// an action that shows nothing, does not use the clipboard and fails nowhere never loads Qt.
// When the module cannot be loaded, errors still reach stderr and the other services refuse
// (the dialog counts as cancelled, the clipboard raises, the overlay ends the action).
class TDeferredGui {
 public:
  TDeferredGui(int& argc, char** argv, bool dialogs, TCapturePipeline& pipeline);
  ~TDeferredGui();
  TDeferredGui(const TDeferredGui&) = delete;
  TDeferredGui& operator=(const TDeferredGui&) = delete;

  // The services, for TPipelineServices (the save dialog only when the run shows dialogs).
  IMessageBoxes& Messages() { return FMessages; }
  IErrorReport& Errors() { return FMessages; }
  ISaveDialog& SaveDialog() { return FSaveDialog; }
  IClipboard& Clipboard() { return FClipboard; }
  IOverlayRoute& Overlay() { return FOverlay; }

  // Runs the GUI's events while the pipeline's action has not ended (only an action handed
  // to the overlay outlives ExecuteAction, and the overlay started the GUI).
  void WaitWhileBusy();

 private:
  // The module's services, loaded and made on the first call; null when the module cannot
  // be loaded (said once on stderr).
  IGuiRun* Run();

  struct TMessages : IMessageBoxes, IErrorReport {
    explicit TMessages(TDeferredGui& gui) : Gui(gui) {}
    void ShowError(const std::string& text) override;
    void ReportError(const std::string& text, const std::string& detail) override;
    TDeferredGui& Gui;
  };
  struct TDialog : ISaveDialog {
    explicit TDialog(TDeferredGui& gui) : Gui(gui) {}
    bool Execute() override;
    TDeferredGui& Gui;
  };
  struct TClipboard : IClipboard {
    explicit TClipboard(TDeferredGui& gui) : Gui(gui) {}
    void SetImage(const Bitmap& bitmap) override;
    std::optional<Bitmap> GetImage() override;
    TDeferredGui& Gui;
  };
  struct TOverlay : IOverlayRoute {
    explicit TOverlay(TDeferredGui& gui) : Gui(gui) {}
    void SelectArea(const std::shared_ptr<TActionKey>& action) override;
    TDeferredGui& Gui;
  };

  int& FArgc;
  char** FArgv;
  bool FDialogs;
  TCapturePipeline& FPipeline;
  bool FTried = false;
  std::unique_ptr<IGuiRun> FRun;
  TMessages FMessages{*this};
  TDialog FSaveDialog{*this};
  TClipboard FClipboard{*this};
  TOverlay FOverlay{*this};
};

}  // namespace fkeep
