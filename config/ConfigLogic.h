// The configuration program's plain decisions: its texts, the lists its editor offers and
// how their positions map onto an action's fields, and the format controls as a record.
// Free of Qt and X11 so they test alone, as tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageConverter.h"
#include "Question.h"

class TActionKey;

namespace fkconfig {

// ---- Texts
inline constexpr const char* ApplicationTitle = "Framekeep - Configuration";
inline constexpr const char* FormCaption = "Framekeep - configuration";
inline constexpr const char* ErrorCaption = "Framekeep - Error";
inline constexpr const char* SaveFailedCaption = "FAILED";
inline constexpr const char* MsgMissingVendorKey = "Missing vendor key in Registry.";
inline constexpr const char* MsgMissingAppKey = "Missing application configuration in Registry.";
inline constexpr const char* MsgSaveFailed = "Save operation failed!";
inline constexpr const char* MsgReadFailed = "Failed to read from file: ";
// Said when the store refuses Apply's write (the reason follows on the next line), so an
// edit is never lost without a word.
inline constexpr const char* MsgApplyFailed = "Failed to write the profile to the registry.";
// The caption of a question (Yes or No).
inline constexpr const char* QuestionCaption = "Framekeep - Confirm";
inline constexpr const char* HelpFileName = "Fkeep.hlp";
inline constexpr const char* HelpTopic = "IDH_Contents";
inline constexpr const char* ProfileFilter = "Framekeep profile (*.fkp)|*.fkp|All Files (*.*)|*.*";
inline constexpr const char* ProfileExt = "fkp";
inline constexpr const char* SoundFilter = "Sounds (*.wav)|*.wav";
inline constexpr const char* SoundExt = "wav";
inline constexpr const char* NewActionName = "New Action";
inline constexpr const char* NoName = "Noname";

// Said when the stored profile in `file` could not be read whole (`reason` says why):
// what could be read is shown, and nothing is written over it unasked.
std::string UnreadProfileText(const std::string& file, const std::string& reason);
// Asked at Apply or OK before such a profile is written over.
std::string OverwriteQuestion(const std::string& file, const std::string& reason);
// An action as messages name it: "NAME" (number N), or number N alone when it has no name.
std::string ActionCalled(const std::string& name, int number);
// Said when the action `number` (from 1) has no key: the programs could not load it again.
std::string NeedsKeyText(const std::string& name, int number);
// "Failed to read from file: NAME", and why on the next line.
std::string ReadFailedText(const std::string& file, const std::string& reason);

// ---- The start-up entry
// The folder of the FKeep that lies beside this program in `programDir` (a regular,
// executable file "FKeep"): what the start-up entry starts while FKeep has never run to
// record its own folder (Home). Empty when there is none.
std::string FKeepBeside(const std::string& programDir);
// Why no start-up entry could be formed: Home is empty and no FKeep lies in `programDir`.
std::string NoFKeepFolderReason(const std::string& programDir);
// Said when the start-up entry could not be made as the General page asks.
std::string StartupFailedText(const std::string& reason);

// "config.lock" in the runtime folder, the single-instance lock of this program (FKeep's
// is another file, so both run side by side); empty when there is no usable runtime
// folder (then `problem` says why).
std::string ConfigLockPath(std::string* problem = nullptr);

// The key above the profile's own ("Software\Torvane" for "Software\Torvane\FKeep"); empty
// for a path of one component.
std::string VendorKeyPath(const std::string& keyPath);

// ---- Texts typed into the editor
// Without the blanks and control characters (every character up to the space) at both ends.
std::string TrimText(const std::string& text);
// An action's name as stored, and its line in the list: "Noname" when nothing but blanks
// and control characters was typed, otherwise the text as typed.
std::string StoredName(const std::string& typed);
// A whole number: an optional sign and decimal digits, nothing else, within 32 bits.
std::optional<int32_t> ParseWholeNumber(const std::string& text);
// The conversion error's message for text that is not a whole number.
std::string ConversionErrorText(const std::string& text);

// ---- Hotkey: 48 keys, "0".."9", "A".."Z", "F1".."F12"
std::vector<std::string> KeyItems();
// The virtual-key code at a position of the key list; 0 outside 0..47 (no selection).
int32_t VirtualKeyAt(int position);
// The position of a virtual-key code; -1 (no selection) for any other code, 0 included.
int KeyPosition(int32_t virtualKey);

struct TModifierMarks {
  bool Alt = false;
  bool Ctrl = false;
  bool Shift = false;
  friend bool operator==(const TModifierMarks&, const TModifierMarks&) = default;
};
// Bits 1, 2 and 4; other bits are not shown.
TModifierMarks ModifierMarksOf(int32_t modifiers);
int32_t ModifiersOf(const TModifierMarks& marks);

// ---- Hotkeys that will not work as set
// An action's hotkey, and the name that messages give it.
struct THotkeyUse {
  std::string Name;
  int32_t Modifiers = 0;
  int32_t VirtualKey = 0;  // 0: no key
};
// For each action, the positions of the others with the same combination, compared as
// FKeep compares them when it registers them: only the first of them gets it. An action
// without a key clashes with none.
std::vector<std::vector<int>> HotkeyClashes(const std::vector<THotkeyUse>& actions);
// A key without Alt, Ctrl or Shift: while FKeep's hotkeys run, no other program gets it.
bool LacksModifier(const THotkeyUse& action);
// The hint of a marked line of the list: which other actions have its hotkey, and that it
// lacks a modifier; empty for a hotkey that works as set.
std::string HotkeyHint(const std::vector<THotkeyUse>& actions, int index);
// The warning that Apply and OK show first, naming every clash and every key without a
// modifier; nullopt when there is nothing to say. Its answers are ApplyAnyway and GoBack
// (the default, and Escape's).
std::optional<fkui::TQuestion> HotkeyWarning(const std::vector<THotkeyUse>& actions);
inline constexpr size_t ApplyAnyway = 0;
inline constexpr size_t GoBack = 1;
inline constexpr const char* WarningCaption = "Framekeep - Warning";

// ---- Grab method: the five methods in their value order
std::vector<std::string> GrabMethodItems();
// The value at a list position; 255 without a selection.
uint8_t GrabMethodAt(int position);
// The position of a value; -1 for values above 4.
int GrabMethodPosition(uint8_t grabMethod);
// Whether the two size edits apply to the grab method at the position.
bool SizeEditsApply(int position);

// ---- Output kind
enum class TActionKind {
  Control,    // SaveTo 0: captures nothing; only its key and sound can change
  File,       // SaveTo 1, and any value other than 0 and 2
  Clipboard,  // SaveTo 2
};
TActionKind KindOf(uint8_t saveTo);

// ---- File formats, in the order of the format list
// The format at each position: BMP, JPEG, TGA, TIFF, PCX (their rows of ImageFormats).
std::vector<TImageWriter> FileFormatOrder();
std::vector<std::string> FileFormatItems();  // ".bmp", ".jpg", ".tga", ".tif", ".pcx"
// The position of an extension, compared without regard to case; -1 for any other.
int FileFormatPosition(const std::string& extension);
// The format at a position; None outside the list (no selection).
TImageWriter FileFormatAt(int position);

// The colour-depth lists of the BMP, TGA and PCX groups.
std::vector<std::string> BmpDepthItems();
std::vector<std::string> TgaDepthItems();
std::vector<std::string> PcxDepthItems();
// Position in a list to PixelFormat when storing, and PixelFormat to position when showing.
uint8_t BmpPixelFormat(int position);       // 0..7 as is; no selection 255
int BmpDepthPosition(uint8_t pixelFormat);  // 8 and above: -1
uint8_t TgaPixelFormat(int position);       // position 0 ("8 bit") 3, otherwise 6
int TgaDepthPosition(uint8_t pixelFormat);  // 3: 0, otherwise 1
uint8_t PcxPixelFormat(int position);       // position + 1; no selection 0
int PcxDepthPosition(uint8_t pixelFormat);  // 1..3: pixelFormat - 1, otherwise -1

// Where the track bar stands for a quality: within 1..100.
int TrackBarPosition(int32_t quality);

// What the format controls show: the format list's selection and every detail control.
// Positions are list positions, -1 for no selection.
struct TFormatControls {
  int Format = -1;  // lstFileExtension
  bool FormatEnabled = true;
  // Which of the five format groups are shown (at first, all of them).
  bool ShowBmp = true, ShowJpg = true, ShowPcx = true, ShowTif = true, ShowTga = true;
  int BmpDepth = -1;  // lstColorDepth
  bool BmpDepthEnabled = true;
  bool Prevent15 = false, Prevent16 = false, Prevent32 = false;
  bool PreventEnabled = true;
  int Quality = 100;  // tbCompressionQuality's position, always 1..100
  std::string QualityHint;
  std::string QualityText;  // edCompressionQuality
  int PcxDepth = -1;        // cbPCXColorDepth
  int TgaDepth = -1;        // cbTGAColorDepth
  // grpNODetails, in front of the five: shown where no detail applies (a clipboard or a
  // control action, PNG, and at first). The groups behind it are disabled, so neither Tab
  // nor the arrow keys reach a control that cannot be seen.
  bool ShowNoDetails = true;
  friend bool operator==(const TFormatControls&, const TFormatControls&) = default;
};

// Showing an action's format: its position in the list, and its group filled from the
// action's fields and shown; the other groups keep what they show. PNG, which has no
// details, shows grpNODetails; an extension outside the list selects nothing and shows no
// group.
TFormatControls ShowFormatControls(const TActionKey& action, TFormatControls controls);
// The user picks the format at `position`: its defaults are set and its group shown.
// grpNODetails comes in front for PNG and leaves with the next pick; where a format group
// stands behind it (at first) it stays.
TFormatControls PickFormat(int position, TFormatControls controls);
// Storing: Extension from the list, then PixelFormat, Quality and the Prevent fields as the
// format asks; with no format of the five, those fields stay as they are.
void StoreFormat(const TFormatControls& controls, TActionKey& action);
// "Save To Clipboard" checked (true) or unchecked: the BMP depth and the three force
// boxes follow, and grpNODetails shows while it is checked (or the format is PNG).
// Unchecked without a format selected picks ".bmp".
TFormatControls ClipboardReaction(bool checked, TFormatControls controls);

}  // namespace fkconfig
