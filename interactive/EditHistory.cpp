/*
 * Carries replaced pixels between the picture and two lists of steps. KeepArea and KeepPicture
 * build a step and hand it to Push, which empties the redo list and numbers the picture's new
 * state; Undo and Redo both run Move, which exchanges pixels through Swap. Area steps hold only
 * their own rectangle, so each must meet the picture in the state its change left, and every
 * change has to be recorded in order.
 */
#include "EditHistory.h"

#include <algorithm>
#include <utility>

namespace fkeep {

namespace {

constexpr size_t kStepBookkeeping = 256;  // a step's own bytes, roughly

}  // namespace

// At least one step, since with a limit of 0 Trim would drop each new step as soon as Push added
// it.
TEditHistory::TEditHistory(size_t memoryLimit, size_t stepLimit)
    : memoryLimit_(memoryLimit), stepLimit_(std::max<size_t>(stepLimit, 1)) {}

void TEditHistory::Clear() {
  undo_.clear();
  redo_.clear();
  // Numbers are never reused: after Clear gives 1, a cut makes 2, undoing it returns to 1
  // (unchanged), and a different edit then makes 3, not 2.
  state_ = saved_ = ++next_;
}

void TEditHistory::KeepArea(const Bitmap& picture, const TRect& area,
                            const TImgSelection& selection) {
  const TRect r{std::max(area.Left, 0), std::max(area.Top, 0),
                std::min(area.Right, picture.Width()), std::min(area.Bottom, picture.Height())};
  // Returning before Push also leaves the redo list and the state number alone.
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  Push(TStep{r, TKeptPixels(CopyOut(picture, r)), selection, selection});
}

void TEditHistory::KeepPicture(Bitmap before, const TImgSelection& selectionBefore,
                               const TImgSelection& selectionAfter) {
  Push(TStep{std::nullopt, TKeptPixels(std::move(before)), selectionBefore, selectionAfter});
}

size_t TEditHistory::MemoryHeld() const {
  size_t held = 0;
  for (const auto* list : {&undo_, &redo_})
    for (const TStep& s : *list) held += s.pixels.Bytes() + kStepBookkeeping;
  return held;
}

size_t TEditHistory::PackedSteps() const {
  size_t packed = 0;
  for (const auto* list : {&undo_, &redo_})
    for (const TStep& s : *list) packed += s.pixels.Packed();
  return packed;
}

void TEditHistory::Push(TStep step) {
  redo_.clear();
  step.before = state_;
  step.after = state_ = ++next_;
  if (step.pixels.Bytes() + kStepBookkeeping > memoryLimit_) {
    // A change too large to keep cannot be undone, and the steps before it no longer fit
    // the picture it leaves.
    undo_.clear();
    return;
  }
  // The next undo takes the new step as it is; the one before it waits packed.
  if (!undo_.empty()) undo_.back().pixels.Pack(*packer_);
  undo_.push_back(std::move(step));
  Trim();
}

void TEditHistory::Trim() {
  while (undo_.size() > stepLimit_) undo_.pop_front();
  // A step being packed counts more than twice its pixels, so waiting may bring the total under
  // the limit without losing a step.
  while (MemoryHeld() > memoryLimit_) {
    if (!packer_->Idle())
      packer_->WaitIdle();
    else if (!undo_.empty())
      undo_.pop_front();
    else if (!redo_.empty())
      redo_.pop_front();  // what redo would reach last (an undone conversion may grow)
    else
      break;
  }
}

TEditHistory::TRestored TEditHistory::Swap(TStep& step, Bitmap& picture) {
  Bitmap& kept = step.pixels.Get();
  TRestored restored;
  if (step.area) {
    const TRect& a = *step.area;
    // Copied out before CopyRect overwrites the area; it becomes what the opposite move puts back.
    Bitmap now = CopyOut(picture, a);
    picture.CopyRect(a, kept, TRect{0, 0, a.Width(), a.Height()});
    kept = std::move(now);
    restored.Area = a;
  } else {
    std::swap(kept, picture);
    // Read after the swap, so this is the restored picture's size.
    restored.Area = TRect{0, 0, picture.Width(), picture.Height()};
    restored.Whole = true;
  }
  return restored;
}

std::optional<TEditHistory::TRestored> TEditHistory::Move(std::deque<TStep>& from,
                                                          std::deque<TStep>& to, bool undo,
                                                          Bitmap& picture,
                                                          TImgSelection& selection) {
  if (from.empty()) return std::nullopt;
  from.back().pixels.Get();  // unpacked in place first: a failure leaves the step where it was
  TStep step = std::move(from.back());
  from.pop_back();
  const TRestored restored = Swap(step, picture);
  selection = undo ? step.selectionBefore : step.selectionAfter;
  state_ = undo ? step.before : step.after;
  // The step moved next becomes the first this list gives back, so it stays unpacked and the
  // former last one is packed.
  if (!to.empty()) to.back().pixels.Pack(*packer_);
  to.push_back(std::move(step));
  Trim();
  return restored;
}

std::optional<TEditHistory::TRestored> TEditHistory::Undo(Bitmap& picture,
                                                          TImgSelection& selection) {
  return Move(undo_, redo_, true, picture, selection);
}

std::optional<TEditHistory::TRestored> TEditHistory::Redo(Bitmap& picture,
                                                          TImgSelection& selection) {
  return Move(redo_, undo_, false, picture, selection);
}

}  // namespace fkeep
