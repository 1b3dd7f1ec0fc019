// Images other programs put on the clipboard: PNG, JPEG and BMP files made by netpbm,
// libjpeg's cjpeg and ImageMagick decode to what independent decoders (pngtopnm, djpeg,
// bmptopnm) read from them, pixel for pixel; sizes over the limits and damaged files are
// refused with the user's message; every saved fuzzer input keeps the fuzzer's rules.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../fuzz/ClipboardImageFuzzCheck.h"
#include "ClipboardImage.h"

using namespace fkeep;

namespace {

const std::filesystem::path Fixtures =
    std::filesystem::path(FK_SOURCE_DIR) / "tests/fixtures/fuzz/clipboard";

std::vector<uint8_t> Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  return {bytes.begin(), bytes.end()};
}

struct Raster {
  int width = 0, height = 0;
  std::vector<RGBColor> pixels;
};

// Runs `command` and reads the binary PPM or PGM it prints (maxval 255 or 65535; 16-bit
// samples keep their high byte, as the decoder does).
Raster RunDecoder(const std::string& command) {
  Raster r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return r;
  std::istringstream in(out);
  std::string magic;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  const int channels = magic == "P6" ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
  for (int i = 0; i < r.width * r.height; ++i) {
    uint8_t s[3];
    for (int c = 0; c < channels; ++c) {
      s[c] = uint8_t(in.get());
      if (bytes == 2) in.get();
    }
    r.pixels.push_back(channels == 3 ? RGBColor{s[0], s[1], s[2]} : RGBColor{s[0], s[0], s[0]});
  }
  return r;
}

struct DecodeCase {
  const char* file;
  const char* decoder;  // "{}" stands for the file
};

class Decodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decodes, AsAnIndependentDecoderReadsIt) {
  const std::filesystem::path file = Fixtures / GetParam().file;
  const std::vector<uint8_t> bytes = Read(file);
  const Bitmap image = DecodeClipboardImage(bytes.data(), bytes.size());
  std::string command = GetParam().decoder;
  command.replace(command.find("{}"), 2, "'" + file.string() + "'");
  const Raster expected = RunDecoder(command + " 2>/dev/null");
  ASSERT_EQ(expected.width, 13) << command;
  EXPECT_EQ(image.PixelFormat(), PixelFormats::pf32bit);
  ASSERT_EQ(image.Width(), expected.width);
  ASSERT_EQ(image.Height(), expected.height);
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x)
      ASSERT_EQ(image.GetPixel(x, y), expected.pixels[size_t(y) * expected.width + x])
          << "at " << x << "," << y;
}

// Transparent parts come out over white.
INSTANTIATE_TEST_SUITE_P(
    Files, Decodes,
    ::testing::Values(
        DecodeCase{"rgb8.png", "pngtopnm {}"}, DecodeCase{"interlaced.png", "pngtopnm {}"},
        DecodeCase{"grey8.png", "pngtopnm {}"}, DecodeCase{"rgb16.png", "pngtopnm {}"},
        DecodeCase{"palette.png", "pngtopnm {}"}, DecodeCase{"bw.png", "pngtopnm {} | ppmtoppm"},
        DecodeCase{"alpha.png", "pngtopnm -mix -background white {}"},
        DecodeCase{"keyed.png", "pngtopnm -mix -background white {}"},
        DecodeCase{"baseline.jpg", "djpeg -pnm {}"}, DecodeCase{"progressive.jpg", "djpeg -pnm {}"},
        DecodeCase{"grey.jpg", "djpeg -pnm {}"}, DecodeCase{"bgr24.bmp", "bmptopnm {}"},
        DecodeCase{"index8.bmp", "bmptopnm {}"}, DecodeCase{"index4.bmp", "bmptopnm {}"},
        DecodeCase{"mono1.bmp", "bmptopnm {} | ppmtoppm"},
        DecodeCase{"core-os2.bmp", "bmptopnm {}"}, DecodeCase{"rgb565.bmp", "bmptopnm {}"},
        DecodeCase{"argb32.bmp", "convert {} -alpha off ppm:-"}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

struct RefusalCase {
  const char* file;
  std::string message;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, WithTheUsersMessage) {
  const std::vector<uint8_t> bytes = Read(Fixtures / GetParam().file);
  try {
    DecodeClipboardImage(bytes.data(), bytes.size());
    FAIL() << "decoded";
  } catch (const ClipboardImageError& e) {
    EXPECT_EQ(e.what(), GetParam().message);
    EXPECT_FALSE(e.Detail().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refusals,
    ::testing::Values(RefusalCase{"wide.png", ClipboardImageTooLarge(70000, 1)},
                      RefusalCase{"many-pixels.png", ClipboardImageTooLarge(8192, 8193)},
                      RefusalCase{"wide.bmp", ClipboardImageTooLarge(65536, 7)},
                      RefusalCase{"cut-rgb8.png", MsgClipboardImageUnreadable},
                      RefusalCase{"cut-bgr24.bmp", MsgClipboardImageUnreadable},
                      RefusalCase{"lying-offset.bmp", MsgClipboardImageUnreadable},
                      RefusalCase{"not-an-image.txt", MsgClipboardImageUnreadable},
                      RefusalCase{"empty", MsgClipboardImageUnreadable}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// libjpeg's fatal errors come back as a refusal that says what libjpeg said.
TEST(ClipboardImage, AJpegLibjpegCannotReadIsRefusedWithItsMessage) {
  std::vector<uint8_t> bytes = Read(Fixtures / "baseline.jpg");
  const uint8_t frame[2] = {0xFF, 0xC0};
  const auto at = std::search(bytes.begin(), bytes.end(), frame, frame + 2);
  ASSERT_NE(at, bytes.end());
  at[4] = 9;  // the sample precision: 9 bits is no baseline JPEG's
  try {
    DecodeClipboardImage(bytes.data(), bytes.size());
    FAIL() << "decoded";
  } catch (const ClipboardImageError& e) {
    EXPECT_EQ(e.what(), std::string(MsgClipboardImageUnreadable));
    EXPECT_NE(e.Detail().find("precision 9"), std::string::npos) << e.Detail();
  }
}

TEST(ClipboardImage, TheLimitsAreASideOf65535AndSixtyFourMebipixels) {
  EXPECT_NO_THROW(CheckPasteSize(65535, 1));
  EXPECT_NO_THROW(CheckPasteSize(8192, 8192));
  EXPECT_THROW(CheckPasteSize(65536, 1), ClipboardImageError);
  EXPECT_THROW(CheckPasteSize(1, 65536), ClipboardImageError);
  EXPECT_THROW(CheckPasteSize(8192, 8193), ClipboardImageError);
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  PutBe32(out, uint32_t(body.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  PutBe32(out, 0);  // the CRC, which the decoder does not read
}

// An 8-bit RGBA PNG of the given size whose image data is a zlib stream of one stored block
// of `stored` zero bytes that goes on no further.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height, uint16_t stored) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBe32(header, width);
  PutBe32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  PutChunk(png, "IHDR", header);
  std::vector<uint8_t> data = {0x78,
                               0x01,
                               0x00,
                               uint8_t(stored),
                               uint8_t(stored >> 8),
                               uint8_t(~stored),
                               uint8_t(~stored >> 8)};
  data.resize(data.size() + stored, 0);
  PutChunk(png, "IDAT", data);
  PutChunk(png, "IEND", {});
  return png;
}

// Runs `body` in a child process whose address space may grow by `room` bytes at most (the
// kernel refuses larger mappings); the child's exit code, or -1 when it did not exit.
template <typename Body>
int InChildWithAddressSpace(size_t room, Body body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    size_t pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages == 0) ::_exit(3);
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + room;
    const rlimit as{limit, limit};
    if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(3);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A few bytes claiming 8192 x 8192 pixels (256 MiB as a bitmap) cannot fill that much: they
// are refused before the memory is taken, so a process that may take only 64 MiB more refuses
// them with the user's message (0), not with a failed allocation (2).
TEST(ClipboardImage, APngWithTooLittleDataForItsSizeIsRefusedBeforeItsMemoryIsTaken) {
  const std::vector<uint8_t> png = PngClaiming(8192, 8192, 16);
  const int code = InChildWithAddressSpace(size_t(64) << 20, [&] {
    try {
      DecodeClipboardImage(png.data(), png.size());
      return 1;
    } catch (const ClipboardImageError& e) {
      return e.what() == std::string(MsgClipboardImageUnreadable) ? 0 : 1;
    } catch (...) {
      return 2;
    }
  });
  EXPECT_EQ(code, 0);
}

// Deflate's greatest expansion is near 1032:1; what a real encoder makes at its best comes
// close to it and still decodes.
TEST(ClipboardImage, AFlatPngAtTheBestCompressionDecodes) {
  std::vector<uint8_t> png;
  FILE* p = ::popen("ppmmake rgb:ff/ff/ff 2048 2048 | pnmtopng -compression 9", "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) png.insert(png.end(), buf, buf + n);
  ASSERT_EQ(::pclose(p), 0);
  // 2048 rows of 257 bytes (one bit a pixel) in about a 990th of that.
  ASSERT_LT(png.size(), 700u);
  const Bitmap image = DecodeClipboardImage(png.data(), png.size());
  ASSERT_EQ(image.Width(), 2048);
  ASSERT_EQ(image.Height(), 2048);
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x)
      ASSERT_EQ(image.GetPixel(x, y), (RGBColor{255, 255, 255})) << "at " << x << "," << y;
}

TEST(FuzzReplay, ClipboardInputsAreRefusedOrDecodeWithinTheLimits) {
  int count = 0;
  for (const auto& e : std::filesystem::directory_iterator(Fixtures)) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().string());
    const std::vector<uint8_t> bytes = Read(e.path());
    EXPECT_TRUE(fk_fuzz::ClipboardImageCheck(bytes.data(), bytes.size()));
    ++count;
  }
  EXPECT_GT(count, 20);
}

}  // namespace
