// What the sound tests share: WAV files built byte by byte, and a private HOME whose .asoundrc
// turns ALSA's devices into files of raw samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "TempDir.h"

namespace fk_test {

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

inline std::string Le16(uint16_t v) {
  return Bytes({v & 0xFF, v >> 8});
}

inline std::string Le32(uint32_t v) {
  return Bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)});
}

// A chunk: id, size, body, and the pad byte an odd body needs.
inline std::string Chunk(std::string_view id, std::string_view body) {
  std::string s(id);
  s += Le32(uint32_t(body.size()));
  s += body;
  if (body.size() % 2) s.push_back('\0');
  return s;
}

// A chunk header that claims `size` bytes, without any body.
inline std::string ChunkHeader(std::string_view id, uint32_t size) {
  return std::string(id) + Le32(size);
}

// A RIFF WAVE file holding `chunks`, with its true RIFF size.
inline std::string RiffWave(std::string_view chunks) {
  return "RIFF" + Le32(uint32_t(4 + chunks.size())) + "WAVE" + std::string(chunks);
}

// The 16 bytes of a plain "fmt " chunk's body. The block align defaults to the true one.
inline std::string FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                           std::optional<uint16_t> blockAlign = std::nullopt) {
  const uint16_t align = blockAlign.value_or(uint16_t(channels * (bits / 8)));
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

inline std::string FmtChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                            std::optional<uint16_t> blockAlign = std::nullopt) {
  return Chunk("fmt ", FmtBody(tag, channels, rate, bits, blockAlign));
}

// WAVE_FORMAT_EXTENSIBLE: the plain part with tag 0xFFFE, then cbSize 22, the valid bits, the
// speaker mask and the subformat GUID (`subTag` followed by the standard tail).
inline std::string ExtensibleFmtChunk(uint16_t subTag, uint16_t channels, uint32_t rate,
                                      uint16_t bits, uint16_t validBits) {
  const std::string tail =
      Bytes({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  return Chunk("fmt ", FmtBody(0xFFFE, channels, rate, bits) + Le16(22) + Le16(validBits) +
                           Le32(channels == 2 ? 3 : 4) + Le16(subTag) + tail);
}

// A whole WAV file of integer PCM samples: "fmt " then "data".
inline std::string PcmWav(uint16_t channels, uint32_t rate, uint16_t bits,
                          std::string_view samples) {
  return RiffWave(FmtChunk(1, channels, rate, bits) + Chunk("data", samples));
}

// A private HOME, with XDG_CONFIG_HOME inside it (ALSA reads $XDG_CONFIG_HOME/alsa/asoundrc
// after ~/.asoundrc, so the user's own could override ours). Its .asoundrc makes "default"
// ALSA's file plugin over the null device: every sample handed to ALSA lands unchanged in
// default.raw, as fast as it is written. "fk_s16_only" takes only integer formats and writes
// signed 16 bits to s16.raw: a device that refuses floats. Make it before the sound library
// is bound, and bind a new one per test: ALSA reads its configuration on first use and
// keeps it until the library object frees it.
class AlsaFileDevices : public TempDir {
 public:
  AlsaFileDevices()
      : TempDir("alsa"), home_("HOME", String()), config_("XDG_CONFIG_HOME", File("config")) {
    Write(".asoundrc",
          "pcm.!default {\n"
          "  type file\n"
          "  slave.pcm \"null\"\n"
          "  file \"" +
              File("default.raw") +
              "\"\n"
              "  format \"raw\"\n"
              "}\n"
              "pcm.fk_s16_only {\n"
              "  type linear\n"
              "  slave {\n"
              "    pcm { type file slave.pcm \"null\" file \"" +
              File("s16.raw") +
              "\" format \"raw\" }\n"
              "    format S16_LE\n"
              "  }\n"
              "}\n");
  }

  // What the device wrote; nullopt when it was never opened.
  std::optional<std::string> Played(std::string_view file = "default.raw") const {
    if (!std::filesystem::exists(File(file))) return std::nullopt;
    return Read(file);
  }

 private:
  ScopedEnv home_;
  ScopedEnv config_;
};

}  // namespace fk_test
