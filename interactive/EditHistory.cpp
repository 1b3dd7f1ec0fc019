#include "EditHistory.h"

#include <algorithm>
#include <utility>

namespace fkeep {

namespace {

size_t StepBytes(const Bitmap& pixels) {
  return pixels.SizeBytes() + 256;  // the step's own bookkeeping, roughly
}

}  // namespace

TEditHistory::TEditHistory(size_t memoryLimit, size_t stepLimit)
    : memoryLimit_(memoryLimit), stepLimit_(std::max<size_t>(stepLimit, 1)) {}

void TEditHistory::Clear() {
  undo_.clear();
  redo_.clear();
  held_ = 0;
  state_ = saved_ = ++next_;
}

void TEditHistory::KeepArea(const Bitmap& picture, const TRect& area,
                            const TImgSelection& selection) {
  const TRect r{std::max(area.Left, 0), std::max(area.Top, 0),
                std::min(area.Right, picture.Width()), std::min(area.Bottom, picture.Height())};
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  Push(TStep{r, CopyOut(picture, r), selection, selection});
}

void TEditHistory::KeepPicture(Bitmap before, const TImgSelection& selectionBefore,
                               const TImgSelection& selectionAfter) {
  Push(TStep{std::nullopt, std::move(before), selectionBefore, selectionAfter});
}

void TEditHistory::Push(TStep step) {
  for (const TStep& s : redo_) held_ -= StepBytes(s.pixels);
  redo_.clear();
  step.before = state_;
  step.after = state_ = ++next_;
  const size_t bytes = StepBytes(step.pixels);
  if (bytes > memoryLimit_) {
    // A change too large to keep cannot be undone, and the steps before it no longer fit
    // the picture it leaves.
    undo_.clear();
    held_ = 0;
    return;
  }
  held_ += bytes;
  undo_.push_back(std::move(step));
  Trim();
}

void TEditHistory::Trim() {
  while (!undo_.empty() && (held_ > memoryLimit_ || undo_.size() > stepLimit_)) {
    held_ -= StepBytes(undo_.front().pixels);
    undo_.pop_front();
  }
}

TEditHistory::TRestored TEditHistory::Swap(TStep& step, Bitmap& picture) {
  held_ -= StepBytes(step.pixels);
  TRestored restored;
  if (step.area) {
    const TRect& a = *step.area;
    Bitmap now = CopyOut(picture, a);
    picture.CopyRect(a, step.pixels, TRect{0, 0, a.Width(), a.Height()});
    step.pixels = std::move(now);
    restored.Area = a;
  } else {
    std::swap(step.pixels, picture);
    restored.Area = TRect{0, 0, picture.Width(), picture.Height()};
    restored.Whole = true;
  }
  held_ += StepBytes(step.pixels);
  return restored;
}

std::optional<TEditHistory::TRestored> TEditHistory::Move(std::deque<TStep>& from,
                                                          std::deque<TStep>& to, bool undo,
                                                          Bitmap& picture,
                                                          TImgSelection& selection) {
  if (from.empty()) return std::nullopt;
  TStep step = std::move(from.back());
  from.pop_back();
  const TRestored restored = Swap(step, picture);
  selection = undo ? step.selectionBefore : step.selectionAfter;
  state_ = undo ? step.before : step.after;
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
