/*
 * Turns text and mouse drags into checked values, and edits bitmaps within their own bounds. The
 * editor passes a selection's normalised rectangle to the copy and paste functions, which clip it
 * to the picture before touching pixels and report an empty result when nothing is left. Outline
 * and paste calls return the changed rectangles, so the caller can repaint just those. The outline
 * lives in the picture's pixels, so callers toggle it off before reading or editing and on again
 * afterwards.
 */
#include "PreviewLogic.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "CaptureLogic.h"

namespace fkeep {

std::string NotAWholeNumber(const std::string& text) {
  return "'" + text + "' is not a valid whole number.";
}

std::optional<int32_t> ParseWholeNumber(const std::string& text) {
  size_t i = 0, end = text.size();
  while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == end) return std::nullopt;
  int64_t value = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Checked per digit so value can't overflow however long the text is. One past the int32
    // maximum is let through because "-2147483648" needs it; without the minus, the range check
    // below refuses it.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return int32_t(value);
}

// Quality is not reset here and keeps what the caller had in it.
void PrepareWizardAction(TActionKey& a) {
  a.Name.clear();
  a.Modifiers = 0;
  a.VirtualKey = 0;
  a.SaveTo = stNone;
  a.TargetDir.clear();
  a.QuerryFName = false;
  a.Quit = false;
  a.GrabMethod = gmNone;
  a.RecHeight = 0;
  a.RecWidth = 0;
  a.PixelFormat = 7;
}

TActionKey SaveAsAction(int pixelFormat) {
  TActionKey a;
  a.SaveTo = stFile;
  a.QuerryFName = true;
  a.GrabMethod = gmNone;
  a.PixelFormat = uint8_t(pixelFormat);
  a.Quality = 100;
  return a;
}

// A drag may run in any direction: from (50, 40) to (10, 90) gives Left 10, Top 40, Right 50,
// Bottom 90.
TRect TImgSelection::Rect() const {
  return TRect{std::min(StartX, EndX), std::min(StartY, EndY), std::max(StartX, EndX),
               std::max(StartY, EndY)};
}

bool TImgSelection::Empty() const {
  return StartX == EndX || StartY == EndY;
}

// The upper bound is size itself, not size - 1, since a selection's right and bottom edges are
// exclusive and must be able to take in the last pixel.
int32_t ClampToImage(int64_t position, int32_t size) {
  return int32_t(std::clamp<int64_t>(position, 0, std::max<int32_t>(size, 0)));
}

namespace {

// A rectangle wholly outside comes back inverted or without area, so test the result with HasArea.
TRect Clipped(const Bitmap& image, const TRect& r) {
  return TRect{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, image.Width()),
               std::min(r.Bottom, image.Height())};
}

bool HasArea(const TRect& r) {
  return r.Right > r.Left && r.Bottom > r.Top;
}

// A zero bitmap of `like`'s format, palette and screen depth.
Bitmap SameFormat(const Bitmap& like, int32_t width, int32_t height) {
  if (like.PixelFormat() == PixelFormats::pfDevice)
    return Bitmap::Device(width, height, like.DeviceDepth(),
                          like.DeviceDepth() == 8 ? like.Palette() : std::vector<RGBColor>{});
  Bitmap out(width, height, like.PixelFormat());
  if (!like.Palette().empty()) out.SetPalette(like.Palette());
  return out;
}

}  // namespace

std::vector<TRect> ToggleOutline(Bitmap& image, const TImgSelection& selection) {
  if (selection.Empty()) return {};
  const TRect r = selection.Rect();
  image.DrawFocusRect(r);
  std::vector<TRect> changed;
  for (const TRect& strip : OutlineStrips(r)) {
    const TRect c = Clipped(image, strip);
    if (HasArea(c)) changed.push_back(c);
  }
  return changed;
}

Bitmap CopyOut(const Bitmap& image, const TRect& rect) {
  const TRect r = Clipped(image, rect);
  if (!HasArea(r)) return Bitmap();
  Bitmap out = SameFormat(image, r.Width(), r.Height());
  out.CopyRect(TRect{0, 0, r.Width(), r.Height()}, image, r);
  return out;
}

// The copy has to come before the white fill, which overwrites the same pixels.
Bitmap CutOut(Bitmap& image, const TRect& rect) {
  Bitmap out = CopyOut(image, rect);
  image.FillRect(Clipped(image, rect), RGBColor{255, 255, 255});
  return out;
}

bool Crop(Bitmap& image, const TRect& rect) {
  Bitmap out = CopyOut(image, rect);
  if (out.Empty()) return false;
  image = std::move(out);
  return true;
}

// Sums are 64-bit so a large x plus a width can't overflow. Pasting 30 wide at x = 90 into a 100
// wide image changes columns 90 to 100; at x = -10, columns 0 to 20.
std::optional<TRect> PasteArea(const Bitmap& image, const Bitmap& pasted, int32_t x, int32_t y) {
  const int64_t right = std::min<int64_t>(int64_t(x) + pasted.Width(), image.Width());
  const int64_t bottom = std::min<int64_t>(int64_t(y) + pasted.Height(), image.Height());
  const TRect changed = Clipped(image, TRect{x, y, int32_t(std::max<int64_t>(right, x)),
                                             int32_t(std::max<int64_t>(bottom, y))});
  if (pasted.Empty() || !HasArea(changed)) return std::nullopt;
  return changed;
}

std::optional<TRect> Paste(Bitmap& image, const Bitmap& pasted, int32_t x, int32_t y) {
  const std::optional<TRect> changed = PasteArea(image, pasted, x, y);
  if (changed) image.Draw(x, y, pasted);
  return changed;
}

}  // namespace fkeep
