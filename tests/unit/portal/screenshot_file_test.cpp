// The screenshot file the portal names: its uri, and how it is read and deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "PortalScreenshot.h"
#include "TempDir.h"

using namespace fkeep;

namespace {

struct UriCase {
  const char* uri;
  const char* path;  // nullptr: refused
};

class FileUriTest : public testing::TestWithParam<UriCase> {};

TEST_P(FileUriTest, LocalPathOrRefused) {
  if (GetParam().path) {
    EXPECT_EQ(PathOfFileUri(GetParam().uri), GetParam().path);
  } else {
    EXPECT_THROW(PathOfFileUri(GetParam().uri), PortalError);
  }
}

// Escapes are decoded once, and an escaped # (%23) stays in the name while a bare ? or # ends the
// path. The scheme is matched without regard to case, and localhost counts as this machine.
INSTANTIATE_TEST_SUITE_P(
    Uris, FileUriTest,
    testing::Values(
        UriCase{"file:///home/u/Pictures/Screenshot.png", "/home/u/Pictures/Screenshot.png"},
        UriCase{"file:///tmp/Screenshot%20100%25%20%231.png", "/tmp/Screenshot 100% #1.png"},
        UriCase{"FILE://localhost/tmp/a%c3%a9.png", "/tmp/a\xc3\xa9.png"},
        UriCase{"file:///tmp/a.png?x#y", "/tmp/a.png"},
        UriCase{"file:///tmp/a%00b.png", nullptr},  // a name with a NUL
        UriCase{"file:///tmp/a%2", nullptr}, UriCase{"file:///tmp/a%zz", nullptr},
        UriCase{"file://host/tmp/a.png", nullptr},  // another machine's
        UriCase{"http://example.org/a.png", nullptr}, UriCase{"/tmp/a.png", nullptr},
        UriCase{"", nullptr}));

// Gives the text of the PortalError, or an empty string when the read succeeds; an exception of
// another type escapes and fails the test. The read may delete the file, so callers check
// afterwards what is left on disk.
std::string Message(const std::string& path) {
  try {
    ReadScreenshotFile(path);
  } catch (const PortalError& e) {
    return e.what();
  }
  return "";
}

TEST(ScreenshotFileTest, NotAnImageIsSaidAndDeleted) {
  fk_test::TempDir dir;
  const std::string path = dir.Write("shot.png", "not an image\n");
  EXPECT_EQ(Message(path), "The screenshot the desktop took cannot be read (" + path +
                               ": not a PNG or JPEG image).");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The length 16 is passed because the literal holds NULs that would otherwise end the string: 8
// bytes of signature, 4 of chunk length and 4 of chunk name.
TEST(ScreenshotFileTest, DamagedPngIsSaidAndDeleted) {
  fk_test::TempDir dir;
  // A PNG signature and the start of a header, then nothing.
  const std::string path =
      dir.Write("shot.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  EXPECT_NE(Message(path).find("PNG: "), std::string::npos) << Message(path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ScreenshotFileTest, TooLargeAnImageIsSaidAndDeleted) {
  fk_test::TempDir dir;
  // A header claiming 70000 x 20 pixels: refused before any pixel memory is taken.
  const std::string path = dir.Write(
      "shot.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x11\x70\0\0\0\x14", 24));
  // The width bytes 00 01 11 70 make 70000, over the 65535 limit for a side, while 70000 x 20 is
  // only 1400000 pixels, so it is the side limit that refuses this image.
  EXPECT_EQ(Message(path), "The screenshot the desktop took cannot be read (" + path +
                               ": too large, at most 65535 pixels a side and 67108864 pixels).");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ScreenshotFileTest, MissingFileIsSaid) {
  fk_test::TempDir dir;
  EXPECT_EQ(Message(dir.File("gone.png")), "The screenshot the desktop took cannot be read (" +
                                               dir.File("gone.png") +
                                               ": No such file or directory).");
}

// Neither a link nor what it points to is read or deleted, nor anything but a regular file.
TEST(ScreenshotFileTest, OnlyARegularFileIsOpenedAndDeleted) {
  fk_test::TempDir dir;
  const std::string target = dir.Write("keep.txt", "precious");
  std::filesystem::create_symlink(target, dir.File("link.png"));
  // The colon and the closing bracket pin the whole reason, not just a part of it.
  EXPECT_NE(Message(dir.File("link.png")).find(": a symbolic link)"), std::string::npos);
  // is_symlink looks at the link itself, so this shows the link survived; the next line shows its
  // target did too.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.png")));
  EXPECT_EQ(dir.Read("keep.txt"), "precious");

  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // reader that opened it that way would hang the test.
  ASSERT_EQ(mkfifo(dir.File("fifo.png").c_str(), 0600), 0);
  EXPECT_NE(Message(dir.File("fifo.png")).find(": not a regular file)"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.File("fifo.png")));

  // The directory is empty, so a plain remove would succeed on it; that it still exists shows no
  // removal took place.
  std::filesystem::create_directory(dir.File("folder.png"));
  EXPECT_NE(Message(dir.File("folder.png")).find(": not a regular file)"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir.File("folder.png")));
}

}  // namespace
