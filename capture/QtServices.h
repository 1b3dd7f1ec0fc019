// The Qt implementations of the pipeline's services and of the resident shell's desktop
// steps, and the application object they need.
#pragma once

#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <memory>
#include <string>

#include "Pipeline.h"
#include "QtBitmap.h"
#include "Services.h"
#include "ShellDesktop.h"

class QDialog;
class QFileDialog;
class QMessageBox;

namespace fkeep {

// The QApplication, created when the first widget needs it. `FKeep --run` of an action that
// shows nothing never starts Qt's GUI at all, which keeps a capture fast.
class GuiApplication {
 public:
  // Remembers the command line for the application created later (argc must outlive it).
  static void SetArguments(int& argc, char** argv);
  // Creates the QApplication unless one exists.
  static void Ensure();
  // Destroys the application created by Ensure (call before main returns).
  static void Shutdown();
};

// The error box as QtMessageBoxes shows it (the caller runs it).
std::unique_ptr<QMessageBox> NewErrorBox(const std::string& text);

// What a capture puts on the clipboard: the image in every format Qt offers for it, its
// image/png made by our own PNG writer (once, when a paste first asks for it). The caller
// owns the object until it hands it to QClipboard::setMimeData.
QMimeData* NewClipboardData(const QImage& image);

// QMessageBox: caption ErrorCaption, no parent, only OK, no icon.
class QtMessageBoxes : public IMessageBoxes {
 public:
  void ShowError(const std::string& text) override;
};

// A non-native QFileDialog, kept for the form's lifetime so it remembers its state.
class QtSaveDialog : public ISaveDialog {
 public:
  QtSaveDialog();
  ~QtSaveDialog() override;
  bool Execute() override;
  // The dialog shown by Execute (null before the first use); for tests.
  QFileDialog* Dialog() const { return dialog_.get(); }

 private:
  std::unique_ptr<QFileDialog> dialog_;
};

// The resident shell's desktop steps on Qt. The profile dialog is a non-native QFileDialog
// kept for this object's lifetime, so it remembers its folder and filter.
class QtShellDesktop : public IShellDesktop {
 public:
  QtShellDesktop();
  ~QtShellDesktop() override;
  bool TrayAvailable() override;
  void WatchUserInput() override;
  int RunConflictDialog(TErrorDialog& dialog) override;
  bool RunOpenDialog(std::string& fileName) override;
  bool StartProgram(const std::string& path) override;
  void OpenHelp(const std::string& helpFile, const std::string& topic) override;
  void PopupMenu(QMenu& menu) override;
  void Quit(int exitCode) override;
  // The dialog shown by RunOpenDialog (null before the first use); for tests.
  QFileDialog* OpenDialog() const { return openDialog_.get(); }

 private:
  std::unique_ptr<QFileDialog> openDialog_;
};

// The application's clipboard; lives as long as this process does.
// A capture still on the clipboard when the object goes (the program ends) is handed to a
// detached copy of the program (as DetachedClipboard does), so it outlives the program and
// the end does not wait for a clipboard manager.
class QtClipboard : public IClipboard {
 public:
  QtClipboard() = default;
  ~QtClipboard() override;
  void SetImage(const Bitmap& bitmap) override;
  // PNG first, then BMP, then JPEG by the bytes the clipboard offers (decoded by our own
  // decoders, within their limits); other images as Qt holds them.
  std::optional<Bitmap> GetImage() override;

 private:
  QPointer<QMimeData> data_;  // what SetImage last put there; QClipboard owns it
};

// For a process that ends right after the capture: an X selection dies with its owner, so
// the image is handed to a detached copy of this program (`FKeep --serve-clipboard`),
// which owns the clipboard until another client takes it over. Returns once that copy
// owns it; raises when it could not take it.
class DetachedClipboard : public IClipboard {
 public:
  void SetImage(const Bitmap& bitmap) override;
  // As QtClipboard reads it.
  std::optional<Bitmap> GetImage() override;
};

// The body of `FKeep --serve-clipboard`: reads a PPM image from stdin, takes the
// clipboard, writes one byte to stdout when it owns it, and serves until it loses it.
// Returns the process's exit code.
int ServeClipboard(int& argc, char** argv);

}  // namespace fkeep
