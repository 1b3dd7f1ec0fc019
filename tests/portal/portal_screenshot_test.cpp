// The Screenshot portal's client and the screen over it, against the real xdg-desktop-portal
// with our fake desktop behind it (PortalSession.h).
#include <png.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "PortalScreen.h"
#include "PortalScreenshot.h"
#include "PortalSession.h"

using namespace fkeep;

namespace {

constexpr int W = 7, H = 5;

// The colour of pixel x, y in the PNG the desktop hands over: each one different.
png_byte Red(int x, int) {
  return png_byte(10 + 30 * x);
}
png_byte Green(int, int y) {
  return png_byte(5 + 40 * y);
}
png_byte Blue(int x, int y) {
  return png_byte(200 - 9 * (x + W * y));
}

void WritePng(const std::string& path) {
  std::vector<png_byte> rgb;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) rgb.insert(rgb.end(), {Red(x, y), Green(x, y), Blue(x, y)});
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = W;
  image.height = H;
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr))
      << image.message;
}

bool Empty(const std::string& dir) {
  return std::filesystem::is_empty(dir);
}

class PortalScreenshotTest : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = PortalSession::Unavailable()) GTEST_SKIP() << *why;
  }
  // The portal with the fake answering as `config` says, the PNG in place for it.
  PortalSession& Start(const std::string& config) {
    session_.emplace(config, dir_.File("shot.png"));
    WritePng(dir_.File("shot.png"));
    return *session_;
  }

  fk_test::TempDir dir_{"shot"};
  std::optional<PortalSession> session_;
};

TEST_F(PortalScreenshotTest, AreaIsCutFromOneShotWithBlackOutsideAndTheFileIsDeleted) {
  PortalSession& session = Start(R"({"screenshot": "png"})");
  PortalScreen screen;
  TRect desktop;
  ASSERT_TRUE(screen.GetWindowRect(screen.DesktopWindow(), desktop)) << screen.Failure();
  EXPECT_EQ(desktop, (TRect{0, 0, W, H}));
  // Reaching one pixel beyond the shot on every side.
  const TRect area{-1, -1, W + 1, H + 1};
  Bitmap bitmap;
  ASSERT_TRUE(screen.ReadPixels(area, bitmap)) << screen.Failure();
  EXPECT_EQ(session.Control("Shots"), "1");  // the rectangle and the pixels from one shot
  EXPECT_TRUE(Empty(session.Pictures()));    // nothing left in the desktop's Pictures

  ASSERT_EQ(bitmap.Width(), W + 2);
  ASSERT_EQ(bitmap.Height(), H + 2);
  EXPECT_EQ(bitmap.PixelFormat(), 0);
  EXPECT_EQ(bitmap.DeviceDepth(), 24);
  EXPECT_EQ(bitmap.BitsPerPixel(), 32);
  EXPECT_TRUE(bitmap.UnusedByteClear());
  for (int y = 0; y < H + 2; ++y)
    for (int x = 0; x < W + 2; ++x) {
      const uint8_t* p = bitmap.ScanLine(y) + 4 * x;
      const int sx = x - 1, sy = y - 1;
      const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
      const uint8_t want[4] = {inside ? Blue(sx, sy) : uint8_t(0),
                               inside ? Green(sx, sy) : uint8_t(0),
                               inside ? Red(sx, sy) : uint8_t(0), 0};
      ASSERT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(want, want + 4))
          << "pixel " << x << "," << y;
    }

  // A read with no rectangle asked for first takes a shot of its own.
  Bitmap again;
  EXPECT_FALSE(screen.ReadPixels({0, 0, 2, 2}, again));  // the fake's PNG is gone now
  EXPECT_EQ(session.Control("Shots"), "2");
  EXPECT_NE(screen.Failure().find("cannot be read"), std::string::npos) << screen.Failure();
}

struct Refusal {
  const char* config;
  const char* message;  // a part of the message
  bool leavesNoFile;
};

class PortalRefusalTest : public PortalScreenshotTest,
                          public testing::WithParamInterface<Refusal> {};

TEST_P(PortalRefusalTest, SaysWhyAndLeavesNothing) {
  PortalSession& session = Start(GetParam().config);
  TPortalBus bus;
  try {
    TakePortalScreenshot(bus);
    FAIL() << "no error";
  } catch (const PortalError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  EXPECT_TRUE(Empty(session.Pictures()));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PortalRefusalTest,
    testing::Values(Refusal{R"({"screenshot": "cancel"})",
                            "The screenshot was cancelled on the desktop.", true},
                    Refusal{R"({"screenshot": "refuse"})", "The desktop refused the screenshot",
                            true},
                    // The user says no in the permission dialog the portal shows first.
                    Refusal{R"({"screenshot": "png", "access": "deny"})",
                            "The desktop refused the screenshot", true},
                    Refusal{R"({"screenshot": "missing"})",
                            "The screenshot the desktop took cannot be read (", true},
                    Refusal{R"({"screenshot": "notimage"})",
                            "Screenshot 100% #1.png: not a PNG or JPEG image)", true}));

TEST_F(PortalScreenshotTest, PortalThatNeverAnswersTimesOut) {
  Start(R"({"screenshot": "silent"})");
  PortalScreen screen(std::chrono::milliseconds(300));
  TRect desktop;
  EXPECT_FALSE(screen.GetWindowRect(screen.DesktopWindow(), desktop));
  EXPECT_EQ(screen.Failure(), "The desktop's screenshot portal did not answer within 0.3 seconds.");
}

TEST_F(PortalScreenshotTest, MissingPortalIsSaid) {
  PortalSession session(std::nullopt);  // the bus alone
  TPortalBus bus;
  try {
    TakePortalScreenshot(bus);
    FAIL() << "no error";
  } catch (const PortalError& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind(
            "The desktop offers no screenshot portal (org.freedesktop.portal.Screenshot): ", 0),
        0u)
        << e.what();
  }
}

}  // namespace
