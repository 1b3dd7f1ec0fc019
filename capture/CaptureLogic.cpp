/*
 * Turns an action's settings, the screen's depth and the pointer's position into the choices a
 * capture needs, and words the failure and listing texts. The functions keep no state between
 * calls, and only NameTaken looks at the outside world, through the file system. Results are made
 * to be chained: ScreenBitsForDepth gives the screenBits that ColorDepthTarget compares, and
 * AutoNameDirectory gives the dir, already ending in a slash, that AutoFileName passes on to
 * AutoName. Codes outside the known ones fall through to a None, Invalid or empty result instead
 * of an error.
 */
#include "CaptureLogic.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "HKeys.h"
#include "ImageConverter.h"

namespace fkeep {

TGrabRoute RouteGrab(uint8_t grabMethod) {
  switch (grabMethod) {
    case gmFullScreen:
      return TGrabRoute::FullScreen;
    case gmTopWindow:
      return TGrabRoute::ForegroundWindow;
    case gmTopWindowClient:
      return TGrabRoute::ClientArea;
    // Both rectangle methods share one route; SelectionRect tells them apart later by the same
    // grabMethod.
    case gmPredefinedRect:
    case gmArbitraryRect:
      return TGrabRoute::Overlay;
    default:
      return TGrabRoute::None;
  }
}

TDeliveryRoute RouteDelivery(bool wizardCapturing, uint8_t saveTo) {
  // Tested first, so a capture for the wizard goes there even when saveTo holds an unknown code.
  if (wizardCapturing) return TDeliveryRoute::Wizard;
  if (saveTo == stFile) return TDeliveryRoute::File;
  if (saveTo == stClipboard) return TDeliveryRoute::Clipboard;
  return TDeliveryRoute::Invalid;
}

namespace {

// Callers add in 64 bits, where two 32-bit numbers cannot overflow, and clamp afterwards:
// 2147483000 + 1000 gives 2147483647 instead of wrapping to a negative edge.
int32_t Saturated(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

}  // namespace

TRect SelectionRect(uint8_t grabMethod, int32_t recWidth, int32_t recHeight, TPoint press,
                    TPoint point) {
  if (grabMethod == gmPredefinedRect)
    return TRect{point.X, point.Y, Saturated(int64_t(point.X) + recWidth),
                 Saturated(int64_t(point.Y) + recHeight)};
  return TRect{std::min(press.X, point.X), std::min(press.Y, point.Y), std::max(press.X, point.X),
               std::max(press.Y, point.Y)};
}

std::vector<TRect> OutlineStrips(const TRect& r) {
  // From here on there is at least one pixel. Right and Bottom are exclusive, so the last row is
  // Bottom - 1.
  if (r.Right <= r.Left || r.Bottom <= r.Top) return {};
  std::vector<TRect> strips{{r.Left, r.Top, r.Right, r.Top + 1}};
  if (r.Bottom - 1 > r.Top) strips.push_back({r.Left, r.Bottom - 1, r.Right, r.Bottom});
  // The rows own the corners, so the sides run only between them, and a rectangle of one or two
  // rows has none. For {0, 0, 4, 3} the sides are {0, 1, 1, 2} and {3, 1, 4, 2}; one column wide,
  // the left side alone covers it.
  if (r.Bottom - 1 > r.Top + 1) {
    strips.push_back({r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1});
    if (r.Right - 1 > r.Left) strips.push_back({r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1});
  }
  return strips;
}

int ScreenBitsForDepth(int depth) {
  switch (depth) {
    case 24:
    case 32:
      return 32;
    default:
      return depth;
  }
}

std::optional<int> ColorDepthTarget(uint8_t pixelFormat, int screenBits, bool prevent15,
                                    bool prevent16, bool prevent32) {
  if (pixelFormat >= 1 && pixelFormat <= 7) return pixelFormat;
  // A depth 24 screen arrives here as 32, so Prevent32bit applies to it as well.
  if (pixelFormat == 0) {
    if ((screenBits == 15 && prevent15) || (screenBits == 16 && prevent16) ||
        (screenBits == 32 && prevent32))
      return 6;
  }
  return std::nullopt;
}

std::optional<int> ColorDepthTarget(const TActionKey& action, int screenBits) {
  return ColorDepthTarget(action.PixelFormat, screenBits, action.Prevent15bit, action.Prevent16bit,
                          action.Prevent32bit);
}

std::string AutoNameDirectory(const std::string& actionDir, const std::string& profileDir) {
  std::string dir = actionDir.empty() ? profileDir : actionDir;
  if (dir.empty()) return "./";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string AutoName(const std::string& dir, const std::string& extension, uint64_t number) {
  return dir + "Shot" + std::to_string(number) + extension;
}

std::string AutoFileName(const std::string& dir, const std::string& extension,
                         const std::function<bool(const std::string&)>& exists) {
  // The search restarts at 0 on every call and has no upper limit, so it ends only when `exists`
  // returns false; with Shot0 to Shot99 taken it asks 101 times.
  for (uint64_t n = 0;; ++n) {
    std::string name = AutoName(dir, extension, n);
    if (!exists(name)) return name;
  }
}

bool NameTaken(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling one still counts as taken. A lookup that
  // fails for another reason than a missing name sets ec instead of throwing and yields a status
  // for which exists is false, which lets AutoFileName stop.
  auto status = std::filesystem::symlink_status(path, ec);
  return std::filesystem::exists(status);
}

std::string SaveFailureDetail(const std::string& fileName, int error) {
  return fileName + ": " + std::strerror(error);
}

std::string SaveFailureDetail(const std::string& fileName, const std::exception& failure) {
  // The pointer form of the cast gives null for other exception types; those, and an ImageIOError
  // with code 0, fall back to what().
  const auto* io = dynamic_cast<const ImageIOError*>(&failure);
  if (io && io->Error() != 0) return SaveFailureDetail(fileName, io->Error());
  return fileName + ": " + failure.what();
}

std::string UnknownFormatDetail(const std::string& fileName) {
  std::string known;
  for (const TImageFormat& format : ImageFormats) known += std::string(" ") + format.Extension;
  return fileName + ": no image format for this extension (known:" + known + ")";
}

std::optional<TRunOptions> ParseRunOptions(const std::vector<std::string>& args) {
  const std::string noDialogs = "--no-dialogs";
  TRunOptions options;
  // The argument count is matched exactly, so `--run --no-dialogs` runs an action named
  // "--no-dialogs" with dialogs left on.
  if (args.size() == 2 && args[0] == "--run") {
    options.Name = args[1];
  } else if (args.size() == 3 && args[0] == "--run" && args[2] == noDialogs) {
    options.Name = args[1];
    options.Dialogs = false;
  } else if (args.size() == 3 && args[0] == noDialogs && args[1] == "--run") {
    options.Name = args[2];
    options.Dialogs = false;
  } else {
    return std::nullopt;
  }
  return options;
}

std::optional<TDialogFormat> DialogFormatFor(const std::string& extension) {
  const TImageFormat* format = ImageFormatFor(extension);
  if (!format) return std::nullopt;
  // The + 1 skips the leading dot: ".bmp" becomes "bmp".
  return TDialogFormat{format->Extension + 1, format->FilterIndex};
}

std::string SaveDialogFilter() {
  std::string filter;
  for (const TImageFormat& format : ImageFormats) {
    if (!filter.empty()) filter += '|';
    const std::string pattern = std::string("*") + format.Extension;
    filter += std::string(format.FilterName) + " (" + pattern + ")|" + pattern;
  }
  return filter;
}

std::string OutputText(const TActionKey& action, const std::string& profileDir) {
  switch (action.SaveTo) {
    case stFile: {
      std::string text =
          "file " + action.Extension + " " + AutoNameDirectory(action.TargetDir, profileDir);
      if (action.QuerryFName) text += " (asks for the name)";
      return text;
    }
    case stClipboard:
      return "clipboard";
    default:
      return "none";
  }
}

}  // namespace fkeep
