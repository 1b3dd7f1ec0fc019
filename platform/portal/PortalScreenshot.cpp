/*
 * Asks the portal for a screenshot, turns the uri in its answer into a local path, then reads,
 * deletes and decodes the file there. TakePortalScreenshot runs these steps in order, through
 * PathOfFileUri and ReadScreenshotFile. Failures these steps detect are raised as PortalError with
 * a sentence for the user, and image decoder errors are converted to the same type.
 */
#include "PortalScreenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ClipboardImage.h"
#include "Files.h"

namespace fkeep {

namespace {

constexpr const char* MsgShotUnreadable = "The screenshot the desktop took cannot be read";

// Gives -1 for anything but a hex digit, which the uri decoder uses to detect a broken escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Being noreturn, it lets callers carry on below without a return of their own.
[[noreturn]] void Unreadable(const std::string& path, const std::string& why) {
  throw PortalError(std::string(MsgShotUnreadable) + " (" + path + ": " + why + ").");
}

}  // namespace

std::string PathOfFileUri(const std::string& uri) {
  constexpr std::string_view scheme = "file://";
  std::string_view rest(uri);
  if (rest.size() < scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), rest.begin(),
                  [](char a, char b) { return a == std::tolower(b); }))
    throw PortalError(std::string(MsgShotUnreadable) + " (not a local file: " + uri + ").");
  rest.remove_prefix(scheme.size());
  // file:///path, or file://localhost/path.
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/'))
    throw PortalError(std::string(MsgShotUnreadable) + " (not a local file: " + uri + ").");
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // Tested before decoding, so a bare '?' ends the path while an escaped one, "%3F", becomes
    // part of it.
    if (c == '?' || c == '#') break;
    if (c == '%') {
      // Both digits must lie inside the text. "%20" gives 2 * 16 + 0 = 32, a space; a cut-off "%2"
      // at the end gives -1.
      const int hi = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
      const int lo = hi >= 0 ? HexDigit(rest[i + 2]) : -1;
      // "%00" is refused as well: a zero byte would end the path early once it is passed on as a C
      // string.
      if (lo < 0 || (hi == 0 && lo == 0))
        throw PortalError(std::string(MsgShotUnreadable) + " (a malformed uri: " + uri + ").");
      c = char(hi * 16 + lo);
      i += 2;
    }
    path += c;
  }
  return path;
}

Bitmap ReadScreenshotFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a pipe, and O_NOFOLLOW makes it fail with ELOOP when
  // the last component is a symbolic link.
  fk::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.Valid()) {
    if (errno == ELOOP) Unreadable(path, "a symbolic link");
    Unreadable(path, std::strerror(errno));
  }
  struct stat st;
  // Asks about the open descriptor, not the name, so the type and size belong to the file that is
  // read.
  if (::fstat(fd.Get(), &st) != 0) Unreadable(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Unreadable(path, "not a regular file");
  // Gone from the folder before anything else can fail; only if the name still holds the
  // file opened, never what took its place.
  struct stat there;
  if (::lstat(path.c_str(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino)
    ::unlink(path.c_str());
  // The descriptor keeps the contents readable although the name may be gone by now.
  std::string bytes;
  // The size is tested first, so a file known to be too large is not read; the limit passed to the
  // read covers one that grows meanwhile.
  if (uint64_t(st.st_size) > MaxScreenshotFileBytes ||
      !fk::ReadWholeFile(fd.Get(), bytes, MaxScreenshotFileBytes)) {
    // The size is looked at again because errno says nothing about it when the read was skipped.
    if (uint64_t(st.st_size) > MaxScreenshotFileBytes || errno == EFBIG)
      Unreadable(path, "larger than " + std::to_string(MaxScreenshotFileBytes >> 20) + " MiB");
    Unreadable(path, std::strerror(errno));
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  TClipboardBuffer buffer(data, bytes.size());
  TClipboardReader reader(buffer);
  try {
    // The format is taken from the bytes, not from the file's name.
    switch (SniffClipboardImage(data, bytes.size())) {
      case TClipboardImageKind::PNG:
        return DecodeClipboardPng(reader);
      case TClipboardImageKind::JPEG:
        return DecodeClipboardJpeg(reader);
      default:
        Unreadable(path, "not a PNG or JPEG image");
    }
  } catch (const ClipboardImageError& e) {
    // The decoders' own message speaks of the clipboard; their detail says what was wrong.
    const bool tooLarge = std::string_view(e.what()) != MsgClipboardImageUnreadable;
    Unreadable(path, tooLarge ? "too large, " + e.Detail() : e.Detail());
  }
}

Bitmap TakePortalScreenshot(TPortalBus& bus, std::chrono::milliseconds deadline) {
  TPortalResponse response = bus.Request(
      "org.freedesktop.portal.Screenshot", "Screenshot", "screenshot",
      [](sd_bus_message* m, const char* token) {
        // The parent window comes before the options, as the method's signature has it.
        Check(sd_bus_message_append(m, "s", ""), "call");  // no parent window
        Check(sd_bus_message_open_container(m, 'a', "{sv}"), "call");
        AppendOption(m, "handle_token", token);
        AppendOption(m, "interactive", false);
        Check(sd_bus_message_close_container(m), "call");
      },
      deadline);
  if (response.code == 1) throw PortalError("The screenshot was cancelled on the desktop.");
  if (response.code != 0)
    throw PortalError(
        "The desktop refused the screenshot (its screenshot portal answered that it was not "
        "allowed or failed).");
  std::string uri;
  ReadOptions(response.results, [&](const char* key, sd_bus_message* m) {
    if (std::strcmp(key, "uri") != 0) return false;
    const char* value = nullptr;
    // Reads the variant and its string in one step; a value of another type raises PortalError.
    Check(sd_bus_message_read(m, "v", "s", &value), "uri");
    // Copied, because the text belongs to the message that `response` owns.
    uri = value;
    return true;
  });
  // Covers an answer without the key as well as one with an empty value.
  if (uri.empty()) throw PortalError("The desktop's screenshot portal returned no file.");
  return ReadScreenshotFile(PathOfFileUri(uri));
}

}  // namespace fkeep
