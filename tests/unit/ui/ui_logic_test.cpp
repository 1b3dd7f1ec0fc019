// What both programs share, as tables: the hotkey and grab-method texts, the file dialogs'
// filter lists, the layout scale and which questions can be asked.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "ActionTexts.h"
#include "FileFilter.h"
#include "LayoutScale.h"
#include "Question.h"

using namespace fkui;

namespace {

// ---- File filters

struct FileFilterCase {
  // Used as the test's name, so it must be unique in the table and hold only letters, digits and
  // underscores.
  const char* name;
  const char* filter;
  // In the order of the text, since the lists are compared element by element, the patterns inside
  // each filter as well.
  std::vector<TFileFilter> expected;
};

class FileFilters : public ::testing::TestWithParam<FileFilterCase> {};

TEST_P(FileFilters, NamesAndTheirPatterns) {
  EXPECT_EQ(ParseFileFilter(GetParam().filter), GetParam().expected);
}

// The text alternates between a name and its patterns, parted by "|", with the patterns parted by
// ";". In SeveralPatterns the blank before *.jpg goes, the empty entry between the two semicolons
// is dropped, and *.* becomes *, which also matches names without a dot. A name followed by an
// empty pattern field is kept with no patterns, while a last name with no field after it is left
// out.
INSTANTIATE_TEST_SUITE_P(
    Lists, FileFilters,
    ::testing::Values(
        FileFilterCase{"Profile",
                       "Framekeep Profile (*.fkp)|*.fkp|All Files (*.*)|*.*",
                       {{"Framekeep Profile (*.fkp)", {"*.fkp"}}, {"All Files (*.*)", {"*"}}}},
        FileFilterCase{"Save",
                       "Bitmap (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg",
                       {{"Bitmap (*.bmp)", {"*.bmp"}}, {"JPEG (*.jpg)", {"*.jpg"}}}},
        FileFilterCase{"SeveralPatterns",
                       "Pictures|*.bmp; *.jpg;;*.*",
                       {{"Pictures", {"*.bmp", "*.jpg", "*"}}}},
        FileFilterCase{"NameKeptAsWritten", " Spaced  |*.a", {{" Spaced  ", {"*.a"}}}},
        FileFilterCase{"NoPatterns", "Nothing||Some|*.s", {{"Nothing", {}}, {"Some", {"*.s"}}}},
        FileFilterCase{"TrailingNameIgnored", "A|*.a|Lonely", {{"A", {"*.a"}}}},
        FileFilterCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<FileFilterCase>& info) { return info.param.name; });

// The patterns go into a last pair of parentheses, parted by blanks. Parentheses already in the
// name stay, so "All Files (*.*)" ends up with two pairs.
TEST(FileFilter, NameWithPatternsIsQtsForm) {
  EXPECT_EQ(NameWithPatterns({"All Files (*.*)", {"*"}}), "All Files (*.*) (*)");
  EXPECT_EQ(NameWithPatterns({"Pictures", {"*.bmp", "*.jpg"}}), "Pictures (*.bmp *.jpg)");
  EXPECT_EQ(NameWithPatterns({"None", {}}), "None ()");
}

// Only a pattern of the form *.ext gives a suffix. A bare * and a fixed file name give an empty
// one, as does a filter without patterns.
TEST(FileFilter, DefaultSuffixFromTheFirstPattern) {
  EXPECT_EQ(DefaultSuffix({"Bitmap (*.bmp)", {"*.bmp"}}), "bmp");
  EXPECT_EQ(DefaultSuffix({"Pictures", {"*.jpg", "*.bmp"}}), "jpg");
  EXPECT_EQ(DefaultSuffix({"All", {"*"}}), "");
  EXPECT_EQ(DefaultSuffix({"Named", {"shot.bmp"}}), "");
  EXPECT_EQ(DefaultSuffix({"None", {}}), "");
}

// ---- Texts

TEST(HotkeyText, Table) {
  struct Case {
    // The modifiers are bits: 1 is Alt, 2 Ctrl and 4 Shift, written in that order whatever the
    // key. So 3 gives Alt+Ctrl, and key 0x72 is F3, counted from F1 at 0x70.
    int32_t modifiers, key;
    const char* expected;
  } table[] = {
      {3, 0x72, "Alt+Ctrl+F3"},
      {4, 0x7B, "Shift+F12"},
      {0, 0x70, "F1"},
      {0, '0', "0"},
      {0, '9', "9"},
      {7, 'Z', "Alt+Ctrl+Shift+Z"},
      {2, 'A', "Ctrl+A"},
      {5, 'Q', "Alt+Shift+Q"},
      {1, 0x7C, "Alt+"},  // F13 has no name here
      {0, 0x2F, ""},
      {0, 0x3A, ""},
      {0, 0x40, ""},
      {0, 0x5B, ""},
      {0, 0x6F, ""},
      {0, 0, ""},
      {8, 'A', "A"},  // bits other than Alt, Ctrl and Shift add nothing
  };
  // The keys 0x2F, 0x3A, 0x40, 0x5B and 0x6F lie just outside the ranges of digits, letters and
  // function keys, where a wrong comparison would show first. A key without a name leaves the
  // modifiers standing, as in "Alt+".
  for (const auto& c : table)
    EXPECT_EQ(HotkeyText(c.modifiers, c.key), c.expected) << c.modifiers << "/" << c.key;
}

// 5 is the first number past the named methods and 255 one far beyond; both come back as plain
// decimal text rather than as an error.
TEST(GrabMethodText, ListTextsThenNumbers) {
  EXPECT_EQ(GrabMethodText(0), "Full Screen");
  EXPECT_EQ(GrabMethodText(1), "Top Window");
  EXPECT_EQ(GrabMethodText(2), "Top Window's Client Area");
  EXPECT_EQ(GrabMethodText(3), "Rectangle with predefined size");
  EXPECT_EQ(GrabMethodText(4), "Arbitrary Rectangle");
  EXPECT_EQ(GrabMethodText(5), "5");
  EXPECT_EQ(GrabMethodText(255), "255");
}

// ---- Layout

TEST(LayoutScale, FromTheFontsCell) {
  // A cell of 6 by 13 is scale 1, and each axis is scaled by itself: 7.5 / 6 = 1.25 across while
  // 13 / 13 = 1 down. The 5 by 11 font would give less than 1 and is held at 1.
  const std::tuple<double, double, double, double> table[] = {
      // average width, height, X, Y
      {6, 13, 1.0, 1.0},  {9, 19.5, 1.5, 1.5}, {7.2, 15.6, 1.2, 1.2},
      {12, 26, 2.0, 2.0}, {5, 11, 1.0, 1.0},   {7.5, 13, 1.25, 1.0}};
  for (auto [width, height, x, y] : table) {
    const TLayoutScale s = LayoutScaleFor(width, height);
    // Compared with a small tolerance, as quotients such as 7.2 / 6 need not come out as exactly
    // the double written in the table.
    EXPECT_DOUBLE_EQ(s.X, x) << width;
    EXPECT_DOUBLE_EQ(s.Y, y) << height;
  }
}

TEST(LayoutScale, RaisedWhereACaptionNeedsMoreRoom) {
  EXPECT_DOUBLE_EQ(FittingScale(1.2, {}), 1.2);
  // Each pair is a caption's width and its room at scale 1. One unit is added to the width: 47 + 1
  // = 48 is just what 40 * 1.2 offers, and 101 / 100 is below 1.2, so the scale stays.
  EXPECT_DOUBLE_EQ(FittingScale(1.2, {{47.0, 40}, {100.0, 100}}), 1.2);  // both fit
  EXPECT_DOUBLE_EQ(FittingScale(1.2, {{59.0, 48}, {20.0, 40}}), 1.25);   // 60 / 48
  // The neediest caption decides: (99 + 1) / 50 = 2.0 against (149 + 1) / 100 = 1.5.
  EXPECT_DOUBLE_EQ(FittingScale(1.0, {{99.0, 50}, {149.0, 100}}), 2.0);
  EXPECT_DOUBLE_EQ(FittingScale(1.0, {{500.0, 0}}), 1.0);  // no room given: nothing to fit
}

TEST(LayoutScale, EdgesRoundedSoNeighboursKeepTouching) {
  const TLayoutScale s = LayoutScaleFor(9, 19.5);  // 1.5
  EXPECT_EQ(s.Left(8), 12);
  // The width is the distance between two rounded edges, 125 - 12, and is not rounded by itself.
  EXPECT_EQ(s.Width(8, 75), 113);  // 83 * 1.5 = 124.5 rounds to 125
  EXPECT_EQ(s.Left(184), 276);
  EXPECT_EQ(s.Top(104), 156);
  EXPECT_EQ(s.Height(0, 105), 158);    // 157.5
  EXPECT_EQ(s.Height(104, 285), 428);  // to the rounded bottom edge: 584 - 156
  // The rule behind the values above: a control that ends at 389 and one that starts there meet on
  // the same pixel, 156 + 428 = 584, with neither a gap nor an overlap.
  EXPECT_EQ(s.Top(104) + s.Height(104, 285), s.Top(389));
}

// ---- Questions

TEST(QuestionProblem, ButtonsAndTheirPositions) {
  const struct {
    std::vector<std::string> buttons;
    // Positions count from 0, so with two buttons 2 is the first one that is out of range.
    size_t defaultButton, escapeButton;
    const char* problem;  // empty: it can be asked
  } table[] = {
      {{"&Save", "&Discard", "&Stay"}, 0, 2, ""},
      {{"OK"}, 0, 0, ""},
      {{}, 0, 0, "a question needs at least one button"},
      {{"&Apply anyway", "&Go back"}, 2, 1, "the default button 2 is not one of the 2"},
      {{"&Apply anyway", "&Go back"}, 0, 5, "the escape button 5 is not one of the 2"},
  };
  for (const auto& c : table) {
    TQuestion question{"Caption", "Text?", c.buttons, c.defaultButton, c.escapeButton};
    // For the question without buttons, position 0 is out of range as well; the missing buttons
    // are what must be reported.
    EXPECT_EQ(QuestionProblem(question), c.problem) << c.buttons.size();
  }
}

}  // namespace
