// What the sound tests share: WAV files built byte by byte, and a private HOME whose .asoundrc
// turns ALSA's devices into files of raw samples.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// A device that plays in real time: a FIFO (made at `path`, which the test's .asoundrc names
// as the file plugin's output) read at `bytesPerSecond`, the way a sound card takes samples,
// so a long sound really takes its length. The pipe holds one page only. Each opening by a
// writer is one stream, read to its end; Hurry() reads whatever comes as fast as it comes.
class RealTimeFifo {
 public:
  RealTimeFifo(std::string path, size_t bytesPerSecond)
      : path_(std::move(path)), bytesPerTick_(std::max<size_t>(1, bytesPerSecond / 100)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
    thread_ = std::thread([this] { Read(); });
  }
  ~RealTimeFifo() {
    quit_ = true;
    hurry_ = true;
    // A reader waiting for a writer is let go by a writer that comes and goes (which can
    // only open once the reader is at its open).
    while (!done_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }
  RealTimeFifo(const RealTimeFifo&) = delete;
  RealTimeFifo& operator=(const RealTimeFifo&) = delete;

  void Hurry() { hurry_ = true; }
  // Waits until the streams so far meet `done` (with a generous deadline); false on time out.
  template <class F>
  bool WaitFor(F done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return done(streams_, ended_); });
  }
  // The bytes of each stream so far; `ended` counts the streams that have ended.
  std::vector<std::string> Streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
  }

 private:
  void Read() {
    ReadStreams();
    done_ = true;
  }
  void ReadStreams() {
    while (!quit_) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      ::fcntl(fd, F_SETPIPE_SZ, 4096);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        streams_.emplace_back();
      }
      std::vector<char> buffer(65536);
      for (;;) {
        const size_t want = hurry_ ? buffer.size() : bytesPerTick_;
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n <= 0) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          streams_.back().append(buffer.data(), size_t(n));
        }
        changed_.notify_all();
        // The device's pace, not a wait for a condition.
        if (!hurry_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::close(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++ended_;
      }
      changed_.notify_all();
    }
  }

  const std::string path_;
  const size_t bytesPerTick_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> hurry_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> streams_;
  size_t ended_ = 0;
  std::thread thread_;
};

}  // namespace fk_test
