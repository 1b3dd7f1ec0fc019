// A screenshot of the whole desktop through org.freedesktop.portal.Screenshot, the way to the
// screen's pixels on desktops that offer no other (GNOME, KDE): the portal writes a PNG file,
// and its uri comes back in the request's Response. The file is read, deleted (it would
// otherwise be left in the user's Pictures folder) and decoded by imaging's decoders, held to
// their limits.
#pragma once

#include <chrono>
#include <string>

#include "Bitmap.h"
#include "PortalBus.h"

namespace fkeep {

// Long enough for the desktop to ask the user for permission first.
inline constexpr std::chrono::milliseconds PortalScreenshotDeadline{60000};
// Larger files are refused: a PNG of the largest image the decoders take is far smaller.
inline constexpr size_t MaxScreenshotFileBytes = size_t(512) << 20;

// The whole desktop as a 32-bit bitmap (B, G, R, 0), taken without asking the user to pick
// anything (interactive: false). Raises PortalError with the message for the user: no
// portal, no answer within `deadline`, cancelled or refused, a file that cannot be read or
// is not an image.
Bitmap TakePortalScreenshot(TPortalBus& bus,
                            std::chrono::milliseconds deadline = PortalScreenshotDeadline);

// The local path a file:// uri names, percent-decoded. Raises PortalError for any other uri.
std::string PathOfFileUri(const std::string& uri);

// Reads and decodes the screenshot at `path`, deleting it once it is read, also when it
// does not decode. Only a regular file is opened (never through a link) and deleted.
Bitmap ReadScreenshotFile(const std::string& path);

}  // namespace fkeep
