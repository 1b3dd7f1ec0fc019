/*
 * Holds the reckoning behind the configuration window: it words messages, reads typed text, and
 * turns stored action fields into list positions and control states and back. Functions here work
 * on values passed in and keep no state between calls; FKeepBeside also looks at the file system.
 * A stored action passes through ShowFormatControls into a TFormatControls, PickFormat and
 * ClipboardReaction change that as the user chooses, and StoreFormat writes it back. Most
 * conversions come in pairs that must stay each other's inverse, with -1 as the list position for
 * nothing chosen. Hotkey checks run on the whole list of actions, since a clash is a matter
 * between two of them.
 */
#include "ConfigLogic.h"

#include <sys/stat.h>

#include <limits>

#include "ActionKey.h"
#include "ActionTexts.h"
#include "HKeys.h"
#include "RuntimeDir.h"

namespace fkconfig {

// An empty result means there is no runtime directory, and so no lock path; it must not be opened
// as a file name. The caller's `problem` goes straight to RuntimeDir.
std::string ConfigLockPath(std::string* problem) {
  std::string dir = RuntimeDir(problem);
  return dir.empty() ? std::string() : dir + "/config.lock";
}

// Cuts the last part off a backslash-separated key path: "A\B\C" gives "A\B". A path without a
// backslash has no parent and gives an empty string.
std::string VendorKeyPath(const std::string& keyPath) {
  const size_t slash = keyPath.rfind('\\');
  return slash == std::string::npos ? std::string() : keyPath.substr(0, slash);
}

std::string UnreadProfileText(const std::string& file, const std::string& reason) {
  return "The stored profile could not be read completely.\nFile: " + file + "\nReason: " + reason +
         "\nWhat could be read is shown. Apply and OK ask before they write over the stored "
         "profile.";
}

std::string OverwriteQuestion(const std::string& file, const std::string& reason) {
  return "The stored profile in " + file + " could not be read completely (" + reason +
         ").\nReplace it with the profile shown here?";
}

// `number` is shown as it comes, so callers pass it counted from one, as Called does.
std::string ActionCalled(const std::string& name, int number) {
  // An action without a name (one a damaged store left) is named by its number alone.
  return name.empty() ? "number " + std::to_string(number)
                      : "\"" + name + "\" (number " + std::to_string(number) + ")";
}

std::string NeedsKeyText(const std::string& name, int number) {
  return "The action " + ActionCalled(name, number) + " needs a key. Nothing was stored.";
}

// Gives back the folder, not the program's path, and an empty string when FKeep cannot be started
// from there. stat follows symbolic links, so a link to the program counts; a directory named
// FKeep fails the regular-file test, and 0111 accepts an execute bit for owner, group or others.
std::string FKeepBeside(const std::string& programDir) {
  if (programDir.empty()) return {};
  struct stat st {};
  const std::string program = programDir + "/FKeep";
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
    return {};
  return programDir;
}

std::string NoFKeepFolderReason(const std::string& programDir) {
  return "FKeep has not run yet to record its folder, and no FKeep lies beside this program" +
         (programDir.empty() ? std::string() : " in " + programDir) + ".";
}

std::string StartupFailedText(const std::string& reason) {
  return "The start-up entry could not be written, so logon does not start Framekeep as the "
         "General page says. The rest of the profile was stored.\nReason: " +
         reason;
}

std::string ReadFailedText(const std::string& file, const std::string& reason) {
  return MsgReadFailed + file + "\n" + reason;
}

// Strips control characters as well as blanks, as everything up to ' ' counts. The cast to
// unsigned char matters: where char is signed, bytes of 0x80 and above would be negative and UTF-8
// letters at either end would be cut away. Text of blanks alone ends with first == last and gives
// an empty string.
std::string TrimText(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// Trimming serves only to detect a blank name; a name with visible characters is kept with its
// outer blanks.
std::string StoredName(const std::string& typed) {
  return TrimText(typed).empty() ? std::string(NoName) : typed;
}

// Accepts one optional sign followed by decimal digits and nothing else, so " 5", "5 " and "1.0"
// are refused. The caller trims first if blanks are to be allowed.
std::optional<int32_t> ParseWholeNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Catches both empty text and a sign standing alone, which the loop below would otherwise let
  // through as 0.
  if (i == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // The limit is one above the int32_t maximum because the sign is applied later: "-2147483648"
    // must get through here, while "2147483648" is turned down after the loop. Stopping at once
    // also keeps the int64_t from overflowing on a long row of digits.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string ConversionErrorText(const std::string& text) {
  return "'" + text + "' is not a valid whole number.";
}

// ---- Hotkey

namespace {
constexpr int kDigits = 10, kLetters = 26, kFunctionKeys = 12;
constexpr int kKeyCount = kDigits + kLetters + kFunctionKeys;
}  // namespace

// Built through VirtualKeyAt, so an item's place in the list is the position that VirtualKeyAt and
// KeyPosition use.
std::vector<std::string> KeyItems() {
  std::vector<std::string> items;
  for (int position = 0; position < kKeyCount; ++position)
    items.push_back(fkui::HotkeyText(0, VirtualKeyAt(position)));
  return items;
}

// Digits take positions 0 to 9, letters 10 to 35 and function keys 36 to 47. Position 12 gives 'A'
// + 2, which is 'C'; position 36 gives 0x70. Outside the list the result is 0, which HasKey reads
// as no key.
int32_t VirtualKeyAt(int position) {
  if (position < 0 || position >= kKeyCount) return 0;
  if (position < kDigits) return '0' + position;
  if (position < kDigits + kLetters) return 'A' + (position - kDigits);
  return 0x70 + (position - kDigits - kLetters);
}

// Inverse of VirtualKeyAt. A stored key that the list does not offer, 0 included, gives -1, so no
// item is selected.
int KeyPosition(int32_t virtualKey) {
  if (virtualKey >= '0' && virtualKey <= '9') return virtualKey - '0';
  if (virtualKey >= 'A' && virtualKey <= 'Z') return kDigits + (virtualKey - 'A');
  if (virtualKey >= 0x70 && virtualKey <= 0x7B) return kDigits + kLetters + (virtualKey - 0x70);
  return -1;
}

TModifierMarks ModifierMarksOf(int32_t modifiers) {
  return {(modifiers & 1) != 0, (modifiers & 2) != 0, (modifiers & 4) != 0};
}

// Alt is 1, Ctrl 2 and Shift 4, so Ctrl with Shift gives 6. Any further bit in stored modifiers
// has no mark to carry it and is lost on the way through the marks.
int32_t ModifiersOf(const TModifierMarks& marks) {
  return (marks.Alt ? 1 : 0) | (marks.Ctrl ? 2 : 0) | (marks.Shift ? 4 : 0);
}

// ---- Hotkeys that will not work as set

namespace {

bool HasKey(const THotkeyUse& a) {
  return a.VirtualKey != 0;
}

// Testing one side for a key is enough, as the keys must also be equal. Without that test all
// actions lacking a hotkey would clash with one another.
bool SameCombination(const THotkeyUse& a, const THotkeyUse& b) {
  return HasKey(a) && a.Modifiers == b.Modifiers && a.VirtualKey == b.VirtualKey;
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

// `index` counts from zero and is not checked; the text shows it counted from one.
std::string Called(const std::vector<THotkeyUse>& actions, int index) {
  return ActionCalled(actions[index].Name, index + 1);
}

// What a key without a modifier does, after its name.
std::string NoModifierText(const std::string& key) {
  return "has no Alt, Ctrl or Shift: while FKeep's hotkeys run, it takes " + key +
         " from every program.";
}

}  // namespace

// Entry i lists the other actions that share its combination, in rising order. HotkeyWarning
// relies on that order when it looks at the first entry alone. A clash is recorded on both sides.
std::vector<std::vector<int>> HotkeyClashes(const std::vector<THotkeyUse>& actions) {
  std::vector<std::vector<int>> clashes(actions.size());
  for (size_t i = 0; i < actions.size(); ++i)
    for (size_t j = 0; j < actions.size(); ++j)
      if (i != j && SameCombination(actions[i], actions[j])) clashes[i].push_back(int(j));
  return clashes;
}

bool LacksModifier(const THotkeyUse& action) {
  return HasKey(action) && (action.Modifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT)) == 0;
}

// Describes one action, with clashes first and the missing modifier after. The result is empty
// when there is nothing to say, as for an action without a key. An index outside the list throws
// std::out_of_range through at().
std::string HotkeyHint(const std::vector<THotkeyUse>& actions, int index) {
  const std::vector<std::vector<int>> clashes = HotkeyClashes(actions);
  const THotkeyUse& a = actions.at(index);
  const std::string key = fkui::HotkeyText(a.Modifiers, a.VirtualKey);
  std::vector<std::string> hints;
  std::vector<std::string> others;
  for (int other : clashes.at(index)) others.push_back(Called(actions, other));
  if (!others.empty()) hints.push_back(key + " is also the hotkey of " + Listed(others) + ".");
  if (LacksModifier(a)) hints.push_back(key + " " + NoModifierText(key));
  std::string hint;
  for (const std::string& h : hints) hint += (hint.empty() ? "" : " ") + h;
  return hint;
}

// Gives no question when every hotkey is fine. An action that both shares its combination and
// lacks a modifier appears in two paragraphs, one from each loop. Example: if actions 0, 2 and 3
// share a combination, clashes[2] is {0, 3}; its front 0 is below 2, so the group is named at
// action 0 and skipped at 2 and 3.
std::optional<fkui::TQuestion> HotkeyWarning(const std::vector<THotkeyUse>& actions) {
  const std::vector<std::vector<int>> clashes = HotkeyClashes(actions);
  std::vector<std::string> paragraphs;
  for (size_t i = 0; i < actions.size(); ++i) {
    // Each combination once, where it first appears.
    if (clashes[i].empty() || clashes[i].front() < int(i)) continue;
    std::vector<std::string> sharing{Called(actions, int(i))};
    for (int other : clashes[i]) sharing.push_back(Called(actions, other));
    paragraphs.push_back(fkui::HotkeyText(actions[i].Modifiers, actions[i].VirtualKey) +
                         " is the hotkey of " + Listed(sharing) +
                         ". Only the first gets it; FKeep names the others when it starts its "
                         "hotkeys.");
  }
  for (size_t i = 0; i < actions.size(); ++i) {
    if (!LacksModifier(actions[i])) continue;
    const std::string key = fkui::HotkeyText(actions[i].Modifiers, actions[i].VirtualKey);
    paragraphs.push_back(key + ", the hotkey of " + Called(actions, int(i)) + ", " +
                         NoModifierText(key));
  }
  if (paragraphs.empty()) return std::nullopt;
  fkui::TQuestion warning;
  warning.Caption = WarningCaption;
  warning.Text = "Some hotkeys will not work as set:";
  for (const std::string& paragraph : paragraphs) warning.Text += "\n\n" + paragraph;
  warning.Text += "\n\nApply anyway, or go back and change them?";
  // GoBack below is a position in this list, so the order of the buttons must agree with it. Being
  // both default and Escape, it makes Enter or closing the box leave the hotkeys unapplied.
  warning.Buttons = {"&Apply anyway", "&Go back"};
  warning.Default = GoBack;
  warning.Escape = GoBack;
  warning.Warning = true;
  return warning;
}

// ---- Grab method

std::vector<std::string> GrabMethodItems() {
  std::vector<std::string> items;
  for (uint8_t method = gmFullScreen; method <= gmArbitraryRect; ++method)
    items.push_back(fkui::GrabMethodText(method));
  return items;
}

// The list position is itself the method's value, which needs gmFullScreen to be 0 and the methods
// to be numbered without gaps. 255 marks no choice, and GrabMethodPosition turns it back into -1.
uint8_t GrabMethodAt(int position) {
  return position >= gmFullScreen && position <= gmArbitraryRect ? uint8_t(position) : 255;
}

int GrabMethodPosition(uint8_t grabMethod) {
  return grabMethod <= gmArbitraryRect ? grabMethod : -1;
}

bool SizeEditsApply(int position) {
  return position == gmPredefinedRect;
}

// Any value other than stNone and stClipboard, even an unknown one, counts as saving to a file.
TActionKind KindOf(uint8_t saveTo) {
  if (saveTo == stNone) return TActionKind::Control;
  if (saveTo == stClipboard) return TActionKind::Clipboard;
  return TActionKind::File;
}

// ---- File formats

std::vector<TImageWriter> FileFormatOrder() {
  // PNG came last, after the five the list always had.
  return {TImageWriter::BMP,  TImageWriter::JPEG, TImageWriter::TGA,
          TImageWriter::TIFF, TImageWriter::PCX,  TImageWriter::PNG};
}

// FileFormatAt indexes FileFormatOrder while StoreFormat indexes this list, so the two agree only
// while ImageFormats has exactly one entry for each writer. A second extension for one writer
// would shift the items after it.
std::vector<std::string> FileFormatItems() {
  std::vector<std::string> items;
  for (TImageWriter writer : FileFormatOrder())
    for (const TImageFormat& format : ImageFormats)
      if (format.Writer == writer) items.push_back(format.Extension);
  return items;
}

// Compares writers rather than extensions, so whatever extension ImageFormatFor accepts lands on
// its writer's item. An unknown extension gives -1.
int FileFormatPosition(const std::string& extension) {
  const TImageFormat* format = ImageFormatFor(extension);
  if (!format) return -1;
  const std::vector<TImageWriter> order = FileFormatOrder();
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == format->Writer) return int(i);
  return -1;
}

TImageWriter FileFormatAt(int position) {
  const std::vector<TImageWriter> order = FileFormatOrder();
  return position >= 0 && position < int(order.size()) ? order[position] : TImageWriter::None;
}

std::vector<std::string> BmpDepthItems() {
  return {"Default Screen", "1 bit (2 colors)",    "4 bit (16 colors)",  "8 bit (256 colors)",
          "15 bit",         "16 bit (64K colors)", "24 bit (1M colors)", "32 bit"};
}

std::vector<std::string> TgaDepthItems() {
  return {"8 bit (256 colors)", "24 bit (16M colors)"};
}

std::vector<std::string> PcxDepthItems() {
  return {"1 bit (2 colors)", "4 bit (16 colors)", "8 bit (256 colors)"};
}

namespace {
// These values match the positions of "8 bit" and "24 bit" in BmpDepthItems, where position and
// stored pixel format are the same number.
constexpr uint8_t kPf8bit = 3, kPf24bit = 6;
constexpr int kBmpDepths = 8, kPcxDepths = 3;
}  // namespace

uint8_t BmpPixelFormat(int position) {
  return position >= 0 && position < kBmpDepths ? uint8_t(position) : 255;
}

int BmpDepthPosition(uint8_t pixelFormat) {
  return pixelFormat < kBmpDepths ? pixelFormat : -1;
}

// There are just two depths, so anything but position 0, -1 included, is stored as 24 bit;
// TgaDepthPosition likewise shows any format but 8 bit as 24 bit.
uint8_t TgaPixelFormat(int position) {
  return position == 0 ? kPf8bit : kPf24bit;
}

int TgaDepthPosition(uint8_t pixelFormat) {
  return pixelFormat == kPf8bit ? 0 : 1;
}

// The PCX list has no "Default Screen" item, so positions run one behind the stored value:
// position 2, 8 bit, is stored as 3. No choice is stored as 0, which PcxDepthPosition shows as -1.
uint8_t PcxPixelFormat(int position) {
  return position >= 0 && position < kPcxDepths ? uint8_t(position + 1) : 0;
}

int PcxDepthPosition(uint8_t pixelFormat) {
  return pixelFormat >= 1 && pixelFormat <= kPcxDepths ? pixelFormat - 1 : -1;
}

int TrackBarPosition(int32_t quality) {
  return quality < 1 ? 1 : quality > 100 ? 100 : quality;
}

namespace {

// Shows the group of `writer` and hides the other four.
void ShowOnly(TImageWriter writer, TFormatControls& c) {
  c.ShowBmp = writer == TImageWriter::BMP;
  c.ShowJpg = writer == TImageWriter::JPEG;
  c.ShowPcx = writer == TImageWriter::PCX;
  c.ShowTif = writer == TImageWriter::TIFF;
  c.ShowTga = writer == TImageWriter::TGA;
}

}  // namespace

// Works on a copy of the present state and fills in just the chosen format's controls; those of
// the other formats keep what they had. An extension that is not known selects nothing and hides
// all groups.
TFormatControls ShowFormatControls(const TActionKey& action, TFormatControls c) {
  c.Format = FileFormatPosition(action.Extension);
  c.FormatEnabled = true;
  const TImageWriter writer = FileFormatAt(c.Format);
  switch (writer) {
    case TImageWriter::BMP:
      c.BmpDepthEnabled = true;
      c.BmpDepth = BmpDepthPosition(action.PixelFormat);
      // The Prevent marks apply only to "Default Screen", pixel format 0. With a fixed depth they
      // are disabled and keep their former state instead of taking the action's.
      c.PreventEnabled = action.PixelFormat == 0;
      if (c.PreventEnabled) {
        c.Prevent15 = action.Prevent15bit;
        c.Prevent16 = action.Prevent16bit;
        c.Prevent32 = action.Prevent32bit;
      }
      break;
    case TImageWriter::JPEG:
      // The slider is held to 1 to 100 while the text shows the stored number: a quality of 0 puts
      // the slider at 1 beside the text "0".
      c.Quality = TrackBarPosition(action.Quality);
      c.QualityHint = c.QualityText = std::to_string(action.Quality);
      break;
    case TImageWriter::PCX:
      c.PcxDepth = PcxDepthPosition(action.PixelFormat);
      break;
    case TImageWriter::TGA:
      c.TgaDepth = TgaDepthPosition(action.PixelFormat);
      break;
    case TImageWriter::TIFF:
    case TImageWriter::PNG:
    case TImageWriter::None:
      break;
  }
  ShowOnly(writer, c);
  c.ShowNoDetails = writer == TImageWriter::PNG;
  return c;
}

// Called for a choice by the user, so the format starts from its defaults, not from the action's
// stored values. The group flags have to be read before ShowOnly overwrites them. After PNG none
// is set, so picking JPEG clears ShowNoDetails; where a group was already shown, ShowNoDetails
// changes only for PNG.
TFormatControls PickFormat(int position, TFormatControls c) {
  // A group stands behind grpNODetails only at first; after PNG none does.
  const bool groupBehind = c.ShowBmp || c.ShowJpg || c.ShowPcx || c.ShowTif || c.ShowTga;
  c.Format = position;
  const TImageWriter writer = FileFormatAt(position);
  switch (writer) {
    case TImageWriter::BMP:
      c.BmpDepth = 0;
      c.BmpDepthEnabled = true;
      c.Prevent15 = c.Prevent16 = c.Prevent32 = true;
      c.PreventEnabled = true;
      break;
    case TImageWriter::JPEG:
      c.Quality = 100;
      c.QualityHint = c.QualityText = "100";
      break;
    case TImageWriter::PCX:
      c.PcxDepth = 2;
      break;
    case TImageWriter::TGA:
      c.TgaDepth = 1;
      break;
    case TImageWriter::TIFF:
    case TImageWriter::PNG:
    case TImageWriter::None:
      break;
  }
  ShowOnly(writer, c);
  if (writer == TImageWriter::PNG || !groupBehind) c.ShowNoDetails = writer == TImageWriter::PNG;
  return c;
}

// Writes the fields that the chosen format uses and leaves the rest of the action alone, so a JPEG
// quality survives a change to BMP. With no format chosen the extension becomes empty and the
// pixel format stays as it was.
void StoreFormat(const TFormatControls& c, TActionKey& action) {
  const std::vector<std::string> items = FileFormatItems();
  action.Extension = c.Format >= 0 && c.Format < int(items.size()) ? items[c.Format] : "";
  switch (FileFormatAt(c.Format)) {
    case TImageWriter::BMP:
      action.PixelFormat = BmpPixelFormat(c.BmpDepth);
      action.Prevent15bit = c.Prevent15;
      action.Prevent16bit = c.Prevent16;
      action.Prevent32bit = c.Prevent32;
      break;
    // JPEG and TIFF offer no depth, so both are stored as 24 bit.
    case TImageWriter::JPEG:
      action.PixelFormat = kPf24bit;
      action.Quality = c.Quality;
      break;
    case TImageWriter::PCX:
      action.PixelFormat = PcxPixelFormat(c.PcxDepth);
      break;
    case TImageWriter::TIFF:
      action.PixelFormat = kPf24bit;
      break;
    case TImageWriter::TGA:
      action.PixelFormat = TgaPixelFormat(c.TgaDepth);
      break;
    case TImageWriter::PNG:
      // No depth to choose: PNG keeps the capture's own colours (RGB, or a palette for an
      // 8-bit screen).
      action.PixelFormat = 0;
      break;
    case TImageWriter::None:
      break;
  }
}

// Ticking the clipboard box empties and disables the BMP choices but keeps Format and the group
// flags, so unticking returns to the same format. The BMP depth does not return: it restarts at 0
// with all Prevent marks set.
TFormatControls ClipboardReaction(bool checked, TFormatControls c) {
  c.FormatEnabled = !checked;
  c.BmpDepthEnabled = !checked;
  c.BmpDepth = checked ? -1 : 0;
  c.PreventEnabled = !checked;
  c.Prevent15 = c.Prevent16 = c.Prevent32 = !checked;
  // An action that had no file format needs one once it saves to a file, so the first item, BMP,
  // is picked with its defaults. This must come before the next line, which reads the new Format
  // and overrides the ShowNoDetails that PickFormat left.
  if (!checked && c.Format < 0) c = PickFormat(0, c);
  c.ShowNoDetails = checked || FileFormatAt(c.Format) == TImageWriter::PNG;
  return c;
}

}  // namespace fkconfig
