// The decisions of the capture pipeline as plain functions: which grab, which delivery,
// which colour depth, which file name, which dialog settings; and the texts FKeep prints
// for actions. Free of Qt and X11 so they test alone.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Rect.h"

class TActionKey;

namespace fkeep {

// The messages of the pipeline.
inline constexpr const char* MsgInvalidAction = "Invalid action requested.";
inline constexpr const char* MsgFailedSaveBitmap = "Failed to save bitmap.";
inline constexpr const char* MsgFormatNotSpecified = "Image format not specified.";
inline constexpr const char* MsgFailedSaveImage = "Failed to save image.";
inline constexpr const char* MsgFailedCopyBitmap = "Failed to copy bitmap.";

enum class TGrabRoute {
  FullScreen,        // GrabFullScreen
  ForegroundWindow,  // GrabForegroundWindow
  ClientArea,        // GrabClientArea
  Overlay,           // the user chooses a rectangle
  None,              // nothing is grabbed (gmNone and every unknown value)
};
TGrabRoute RouteGrab(uint8_t grabMethod);

enum class TDeliveryRoute { Wizard, File, Clipboard, Invalid };
TDeliveryRoute RouteDelivery(bool wizardCapturing, uint8_t saveTo);

// ---- The rectangle selection

struct TPoint {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// The selected rectangle with the pointer at `point` after a press at `press`. For
// gmPredefinedRect: recWidth x recHeight with its top-left pixel under the pointer, never
// clipped to the screen (a right or bottom edge beyond the 32-bit range is held at it); for
// every other method: the rectangle between the two points, whichever way the drag went.
TRect SelectionRect(uint8_t grabMethod, int32_t recWidth, int32_t recHeight, TPoint press,
                    TPoint point);

// The pixels an outline of `rect` can touch (DrawFocusRect): its top and bottom rows and its
// left and right columns, as up to four rectangles that do not overlap; none when the
// rectangle is empty.
std::vector<TRect> OutlineStrips(const TRect& rect);

// The bits per pixel the colour-depth decision compares against, from the X screen's
// depth. X servers store depth 15 in 16-bit pixels just like depth 16, so the pixmap
// format's bits per pixel cannot tell the two apart; the depth can. Depth 15 -> 15,
// 16 -> 16, 24 and 32 -> 32 (their pixels are 32 bits wide), 8 -> 8; others unchanged.
int ScreenBitsForDepth(int depth);

// The pixel-format code the capture must be converted to (1..7), or nothing when it is
// kept as it is. PixelFormat 1..7 is taken as is; 0 converts to 24 bits (code 6) only for
// a 15-bit screen with Prevent15bit, 16 with Prevent16bit, 32 with Prevent32bit; 8..255
// leave the capture alone.
std::optional<int> ColorDepthTarget(uint8_t pixelFormat, int screenBits, bool prevent15,
                                    bool prevent16, bool prevent32);
std::optional<int> ColorDepthTarget(const TActionKey& action, int screenBits);

// The folder automatic names go to: the action's TargetDir, else the profile's; empty
// means "./"; a "/" is appended unless the text ends with one.
std::string AutoNameDirectory(const std::string& actionDir, const std::string& profileDir);

// Automatic name number N: dir + "Shot" + N in decimal + extension (kept exactly as given).
std::string AutoName(const std::string& dir, const std::string& extension, uint64_t number);

// The first AutoName (N = 0, 1, 2, ...) for which `exists` is false; gaps are filled.
// `exists` is asked in that order.
std::string AutoFileName(const std::string& dir, const std::string& extension,
                         const std::function<bool(const std::string&)>& exists);

// True when something (a file, a folder, even a dangling symbolic link) has that name, so
// automatic naming never writes through a link planted in the target folder.
bool NameTaken(const std::string& path);

// What stderr adds to a failed save's message: the file and the reason ("/home/u/Shot3.bmp:
// No space left on device"), from the system's error when there is one.
std::string SaveFailureDetail(const std::string& fileName, const std::exception& failure);
std::string SaveFailureDetail(const std::string& fileName, int error);
// ... and to "Image format not specified.": the file and the formats there are.
std::string UnknownFormatDetail(const std::string& fileName);

// `FKeep --run NAME`, with `--no-dialogs` before or after the two (the word after --run is
// always the name). Nothing for any other command line; `args` leaves out the program.
struct TRunOptions {
  std::string Name;
  bool Dialogs = true;
  friend bool operator==(const TRunOptions&, const TRunOptions&) = default;
};
std::optional<TRunOptions> ParseRunOptions(const std::vector<std::string>& args);

// The save dialog's default extension and filter index for an action's Extension (the
// image format table of ImageConverter.h); nothing when the extension is none of its
// formats (the filter index then stays as it was).
struct TDialogFormat {
  std::string DefaultExt;
  int FilterIndex;
  friend bool operator==(const TDialogFormat&, const TDialogFormat&) = default;
};
std::optional<TDialogFormat> DialogFormatFor(const std::string& extension);

// The filter of the save dialog in its list form ("Name|pattern|Name|pattern"): one entry
// per image format, "Bitmap (*.bmp)|*.bmp" and so on, in the table's order.
std::string SaveDialogFilter();

// Where an action's capture goes, for `FKeep --list`: "file EXT DIR" (with " (asks for
// the name)" when a dialog asks), "clipboard" or "none".
std::string OutputText(const TActionKey& action, const std::string& profileDir);

}  // namespace fkeep
