// Loading the profile from the registry store: defaults, the low-byte rule, corrections,
// missing and damaged values, and the start-up state.
#include "ProfileTestSupport.h"

namespace {

// Loads a profile from the registry store and checks each rule for turning stored values into
// fields. A test first puts values under the profile key and its Action1, Action2 and further
// subkeys, then calls LoadFromRegistry on the shared profile member and compares. The derived
// classes add a table of cases to the same fixture. Most of the tests use the strict load, which
// returns false on damage; SalvageRead uses the rule that reads past it. Tests that expect success
// with an action store both Count and a non-zero VirtualKey, since the strict load fails without a
// key.
class ReadRegistry : public ProfileStoreTest {
 protected:
  TActionKeys profile{kKey};
};

// A new action holds zeros, false and empty texts (ModelTest pins that).
void ExpectCreationValues(const TActionKey& a) {
  // This is the state of an action whose section was not found. It differs from a section with
  // missing values, where Extension reads ".bmp" and Quality 100.
  EXPECT_EQ(a, TActionKey());
}

}  // namespace

TEST_F(ReadRegistry, AbsentProfileKeyIsCreatedAndGivesAnEmptyProfile) {
  ASSERT_FALSE(KeyExists(kKey));
  // The stale texts prove that the load overwrites all three fields even when nothing is stored.
  profile.TargetDir = "stale";
  profile.DefaultSound = "stale";
  profile.Home = "stale";
  EXPECT_TRUE(profile.LoadFromRegistry());
  EXPECT_TRUE(KeyExists(kKey));
  EXPECT_FALSE(profile.HasActions());
  EXPECT_EQ(profile.TargetDir, "./");
  EXPECT_EQ(profile.DefaultSound, "");
  EXPECT_EQ(profile.Home, "");
  EXPECT_FALSE(profile.StartOnStartup || profile.ShowIconOnStartup);
}

TEST_F(ReadRegistry, FullActionReadsEveryField) {
  PutInt(kKey, "Count", 1);
  PutString(kKey, "TargetDir", "/home/u/shots");
  PutString(kKey, "DefaultSound", "/snd/ding.wav");
  PutString(kKey, "Home", "/opt/fk");
  const std::string k = ActionKeyPath(1);
  PutString(k, "Name", "Window to clipboard");
  PutInt(k, "Modifiers", 6);
  PutInt(k, "VirtualKey", 0x70);
  PutInt(k, "SaveTo", 2);
  PutString(k, "TargetDir", "/tmp/x");
  PutInt(k, "QuerryFName", 7);  // any non-zero is true
  PutInt(k, "Quit", 1);
  // Method 3 is the predefined rectangle; with another value the two sizes below would not be
  // read.
  PutInt(k, "GrabMethod", 3);
  PutInt(k, "RecHeight", 480);
  PutInt(k, "RecWidth", 640);
  PutString(k, "Extension", ".jpg");
  PutInt(k, "Quality", 75);
  PutInt(k, "PixelFormat", 6);
  PutInt(k, "Prevent15bit", 1);
  PutInt(k, "Prevent16bit", 0);
  PutInt(k, "Prevent32bit", 1);
  PutString(k, "Sound", "/snd/a.wav");
  // A value name the profile does not know must neither disturb the load nor make it fail.
  PutString(k, "Unrelated", "ignored");

  ASSERT_TRUE(profile.LoadFromRegistry());
  EXPECT_EQ(profile.TargetDir, "/home/u/shots");
  EXPECT_EQ(profile.DefaultSound, "/snd/ding.wav");
  EXPECT_EQ(profile.Home, "/opt/fk");
  ASSERT_EQ(profile.Count(), 1);
  const TActionKey& a = *profile.Items(0);
  EXPECT_EQ(a.Name, "Window to clipboard");
  EXPECT_EQ(a.Modifiers, 6);
  EXPECT_EQ(a.VirtualKey, 0x70);
  EXPECT_EQ(a.SaveTo, 2);
  EXPECT_EQ(a.TargetDir, "/tmp/x");
  EXPECT_TRUE(a.QuerryFName);
  EXPECT_TRUE(a.Quit);
  EXPECT_EQ(a.GrabMethod, 3);
  EXPECT_EQ(a.RecHeight, 480);
  EXPECT_EQ(a.RecWidth, 640);
  EXPECT_EQ(a.Extension, ".jpg");
  EXPECT_EQ(a.Quality, 75);
  EXPECT_EQ(a.PixelFormat, 6);
  EXPECT_TRUE(a.Prevent15bit);
  EXPECT_FALSE(a.Prevent16bit);
  EXPECT_TRUE(a.Prevent32bit);
  EXPECT_EQ(a.Sound, "/snd/a.wav");
}

TEST_F(ReadRegistry, MissingValuesTakeTheirDefaults) {
  PutInt(kKey, "Count", 1);
  // The key is the one value that cannot be left out here, as the strict load would return false
  // without it.
  PutInt(ActionKeyPath(1), "VirtualKey", 0x41);
  ASSERT_TRUE(profile.LoadFromRegistry());
  const TActionKey& a = *profile.Items(0);
  EXPECT_EQ(a.Extension, ".bmp");
  EXPECT_EQ(a.Quality, 100);
  // GrabMethod defaults to 0, so the size is not read at all and stays 0; the defaults 200 and 250
  // belong to method 3.
  EXPECT_EQ(a.RecHeight, 0);
  EXPECT_EQ(a.RecWidth, 0);
  EXPECT_EQ(a.Name, "");
  // The OR of the four fields is 0 only when each of them is 0.
  EXPECT_EQ(a.SaveTo | a.GrabMethod | a.PixelFormat | a.Modifiers, 0);
}

// Byte fields keep the low 8 bits of the stored integer.
struct ByteCase {
  // Must be SaveTo, GrabMethod or PixelFormat, because the test picks the member to check by this
  // name.
  const char* field;
  int32_t stored;
  uint8_t expected;
};
std::ostream& operator<<(std::ostream& os, const ByteCase& c) {
  return os << c.field << "=" << c.stored;
}
class ReadByteField : public ReadRegistry, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(ReadByteField, KeepsTheLowEightBits) {
  const ByteCase& c = GetParam();
  PutInt(kKey, "Count", 1);
  PutInt(ActionKeyPath(1), "VirtualKey", 0x41);
  PutInt(ActionKeyPath(1), c.field, c.stored);
  ASSERT_TRUE(profile.LoadFromRegistry());
  const TActionKey& a = *profile.Items(0);
  const std::string f = c.field;
  // Any name other than the first two is checked against PixelFormat, so a row for a new byte
  // field needs its own branch here.
  const uint8_t got = f == "SaveTo" ? a.SaveTo : f == "GrabMethod" ? a.GrabMethod : a.PixelFormat;
  EXPECT_EQ(got, c.expected);
}

// The rows cut off everything above the low byte: 256 gives 0, 0x104 (256 + 4) gives 4, 0x7FFFFF06
// gives 6, and -1, with all bits set, gives 255. No row makes the load fail, so a value too large
// for the byte is not treated as damage.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadByteField,
    ::testing::Values(ByteCase{"SaveTo", 256, 0}, ByteCase{"SaveTo", 255, 255},
                      ByteCase{"SaveTo", 2, 2}, ByteCase{"GrabMethod", 256, 0},
                      ByteCase{"GrabMethod", 255, 255}, ByteCase{"GrabMethod", -1, 255},
                      ByteCase{"GrabMethod", 0x104, 4}, ByteCase{"PixelFormat", 256, 0},
                      ByteCase{"PixelFormat", 255, 255}, ByteCase{"PixelFormat", 0x7FFFFF06, 6}));

struct QualityCase {
  // False leaves Quality out of the store, and value is then ignored.
  bool stored;
  int32_t value;
  int32_t expected;
};
std::ostream& operator<<(std::ostream& os, const QualityCase& c) {
  return os << (c.stored ? std::to_string(c.value) : std::string("absent"));
}
class ReadQuality : public ReadRegistry, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(ReadQuality, OutsideOneToHundredReadsAsHundred) {
  const QualityCase& c = GetParam();
  PutInt(kKey, "Count", 1);
  PutInt(ActionKeyPath(1), "VirtualKey", 0x41);
  if (c.stored) PutInt(ActionKeyPath(1), "Quality", c.value);
  ASSERT_TRUE(profile.LoadFromRegistry());
  EXPECT_EQ(profile.Items(0)->Quality, c.expected);
}

// The limits 1 and 100 are kept as they are, while their neighbours 0 and 101 and the negative -5
// become 100. The last row stores nothing and gets 100 as the default.
INSTANTIATE_TEST_SUITE_P(Table, ReadQuality,
                         ::testing::Values(QualityCase{true, 0, 100}, QualityCase{true, 101, 100},
                                           QualityCase{true, 1, 1}, QualityCase{true, 100, 100},
                                           QualityCase{true, -5, 100}, QualityCase{false, 0, 100}));

// The rectangle size is read only for the predefined-rectangle method.
struct RectCase {
  int32_t grabMethod;
  bool storeSize;
  // The size expected after the load, not the stored one, which is fixed at 300 by 400 in the
  // test.
  int32_t height, width;
};
std::ostream& operator<<(std::ostream& os, const RectCase& c) {
  return os << "GrabMethod=" << c.grabMethod << (c.storeSize ? " with size" : "");
}
class ReadRect : public ReadRegistry, public ::testing::WithParamInterface<RectCase> {};

TEST_P(ReadRect, SizeOnlyForPredefinedRectangle) {
  const RectCase& c = GetParam();
  PutInt(kKey, "Count", 1);
  PutInt(ActionKeyPath(1), "VirtualKey", 0x41);
  PutInt(ActionKeyPath(1), "GrabMethod", c.grabMethod);
  if (c.storeSize) {
    PutInt(ActionKeyPath(1), "RecHeight", 300);
    PutInt(ActionKeyPath(1), "RecWidth", 400);
  }
  ASSERT_TRUE(profile.LoadFromRegistry());
  EXPECT_EQ(profile.Items(0)->RecHeight, c.height);
  EXPECT_EQ(profile.Items(0)->RecWidth, c.width);
}

// Method 3 without a stored size gives the defaults 200 and 250. Methods 4 and 0 leave the size at
// 0 although one is stored. 259 is 256 + 3, so the choice is made on the low byte and the size is
// read.
INSTANTIATE_TEST_SUITE_P(Table, ReadRect,
                         ::testing::Values(RectCase{3, false, 200, 250},
                                           RectCase{3, true, 300, 400}, RectCase{4, true, 0, 0},
                                           RectCase{0, true, 0, 0}, RectCase{259, true, 300, 400}));

TEST_F(ReadRegistry, MissingActionSectionsLeaveAllZeroActionsAndFail) {
  PutInt(kKey, "Count", 3);
  PutAction(1, "one", 0x31);
  PutAction(3, "three", 0x33);
  PutAction(4, "left over", 0x34);  // above Count: ignored
  EXPECT_FALSE(profile.LoadFromRegistry());
  // The gap keeps its place in the list, so index 2 still belongs to Action3. The salvaging load
  // differs here and leaves the gap out.
  ASSERT_EQ(profile.Count(), 3);
  EXPECT_EQ(profile.Items(0)->Name, "one");
  ExpectCreationValues(*profile.Items(1));
  EXPECT_EQ(profile.Items(2)->Name, "three");
  EXPECT_EQ(profile.Items(2)->Quality, 80);
}

TEST_F(ReadRegistry, AbsentOrNonPositiveCountGivesNoActions) {
  PutAction(1, "one", 0x31);
  // Action1 exists throughout, so an empty profile shows that Count decides and not the sections
  // found.
  for (int32_t count : {-1, 0, INT32_MIN}) {
    PutInt(kKey, "Count", count);
    EXPECT_TRUE(profile.LoadFromRegistry()) << count;
    EXPECT_FALSE(profile.HasActions()) << count;
  }
  // An absent Count reads like 0 and is no failure, unlike a Count of the wrong type.
  Remove(kKey, "Count");
  EXPECT_TRUE(profile.LoadFromRegistry());
  EXPECT_FALSE(profile.HasActions());
}

TEST_F(ReadRegistry, ActionWithoutKeyIsLoadedButTheLoadFails) {
  PutInt(kKey, "Count", 2);
  // VirtualKey 0 counts as having no key, even though the value is stored.
  PutAction(1, "no key", 0);
  PutAction(2, "keyed", 0x41);
  // A missing Name does not stop the second action from being read; its key is still checked
  // below.
  Remove(ActionKeyPath(2), "Name");
  EXPECT_FALSE(profile.LoadFromRegistry());
  ASSERT_EQ(profile.Count(), 2);
  EXPECT_EQ(profile.Items(0)->Name, "no key");
  // Quality is read after VirtualKey, so this shows that a zero key does not cut the action short
  // as a wrong type does.
  EXPECT_EQ(profile.Items(0)->Quality, 80);
  EXPECT_EQ(profile.Items(1)->VirtualKey, 0x41);
}

TEST_F(ReadRegistry, WrongTypeInAnActionStopsThatActionThere) {
  PutInt(kKey, "Count", 2);
  PutAction(1, "broken", 0x41);
  PutString(ActionKeyPath(1), "VirtualKey", "65");  // text where a number belongs
  PutAction(2, "fine", 0x42);
  EXPECT_FALSE(profile.LoadFromRegistry());
  ASSERT_EQ(profile.Count(), 2);
  const TActionKey& a = *profile.Items(0);
  EXPECT_EQ(a.Name, "broken");
  // Name and Modifiers are read before VirtualKey and so keep their stored values.
  EXPECT_EQ(a.Modifiers, 2);
  EXPECT_EQ(a.VirtualKey, 0);
  // From the damaged value on, the fields hold creation values and not defaults: Extension is
  // empty rather than ".bmp", and Quality is 0 rather than 100.
  EXPECT_EQ(a.SaveTo, 0);
  EXPECT_EQ(a.Extension, "");
  EXPECT_EQ(a.Quality, 0);
  // The damage ends one action only; the next section is still read in full.
  EXPECT_EQ(profile.Items(1)->Name, "fine");
  EXPECT_EQ(profile.Items(1)->VirtualKey, 0x42);

  // A number where text belongs fails the same way.
  PutAction(1, "broken", 0x41);
  // PutAction has just stored a proper VirtualKey again, so Extension is now the single damaged
  // value. The key comes before it and is read, Quality comes after it and is not.
  PutInt(ActionKeyPath(1), "Extension", 5);
  EXPECT_FALSE(profile.LoadFromRegistry());
  EXPECT_EQ(profile.Items(0)->VirtualKey, 0x41);
  EXPECT_EQ(profile.Items(0)->Extension, "");
  EXPECT_EQ(profile.Items(0)->Quality, 0);
}

TEST_F(ReadRegistry, WrongTypeInTheGlobalSectionGivesNoActions) {
  for (const char* field : {"Count", "TargetDir", "DefaultSound"}) {
    SCOPED_TRACE(field);
    // Each turn first restores all the good values, so only the field named by this turn is
    // damaged.
    PutInt(kKey, "Count", 1);
    PutString(kKey, "TargetDir", "/t");
    PutString(kKey, "DefaultSound", "/s");
    PutAction(1, "one", 0x31);
    // The damage is the opposite type: Count is a number and gets text, the other two are texts
    // and get a number.
    if (std::string(field) == "Count")
      PutString(kKey, field, "1");
    else
      PutInt(kKey, field, 1);
    // The earlier action must be gone after the load, even though the load fails.
    profile.Add(MakeAction("earlier", 0, 0x41));
    EXPECT_FALSE(profile.LoadFromRegistry());
    EXPECT_FALSE(profile.HasActions());
  }
}

TEST_F(ReadRegistry, HomeOfTheWrongTypeReadsAsCurrentDirectory) {
  PutInt(kKey, "Home", 12);
  EXPECT_TRUE(profile.LoadFromRegistry());
  // A Home of the wrong type gives "./" and no failure, while an absent Home reads as an empty
  // text.
  EXPECT_EQ(profile.Home, "./");
}

TEST_F(ReadRegistry, TextValueEndsAtItsFirstZeroCharacter) {
  PutInt(kKey, "Count", 1);
  // The length 14 is needed: 7 characters, the zero and 6 more. Without it the string would end at
  // the zero and the test would store no hidden part.
  PutAction(1, std::string("visible\0hidden", 14), 0x41);
  ASSERT_TRUE(profile.LoadFromRegistry());
  EXPECT_EQ(profile.Items(0)->Name, "visible");
}

TEST_F(ReadRegistry, ExpandableTextIsTakenUnexpanded) {
  {
    // The block ends the life of reg before the profile opens the same key.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteExpandString("TargetDir", "$HOME/shots");
  }
  EXPECT_TRUE(profile.LoadFromRegistry());
  EXPECT_EQ(profile.TargetDir, "$HOME/shots");
}

TEST_F(ReadRegistry, DamagedHugeCountIsCappedAndReportedAsFailure) {
  PutInt(kKey, "Count", INT32_MAX);
  PutAction(1, "one", 0x31);
  EXPECT_FALSE(profile.LoadFromRegistry());
  // The list stops at MaxStoredActions instead of growing towards INT32_MAX entries, and the one
  // section that exists is still read.
  EXPECT_EQ(profile.Count(), MaxStoredActions);
  EXPECT_EQ(profile.Items(0)->Name, "one");
}

// A salvaging load, for a damaged profile that is to be repaired, reads all it can and
// names the first damage; the strict one (above) is left as it was.
enum class Damage {
  None,
  ActionWithoutKey,
  GapInTheKeys,
  CountBeyondTheKeys,
  CountAsText,
  VirtualKeyAsText,
  ExtensionAsNumber,
  TargetDirAsNumber,
};
struct SalvageCase {
  // Also becomes the test's name in the suite, so it must be unique and hold letters and digits
  // only.
  const char* name;
  Damage damage;
  std::vector<std::string> names;  // the actions read
  // Runs parallel to names: the entry at the same index belongs to the same action, with 0 where
  // the key could not be read.
  std::vector<int32_t> keys;
  const char* targetDir;
  std::vector<std::string> said;  // what LastFailure names; empty: the load succeeds
};
std::ostream& operator<<(std::ostream& os, const SalvageCase& c) {
  return os << c.name;
}
class SalvageRead : public ReadRegistry, public ::testing::WithParamInterface<SalvageCase> {};

// Builds a sound profile with three actions, applies one damage and then loads with
// TLoadRule::Salvage. The load must return false for any damage, yet keep whatever else could be
// read.
TEST_P(SalvageRead, ReadsWhatCanBeReadAndNamesTheDamage) {
  const SalvageCase& c = GetParam();
  PutInt(kKey, "Count", 3);
  PutString(kKey, "TargetDir", "/t");
  PutString(kKey, "DefaultSound", "/s");
  PutAction(1, "one", 0x31);
  PutAction(2, "two", 0x32);
  PutAction(3, "three", 0x33);
  switch (c.damage) {
    case Damage::None:
      break;
    case Damage::ActionWithoutKey:
      Remove(ActionKeyPath(2), "VirtualKey");
      break;
    // The braces give reg a scope of its own; without them the later case labels would jump past
    // its initialization, which does not compile.
    case Damage::GapInTheKeys: {
      TRegistry reg;
      ASSERT_TRUE(reg.DeleteKey(ActionKeyPath(2)));
      break;
    }
    case Damage::CountBeyondTheKeys:
      // Sections 4 and 5 are then both absent, and the expected message names Action4, the first
      // of them.
      PutInt(kKey, "Count", 5);
      break;
    case Damage::CountAsText:
      PutString(kKey, "Count", "3");
      break;
    case Damage::VirtualKeyAsText:
      PutString(ActionKeyPath(2), "VirtualKey", "50");
      break;
    case Damage::ExtensionAsNumber:
      PutInt(ActionKeyPath(3), "Extension", 5);
      break;
    case Damage::TargetDirAsNumber:
      PutInt(kKey, "TargetDir", 1);
      break;
  }
  // Must not show up in the names collected below, so a salvaging load also starts from an empty
  // list.
  profile.Add(MakeAction("earlier", 0, 0x41));
  EXPECT_EQ(profile.LoadFromRegistry(TLoadRule::Salvage), c.said.empty());
  std::vector<std::string> names;
  std::vector<int32_t> keys;
  for (int i = 0; i < profile.Count(); ++i) {
    const TActionKey& a = *profile.Items(i);
    names.push_back(a.Name);
    keys.push_back(a.VirtualKey);
    // Read past a damaged value: what follows it is there.
    EXPECT_EQ(a.SaveTo, stFile) << a.Name;
    EXPECT_EQ(a.Quality, 80) << a.Name;
    // The damaged Extension of the third action, index 2, reads as the default ".bmp"; the other
    // actions keep the stored ".png".
    EXPECT_EQ(a.Extension, c.damage == Damage::ExtensionAsNumber && i == 2 ? ".bmp" : ".png");
  }
  // Comparing whole lists catches a missing, extra or misplaced action as well as a wrong name.
  EXPECT_EQ(names, c.names);
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(profile.TargetDir, c.targetDir);
  EXPECT_EQ(profile.DefaultSound, "/s");
  for (const std::string& said : c.said)
    EXPECT_NE(profile.LastFailure.find(said), std::string::npos) << profile.LastFailure;
  // LastFailure is empty exactly when the load succeeds, so a message may not linger after a sound
  // load.
  EXPECT_EQ(profile.LastFailure.empty(), c.said.empty()) << profile.LastFailure;
}

// A gap drops the missing action, leaving "one" and "three", and the message must also mention
// that Count is 3. A Count stored as text still gives all three actions. A missing or mistyped key
// reads as 0 while the action stays in the list, and a TargetDir of the wrong type falls back to
// "./".
INSTANTIATE_TEST_SUITE_P(
    Table, SalvageRead,
    ::testing::Values(
        SalvageCase{"None", Damage::None, {"one", "two", "three"}, {0x31, 0x32, 0x33}, "/t", {}},
        SalvageCase{"ActionWithoutKey",
                    Damage::ActionWithoutKey,
                    {"one", "two", "three"},
                    {0x31, 0, 0x33},
                    "/t",
                    {"FKeep\\Action2", "no key"}},
        SalvageCase{"GapInTheKeys",
                    Damage::GapInTheKeys,
                    {"one", "three"},
                    {0x31, 0x33},
                    "/t",
                    {"FKeep\\Action2", "does not exist", "Count is 3"}},
        SalvageCase{"CountBeyondTheKeys",
                    Damage::CountBeyondTheKeys,
                    {"one", "two", "three"},
                    {0x31, 0x32, 0x33},
                    "/t",
                    {"FKeep\\Action4", "does not exist"}},
        SalvageCase{"CountAsText",
                    Damage::CountAsText,
                    {"one", "two", "three"},
                    {0x31, 0x32, 0x33},
                    "/t",
                    {"'Count'"}},
        SalvageCase{"VirtualKeyAsText",
                    Damage::VirtualKeyAsText,
                    {"one", "two", "three"},
                    {0x31, 0, 0x33},
                    "/t",
                    {"FKeep\\Action2", "'VirtualKey'"}},
        SalvageCase{"ExtensionAsNumber",
                    Damage::ExtensionAsNumber,
                    {"one", "two", "three"},
                    {0x31, 0x32, 0x33},
                    "/t",
                    {"FKeep\\Action3", "'Extension'"}},
        SalvageCase{"TargetDirAsNumber",
                    Damage::TargetDirAsNumber,
                    {"one", "two", "three"},
                    {0x31, 0x32, 0x33},
                    "./",
                    {"'TargetDir'"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The start-up entry decides both flags; "/start" is compared with case.

// The start-up entry decides both flags: the hotkeys start when the argument after the
// program is "/start" (compared with case), never for a "/start" inside the path.
struct StartupCase {
  const char* command;  // nullptr: no entry
  bool showIcon, start;
};
// A null command has to be replaced by a text, since streaming a null character pointer is not
// allowed.
std::ostream& operator<<(std::ostream& os, const StartupCase& c) {
  return os << (c.command ? c.command : "no entry");
}
class ReadStartup : public ReadRegistry, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(ReadStartup, FlagsFollowTheEntry) {
  const StartupCase& c = GetParam();
  // Without this call there is no entry at all, because each test starts with its own
  // configuration folder.
  if (c.command) PutString(RunKeyPath, RunValueName, c.command);
  // Both flags start as the opposite of what is expected, so a load that leaves one untouched
  // fails the test.
  profile.ShowIconOnStartup = !c.showIcon;
  profile.StartOnStartup = !c.start;
  EXPECT_TRUE(profile.LoadFromRegistry());
  EXPECT_EQ(profile.ShowIconOnStartup, c.showIcon);
  EXPECT_EQ(profile.StartOnStartup, c.start);
}

// Any entry turns the icon on; only a separate "/start" argument starts the hotkeys. In "/opt/x
// /start/FKeep" the word follows a space but runs on into the path, so it does not count, while
// the same path with " /start" added at the end does.
INSTANTIATE_TEST_SUITE_P(Table, ReadStartup,
                         ::testing::Values(StartupCase{"/opt/fk/FKeep /start", true, true},
                                           StartupCase{"/opt/fk/FKeep", true, false},
                                           StartupCase{"/opt/fk/FKeep /START", true, false},
                                           StartupCase{"/start/FKeep", true, false},
                                           StartupCase{"/opt/startkit/FKeep", true, false},
                                           StartupCase{"/opt/x /start/FKeep", true, false},
                                           StartupCase{"/opt/FKeep /start/FKeep", true, false},
                                           StartupCase{"/opt/x /start/FKeep /start", true, true},
                                           StartupCase{nullptr, false, false}));
