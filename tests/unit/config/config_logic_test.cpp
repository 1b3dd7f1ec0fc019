// The configuration program's plain decisions as tables: the texts of its lists, the key,
// grab, format and depth mappings in both directions, the format controls and the
// typed-text rules.
#include "ConfigLogic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ActionKey.h"
#include "NamedLock.h"
#include "TempDir.h"

using namespace fkconfig;

namespace {

using Strings = std::vector<std::string>;

// ---- Keys

struct KeyCase {
  // Index into the list that KeyItems returns, counted from 0; the list has 48 entries, so 47 is
  // the last valid one.
  int position;
  const char* item;
  // Digits and letters use their ASCII codes, 48 to 57 and 65 to 90. The function keys start again
  // at 112, so F6 at position 41 is 112 + (41 - 36) = 117.
  int32_t virtualKey;
};

class KeyMapping : public ::testing::TestWithParam<KeyCase> {};

// Text, code and position are checked against each other for the same case, so the two mapping
// functions must stay exact inverses inside the list.
TEST_P(KeyMapping, PositionItemAndCodeBothWays) {
  const KeyCase& c = GetParam();
  // at() throws when the list is too short, which fails the case instead of reading past the end.
  EXPECT_EQ(KeyItems().at(c.position), c.item);
  EXPECT_EQ(VirtualKeyAt(c.position), c.virtualKey);
  EXPECT_EQ(KeyPosition(c.virtualKey), c.position);
}

// The cases take both ends of each run, because an offset mistake shows at the seams: from
// position 9 to 10 the code jumps from 57 to 65, and from 35 to 36 it jumps from 90 to 112.
INSTANTIATE_TEST_SUITE_P(Ends, KeyMapping,
                         ::testing::Values(KeyCase{0, "0", 48}, KeyCase{9, "9", 57},
                                           KeyCase{10, "A", 65}, KeyCase{20, "K", 75},
                                           KeyCase{35, "Z", 90}, KeyCase{36, "F1", 112},
                                           KeyCase{41, "F6", 117}, KeyCase{47, "F12", 123}));

TEST(KeyItems, FortyEightInOrder) {
  const Strings items = KeyItems();
  // This has to stop the test on a wrong size, since the loop and begin() + 36 below index the
  // list without a check.
  ASSERT_EQ(items.size(), 48u);
  std::string digitsAndLetters;
  for (int i = 0; i < 36; ++i) digitsAndLetters += items[i];
  EXPECT_EQ(digitsAndLetters, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(Strings(items.begin() + 36, items.end()),
            Strings({"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"}));
}

TEST(KeyCodes, NoSelectionIsZeroAndOtherCodesShowNone) {
  // Position 48 is the first one past F12. It gives the same 0 as -1, so 0 stands for "no key" in
  // a stored action.
  for (int position : {-1, 48, 1000}) EXPECT_EQ(VirtualKeyAt(position), 0) << position;
  // Most of these codes sit right beside a valid run: 47 and 58 around the digits, 64 and 91
  // around the letters, 111 and 124 around the function keys. 97 is a small "a", which is not
  // taken for "A". 0x130 would become 48, the key "0", if it were cut to one byte.
  for (int32_t code : {0, 32, 47, 58, 64, 91, 96, 97, 111, 124, 0x130, -65})
    EXPECT_EQ(KeyPosition(code), -1) << code;
}

struct ModifierCase {
  int32_t modifiers;
  TModifierMarks marks;
  // What the marks give when they are turned back into bits. It differs from modifiers where bits
  // without a mark were set: 13 is 8 + 4 + 1 and comes back as 4 + 1 = 5.
  int32_t storedBack;
};

class Modifiers : public ::testing::TestWithParam<ModifierCase> {};

// The way through the marks loses information: a stored value that holds bit 8 does not survive
// being shown and stored again.
TEST_P(Modifiers, OnlyAltCtrlAndShiftAreShownAndStored) {
  const ModifierCase& c = GetParam();
  EXPECT_EQ(ModifierMarksOf(c.modifiers), c.marks);
  EXPECT_EQ(ModifiersOf(c.marks), c.storedBack);
}

// The marks stand in the order of bits 1, 2 and 4. The value -1 has every bit set, so it marks all
// three and comes back as 1 + 2 + 4 = 7.
INSTANTIATE_TEST_SUITE_P(Bits, Modifiers,
                         ::testing::Values(ModifierCase{0, {false, false, false}, 0},
                                           ModifierCase{1, {true, false, false}, 1},
                                           ModifierCase{2, {false, true, false}, 2},
                                           ModifierCase{4, {false, false, true}, 4},
                                           ModifierCase{6, {false, true, true}, 6},
                                           ModifierCase{7, {true, true, true}, 7},
                                           ModifierCase{8, {false, false, false}, 0},
                                           ModifierCase{13, {true, false, true}, 5},
                                           ModifierCase{-1, {true, true, true}, 7}));

// ---- Grab method and kind

TEST(GrabMethod, ItemsAndBothDirections) {
  EXPECT_EQ(GrabMethodItems(), Strings({"Full Screen", "Top Window", "Top Window's Client Area",
                                        "Rectangle with predefined size", "Arbitrary Rectangle"}));
  // Inside the list the stored value and the position are the same number, so reordering the items
  // would change the meaning of stored profiles.
  for (int position = 0; position < 5; ++position) {
    EXPECT_EQ(GrabMethodAt(position), position);
    EXPECT_EQ(GrabMethodPosition(uint8_t(position)), position);
  }
  // 255 is stored for "nothing selected". GrabMethodPosition turns it into -1 again, so an empty
  // selection survives storing and showing.
  EXPECT_EQ(GrabMethodAt(-1), 255);
  EXPECT_EQ(GrabMethodAt(5), 255);
  for (int value : {5, 6, 200, 255}) EXPECT_EQ(GrabMethodPosition(uint8_t(value)), -1) << value;
  // The size edits belong to position 3, "Rectangle with predefined size"; no selection and the
  // other four methods leave them out.
  for (int position : {-1, 0, 1, 2, 4}) EXPECT_FALSE(SizeEditsApply(position)) << position;
  EXPECT_TRUE(SizeEditsApply(3));
}

TEST(KindOf, ControlFileAndClipboard) {
  EXPECT_EQ(KindOf(0), TActionKind::Control);
  EXPECT_EQ(KindOf(1), TActionKind::File);
  EXPECT_EQ(KindOf(2), TActionKind::Clipboard);
  // Values without a meaning of their own, here 3 and 255, count as File, so a damaged number
  // still gives a usable kind.
  EXPECT_EQ(KindOf(3), TActionKind::File);
  EXPECT_EQ(KindOf(255), TActionKind::File);
}

// ---- Formats and depths

TEST(FileFormats, ItemsInListOrder) {
  // These positions are the format numbers used in all the format tests below, from 0 for .bmp to
  // 5 for .png. The save dialog lists its types in another order, with PCX third, so an index of
  // one list must not be used for the other.
  EXPECT_EQ(FileFormatItems(), Strings({".bmp", ".jpg", ".tga", ".tif", ".pcx", ".png"}));
  EXPECT_EQ(FileFormatAt(0), TImageWriter::BMP);
  EXPECT_EQ(FileFormatAt(1), TImageWriter::JPEG);
  EXPECT_EQ(FileFormatAt(2), TImageWriter::TGA);
  EXPECT_EQ(FileFormatAt(3), TImageWriter::TIFF);
  EXPECT_EQ(FileFormatAt(4), TImageWriter::PCX);
  EXPECT_EQ(FileFormatAt(5), TImageWriter::PNG);
  EXPECT_EQ(FileFormatAt(-1), TImageWriter::None);
  EXPECT_EQ(FileFormatAt(6), TImageWriter::None);
}

TEST(FileFormats, PositionIgnoresCase) {
  // The whole extension has to match, with its dot and apart from case. The longer spellings .jpeg
  // and .tiff are no aliases, and a trailing blank is not trimmed.
  const std::pair<const char*, int> table[] = {
      {".bmp", 0}, {".BMP", 0}, {".Jpg", 1},  {".tga", 2},   {".TIF", 3},
      {".pcx", 4}, {".png", 5}, {".PNG", 5},  {".jpeg", -1}, {".tiff", -1},
      {"bmp", -1}, {"", -1},    {".bmp ", -1}};
  for (auto [extension, position] : table)
    EXPECT_EQ(FileFormatPosition(extension), position) << extension;
}

TEST(DepthLists, Items) {
  EXPECT_EQ(BmpDepthItems(), Strings({"Default Screen", "1 bit (2 colors)", "4 bit (16 colors)",
                                      "8 bit (256 colors)", "15 bit", "16 bit (64K colors)",
                                      "24 bit (1M colors)", "32 bit"}));
  EXPECT_EQ(TgaDepthItems(), Strings({"8 bit (256 colors)", "24 bit (16M colors)"}));
  EXPECT_EQ(PcxDepthItems(),
            Strings({"1 bit (2 colors)", "4 bit (16 colors)", "8 bit (256 colors)"}));
}

// The stored numbers follow the BMP list, where 3 is 8 bit and 6 is 24 bit. BMP therefore stores
// its position as it is, PCX stores position + 1, and TGA, with just two entries, maps 0 to 3 and
// 1 to 6.
TEST(DepthMappings, Storing) {
  // "Nothing selected" is stored differently by each format: 255 for BMP, 6 for TGA and 0 for PCX.
  const std::pair<int, int> bmp[] = {{-1, 255}, {0, 0}, {1, 1}, {5, 5}, {7, 7}};
  for (auto [position, pf] : bmp) EXPECT_EQ(BmpPixelFormat(position), pf) << position;
  const std::pair<int, int> tga[] = {{-1, 6}, {0, 3}, {1, 6}};
  for (auto [position, pf] : tga) EXPECT_EQ(TgaPixelFormat(position), pf) << position;
  const std::pair<int, int> pcx[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 3}};
  for (auto [position, pf] : pcx) EXPECT_EQ(PcxPixelFormat(position), pf) << position;
}

TEST(DepthMappings, Showing) {
  // 8 is the first value past the eight BMP entries. It shows no selection, as does the 255 that
  // an empty selection stores.
  const std::pair<int, int> bmp[] = {{0, 0}, {3, 3}, {7, 7}, {8, -1}, {255, -1}};
  for (auto [pf, position] : bmp) EXPECT_EQ(BmpDepthPosition(uint8_t(pf)), position) << pf;
  // TGA shows its 24 bit entry for a value it does not know, here 0 and 255, instead of an empty
  // selection. An empty TGA selection thus comes back as position 1, since it is stored as 6.
  const std::pair<int, int> tga[] = {{3, 0}, {6, 1}, {0, 1}, {255, 1}};
  for (auto [pf, position] : tga) EXPECT_EQ(TgaDepthPosition(uint8_t(pf)), position) << pf;
  // 0 and 4 lie just outside the PCX range of 1 to 3. An empty selection is stored as 0 and so
  // shows as empty again.
  const std::pair<int, int> pcx[] = {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, -1}, {255, -1}};
  for (auto [pf, position] : pcx) EXPECT_EQ(PcxDepthPosition(uint8_t(pf)), position) << pf;
}

TEST(TrackBarPosition, KeptWithinOneToHundred) {
  // A value out of range moves to the nearer end: -5 becomes 1 and 150 becomes 100.
  const std::pair<int, int> table[] = {{-5, 1}, {0, 1}, {1, 1}, {16, 16}, {100, 100}, {150, 100}};
  for (auto [quality, position] : table) EXPECT_EQ(TrackBarPosition(quality), position) << quality;
}

// ---- The format controls

TActionKey Action(const std::string& extension, uint8_t pixelFormat, int32_t quality = 77,
                  bool p15 = false, bool p16 = false, bool p32 = false) {
  // Fields not set here stay as default construction leaves them, the same in the starting action
  // and in the expected one.
  TActionKey a;
  a.Extension = extension;
  a.PixelFormat = pixelFormat;
  a.Quality = quality;
  a.Prevent15bit = p15;
  a.Prevent16bit = p16;
  a.Prevent32bit = p32;
  return a;
}

// Only the group of `shown` (position in the format list; -1: none) is shown.
void ExpectOnlyGroup(const TFormatControls& c, int shown) {
  // PNG has no group of its own, so format 5 expects all five flags to be false, just as -1 does.
  // ShowNoDetails is not looked at here; the NoDetailsGroup test covers it.
  EXPECT_EQ(c.ShowBmp, shown == 0);
  EXPECT_EQ(c.ShowJpg, shown == 1);
  EXPECT_EQ(c.ShowTga, shown == 2);
  EXPECT_EQ(c.ShowTif, shown == 3);
  EXPECT_EQ(c.ShowPcx, shown == 4);
}

struct StoreCase {
  // Becomes part of the test's name through the lambda that ends the instantiation, so GoogleTest
  // needs it to be unique and free of blanks and punctuation.
  const char* name;
  TFormatControls controls;
  TActionKey expected;  // from Action(".png", 9, 77, true, false, true)
};

class StoreFormatTable : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoreFormatTable, FieldsFromTheControls) {
  // The starting values reveal which fields StoreFormat leaves alone. Among the cases just
  // NoFormat still expects the 9, and the uneven marks true, false, true stay visible wherever the
  // format does not write them.
  TActionKey action = Action(".png", 9, 77, true, false, true);
  StoreFormat(GetParam().controls, action);
  EXPECT_EQ(action, GetParam().expected);
}

// By default no depth list has a selection. The quality of 42 differs from the 77 in the action,
// so the result shows whether the track bar was read. Mind the argument order: the PCX depth comes
// before the TGA depth.
TFormatControls Controls(int format, int bmp = -1, int quality = 42, int pcx = -1, int tga = -1,
                         bool p15 = false, bool p16 = false, bool p32 = false) {
  TFormatControls c;
  c.Format = format;
  c.BmpDepth = bmp;
  c.Quality = quality;
  c.PcxDepth = pcx;
  c.TgaDepth = tga;
  c.Prevent15 = p15;
  c.Prevent16 = p16;
  c.Prevent32 = p32;
  return c;
}

// BMP takes its marks from the controls; the other formats keep those of the action. Selections in
// lists of other formats must not leak in: JpgTrackBar has BMP depth 3 and PCX and TGA depth 0
// selected, yet stores 6, and JPG is the one format that takes the 42. Without a format the
// extension is emptied and the rest stays.
INSTANTIATE_TEST_SUITE_P(
    Formats, StoreFormatTable,
    ::testing::Values(
        StoreCase{"BmpDepthAndMarks", Controls(0, 5, 42, -1, -1, false, true, false),
                  Action(".bmp", 5, 77, false, true, false)},
        StoreCase{"BmpDefaultScreen", Controls(0, 0, 42, -1, -1, true, true, true),
                  Action(".bmp", 0, 77, true, true, true)},
        StoreCase{"BmpNoSelection", Controls(0, -1), Action(".bmp", 255, 77)},
        StoreCase{"JpgTrackBar", Controls(1, 3, 42, 0, 0),
                  Action(".jpg", 6, 42, true, false, true)},
        StoreCase{"Tga8bit", Controls(2, -1, 42, -1, 0), Action(".tga", 3, 77, true, false, true)},
        StoreCase{"Tga24bit", Controls(2, -1, 42, -1, 1), Action(".tga", 6, 77, true, false, true)},
        StoreCase{"TgaNoSelection", Controls(2), Action(".tga", 6, 77, true, false, true)},
        StoreCase{"Tif", Controls(3, 0, 42, 0, 0), Action(".tif", 6, 77, true, false, true)},
        StoreCase{"Png", Controls(5, 0, 42, 0, 0), Action(".png", 0, 77, true, false, true)},
        StoreCase{"Pcx1bit", Controls(4, -1, 42, 0), Action(".pcx", 1, 77, true, false, true)},
        StoreCase{"Pcx8bit", Controls(4, -1, 42, 2), Action(".pcx", 3, 77, true, false, true)},
        StoreCase{"PcxNoSelection", Controls(4), Action(".pcx", 0, 77, true, false, true)},
        StoreCase{"NoFormat", Controls(-1, 2, 42, 1, 0), Action("", 9, 77, true, false, true)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowFormatControls, BmpDefaultScreenMarksTheBoxes) {
  TFormatControls shown;
  // Both flags start off, so finding them on afterwards proves that ShowFormatControls set them.
  shown.BmpDepthEnabled = false;
  shown.PreventEnabled = false;
  // The second argument is the state shown so far, and the result builds on it. The capital
  // extension checks that the format is found regardless of case.
  const TFormatControls c = ShowFormatControls(Action(".BMP", 0, 77, true, false, true), shown);
  EXPECT_EQ(c.Format, 0);
  EXPECT_TRUE(c.FormatEnabled);
  EXPECT_EQ(c.BmpDepth, 0);
  EXPECT_TRUE(c.BmpDepthEnabled);
  EXPECT_TRUE(c.PreventEnabled);
  EXPECT_TRUE(c.Prevent15);
  EXPECT_FALSE(c.Prevent16);
  EXPECT_TRUE(c.Prevent32);
  ExpectOnlyGroup(c, 0);
}

TEST(ShowFormatControls, BmpOtherDepthDisablesTheBoxesAndKeepsTheirMarks) {
  TFormatControls shown;
  // The marks are set here while the action has none, so marks found in the result must come from
  // the earlier state and not from the action.
  shown.Prevent15 = shown.Prevent16 = true;
  // 5 is a real depth, while 8 and 255 lie past the list and leave it unselected. All three switch
  // the boxes off, because these apply to the default screen depth, stored as 0.
  for (auto [pf, position] : {std::pair{5, 5}, std::pair{8, -1}, std::pair{255, -1}}) {
    const TFormatControls c = ShowFormatControls(Action(".bmp", uint8_t(pf), 77), shown);
    EXPECT_EQ(c.BmpDepth, position) << pf;
    EXPECT_FALSE(c.PreventEnabled) << pf;
    EXPECT_TRUE(c.Prevent15 && c.Prevent16 && !c.Prevent32) << pf;
  }
}

TEST(ShowFormatControls, JpgQualityOnTheTrackBarAndInTheEdit) {
  // The bar is kept between 1 and 100, but the text and the hint carry the stored number: quality
  // 150 puts the bar at 100 and still reads "150".
  const std::tuple<int, int, const char*> table[] = {
      {16, 16, "16"}, {0, 1, "0"}, {150, 100, "150"}, {100, 100, "100"}};
  for (auto [quality, position, text] : table) {
    const TFormatControls c = ShowFormatControls(Action(".jpg", 6, quality), {});
    EXPECT_EQ(c.Format, 1);
    EXPECT_EQ(c.Quality, position) << quality;
    EXPECT_EQ(c.QualityText, text);
    EXPECT_EQ(c.QualityHint, text);
    ExpectOnlyGroup(c, 1);
  }
}

TEST(ShowFormatControls, PcxTgaTifAndPng) {
  // The depth list of the other format stays unselected. PCX has no entry for 0 or 6 and shows
  // none, whereas TGA falls back to its second entry for 0.
  const std::tuple<const char*, int, int, int, int> table[] = {
      // extension, PixelFormat, format position, PCX position, TGA position
      {".pcx", 1, 4, 0, -1},  {".pcx", 3, 4, 2, -1}, {".pcx", 0, 4, -1, -1}, {".pcx", 6, 4, -1, -1},
      {".tga", 3, 2, -1, 0},  {".tga", 6, 2, -1, 1}, {".tga", 0, 2, -1, 1},  {".tif", 6, 3, -1, -1},
      {".png", 0, 5, -1, -1}, {".PNG", 3, 5, -1, -1}};
  for (auto [extension, pf, format, pcx, tga] : table) {
    const TFormatControls c = ShowFormatControls(Action(extension, uint8_t(pf)), {});
    EXPECT_EQ(c.Format, format) << extension << pf;
    EXPECT_EQ(c.PcxDepth, pcx) << extension << pf;
    EXPECT_EQ(c.TgaDepth, tga) << extension << pf;
    ExpectOnlyGroup(c, format);
  }
}

TEST(ShowFormatControls, UnknownExtensionSelectsNothingAndShowsNoGroup) {
  // Picking JPG first shows its group and sets the quality text to "100". The unknown extension
  // must hide that group but leave the earlier depth and text alone, as the last two checks
  // confirm.
  TFormatControls shown = PickFormat(1, {});
  shown.BmpDepth = 4;
  const TFormatControls c = ShowFormatControls(Action(".webp", 3), shown);
  EXPECT_EQ(c.Format, -1);
  ExpectOnlyGroup(c, -1);
  EXPECT_EQ(c.BmpDepth, 4);
  EXPECT_EQ(c.QualityText, "100");
}

TEST(PickFormat, DefaultsOfEachFormat) {
  TFormatControls start;
  // 30 and a disabled state are not the defaults, so each pick below shows what it resets and what
  // it leaves.
  start.Quality = 30;
  start.QualityText = start.QualityHint = "30";
  start.PreventEnabled = false;

  TFormatControls bmp = PickFormat(0, start);
  // Picking BMP means the default screen depth with all three boxes marked and enabled, unlike
  // ShowFormatControls, which takes the marks from the action.
  EXPECT_EQ(bmp.BmpDepth, 0);
  EXPECT_TRUE(bmp.BmpDepthEnabled && bmp.PreventEnabled);
  EXPECT_TRUE(bmp.Prevent15 && bmp.Prevent16 && bmp.Prevent32);
  ExpectOnlyGroup(bmp, 0);

  TFormatControls jpg = PickFormat(1, start);
  EXPECT_EQ(jpg.Quality, 100);
  EXPECT_EQ(jpg.QualityText, "100");
  EXPECT_EQ(jpg.QualityHint, "100");
  ExpectOnlyGroup(jpg, 1);

  TFormatControls tga = PickFormat(2, start);
  // Position 1 is 24 bit in the TGA list; the PCX pick below takes position 2, its 8 bit entry.
  // Both are the last entry of their list.
  EXPECT_EQ(tga.TgaDepth, 1);
  ExpectOnlyGroup(tga, 2);

  TFormatControls tif = PickFormat(3, start);
  // Just the JPG pick resets the quality to 100; TIF leaves the earlier 30.
  EXPECT_EQ(tif.Quality, 30);
  ExpectOnlyGroup(tif, 3);

  TFormatControls pcx = PickFormat(4, start);
  EXPECT_EQ(pcx.PcxDepth, 2);
  ExpectOnlyGroup(pcx, 4);
}

// grpNODetails stands in front where no detail applies: a clipboard or control action (the
// clipboard reaction), PNG, and at first; picking another format after PNG takes it away,
// and otherwise picking leaves it as it is.
TEST(NoDetailsGroup, InFrontWhereNoDetailApplies) {
  EXPECT_TRUE(TFormatControls{}.ShowNoDetails);
  // With .webp no format is selected, and still the group goes away, so neither a format group nor
  // this one is shown.
  for (auto [extension, shown] :
       {std::pair{".png", true}, std::pair{".PNG", true}, std::pair{".bmp", false},
        std::pair{".tif", false}, std::pair{".webp", false}})
    EXPECT_EQ(ShowFormatControls(Action(extension, 0), {}).ShowNoDetails, shown) << extension;

  const int png = 5;
  for (int format = 0; format < png; ++format) {
    EXPECT_FALSE(PickFormat(format, PickFormat(png, {})).ShowNoDetails) << format;
    EXPECT_TRUE(PickFormat(png, PickFormat(format, {})).ShowNoDetails) << format;
    // At first (no format yet) it stays in front, as the design has it.
    EXPECT_TRUE(PickFormat(format, {}).ShowNoDetails) << format;
  }

  EXPECT_TRUE(ClipboardReaction(true, PickFormat(1, {})).ShowNoDetails);
  // Unchecking decides by the format that is still selected: JPG has details and takes the group
  // away, PNG has none and keeps it in front.
  EXPECT_FALSE(ClipboardReaction(false, ClipboardReaction(true, PickFormat(1, {}))).ShowNoDetails);
  EXPECT_TRUE(ClipboardReaction(false, ClipboardReaction(true, PickFormat(png, {}))).ShowNoDetails);
  TFormatControls none;
  none.Format = -1;
  EXPECT_FALSE(ClipboardReaction(false, none).ShowNoDetails);  // ".bmp" is picked
}

TEST(ClipboardReaction, CheckedDisablesAndClears) {
  TFormatControls shown = PickFormat(1, {});
  // A depth and a mark are set first so that clearing them can be seen.
  shown.BmpDepth = 3;
  shown.Prevent16 = true;
  const TFormatControls c = ClipboardReaction(true, shown);
  EXPECT_EQ(c.Format, 1);  // the selection stays
  EXPECT_FALSE(c.FormatEnabled);
  EXPECT_EQ(c.BmpDepth, -1);
  EXPECT_FALSE(c.BmpDepthEnabled);
  EXPECT_FALSE(c.Prevent15 || c.Prevent16 || c.Prevent32);
  EXPECT_FALSE(c.PreventEnabled);
  EXPECT_EQ(c.QualityText, "100");
}

TEST(ClipboardReaction, UncheckedResetsTheDepthAndKeepsTheQuality) {
  TFormatControls shown = ClipboardReaction(true, PickFormat(1, {}));
  // The quality is changed between the two calls. PickFormat would set it to 100, so a 40 at the
  // end proves that unchecking does not simply pick the selected format again.
  shown.Quality = 40;
  const TFormatControls c = ClipboardReaction(false, shown);
  EXPECT_EQ(c.Format, 1);
  EXPECT_TRUE(c.FormatEnabled);
  // The BMP depth and the boxes get their defaults although JPG is selected; the BMP group itself
  // stays hidden.
  EXPECT_EQ(c.BmpDepth, 0);
  EXPECT_TRUE(c.BmpDepthEnabled && c.PreventEnabled);
  EXPECT_TRUE(c.Prevent15 && c.Prevent16 && c.Prevent32);
  EXPECT_EQ(c.Quality, 40);
  ExpectOnlyGroup(c, 1);
}

TEST(ClipboardReaction, UncheckedWithoutFormatPicksBmp) {
  TFormatControls shown;
  // With no format to return to, unchecking picks position 0, so the user is not left with enabled
  // controls and no group.
  shown.Format = -1;
  const TFormatControls c = ClipboardReaction(false, shown);
  EXPECT_EQ(c.Format, 0);
  ExpectOnlyGroup(c, 0);
}

// ---- Typed text

TEST(TypedText, TrimAndStoredName) {
  // Trimming takes control characters such as \x01 as well as blanks. StoredName uses it just to
  // decide whether anything was typed: "  Full  " is stored with its blanks, while a text of
  // nothing but blanks becomes "Noname".
  const std::tuple<const char*, const char*, const char*> table[] = {
      // typed, trimmed, stored name
      {"", "", "Noname"},
      {"   ", "", "Noname"},
      {" \t\r\n\x01 ", "", "Noname"},
      {"  Full  ", "Full", "  Full  "},
      {"Shot\t", "Shot", "Shot\t"},
      {"a b", "a b", "a b"}};
  for (auto [typed, trimmed, name] : table) {
    EXPECT_EQ(TrimText(typed), trimmed) << typed;
    EXPECT_EQ(StoredName(typed), name) << typed;
  }
}

TEST(TypedText, WholeNumbers) {
  // A sign and leading zeros are accepted, but blanks are refused and not trimmed. Numbers outside
  // 32 bits give no value instead of wrapping around. The smallest one is written as -2147483647 -
  // 1 because 2147483648 does not fit an int before the minus applies.
  const std::pair<const char*, std::optional<int32_t>> table[] = {
      {"0", 0},
      {"150", 150},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"1a", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt}};
  for (auto [text, number] : table) EXPECT_EQ(ParseWholeNumber(text), number) << text;
  // The text is quoted as typed, so an empty input shows as a pair of quotes.
  EXPECT_EQ(ConversionErrorText("abc"), "'abc' is not a valid whole number.");
  EXPECT_EQ(ConversionErrorText(""), "'' is not a valid whole number.");
}

TEST(NeedsKeyText, NamesTheActionByNameAndNumberOrByNumberAlone) {
  // The number is printed as passed. HotkeyWarning and HotkeyHint differ: they work with indexes
  // from 0 and add one for the user.
  EXPECT_EQ(NeedsKeyText("Full", 2),
            "The action \"Full\" (number 2) needs a key. Nothing was stored.");
  EXPECT_EQ(NeedsKeyText("", 3), "The action number 3 needs a key. Nothing was stored.");
}

// ---- Hotkeys that will not work as set

const int32_t Alt = 1, Ctrl = 2, Shift = 4, VK_F5 = 0x74;

struct ClashCase {
  const char* name;
  std::vector<THotkeyUse> actions;
  // For each action, the indexes from 0 of the others that share its modifiers and key, in rising
  // order and without its own. An action without a clash has an empty entry, so the outer list is
  // as long as actions.
  std::vector<std::vector<int>> clashes;
  // Needs one entry for each action too, because the loops in the test index it without a check.
  std::vector<bool> bare;  // LacksModifier of each
};
// GoogleTest finds this operator through the type's namespace; without it a failing case would be
// printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const ClashCase& c) {
  return os << c.name;
}

class Clashes : public ::testing::TestWithParam<ClashCase> {};

TEST_P(Clashes, SameCombinationAndKeysWithoutModifier) {
  const ClashCase& c = GetParam();
  EXPECT_EQ(HotkeyClashes(c.actions), c.clashes);
  for (size_t i = 0; i < c.actions.size(); ++i)
    EXPECT_EQ(LacksModifier(c.actions[i]), c.bare[i]) << i;
  // The warning exactly when one of them is there.
  bool any = false;
  // This works from the expected values and not from the results above, so a mistake in
  // HotkeyClashes cannot cancel itself out in the check of the warning.
  for (size_t i = 0; i < c.actions.size(); ++i) any = any || !c.clashes[i].empty() || c.bare[i];
  EXPECT_EQ(HotkeyWarning(c.actions).has_value(), any);
}

// Bit 8 works in two ways: it makes two combinations differ, yet it does not count as a modifier,
// so a "Z" with bit 8 alone is still bare. Shift alone is enough not to be bare. A missing key,
// stored as 0, is neither a clash nor bare, even without modifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, Clashes,
    ::testing::Values(
        ClashCase{"None",
                  {{"a", Ctrl, 'A'}, {"b", Ctrl, 'B'}, {"c", Alt, 'A'}},
                  {{}, {}, {}},
                  {false, false, false}},
        ClashCase{"Two",
                  {{"a", Ctrl, 'A'}, {"b", Ctrl, 'B'}, {"c", Ctrl, 'A'}},
                  {{2}, {}, {0}},
                  {false, false, false}},
        ClashCase{
            "Three",
            {{"a", Ctrl | Shift, VK_F5}, {"b", Ctrl | Shift, VK_F5}, {"c", Ctrl | Shift, VK_F5}},
            {{1, 2}, {0, 2}, {0, 1}},
            {false, false, false}},
        // Actions without a key are refused elsewhere; they clash with nothing.
        ClashCase{"WithoutKeys",
                  {{"a", Ctrl, 0}, {"b", Ctrl, 0}, {"c", 0, 0}},
                  {{}, {}, {}},
                  {false, false, false}},
        // As FKeep registers them: every modifier bit counts.
        ClashCase{
            "OtherBitsDiffer", {{"a", Ctrl, 'A'}, {"b", Ctrl | 8, 'A'}}, {{}, {}}, {false, false}},
        ClashCase{"Bare",
                  {{"a", 0, VK_F5}, {"b", Shift, '1'}, {"c", 8, 'Z'}},
                  {{}, {}, {}},
                  {true, false, true}},
        ClashCase{"BareAndClashing", {{"a", 0, 'K'}, {"b", 0, 'K'}}, {{1}, {0}}, {true, true}},
        ClashCase{"Empty", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HotkeyWarning, NamesEachClashOnceAndEachKeyWithoutModifier) {
  // Indexes 0, 1 and 3 share one combination and are named together as numbers 1, 2 and 4, the
  // last without a name because it is empty. "Bare" uses F5 as well, but with other modifiers, so
  // it belongs to the second paragraph. "Fine" must not appear.
  const std::vector<THotkeyUse> actions = {{"One", Ctrl | Shift, VK_F5},
                                           {"Two", Ctrl | Shift, VK_F5},
                                           {"Bare", 0, VK_F5},
                                           {"", Ctrl | Shift, VK_F5},
                                           {"Fine", Alt, 'K'}};
  const std::optional<fkui::TQuestion> w = HotkeyWarning(actions);
  // Has to stop the test, since reading through an empty optional below is undefined.
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Caption, "Framekeep - Warning");
  EXPECT_EQ(w->Text,
            "Some hotkeys will not work as set:\n\n"
            "Ctrl+Shift+F5 is the hotkey of \"One\" (number 1), \"Two\" (number 2) and number 4. "
            "Only the first gets it; FKeep names the others when it starts its hotkeys.\n\n"
            "F5, the hotkey of \"Bare\" (number 3), has no Alt, Ctrl or Shift: while FKeep's "
            "hotkeys run, it takes F5 from every program.\n\n"
            "Apply anyway, or go back and change them?");
  EXPECT_EQ(w->Buttons, Strings({"&Apply anyway", "&Go back"}));
  // ApplyAnyway is an index into Buttons, so the constant and the order of the texts must change
  // together.
  EXPECT_EQ(w->Buttons.at(ApplyAnyway), "&Apply anyway");
  // Enter and Escape change nothing.
  EXPECT_EQ(w->Default, GoBack);
  EXPECT_EQ(w->Escape, GoBack);
  EXPECT_TRUE(w->Warning);
  // An empty text means that QuestionProblem has no objection to the question.
  EXPECT_EQ(fkui::QuestionProblem(*w), "");
}

TEST(HotkeyHint, NamesTheOthersAndAMissingModifier) {
  const std::vector<THotkeyUse> actions = {
      {"One", Alt, 'Q'},  {"Two", Alt, 'Q'},      {"Three", Alt, 'Q'}, {"Four", Alt, 'W'},
      {"Bare", 0, VK_F5}, {"Bare too", 0, VK_F5}, {"Odd bit", 8, 'Z'}, {"No key", 0, 0}};
  // The second argument is an index from 0, while the text counts from 1: index 0 is "One" and its
  // hint names numbers 2 and 3, leaving itself out.
  EXPECT_EQ(HotkeyHint(actions, 0),
            "Alt+Q is also the hotkey of \"Two\" (number 2) and \"Three\" (number 3).");
  EXPECT_EQ(HotkeyHint(actions, 2),
            "Alt+Q is also the hotkey of \"One\" (number 1) and \"Two\" (number 2).");
  EXPECT_EQ(HotkeyHint(actions, 3), "");
  // When both problems apply, the clash comes first and the missing modifier follows in the same
  // hint.
  EXPECT_EQ(HotkeyHint(actions, 4),
            "F5 is also the hotkey of \"Bare too\" (number 6). F5 has no Alt, Ctrl or Shift: while "
            "FKeep's hotkeys run, it takes F5 from every program.");
  // Bit 8 has no name in the text, so the key is shown as a plain Z.
  EXPECT_EQ(HotkeyHint(actions, 6),
            "Z has no Alt, Ctrl or Shift: while FKeep's hotkeys run, it takes Z from every "
            "program.");
  EXPECT_EQ(HotkeyHint(actions, 7), "");  // refused for its missing key instead
}

// ---- The start-up entry

TEST(FKeepBeside, OnlyAnExecutableFile) {
  fk_test::TempDir dir("fkeep-beside");
  struct Case {
    const char* name;
    // Fills the case's folder before the call; it receives the path of that folder.
    std::function<void(const std::filesystem::path&)> make;
    bool found;
  };
  namespace fs = std::filesystem;
  const Case cases[] = {
      {"Executable",
       [](const fs::path& d) {
         fk_test::WriteWholeFile(d / "FKeep", "#!/bin/sh\n");
         // The execute permission is what separates this case from the next one, where the file is
         // written the same way but stays as WriteWholeFile leaves it.
         fs::permissions(d / "FKeep", fs::perms::owner_all);
       },
       true},
      {"NotExecutable", [](const fs::path& d) { fk_test::WriteWholeFile(d / "FKeep", "x"); },
       false},
      {"Folder", [](const fs::path& d) { fs::create_directories(d / "FKeep"); }, false},
      {"Missing", [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    // Each case has a folder of its own, so an FKeep left by one case cannot decide the next. The
    // "Folder" case matters because directories normally carry execute permission too, and a check
    // of that alone would accept it.
    const fs::path folder = fs::path(dir.String()) / c.name;
    fs::create_directories(folder);
    c.make(folder);
    // The result is the folder and not the path of the program in it; an empty text means that
    // nothing usable was found.
    EXPECT_EQ(FKeepBeside(folder.string()), c.found ? folder.string() : "") << c.name;
  }
  EXPECT_EQ(FKeepBeside(""), "");
}

TEST(StartupTexts, SayWhyAndWhere) {
  // The reason is appended as passed, without a full stop after it.
  EXPECT_EQ(StartupFailedText("the folder /x/autostart cannot be created"),
            "The start-up entry could not be written, so logon does not start Framekeep as the "
            "General page says. The rest of the profile was stored.\nReason: the folder "
            "/x/autostart cannot be created");
  EXPECT_EQ(NoFKeepFolderReason("/opt/fk/bin"),
            "FKeep has not run yet to record its folder, and no FKeep lies beside this "
            "program in /opt/fk/bin.");
}

TEST(VendorKeyPath, TheKeyAboveTheProfile) {
  // The part after the last backslash is cut off. A path of one part has nothing above it and
  // gives an empty text.
  EXPECT_EQ(VendorKeyPath("Software\\Torvane\\FKeep"), "Software\\Torvane");
  EXPECT_EQ(VendorKeyPath("Software"), "");
}

TEST(ConfigLockPath, ItsOwnFileBesideFKeepsLock) {
  fk_test::TempDir runtime("config-lock");
  // Must be set before the lock paths are asked for, because both are built from this variable. It
  // also keeps the test away from the locks of a program that is really running.
  fk_test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.String());
  EXPECT_EQ(ConfigLockPath(), runtime.File("framekeep/config.lock"));
  EXPECT_EQ(InstanceLockPath(), runtime.File("framekeep/fkeep.lock"));
  // One holder each: config's lock does not stand in FKeep's way.
  NamedLock config(ConfigLockPath());
  // Both locks are held at the same time from here on, which works because they are different
  // files.
  NamedLock fkeep(InstanceLockPath());
  EXPECT_EQ(config.TryAcquire(), NamedLock::Result::Acquired);
  EXPECT_EQ(fkeep.TryAcquire(), NamedLock::Result::Acquired);
  // The first lock is still in scope and held. The second object is refused although it lives in
  // the same process, so the lock belongs to the object that took it and not to the process as a
  // whole.
  NamedLock second(ConfigLockPath());
  EXPECT_EQ(second.TryAcquire(), NamedLock::Result::HeldElsewhere);
}

}  // namespace
