// Images other programs put on the clipboard: PNG, JPEG and BMP files made by netpbm,
// libjpeg's cjpeg and ImageMagick decode to what independent decoders (pngtopnm, djpeg,
// bmptopnm) read from them, pixel for pixel; sizes over the limits and damaged files are
// refused with the user's message; every saved fuzzer input keeps the fuzzer's rules.
#include <gtest/gtest.h>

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

TEST(ClipboardImage, TheLimitsAreASideOf65535AndSixtyFourMebipixels) {
  EXPECT_NO_THROW(CheckPasteSize(65535, 1));
  EXPECT_NO_THROW(CheckPasteSize(8192, 8192));
  EXPECT_THROW(CheckPasteSize(65536, 1), ClipboardImageError);
  EXPECT_THROW(CheckPasteSize(1, 65536), ClipboardImageError);
  EXPECT_THROW(CheckPasteSize(8192, 8193), ClipboardImageError);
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
