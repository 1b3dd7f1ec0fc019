// The preview editor's undo and redo, free of Qt: every change to the picture (a cut or a
// paste, which change an area in place; a crop or a writer's conversion, which replace the
// picture whole) is kept as a step that holds what the change replaced, with the selection of
// the time. Undoing a step swaps the pixels it holds with the picture's, so the same step,
// moved to the other list, redoes it; the selection becomes the one before or after. The steps'
// memory is bounded: the oldest are dropped first. Pixels the next undo or redo does not take
// are packed in the background (KeptPixels.h), so whole pictures take little room. The history
// also knows whether the picture differs from the one last captured or saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "Bitmap.h"
#include "KeptPixels.h"
#include "PreviewLogic.h"
#include "Rect.h"

namespace fkeep {

class TEditHistory {
 public:
  static constexpr size_t kMemoryLimit = size_t(512) << 20;
  static constexpr size_t kStepLimit = 100;

  explicit TEditHistory(size_t memoryLimit = kMemoryLimit, size_t stepLimit = kStepLimit);
  TEditHistory(const TEditHistory&) = delete;
  TEditHistory& operator=(const TEditHistory&) = delete;

  // Before `area` of the picture changes in place: keeps its pixels (clipped to the
  // picture; nothing is kept for an area outside it) and the selection, which the change
  // leaves as it is.
  void KeepArea(const Bitmap& picture, const TRect& area, const TImgSelection& selection);
  // The picture was replaced whole (a crop, a conversion): keeps the one before, and the
  // selection before and after.
  void KeepPicture(Bitmap before, const TImgSelection& selectionBefore,
                   const TImgSelection& selectionAfter);

  // What an undo or a redo changed: the picture's pixels under Area, or the whole picture,
  // perhaps of another size or format.
  struct TRestored {
    TRect Area;
    bool Whole = false;
  };
  // Takes back the last change (Undo) or makes the last one taken back again (Redo): the
  // picture and the selection become what they were then. Nothing when there is no step.
  std::optional<TRestored> Undo(Bitmap& picture, TImgSelection& selection);
  std::optional<TRestored> Redo(Bitmap& picture, TImgSelection& selection);

  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  size_t UndoSteps() const { return undo_.size(); }
  size_t RedoSteps() const { return redo_.size(); }
  // The memory the steps hold now, packed or not (a picture being packed counts twice).
  size_t MemoryHeld() const;
  // Returns once the background has packed what it was given (for tests and benchmarks).
  void WaitUntilPacked() const { packer_->WaitIdle(); }
  // How many steps hold their pixels packed (for tests).
  size_t PackedSteps() const;

  // The picture as it is now was captured or saved: Changed is false until it changes.
  void MarkSaved() { saved_ = state_; }
  bool Changed() const { return state_ != saved_; }
  // A new picture: nothing to undo or redo, nothing changed.
  void Clear();

 private:
  struct TStep {
    std::optional<TRect> area;  // none: `pixels` is the whole picture
    TKeptPixels pixels;
    TImgSelection selectionBefore, selectionAfter;
    uint64_t before = 0, after = 0;  // the picture's states on either side of the change
  };
  void Push(TStep step);
  // Swaps the pixels the step holds with the picture's.
  TRestored Swap(TStep& step, Bitmap& picture);
  // Undo (from the undo list to the redo list) or redo (the other way) of the last step.
  std::optional<TRestored> Move(std::deque<TStep>& from, std::deque<TStep>& to, bool undo,
                                Bitmap& picture, TImgSelection& selection);
  // Drops the oldest steps while more are held than the limits allow (then the farthest
  // redo); packing under way is waited for first, since it frees memory.
  void Trim();

  size_t memoryLimit_, stepLimit_;
  // Before the steps: they call their packing off when they go.
  std::unique_ptr<TPixelPacker> packer_ = std::make_unique<TPixelPacker>();
  std::deque<TStep> undo_;  // oldest first
  std::deque<TStep> redo_;  // the next to redo last
  uint64_t state_ = 0, saved_ = 0, next_ = 0;
};

}  // namespace fkeep
