// The plain logic of the capture wizard and the preview editor, free of Qt: the selection
// and its rectangle, what Copy, Cut, Crop and Paste do to the bitmaps, the outline drawn by
// inversion, the action Save As makes up, the wizard's own action and the whole numbers of
// its boxes. The forms (Wizard.h, Preview.h) hand these their mouse positions and menu
// clicks, so every result can be tested on plain bitmaps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ActionKey.h"
#include "Bitmap.h"
#include "Rect.h"

namespace fkeep {

// The conversion error of the wizard's width and height boxes.
std::string NotAWholeNumber(const std::string& text);

// A whole number as the wizard's boxes take it: optional blanks around it, an optional sign,
// decimal digits, within the 32-bit range. Nothing for any other text.
std::optional<int32_t> ParseWholeNumber(const std::string& text);

// Gives the wizard's action the values it has before each capture: no name, no hotkey, no
// output of its own (the capture goes to the preview), no folder, no dialog, no Quit, no
// grab method yet (gmNone, which the button replaces), no rectangle size, 32 bits. The
// fields nothing on the wizard's route reads are left as they are.
void PrepareWizardAction(TActionKey& action);

// The action "&Save As..." hands to the delivery step: a file whose name the save dialog asks
// for, at the image's own pixel format (so nothing is converted on the way), JPEG at
// quality 100, no grab.
TActionKey SaveAsAction(int pixelFormat);

// A selection in image pixels: where the button went down (start) and the corner that
// follows the mouse (end). Its rectangle is the one between the two, right and bottom
// exclusive, whichever way the drag went. It is empty when that rectangle has no area: a
// click without a drag, or a drag along one row or column, selects nothing to copy, cut or
// crop.
struct TImgSelection {
  int32_t StartX = 0, StartY = 0, EndX = 0, EndY = 0;

  TRect Rect() const;
  bool Empty() const;
  void Clear() { *this = TImgSelection{}; }
  friend bool operator==(const TImgSelection&, const TImgSelection&) = default;
};

// A mouse position held inside the image (0..width, 0..height: the right and bottom edges
// are exclusive), so a drag past the image's edge selects up to that edge.
int32_t ClampToImage(int64_t position, int32_t size);

// Inverts the selection's dotted outline into the image (drawing it again takes it out) and
// returns the image pixels that changed, as up to four strips; nothing for an empty selection.
std::vector<TRect> ToggleOutline(Bitmap& image, const TImgSelection& selection);

// The pixels under `rect` (clipped to the image) as a new bitmap of the image's own format
// and palette. Empty when nothing of the image lies under it.
Bitmap CopyOut(const Bitmap& image, const TRect& rect);

// "Cu&t Selection" on the image: the selected pixels, returned as CopyOut gives them, are
// filled with white in the image.
Bitmap CutOut(Bitmap& image, const TRect& rect);

// "C&rop Image": the image becomes the pixels under `rect`. False, with the image unchanged,
// when nothing of the image lies under it.
bool Crop(Bitmap& image, const TRect& rect);

// "&Paste": `pasted` drawn onto the image with its top-left pixel at (x, y), converted to the
// image's format; what falls outside the image is cut off, and the image keeps its size.
// Returns the image pixels that changed (nothing when none did).
std::optional<TRect> Paste(Bitmap& image, const Bitmap& pasted, int32_t x, int32_t y);
// The image pixels such a paste changes, before it is made (for the undo to keep them).
std::optional<TRect> PasteArea(const Bitmap& image, const Bitmap& pasted, int32_t x, int32_t y);

}  // namespace fkeep
