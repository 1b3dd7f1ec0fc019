// TPreviewForm, the preview editor: a capture from the wizard in a scrolling window, where
// the mouse (any button) selects a rectangle and the menus copy, cut, crop, paste and save.
// The picture is our own Bitmap; the selection's dotted outline is inverted into it (drawing
// it again takes it out), and the window repaints only the pixels an operation changed, so
// dragging a selection over a 4K capture costs the two outlines and nothing more. Saving goes
// through FOnSave (the program's delivery step) with an action made up for it.
#pragma once

#include <QDialog>
#include <QPointF>
#include <functional>
#include <vector>

#include "Bitmap.h"
#include "EditHistory.h"
#include "PreviewLogic.h"
#include "Rect.h"
#include "Services.h"

class QAction;
class QMenuBar;
class QScrollArea;
class QStatusBar;
class QTimer;

namespace fkeep {

class TPreviewImage;

class TPreviewForm : public QDialog {
  Q_OBJECT

 public:
  // The modal results: "Return to &Wizard", and "&Close" or the window's frame.
  static constexpr int mrToWizard = 1;
  static constexpr int mrClose = 2;

  using TSave = std::function<bool(const TActionKey&, int, Bitmap&)>;

  // Copies go to `clipboard` and pastes come from it; a refused paste is told through
  // `messages`. Either may be null: without a clipboard nothing is copied and a paste finds
  // no image; without messages nothing is told.
  TPreviewForm(IClipboard* clipboard, IMessageBoxes* messages, QWidget* parent = nullptr);
  ~TPreviewForm() override;

  // Set by the wizard before each showing; unset, "&Save As..." does nothing.
  TSave FOnSave;

  // A new picture, a copy of `bitmap`, with no selection.
  void SetImage(const Bitmap& bitmap);
  // Inverts the selection's outline into the picture: shows it, or takes it out again.
  void DrawSelection();
  // Whether the selection reached the clipboard.
  bool CopySelection();

  void MnuFileSaveAsClick();
  void MnuFileToWizardClick();
  void MnuFileCloseClick();
  void MnuEditCopySelectionClick();
  void MnuEditCopyClick();
  void MnuEditCropImageClick();
  void MnuEditCutSelectionClick();
  void MnuEditPasteClick();
  void MnuEditSelectAllClick();
  void MnuEditUndoClick();
  void MnuEditRedoClick();
  void MnuViewZoomInClick();
  void MnuViewZoomOutClick();
  void MnuViewActualSizeClick();
  void MnuViewFitClick();

  // The image's mouse handlers, at x, y in picture pixels (held inside the picture).
  void ImageMouseDown(int32_t x, int32_t y);
  void ImageMouseMove(int32_t x, int32_t y);
  void ImageMouseUp(int32_t x, int32_t y);

  // Where the pointer is while a button is held (global, logical pixels): a drag held
  // beyond the view's edge scrolls it.
  void DragAt(QPointF global);

  // What the form holds and shows, for tests and benchmarks.
  const Bitmap& Picture() const { return FPicture; }
  const TImgSelection& Selection() const { return FSelection; }
  const TEditHistory& History() const { return FHistory; }
  // Device pixels per picture pixel, and whether it follows the window's size.
  double Zoom() const { return FZoom; }
  bool Fit() const { return FFit; }
  bool Selecting() const { return FSelecting; }
  QWidget* Image() const;
  QScrollArea* ScrollBox1() const { return FScrollBox1; }
  QStatusBar* StatusBar() const { return FStatusBar; }
  QMenuBar* MenuBar() const { return FMenuBar; }
  // The picture's pixels the window was last asked to paint again (picture coordinates).
  const std::vector<TRect>& LastRepaint() const;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // These pixels of the picture changed: show them again.
  void Changed(const std::vector<TRect>& areas);
  // The whole picture changed, perhaps its size or layout too.
  void PictureReplaced();
  void Tell(const std::string& text);
  // Undo or redo: the picture and the selection as the history gives them back.
  void Restore(std::optional<TEditHistory::TRestored> (TEditHistory::*step)(Bitmap&,
                                                                            TImgSelection&));
  // Undo and Redo are enabled while there is something to take back or make again.
  void HistoryChanged();
  // "&Save As...": true when the picture was saved.
  bool SaveAs();
  // Whether the editor may close: yes unless the picture changed since it was captured or
  // last saved; then the user is asked to save it (a cancelled or failed save stays), let
  // it go or stay. No while that question or its save is still under way.
  bool MayLeave();
  void Leave(int result);
  // The scroll box's inside in device pixels, without scroll bars.
  QSize ViewSize() const;
  QPointF ViewCentre() const;
  // Shows the whole picture (no larger than pixel for pixel), now and as the window's size
  // changes.
  void FitToWindow();
  // Zooms to `zoom` keeping the picture's point under `anchor` (viewport pixels) in place.
  void SetZoom(double zoom, QPointF anchor);
  void EdgeScrollTick();

  IClipboard* FClipboard;
  IMessageBoxes* FMessages;
  Bitmap FPicture;
  TImgSelection FSelection;
  bool FSelecting = false;
  bool FLeaving = false;  // MayLeave asks, or saves, in a loop of its own
  TEditHistory FHistory;
  double FZoom = 1;
  bool FFit = true;
  int FWheel = 0;  // the wheel's turn not yet a step
  QPointF FDragPoint;
  QTimer* FEdgeScroll = nullptr;
  QMenuBar* FMenuBar = nullptr;
  QScrollArea* FScrollBox1 = nullptr;
  QStatusBar* FStatusBar = nullptr;
  TPreviewImage* FImage = nullptr;
};

}  // namespace fkeep
