// The description of an action's stored fields. The expected rows are written out from the
// storage rules, never taken from the table: stored profiles and other programs reading
// them rely on these names, this order, these kinds and these defaults.
#include "ActionFields.h"
#include "ProfileTestSupport.h"

namespace {

using K = TActionFieldKind;
using S = TActionFieldScope;
using C = TActionFieldCorrection;

// One expected row, compared column by column with the entry at the same index in ActionFields.
// setMember assigns the member directly, without SetFieldValue, so the test has an independent
// result to hold against the table's.
struct ExpectedRow {
  const char* name;
  K kind;
  TActionFieldValue defaultValue;
  S scope;
  C correction;
  // Sets this field's member, and only it, to the probe value of its kind.
  void (*setMember)(TActionKey&);
};

// The probe value of each kind: unlike any creation value.
TActionFieldValue Probe(K kind) {
  switch (kind) {
    case K::Text:
      // Spelled as std::string because a bare literal is a pointer, which could convert to the
      // bool alternative of the variant.
      return std::string("probe");
    case K::Integer:
      return int32_t{-7};
    case K::LowByte:
      // The top bit is set on purpose: 0xAB must read back as 171, where a sign-extended byte
      // would give -85.
      return int32_t{0xAB};
    case K::Bool:
      return true;
  }
  return {};
}

// The order of the rows is part of what is tested. The type of each default matters as well as its
// value: 0 is held as an integer and false as a bool, and the two do not compare equal in the
// variant.
const ExpectedRow kRows[] = {
    {"Name", K::Text, std::string(""), S::Always, C::None, [](TActionKey& a) { a.Name = "probe"; }},
    {"Modifiers", K::Integer, 0, S::Always, C::None, [](TActionKey& a) { a.Modifiers = -7; }},
    {"VirtualKey", K::Integer, 0, S::Always, C::None, [](TActionKey& a) { a.VirtualKey = -7; }},
    {"SaveTo", K::LowByte, 0, S::Always, C::None, [](TActionKey& a) { a.SaveTo = 0xAB; }},
    {"TargetDir", K::Text, std::string(""), S::Always, C::None,
     [](TActionKey& a) { a.TargetDir = "probe"; }},
    {"QuerryFName", K::Bool, false, S::Always, C::None,
     [](TActionKey& a) { a.QuerryFName = true; }},
    {"Quit", K::Bool, false, S::Always, C::None, [](TActionKey& a) { a.Quit = true; }},
    {"GrabMethod", K::LowByte, 0, S::Always, C::None, [](TActionKey& a) { a.GrabMethod = 0xAB; }},
    {"RecHeight", K::Integer, 200, S::PredefinedRect, C::None,
     [](TActionKey& a) { a.RecHeight = -7; }},
    {"RecWidth", K::Integer, 250, S::PredefinedRect, C::None,
     [](TActionKey& a) { a.RecWidth = -7; }},
    {"Extension", K::Text, std::string(".bmp"), S::Always, C::None,
     [](TActionKey& a) { a.Extension = "probe"; }},
    {"Quality", K::Integer, 100, S::Always, C::Percent, [](TActionKey& a) { a.Quality = -7; }},
    {"PixelFormat", K::LowByte, 0, S::Always, C::None, [](TActionKey& a) { a.PixelFormat = 0xAB; }},
    {"Prevent15bit", K::Bool, false, S::Always, C::None,
     [](TActionKey& a) { a.Prevent15bit = true; }},
    {"Prevent16bit", K::Bool, false, S::Always, C::None,
     [](TActionKey& a) { a.Prevent16bit = true; }},
    {"Prevent32bit", K::Bool, false, S::Always, C::None,
     [](TActionKey& a) { a.Prevent32bit = true; }},
    {"Sound", K::Text, std::string(""), S::Always, C::None,
     [](TActionKey& a) { a.Sound = "probe"; }},
};

}  // namespace

TEST(ActionFields, StoredNamesOrderKindsDefaultsAndMembers) {
  // Must stop the test on a mismatch, because the loop uses one index for both tables and would
  // run past the end of a shorter one.
  ASSERT_EQ(ActionFields.size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const ExpectedRow& want = kRows[i];
    const TActionField& field = ActionFields[i];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(field.Name, want.name);
    EXPECT_EQ(field.Kind, want.kind);
    EXPECT_EQ(DefaultFieldValue(field), want.defaultValue);
    EXPECT_EQ(field.Scope, want.scope);
    EXPECT_EQ(field.Correction, want.correction);

    // The row reaches its own member and no other.
    TActionKey expected;
    // Both actions start from the creation values; one is changed directly and the other through
    // the table. Comparing them whole catches a row that reaches the wrong member or touches a
    // second one, and the read afterwards checks the way back.
    want.setMember(expected);
    TActionKey action;
    SetFieldValue(action, field, Probe(want.kind));
    EXPECT_EQ(action, expected);
    EXPECT_EQ(GetFieldValue(action, field), Probe(want.kind));
  }
}

TEST(ActionFields, ByteFieldsKeepTheLowEightBitsAndGiveThemBackZeroExtended) {
  const TActionField& grab = *FindActionField("GrabMethod");
  struct Case {
    int32_t set;
    uint8_t held;
  };
  // 0x103 is 259, whose low byte is 3; 256 has a low byte of 0. -1 has all bits set, so it is held
  // as 255 and read back as 255, not as -1.
  for (const Case c : {Case{0x103, 3}, Case{-1, 255}, Case{256, 0}, Case{0x7FFFFF06, 6}}) {
    TActionKey a;
    SetFieldValue(a, grab, c.set);
    EXPECT_EQ(a.GrabMethod, c.held) << c.set;
    EXPECT_EQ(GetFieldValue(a, grab), TActionFieldValue(int32_t{c.held})) << c.set;
  }
}

// Kinds are never converted into each other: 1 does not pass for true, nor the text "1" for a
// number. A byte field takes an int32_t, like an integer field.
TEST(ActionFields, AValueOfAnotherKindIsRefused) {
  TActionKey a;
  EXPECT_THROW(SetFieldValue(a, *FindActionField("Quit"), int32_t{1}), std::bad_variant_access);
  EXPECT_THROW(SetFieldValue(a, *FindActionField("Name"), true), std::bad_variant_access);
  EXPECT_THROW(SetFieldValue(a, *FindActionField("SaveTo"), std::string("1")),
               std::bad_variant_access);
  // A refused value leaves the action exactly as it was created.
  EXPECT_EQ(a, TActionKey());
}

// The stored spelling is QuerryFName, and only letter case is forgiven: the lookup with a single r
// finds nothing. A name that is not found gives a null pointer, which callers must check before
// use.
TEST(ActionFields, NamesAreFoundWithoutRegardToCase) {
  ASSERT_NE(FindActionField("querryfname"), nullptr);
  EXPECT_STREQ(FindActionField("querryfname")->Name, "QuerryFName");
  EXPECT_STREQ(FindActionField("PREVENT32BIT")->Name, "Prevent32bit");
  EXPECT_EQ(FindActionField("QueryFName"), nullptr);
  EXPECT_EQ(FindActionField("Count"), nullptr);
  EXPECT_EQ(FindActionField(""), nullptr);
}

TEST(ActionFields, RectangleSizeIsStoredOnlyForThePredefinedRectangle) {
  TActionKey a;
  // 3 is the one method that stores the rectangle size; 255 is the largest value the byte holds.
  // Quality, whose scope is Always, serves as the control and is stored for every method tried.
  for (int grab : {0, 1, 2, 3, 4, 5, 255}) {
    a.GrabMethod = static_cast<uint8_t>(grab);
    EXPECT_EQ(IsStored(*FindActionField("RecHeight"), a), grab == 3) << grab;
    EXPECT_EQ(IsStored(*FindActionField("RecWidth"), a), grab == 3) << grab;
    EXPECT_TRUE(IsStored(*FindActionField("Quality"), a)) << grab;
  }
}

TEST(ActionFields, QualityOutsideOneToHundredIsCorrectedToHundred) {
  const TActionField& quality = *FindActionField("Quality");
  struct Case {
    int32_t held, corrected;
  };
  // A value out of range is replaced by 100, not moved to the nearest limit, so 0 and -5 become
  // 100 rather than 1. The limits 1 and 100 themselves are kept.
  for (const Case c : {Case{0, 100}, Case{-5, 100}, Case{101, 100}, Case{INT32_MIN, 100},
                       Case{1, 1}, Case{55, 55}, Case{100, 100}}) {
    TActionKey a;
    a.Quality = c.held;
    // The return value tells whether the field was changed, so it is false for a value already in
    // range.
    EXPECT_EQ(CorrectField(a, quality), c.held != c.corrected) << c.held;
    EXPECT_EQ(a.Quality, c.corrected) << c.held;
  }
  // No other field is corrected.
  TActionKey a;
  // Both values would be out of range for a percentage, so a correction applied to the wrong field
  // would show in them.
  a.RecHeight = -3;
  a.Modifiers = 1000;
  for (const TActionField& field : ActionFields)
    if (std::string(field.Name) != "Quality") {
      EXPECT_FALSE(CorrectField(a, field)) << field.Name;
    }
  EXPECT_EQ(a.RecHeight, -3);
  EXPECT_EQ(a.Modifiers, 1000);
}
