// What the sound tests share: WAV files built byte by byte.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace fk_test
