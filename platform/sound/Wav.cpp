#include "Wav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace fk {

// Samples go to ALSA as they lie in the file, little-endian, and floats are copied as they are.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// The fmt chunk's plain part, and with the extension of WAVE_FORMAT_EXTENSIBLE.
constexpr uint64_t kFmtBytes = 16;
constexpr uint64_t kExtensibleFmtBytes = 40;
constexpr uint16_t kExtensionBytes = 22;
// An extensible subformat is a GUID whose first two bytes are the plain format tag and
// whose other fourteen are these.
constexpr unsigned char kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t U16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint16_t(b[0] | b[1] << 8);
}

uint32_t U32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool IsId(const char* p, const char (&id)[5]) {
  return std::memcmp(p, id, 4) == 0;
}

// The sample format of an encoding (plain tag or subformat) and container size.
WavError SampleFormat(uint16_t tag, uint16_t bits, WavSampleFormat& format) {
  if (tag == kTagPcm) {
    switch (bits) {
      case 8:
        format = WavSampleFormat::U8;
        return WavError::None;
      case 16:
        format = WavSampleFormat::S16;
        return WavError::None;
      case 24:
        format = WavSampleFormat::S24;
        return WavError::None;
      case 32:
        format = WavSampleFormat::S32;
        return WavError::None;
    }
    return WavError::BadSampleSize;
  }
  if (tag == kTagFloat) {
    if (bits == 32) {
      format = WavSampleFormat::Float32;
      return WavError::None;
    }
    if (bits == 64) {
      format = WavSampleFormat::Float64;
      return WavError::None;
    }
    return WavError::BadSampleSize;
  }
  return WavError::Compressed;
}

// Reads the fmt chunk `p` of `size` bytes (already inside the file) into `sound`.
WavError ParseFormat(const char* p, uint64_t size, WavSound& sound) {
  if (size < kFmtBytes) return WavError::ShortFormat;
  uint16_t tag = U16(p);
  const uint16_t channels = U16(p + 2);
  const uint32_t rate = U32(p + 4);
  // p + 8 is the byte rate: derived, often wrong in the wild, and not needed.
  const uint16_t blockAlign = U16(p + 12);
  const uint16_t bits = U16(p + 14);
  if (tag == kTagExtensible) {
    if (size < kExtensibleFmtBytes || U16(p + 16) < kExtensionBytes) return WavError::ShortFormat;
    // Valid bits below the container (20 of 24) still fill the container, left-aligned,
    // so the container size is what is played; more than it is a lie.
    const uint16_t validBits = U16(p + 18);
    if (validBits > bits) return WavError::BadSampleSize;
    // p + 20 is the speaker mask: the channels play in their order whatever it says.
    if (std::memcmp(p + 26, kSubformatTail, sizeof kSubformatTail) != 0)
      return WavError::Compressed;
    tag = U16(p + 24);
    if (tag == kTagExtensible) return WavError::Compressed;
  }
  WavSampleFormat format{};
  if (const WavError e = SampleFormat(tag, bits, format); e != WavError::None) return e;
  if (channels == 0 || channels > kMaxWavChannels) return WavError::BadChannels;
  if (rate < kMinWavRate || rate > kMaxWavRate) return WavError::BadSampleRate;
  if (blockAlign != channels * WavBytesPerSample(format)) return WavError::BadBlockAlign;
  sound.Format = format;
  sound.Channels = channels;
  sound.SampleRate = rate;
  return WavError::None;
}

}  // namespace

uint32_t WavBytesPerSample(WavSampleFormat format) {
  switch (format) {
    case WavSampleFormat::U8:
      return 1;
    case WavSampleFormat::S16:
      return 2;
    case WavSampleFormat::S24:
      return 3;
    case WavSampleFormat::S32:
    case WavSampleFormat::Float32:
      return 4;
    case WavSampleFormat::Float64:
      return 8;
  }
  return 1;
}

WavError ParseWav(std::string_view bytes, WavSound& sound) {
  sound = WavSound();
  const char* const data = bytes.data();
  const uint64_t size = bytes.size();
  if (size < 12 || !IsId(data, "RIFF") || !IsId(data + 8, "WAVE")) return WavError::NotWave;
  WavSound found;
  bool haveFormat = false;
  // Every step moves on by at least a chunk header, so the walk is linear in the file.
  for (uint64_t at = 12; size - at >= 8;) {
    const char* header = data + at;
    const uint64_t chunkSize = U32(header + 4);
    const uint64_t body = at + 8;
    const uint64_t room = size - body;
    if (IsId(header, "data")) {
      if (!haveFormat) return WavError::NoFormat;
      const uint64_t frameBytes = found.FrameBytes();
      found.Frames = std::min(chunkSize, room) / frameBytes;
      found.Samples = bytes.substr(size_t(body), size_t(found.Frames * frameBytes));
      sound = found;
      return WavError::None;
    }
    if (chunkSize > room) return WavError::BrokenChunk;
    if (!haveFormat && IsId(header, "fmt ")) {
      if (const WavError e = ParseFormat(data + body, chunkSize, found); e != WavError::None)
        return e;
      haveFormat = true;
    }
    // The pad byte of an odd chunk may be missing at the very end; the loop's test copes.
    at = body + chunkSize + (chunkSize & 1);
    if (at > size) break;
  }
  return haveFormat ? WavError::NoData : WavError::NoFormat;
}

const char* WavErrorText(WavError error) {
  switch (error) {
    case WavError::None:
      return "a sound";
    case WavError::NotWave:
      return "not a RIFF WAVE file";
    case WavError::BrokenChunk:
      return "a chunk runs past the end of the file";
    case WavError::NoFormat:
      return "no fmt chunk before the samples";
    case WavError::NoData:
      return "no data chunk";
    case WavError::ShortFormat:
      return "the fmt chunk is too short";
    case WavError::Compressed:
      return "not PCM or IEEE float samples";
    case WavError::BadChannels:
      return "unplayable channel count";
    case WavError::BadSampleRate:
      return "unplayable sample rate";
    case WavError::BadSampleSize:
      return "unplayable sample size";
    case WavError::BadBlockAlign:
      return "block align does not match the sample size";
  }
  return "unknown";
}

void WavSamplesToS16(const WavSound& sound, uint64_t first, size_t count, int16_t* out) {
  const uint32_t width = WavBytesPerSample(sound.Format);
  const char* p = sound.Samples.data() + first * width;
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  auto fromFloat = [](double x) -> int16_t {
    if (std::isnan(x)) return 0;
    return int16_t(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
  };
  for (size_t i = 0; i < count; ++i, b += width) {
    switch (sound.Format) {
      case WavSampleFormat::U8:
        out[i] = int16_t((int(b[0]) - 128) * 256);
        break;
      case WavSampleFormat::S16:
        out[i] = int16_t(uint16_t(b[0] | b[1] << 8));
        break;
      case WavSampleFormat::S24:
        out[i] = int16_t(uint16_t(b[1] | b[2] << 8));
        break;
      case WavSampleFormat::S32:
        out[i] = int16_t(uint16_t(b[2] | b[3] << 8));
        break;
      case WavSampleFormat::Float32: {
        float f;
        std::memcpy(&f, b, sizeof f);
        out[i] = fromFloat(f);
        break;
      }
      case WavSampleFormat::Float64: {
        double d;
        std::memcpy(&d, b, sizeof d);
        out[i] = fromFloat(d);
        break;
      }
    }
  }
}

}  // namespace fk
