// Pixels the editor's undo keeps, packed with LZ4 while they wait. A 4K capture is 33 MB;
// a screen's flat areas pack to almost nothing, so 30 whole pictures fit a bound that would
// hold 15 of them as they are. Packing runs in a thread of its own (about 50 ms for a 4K
// picture), so an edit never waits for it; unpacking (a few ms) is done when the pixels are
// needed again. Free of Qt.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Bitmap.h"

namespace fkeep {

struct TPackJob;

// The thread that packs. Its jobs' states are guarded by its one mutex.
class TPixelPacker {
 public:
  TPixelPacker() = default;
  TPixelPacker(const TPixelPacker&) = delete;
  TPixelPacker& operator=(const TPixelPacker&) = delete;
  ~TPixelPacker();

  // Returns once no job is waiting or being packed.
  void WaitIdle();
  bool Idle();

 private:
  friend class TKeptPixels;
  void Add(std::shared_ptr<TPackJob> job);
  void Run();

  std::mutex mutex_;
  std::condition_variable work_, settled_;
  std::deque<std::shared_ptr<TPackJob>> queue_;
  bool busy_ = false, stop_ = false;
  std::thread thread_;
};

// One bitmap as the history keeps it: as it is, or packed (or being packed) by a packer,
// which must outlive it.
class TKeptPixels {
 public:
  // Pixels smaller than this are kept as they are: packing them would save little.
  static constexpr size_t kPackFrom = size_t(1) << 20;

  TKeptPixels() = default;
  explicit TKeptPixels(Bitmap pixels) : pixels_(std::move(pixels)) {}
  TKeptPixels(TKeptPixels&&) noexcept = default;
  TKeptPixels& operator=(TKeptPixels&& other) noexcept;
  ~TKeptPixels();

  // Hands the pixels to the packer's thread (nothing when they are small or already packed,
  // or when the last packing of these pixels, or of the picture they were swapped with, did
  // not pay: a photo's undo steps are not packed over and over).
  void Pack(TPixelPacker& packer);
  // The pixels as a bitmap, to read or to change: packing under way is called off (within
  // the piece being packed), packed pixels are unpacked.
  Bitmap& Get();
  // The memory held now. While the pixels wait to be packed or are being packed, that is
  // the bitmap and at most as much again for what is packed so far.
  size_t Bytes() const;
  // Whether the pixels are held packed (for tests).
  bool Packed() const;

 private:
  void Release() noexcept;

  Bitmap pixels_;  // when there is no job
  std::shared_ptr<TPackJob> job_;
  TPixelPacker* packer_ = nullptr;
  bool packPays_ = true;
};

}  // namespace fkeep
