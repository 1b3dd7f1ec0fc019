// Shared by the encoder tests: temporary folders, patterned bitmaps, running independent
// decoders and reading their PPM output.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "ByteSink.h"
#include "TempDir.h"

namespace encoder_test {

inline uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b.at(at) | b.at(at + 1) << 8);
}

inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(Get16(b, at)) | uint32_t(Get16(b, at + 2)) << 16;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
  EXPECT_LE(at + n, b.size());
  if (at + n > b.size()) return {};
  return {b.begin() + long(at), b.begin() + long(at + n)};
}

using fk_test::TempDir;

// Throws when the file cannot be read: a missing file is not taken for an empty one.
inline std::vector<uint8_t> ReadFile(const std::string& name) {
  const std::string bytes = fk_test::ReadWholeFile(name);
  return {bytes.begin(), bytes.end()};
}

inline void WriteFileText(const std::string& name, const std::string& text) {
  fk_test::WriteWholeFile(name, text);
}

inline bool Exists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// The names in a folder, sorted.
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How a save run under a file-size limit ended.
enum class Limited { Saved, FileTooLarge, OtherError, Killed };

inline const char* ToString(Limited l) {
  switch (l) {
    case Limited::Saved:
      return "saved";
    case Limited::FileTooLarge:
      return "ImageIOError EFBIG";
    case Limited::OtherError:
      return "another error";
    case Limited::Killed:
      return "killed by SIGXFSZ";
  }
  return "?";
}

// Runs `save` in a child process that may not grow any file beyond `limit` bytes, a real
// write error from the kernel as a full disk gives one: the write that crosses the limit
// fails (EFBIG, SIGXFSZ ignored), or with `killed` the kernel's SIGXFSZ ends the process
// right there, half-way through the file.
template <typename Save>
Limited SaveUnderFileLimit(rlim_t limit, bool killed, Save save) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return Limited::OtherError;
  if (pid == 0) {
    const rlimit fsize{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
    int code = 0;
    try {
      save();
    } catch (const ImageIOError& e) {
      code = e.Error() == EFBIG ? 1 : 2;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return WTERMSIG(status) == SIGXFSZ ? Limited::Killed : Limited::OtherError;
  switch (WEXITSTATUS(status)) {
    case 0:
      return Limited::Saved;
    case 1:
      return Limited::FileTooLarge;
    default:
      return Limited::OtherError;
  }
}

// Small deterministic generator, so failures reproduce.
class Pattern {
 public:
  explicit Pattern(uint32_t seed) : s_(seed * 2654435761u + 1) {}
  uint8_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return uint8_t(s_ >> 7);
  }

 private:
  uint32_t s_;
};

// A bitmap of the given code whose every byte, row padding included, is patterned: the
// padding then shows whether any of it leaks into a file.
inline Bitmap PatternedBitmap(int32_t w, int32_t h, int code, uint32_t seed) {
  Bitmap bmp(w, h, code);
  Pattern p(seed);
  uint8_t* bits = bmp.Bits();
  for (size_t i = 0; i < bmp.SizeBytes(); ++i) bits[i] = p.Next();
  return bmp;
}

inline std::vector<RGBColor> PatternedPalette(size_t n, uint32_t seed) {
  Pattern p(seed);
  std::vector<RGBColor> pal(n);
  for (auto& c : pal) c = {p.Next(), p.Next(), p.Next()};
  return pal;
}

// Palette index of pixel (x, y) of a 1-, 4- or 8-bit bitmap, read from its raw bytes.
inline int IndexAt(const Bitmap& bmp, int32_t x, int32_t y) {
  const uint8_t* row = bmp.ScanLine(y);
  switch (bmp.PixelFormat()) {
    case PixelFormats::pf1bit:
      return (row[x / 8] >> (7 - x % 8)) & 1;
    case PixelFormats::pf4bit:
      return (x % 2) ? row[x / 2] & 15 : row[x / 2] >> 4;
    default:
      return row[x];
  }
}

// The colour a 6-bit-per-component palette entry stands for once scaled back to 8 bits,
// spelt out independently of the writers: 0..3 -> 0, 4 -> 4, 128 -> 129, 255 -> 255.
inline uint8_t Scaled(uint8_t c) {
  return uint8_t(((c >> 2) * 255) / 63);
}
inline RGBColor ScaledEntry(const std::vector<RGBColor>& pal, int index) {
  if (size_t(index) >= pal.size()) return {};
  return {Scaled(pal[index].r), Scaled(pal[index].g), Scaled(pal[index].b)};
}

struct Decoded {
  int status = -1;  // exit status of the decoder
  int32_t width = 0, height = 0;
  std::vector<RGBColor> pixels;  // top row first
  std::string error;
};

// `command` with every "{}" replaced by the quoted file name.
inline std::string WithFile(std::string command, const std::string& file) {
  const std::string quoted = "'" + file + "'";
  for (size_t at; (at = command.find("{}")) != std::string::npos;) command.replace(at, 2, quoted);
  return command;
}

// Runs a shell command; returns its exit status and what it printed on standard output.
inline int RunCommand(const std::string& command, std::vector<uint8_t>& out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.insert(out.end(), buf, buf + n);
  const int rc = ::pclose(pipe);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Runs a shell command whose standard output is a binary PPM (P6, maxval 255) and reads it.
inline Decoded RunPpmDecoder(const std::string& command) {
  Decoded d;
  std::vector<uint8_t> out;
  d.status = RunCommand(command + " 2>/dev/null", out);

  // Header: "P6", width, height, maxval, separated by white space (comments skipped).
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < out.size()) {
      if (out[pos] == '#') {
        while (pos < out.size() && out[pos] != '\n') ++pos;
      } else if (std::isspace(out[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    while (pos < out.size() && !std::isspace(out[pos])) t += char(out[pos++]);
    return t;
  };
  if (token() != "P6") {
    d.error = "not a binary PPM from: " + command;
    return d;
  }
  d.width = std::stoi(token());
  d.height = std::stoi(token());
  const std::string maxval = token();
  ++pos;  // the single white-space byte before the samples
  if (maxval != "255") {
    d.error = "maxval " + maxval + " from: " + command;
    return d;
  }
  const size_t count = size_t(d.width) * size_t(d.height);
  if (out.size() - pos < 3 * count) {
    d.error = "short PPM from: " + command;
    return d;
  }
  d.pixels.resize(count);
  for (size_t i = 0; i < count; ++i, pos += 3) d.pixels[i] = {out[pos], out[pos + 1], out[pos + 2]};
  return d;
}

// Decodes `file` with `command` (its "{}" standing for the file) and compares every pixel with
// `expected(x, y)`; reports the first few differences.
template <typename Expected>
void ExpectDecodesTo(const std::string& command, const std::string& file, int32_t w, int32_t h,
                     Expected expected) {
  SCOPED_TRACE(command);
  const Decoded d = RunPpmDecoder(WithFile(command, file));
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.width, w);
  ASSERT_EQ(d.height, h);
  int mismatches = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const RGBColor want = expected(x, y);
      const RGBColor got = d.pixels[size_t(y) * size_t(w) + size_t(x)];
      if (!(want == got) && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): decoded " << int(got.r) << ","
                      << int(got.g) << "," << int(got.b) << ", expected " << int(want.r) << ","
                      << int(want.g) << "," << int(want.b);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A refused write raises before anything is created: an existing file keeps its bytes, a new
// name stays absent, and a stream receives nothing. `writeFile(name)` and `writeStream(sink)`
// call the writer under test.
template <typename WriteFile, typename WriteStream>
void ExpectRefusedWithoutTouchingFiles(const TempDir& dir, const std::string& extension,
                                       WriteFile writeFile, WriteStream writeStream) {
  const std::string name = dir.File("old" + extension);
  WriteFileText(name, "keep me");
  EXPECT_THROW(writeFile(name), ImageIOError);
  EXPECT_EQ(ReadFile(name), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_THROW(writeFile(dir.File("new" + extension)), ImageIOError);
  EXPECT_FALSE(Exists(dir.File("new" + extension)));
  MemorySink sink;
  EXPECT_THROW(writeStream(sink), ImageIOError);
  EXPECT_TRUE(sink.Bytes().empty());
}

// The odd sizes every decoder round trip covers.
struct Size {
  int32_t w, h;
};
inline const Size kDecoderSizes[] = {{1, 1}, {7, 3}, {33, 17}, {640, 480}};

}  // namespace encoder_test
