#include "AlsaLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Files.h"

namespace fk {

namespace {

// ALSA's types and constants as its headers define them; the values are part of its ABI
// (libasound.so.2) and match the kernel's sound/asound.h.
struct snd_pcm_t;
using snd_pcm_sframes_t = long;
using snd_pcm_uframes_t = unsigned long;
using snd_lib_error_handler_t = void (*)(const char* file, int line, const char* function, int err,
                                         const char* fmt, ...);
constexpr int kStreamPlayback = 0;       // SND_PCM_STREAM_PLAYBACK
constexpr int kAccessRwInterleaved = 3;  // SND_PCM_ACCESS_RW_INTERLEAVED
constexpr int kOpenNonblock = 1;         // SND_PCM_NONBLOCK
constexpr int kFormatU8 = 1;             // SND_PCM_FORMAT_U8
constexpr int kFormatS16Le = 2;          // SND_PCM_FORMAT_S16_LE
constexpr int kFormatS32Le = 10;         // SND_PCM_FORMAT_S32_LE
constexpr int kFormatFloatLe = 14;       // SND_PCM_FORMAT_FLOAT_LE
constexpr int kFormatFloat64Le = 16;     // SND_PCM_FORMAT_FLOAT64_LE
constexpr int kFormatS24_3Le = 32;       // SND_PCM_FORMAT_S24_3LE

// What ALSA may buffer ahead: short enough that a sound starts soon, long enough that a busy
// machine does not starve the device.
constexpr unsigned kLatencyMicroseconds = 200000;
// Frames handed to ALSA per call, at most: a stop is seen between two calls, and a call
// blocks at most until the device has room for its frames.
constexpr snd_pcm_uframes_t kChunkFrames = 4096;
// ... and at most this share of a second, so a stop takes effect within about 20 ms also
// for slow rates (4096 frames at 8 kHz would be half a second).
constexpr unsigned kChunksPerSecond = 50;
// Underruns and suspends are recovered from; a device that keeps failing is given up on.
constexpr int kMaxRecoveries = 8;

int AlsaFormat(WavSampleFormat format) {
  switch (format) {
    case WavSampleFormat::U8:
      return kFormatU8;
    case WavSampleFormat::S16:
      return kFormatS16Le;
    case WavSampleFormat::S24:
      return kFormatS24_3Le;
    case WavSampleFormat::S32:
      return kFormatS32Le;
    case WavSampleFormat::Float32:
      return kFormatFloatLe;
    case WavSampleFormat::Float64:
      return kFormatFloat64Le;
  }
  return kFormatS16Le;
}

extern "C" void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

struct AlsaLibrary::Api {
  int (*Open)(snd_pcm_t** pcm, const char* name, int stream, int mode);
  int (*Nonblock)(snd_pcm_t* pcm, int nonblock);
  int (*SetParams)(snd_pcm_t* pcm, int format, int access, unsigned channels, unsigned rate,
                   int softResample, unsigned latency);
  snd_pcm_sframes_t (*WriteI)(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames);
  int (*Recover)(snd_pcm_t* pcm, int err, int silent);
  int (*Drain)(snd_pcm_t* pcm);
  int (*Close)(snd_pcm_t* pcm);
  int (*SetErrorHandler)(snd_lib_error_handler_t handler);
  int (*FreeGlobalConfig)();
};

namespace {

template <class F>
void Bind(void* library, const char* name, F& entry) {
  entry = reinterpret_cast<F>(::dlsym(library, name));
  if (!entry) throw SoundLibraryError("Can't link to function");
}

}  // namespace

void AlsaLibrary::LibraryCloser::operator()(void* handle) const {
  ::dlclose(handle);
}

std::string AlsaLibrary::DefaultName() {
  const char* name = std::getenv(kAlsaLibraryVariable);
  return name && *name ? name : kAlsaLibraryName;
}

AlsaLibrary::AlsaLibrary() : AlsaLibrary(DefaultName()) {}

AlsaLibrary::AlsaLibrary(const std::string& name)
    : handle_(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)), api_(std::make_unique<Api>()) {
  // A throw below destroys handle_, so a half-bound library is released again.
  if (!handle_) throw SoundLibraryError("Can't load dll");
  void* lib = handle_.get();
  Bind(lib, "snd_pcm_open", api_->Open);
  Bind(lib, "snd_pcm_nonblock", api_->Nonblock);
  Bind(lib, "snd_pcm_set_params", api_->SetParams);
  Bind(lib, "snd_pcm_writei", api_->WriteI);
  Bind(lib, "snd_pcm_recover", api_->Recover);
  Bind(lib, "snd_pcm_drain", api_->Drain);
  Bind(lib, "snd_pcm_close", api_->Close);
  Bind(lib, "snd_lib_error_set_handler", api_->SetErrorHandler);
  Bind(lib, "snd_config_update_free_global", api_->FreeGlobalConfig);
  api_->SetErrorHandler(&SilentAlsaErrors);
}

AlsaLibrary::~AlsaLibrary() {
  // ALSA keeps the parsed configuration and the plugin modules it opened until told; without
  // this they would stay behind, unreachable, once the library is gone.
  api_->FreeGlobalConfig();
}

namespace {

// Closes the PCM on every way out.
class Pcm {
 public:
  Pcm(int (*close)(snd_pcm_t*), snd_pcm_t* pcm) : close_(close), pcm_(pcm) {}
  ~Pcm() { close_(pcm_); }
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;
  snd_pcm_t* Get() const { return pcm_; }

 private:
  int (*close_)(snd_pcm_t*);
  snd_pcm_t* pcm_;
};

}  // namespace

SoundPlayResult AlsaLibrary::Play(const WavSound& sound, const char* device,
                                  const std::atomic<bool>* stop) const {
  if (sound.Frames == 0) return SoundPlayResult::Played;
  auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
  if (stopped()) return SoundPlayResult::Stopped;
  const Api& api = *api_;
  snd_pcm_t* opened = nullptr;
  if (api.Open(&opened, device, kStreamPlayback, kOpenNonblock) < 0 || !opened)
    return SoundPlayResult::NoDevice;
  const Pcm pcm(api.Close, opened);
  // Opened without blocking; the writes and the drain do block, until the sound is played.
  if (api.Nonblock(pcm.Get(), 0) < 0) return SoundPlayResult::NoDevice;

  auto accepts = [&](int format) {
    return api.SetParams(pcm.Get(), format, kAccessRwInterleaved, sound.Channels, sound.SampleRate,
                         1, kLatencyMicroseconds) >= 0;
  };
  const bool asIs = accepts(AlsaFormat(sound.Format));
  if (!asIs && (sound.Format == WavSampleFormat::S16 || !accepts(kFormatS16Le)))
    return SoundPlayResult::FormatRefused;

  // Hands `frames` frames at `data` to the device, recovering from underruns and suspends.
  int recoveries = 0;
  auto write = [&](const char* data, snd_pcm_uframes_t frames, size_t frameBytes) {
    while (frames > 0) {
      const snd_pcm_sframes_t written = api.WriteI(pcm.Get(), data, frames);
      if (written > 0) {
        data += size_t(written) * frameBytes;
        frames -= snd_pcm_uframes_t(written);
        continue;
      }
      if (++recoveries > kMaxRecoveries) return false;
      if (written < 0 && api.Recover(pcm.Get(), int(written), 1) < 0) return false;
    }
    return true;
  };

  // Closing the device (Pcm's destructor) drops what it still holds: a stop cuts off.
  const snd_pcm_uframes_t chunkFrames =
      std::clamp<snd_pcm_uframes_t>(sound.SampleRate / kChunksPerSecond, 1, kChunkFrames);
  if (asIs) {
    const size_t frameBytes = sound.FrameBytes();
    for (uint64_t frame = 0; frame < sound.Frames; frame += chunkFrames) {
      if (stopped()) return SoundPlayResult::Stopped;
      const auto frames = snd_pcm_uframes_t(std::min<uint64_t>(chunkFrames, sound.Frames - frame));
      if (!write(sound.Samples.data() + frame * frameBytes, frames, frameBytes))
        return SoundPlayResult::DeviceFailed;
    }
  } else {
    std::vector<int16_t> chunk(chunkFrames * sound.Channels);
    const size_t frameBytes = sound.Channels * sizeof(int16_t);
    for (uint64_t frame = 0; frame < sound.Frames; frame += chunkFrames) {
      if (stopped()) return SoundPlayResult::Stopped;
      const auto frames = snd_pcm_uframes_t(std::min<uint64_t>(chunkFrames, sound.Frames - frame));
      WavSamplesToS16(sound, frame * sound.Channels, frames * sound.Channels, chunk.data());
      if (!write(reinterpret_cast<const char*>(chunk.data()), frames, frameBytes))
        return SoundPlayResult::DeviceFailed;
    }
  }
  int drained;
  do {
    drained = api.Drain(pcm.Get());
  } while (drained == -EINTR);
  return drained < 0 ? SoundPlayResult::DeviceFailed : SoundPlayResult::Played;
}

SoundPlayResult AlsaLibrary::PlayFile(const std::string& path, const char* device,
                                      const std::atomic<bool>* stop) const {
  std::string bytes;
  FileReadError error;
  if (!ReadRegularFile(path, kMaxWavFileBytes, bytes, error)) return SoundPlayResult::Unreadable;
  WavSound sound;
  if (ParseWav(bytes, sound) != WavError::None) return SoundPlayResult::NotASound;
  return Play(sound, device, stop);
}

}  // namespace fk
