#include "KeptPixels.h"

#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace fkeep {

namespace {

// Packed in pieces: a call-off waits for one piece at most, and a piece that does not pack
// (noise, a photo) is kept as it is.
constexpr size_t kPiece = size_t(1) << 20;

struct TPiece {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  bool packed = false;  // false: the piece's bytes as they are
};

}  // namespace

struct TPackJob {
  enum class State { Queued, Packing, Raw, Packed };
  State state = State::Queued;  // guarded by the packer's mutex
  std::atomic<bool> callOff{false};
  Bitmap pixels;  // until packed; read by the packer's thread while Packing
  // What the bitmap is made again from.
  int32_t width = 0, height = 0;
  int format = 0, depth = 0;
  std::vector<RGBColor> palette;
  bool unusedByteClear = false;
  size_t bytes = 0;
  std::vector<TPiece> pieces;  // written by the packer's thread while Packing
  size_t packedBytes = 0;
  bool paysNot = false;  // packed whole, but saved too little
};

namespace {

// Packs the job's pixels piece by piece; false when called off or not worth keeping packed
// (less than an eighth saved).
bool PackPieces(TPackJob& job, std::vector<char>& scratch) {
  const char* src = reinterpret_cast<const char*>(std::as_const(job.pixels).Bits());
  for (size_t at = 0; at < job.bytes; at += kPiece) {
    if (job.callOff.load(std::memory_order_relaxed)) return false;
    const size_t len = std::min(kPiece, job.bytes - at);
    const int n = LZ4_compress_default(src + at, scratch.data(), int(len), int(scratch.size()));
    TPiece piece;
    piece.packed = n > 0 && size_t(n) < len;
    piece.size = piece.packed ? size_t(n) : len;
    piece.data = std::make_unique_for_overwrite<char[]>(piece.size);
    std::memcpy(piece.data.get(), piece.packed ? scratch.data() : src + at, piece.size);
    job.packedBytes += piece.size + sizeof(TPiece);
    job.pieces.push_back(std::move(piece));
  }
  return job.packedBytes < job.bytes - job.bytes / 8;
}

Bitmap Unpack(const TPackJob& job) {
  Bitmap b = job.format == PixelFormats::pfDevice
                 ? Bitmap::Device(job.width, job.height, job.depth, job.palette)
                 : Bitmap(job.width, job.height, job.format);
  if (job.format != PixelFormats::pfDevice && !job.palette.empty()) b.SetPalette(job.palette);
  if (b.SizeBytes() != job.bytes) throw BitmapError("Kept pixels do not fit their bitmap");
  char* dst = reinterpret_cast<char*>(b.Bits());
  size_t at = 0;
  for (const TPiece& piece : job.pieces) {
    const size_t len = std::min(kPiece, job.bytes - at);
    if (!piece.packed)
      std::memcpy(dst + at, piece.data.get(), len);
    else if (LZ4_decompress_safe(piece.data.get(), dst + at, int(piece.size), int(len)) != int(len))
      throw BitmapError("Kept pixels cannot be unpacked");
    at += len;
  }
  if (job.unusedByteClear) b.MarkUnusedByteClear();
  return b;
}

}  // namespace

TPixelPacker::~TPixelPacker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TPixelPacker::Add(std::shared_ptr<TPackJob> job) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  queue_.push_back(std::move(job));
  work_.notify_one();
}

bool TPixelPacker::Idle() {
  std::lock_guard lock(mutex_);
  return !busy_ && std::none_of(queue_.begin(), queue_.end(), [](const auto& job) {
    return job->state == TPackJob::State::Queued;
  });
}

void TPixelPacker::WaitIdle() {
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] {
    return !busy_ && std::none_of(queue_.begin(), queue_.end(), [](const auto& job) {
      return job->state == TPackJob::State::Queued;
    });
  });
}

void TPixelPacker::Run() {
  std::vector<char> scratch(static_cast<size_t>(LZ4_compressBound(int(kPiece))));
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::shared_ptr<TPackJob> job = std::move(queue_.front());
    queue_.pop_front();
    if (job->state != TPackJob::State::Queued) continue;  // called off while it waited
    job->state = TPackJob::State::Packing;
    busy_ = true;
    lock.unlock();
    const bool packed = PackPieces(*job, scratch);
    lock.lock();
    job->paysNot = !packed && !job->callOff;
    if (packed && !job->callOff) {
      job->state = TPackJob::State::Packed;
      job->pixels = Bitmap();  // given back under the lock: Bytes() never counts too little
    } else {
      job->pieces.clear();
      job->packedBytes = 0;
      job->state = TPackJob::State::Raw;
    }
    busy_ = false;
    job.reset();
    settled_.notify_all();
  }
}

TKeptPixels& TKeptPixels::operator=(TKeptPixels&& other) noexcept {
  if (this != &other) {
    Release();
    pixels_ = std::move(other.pixels_);
    job_ = std::move(other.job_);
    packer_ = std::exchange(other.packer_, nullptr);
    packPays_ = other.packPays_;
  }
  return *this;
}

TKeptPixels::~TKeptPixels() {
  Release();
}

void TKeptPixels::Release() noexcept {
  if (!job_) return;
  {
    std::lock_guard lock(packer_->mutex_);
    if (job_->state == TPackJob::State::Queued) job_->state = TPackJob::State::Raw;
    job_->callOff = true;  // the packer's thread drops the job within a piece
  }
  job_.reset();
  packer_ = nullptr;
}

void TKeptPixels::Pack(TPixelPacker& packer) {
  if (job_ || !packPays_ || pixels_.SizeBytes() < kPackFrom) return;
  auto job = std::make_shared<TPackJob>();
  job->width = pixels_.Width();
  job->height = pixels_.Height();
  job->format = pixels_.PixelFormat();
  job->depth = pixels_.DeviceDepth();
  job->palette = pixels_.Palette();
  job->unusedByteClear = pixels_.UnusedByteClear();
  job->bytes = pixels_.SizeBytes();
  job->pixels = std::move(pixels_);
  pixels_ = Bitmap();
  job_ = job;
  packer_ = &packer;
  packer.Add(std::move(job));
}

Bitmap& TKeptPixels::Get() {
  if (!job_) return pixels_;
  {
    std::unique_lock lock(packer_->mutex_);
    if (job_->state == TPackJob::State::Queued) job_->state = TPackJob::State::Raw;
    if (job_->state == TPackJob::State::Packing) {
      job_->callOff = true;
      packer_->settled_.wait(lock, [&] { return job_->state != TPackJob::State::Packing; });
    }
  }
  // The packer's thread is done with the job.
  packPays_ = !job_->paysNot;
  Bitmap b = job_->state == TPackJob::State::Raw ? std::move(job_->pixels) : Unpack(*job_);
  pixels_ = std::move(b);
  job_.reset();
  packer_ = nullptr;
  return pixels_;
}

size_t TKeptPixels::Bytes() const {
  if (!job_) return pixels_.SizeBytes();
  std::lock_guard lock(packer_->mutex_);
  switch (job_->state) {
    case TPackJob::State::Queued:
    case TPackJob::State::Packing:
      // The bitmap, what is packed so far (never more than the bitmap) and the scratch
      // piece; a job still waiting counts so too, so the bound holds once it starts.
      return 2 * job_->bytes + size_t(LZ4_compressBound(int(kPiece)));
    case TPackJob::State::Packed:
      return job_->packedBytes;
    default:
      return job_->bytes;
  }
}

bool TKeptPixels::Packed() const {
  if (!job_) return false;
  std::lock_guard lock(packer_->mutex_);
  return job_->state == TPackJob::State::Packed;
}

}  // namespace fkeep
