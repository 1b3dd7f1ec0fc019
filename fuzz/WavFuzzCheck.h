// What must hold for any bytes given to the WAV reader; the fuzzer and the replay of its saved
// inputs (tests/unit/platform/fuzz_replay_test.cpp) check the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Wav.h"

namespace fk_fuzz {

// A plain WAV file of `sound`: "fmt " (integer PCM or IEEE float) and "data", nothing else.
inline std::string PlainWav(const fk::WavSound& sound) {
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(char(v >> (8 * i) & 0xFF));
  };
  const bool isFloat =
      sound.Format == fk::WavSampleFormat::Float32 || sound.Format == fk::WavSampleFormat::Float64;
  std::string fmt;
  le(fmt, isFloat ? 3 : 1, 2);
  le(fmt, sound.Channels, 2);
  le(fmt, sound.SampleRate, 4);
  le(fmt, sound.SampleRate * sound.FrameBytes(), 4);
  le(fmt, sound.FrameBytes(), 2);
  le(fmt, fk::WavBytesPerSample(sound.Format) * 8, 2);
  std::string s = "RIFF";
  le(s, uint32_t(4 + 8 + fmt.size() + 8 + sound.Samples.size()), 4);
  s += "WAVEfmt ";
  le(s, uint32_t(fmt.size()), 4);
  s += fmt;
  s += "data";
  le(s, uint32_t(sound.Samples.size()), 4);
  s += sound.Samples;
  return s;
}

// True when the reader's answer for `bytes` is sound: a refusal gives no sound; a sound has a
// playable format, its samples lie inside `bytes` as whole frames, convert without reading
// outside them, and read back the same from a plain file of their own.
inline bool WavCheck(std::string_view bytes) {
  fk::WavSound sound;
  const fk::WavError error = fk::ParseWav(bytes, sound);
  if (error != fk::WavError::None)
    return sound.Frames == 0 && sound.Channels == 0 && sound.Samples.empty();
  if (sound.Channels < 1 || sound.Channels > fk::kMaxWavChannels) return false;
  if (sound.SampleRate < fk::kMinWavRate || sound.SampleRate > fk::kMaxWavRate) return false;
  if (sound.Samples.size() != sound.Frames * sound.FrameBytes()) return false;
  if (sound.Samples.data() < bytes.data() ||
      sound.Samples.data() + sound.Samples.size() > bytes.data() + bytes.size())
    return false;
  int16_t out[4096];
  const uint64_t samples = sound.Frames * sound.Channels;
  for (uint64_t first = 0; first < samples; first += 4096) {
    const uint64_t count = samples - first < 4096 ? samples - first : 4096;
    fk::WavSamplesToS16(sound, first, size_t(count), out);
  }
  const std::string plain = PlainWav(sound);
  fk::WavSound again;
  if (fk::ParseWav(plain, again) != fk::WavError::None) return false;
  return again.Format == sound.Format && again.Channels == sound.Channels &&
         again.SampleRate == sound.SampleRate && again.Frames == sound.Frames &&
         again.Samples == sound.Samples;
}

}  // namespace fk_fuzz
