// WAV files read from a byte buffer: the chunk walk, the sample formats the player plays,
// and the one conversion it needs when a device refuses a format. Free of ALSA, so tests
// and the fuzzer feed raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fk {

// The largest sound file the player reads: a bit over six minutes of CD-quality stereo, far
// beyond any sound played after a capture, and small enough to hold in memory at once.
inline constexpr size_t kMaxWavFileBytes = size_t(64) << 20;

// How the samples are stored: little-endian, interleaved frame by frame. U8 is unsigned
// (silence 128), S24 packed in three bytes, the floats run from -1 to 1.
enum class WavSampleFormat { U8, S16, S24, S32, Float32, Float64 };

// 1, 2, 3, 4, 4 and 8.
uint32_t WavBytesPerSample(WavSampleFormat format);

// What a WAV file holds, as the player needs it.
struct WavSound {
  WavSampleFormat Format = WavSampleFormat::S16;
  uint32_t Channels = 0;
  uint32_t SampleRate = 0;
  uint64_t Frames = 0;
  // The samples of every whole frame, pointing into the buffer that was read.
  std::string_view Samples;

  uint32_t FrameBytes() const { return Channels * WavBytesPerSample(Format); }
};

// Why a file is no sound we play. Each names the first problem met.
enum class WavError {
  None,
  NotWave,        // no "RIFF" header with the form type "WAVE"
  BrokenChunk,    // a chunk before the samples runs past the end of the file
  NoFormat,       // "data" (or the end of the file) before any "fmt " chunk
  NoData,         // a "fmt " chunk but no "data" chunk
  ShortFormat,    // the "fmt " chunk is too small for what its format tag needs
  Compressed,     // any encoding but integer PCM and IEEE float, extensible or not
  BadChannels,    // 0, or more than kMaxWavChannels
  BadSampleRate,  // outside kMinWavRate..kMaxWavRate
  BadSampleSize,  // a bits-per-sample value the encoding does not have here
  BadBlockAlign,  // a block align other than channels x bytes per sample
};

inline constexpr uint32_t kMaxWavChannels = 8;
inline constexpr uint32_t kMinWavRate = 1000;
inline constexpr uint32_t kMaxWavRate = 384000;

// Reads the WAV file held in `bytes`; on None `sound` describes it and points into `bytes`.
// The first "fmt " chunk counts, and it must come before "data". Every chunk before "data"
// must lie inside the file; odd-sized chunks carry one pad byte. The RIFF size is not used:
// streaming writers leave it 0 or 0xFFFFFFFF, and the file's real end bounds every chunk
// anyway. A "data" chunk that claims more than the file holds gives the whole frames that
// are there (what a recorder that stopped early leaves behind). Linear in the number of
// chunks; allocates nothing.
WavError ParseWav(std::string_view bytes, WavSound& sound);

// The text of an error, for messages and test output ("no fmt chunk before the samples").
const char* WavErrorText(WavError error);

// Converts `count` samples starting at sample `first` (counted over all channels) to signed
// 16 bits into `out`: integer formats keep their top 16 bits, U8 is re-centred, floats are
// clamped to -1..1 and rounded (NaN is silence). The caller keeps first + count within
// Frames x Channels.
void WavSamplesToS16(const WavSound& sound, uint64_t first, size_t count, int16_t* out);

}  // namespace fk
