// Saving the profile to the registry store and setting or removing the start-up entry.
#include "ProfileTestSupport.h"

namespace {

class WriteRegistry : public ProfileStoreTest {
 protected:
  TActionKeys profile{kKey};
};

const char* const kActionFields[] = {"Name",         "Modifiers",    "VirtualKey",  "SaveTo",
                                     "TargetDir",    "QuerryFName",  "Quit",        "GrabMethod",
                                     "Extension",    "Quality",      "PixelFormat", "Prevent15bit",
                                     "Prevent16bit", "Prevent32bit", "Sound"};

bool IsText(const std::string& field) {
  return field == "Name" || field == "TargetDir" || field == "Extension" || field == "Sound";
}

}  // namespace

TEST_F(WriteRegistry, NewActionIsWrittenWithQualityHundredAndNoRectangle) {
  profile.Add(std::make_shared<TActionKey>());
  ASSERT_TRUE(profile.SaveToRegistry());
  const std::string k = ActionKeyPath(1);
  for (const char* field : kActionFields) {
    SCOPED_TRACE(field);
    if (IsText(field)) {
      EXPECT_EQ(TypeOf(k, field), TRegDataType::rdString);
      EXPECT_EQ(GetString(k, field), "");
    } else {
      EXPECT_EQ(TypeOf(k, field), TRegDataType::rdInteger);
      EXPECT_EQ(GetInt(k, field), std::string(field) == "Quality" ? 100 : 0);
    }
  }
  EXPECT_FALSE(Exists(k, "RecHeight"));
  EXPECT_FALSE(Exists(k, "RecWidth"));
  EXPECT_EQ(profile.Items(0)->Quality, 100);  // corrected in memory too
}

TEST_F(WriteRegistry, GlobalSectionAndEmptyProfile) {
  profile.TargetDir = "/shots";
  profile.DefaultSound = "/snd/ding.wav";
  ASSERT_TRUE(profile.SaveToRegistry());
  EXPECT_EQ(TypeOf(kKey, "Count"), TRegDataType::rdInteger);
  EXPECT_EQ(GetInt(kKey, "Count"), 0);
  EXPECT_EQ(GetString(kKey, "TargetDir"), "/shots");
  EXPECT_EQ(GetString(kKey, "DefaultSound"), "/snd/ding.wav");
  EXPECT_FALSE(KeyExists(ActionKeyPath(1)));
}

// Byte fields are written zero-extended; Quality is corrected in the profile itself.
TEST_F(WriteRegistry, ByteFieldsZeroExtendedAndQualityCorrected) {
  struct Case {
    int8_t editorValue;  // what an editor put into the byte
    int32_t quality;
    int32_t storedByte, storedQuality;
  };
  const Case cases[] = {
      {-1, 0, 255, 100}, {0, 100, 0, 100}, {4, 101, 4, 100}, {7, 1, 7, 1}, {5, -3, 5, 100}};
  for (const Case& c : cases) {
    auto a = MakeAction("a", 0, 0x41);
    a->GrabMethod = static_cast<uint8_t>(c.editorValue);
    a->SaveTo = static_cast<uint8_t>(c.editorValue);
    a->PixelFormat = static_cast<uint8_t>(c.editorValue);
    a->Quality = c.quality;
    profile.Clear();
    profile.Add(a);
    ASSERT_TRUE(profile.SaveToRegistry());
    for (const char* field : {"GrabMethod", "SaveTo", "PixelFormat"})
      EXPECT_EQ(GetInt(ActionKeyPath(1), field), c.storedByte) << field << " " << +c.editorValue;
    EXPECT_EQ(GetInt(ActionKeyPath(1), "Quality"), c.storedQuality);
    EXPECT_EQ(a->Quality, c.storedQuality);
  }
}

TEST_F(WriteRegistry, RectangleSizeOnlyForPredefinedRectangleAndStaleValuesStay) {
  auto a = MakeAction("a", 0, 0x41);
  a->GrabMethod = gmPredefinedRect;
  a->RecHeight = 120;
  a->RecWidth = -7;
  profile.Add(a);
  ASSERT_TRUE(profile.SaveToRegistry());
  EXPECT_EQ(GetInt(ActionKeyPath(1), "RecHeight"), 120);
  EXPECT_EQ(GetInt(ActionKeyPath(1), "RecWidth"), -7);

  a->GrabMethod = gmArbitraryRect;
  a->RecHeight = 999;
  ASSERT_TRUE(profile.SaveToRegistry());
  EXPECT_EQ(GetInt(ActionKeyPath(1), "RecHeight"), 120);  // not written, not removed

  TActionKeys reread(kKey);
  ASSERT_TRUE(reread.LoadFromRegistry());
  EXPECT_EQ(reread.Items(0)->RecHeight, 0);
}

// The start-up entry, from Home and the two flags; an entry is there before each save.
struct StartupWriteCase {
  const char* home;
  bool showIcon, start;
  const char* entry;         // nullptr: removed
  const char* failure = "";  // StartupFailure after the save
};
std::ostream& operator<<(std::ostream& os, const StartupWriteCase& c) {
  return os << "Home \"" << c.home << "\" icon=" << c.showIcon << " start=" << c.start;
}
class WriteStartup : public WriteRegistry,
                     public ::testing::WithParamInterface<StartupWriteCase> {};

TEST_P(WriteStartup, EntryFollowsHomeAndFlags) {
  const StartupWriteCase& c = GetParam();
  PutString(RunKeyPath, RunValueName, "/old/FKeep /start");
  profile.Home = c.home;
  profile.ShowIconOnStartup = c.showIcon;
  profile.StartOnStartup = c.start;
  profile.Add(MakeAction("a", 0, 0x41));
  EXPECT_TRUE(profile.SaveToRegistry());  // the start-up part never decides the save
  EXPECT_EQ(profile.StartupFailure, c.failure);
  EXPECT_EQ(GetString(kKey, "Home"), c.home);
  if (c.entry) {
    ASSERT_TRUE(Exists(RunKeyPath, RunValueName));
    EXPECT_EQ(GetString(RunKeyPath, RunValueName), c.entry);
    EXPECT_TRUE(fs::exists(AutostartFile()));
  } else {
    EXPECT_FALSE(Exists(RunKeyPath, RunValueName));
    EXPECT_FALSE(fs::exists(AutostartFile()));
  }
  EXPECT_EQ(GetInt(ActionKeyPath(1), "VirtualKey"), 0x41);

  // Reading back: a start-up command makes the icon show; "/start" sets both.
  TActionKeys reread(kKey);
  EXPECT_TRUE(reread.LoadFromRegistry());
  EXPECT_EQ(reread.Home, c.home);
  EXPECT_EQ(reread.ShowIconOnStartup, c.entry != nullptr);
  EXPECT_EQ(reread.StartOnStartup, c.entry != nullptr && c.start);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteStartup,
    ::testing::Values(StartupWriteCase{"/opt/tools", true, true, "/opt/tools/FKeep /start"},
                      StartupWriteCase{"/opt/tools/", true, false, "/opt/tools/FKeep"},
                      StartupWriteCase{"/opt/tools", false, true, "/opt/tools/FKeep /start"},
                      StartupWriteCase{"/opt/my tools", true, false, "/opt/my tools/FKeep"},
                      StartupWriteCase{"/opt/tools", false, false, nullptr},
                      // Without Home no command can be formed: a wanted entry stays as
                      // it was instead of being removed for want of one.
                      StartupWriteCase{"", true, true, "/old/FKeep /start",
                                       "the folder of FKeep (Home) is not known"},
                      StartupWriteCase{"", false, true, "/old/FKeep /start",
                                       "the folder of FKeep (Home) is not known"},
                      StartupWriteCase{"", false, false, nullptr}));

// An entry that cannot be made as the flags ask is said in StartupFailure (the caller
// reports it); the profile is saved all the same.
TEST_F(WriteRegistry, StartupEntryThatCannotBeWrittenIsSaid) {
  profile.Home = "/opt/fk";
  profile.Add(MakeAction("a", 0, 0x41));
  // A plain file where the autostart folder belongs.
  Spit((fs::path(ConfigDir()) / "autostart").string(), "not a folder");
  profile.StartOnStartup = true;
  EXPECT_TRUE(profile.SaveToRegistry());
  EXPECT_EQ(profile.StartupFailure,
            "the folder " + (fs::path(ConfigDir()) / "autostart").string() + " cannot be created");
  EXPECT_EQ(GetInt(ActionKeyPath(1), "VirtualKey"), 0x41);
  // Nothing wanted: nothing to say.
  profile.StartOnStartup = false;
  EXPECT_TRUE(profile.SaveToRegistry());
  EXPECT_EQ(profile.StartupFailure, "");

  // Another program's entry of that name is never replaced; the reason is the store's.
  fs::remove(fs::path(ConfigDir()) / "autostart");
  fs::create_directories(fs::path(ConfigDir()) / "autostart");
  Spit(AutostartFile().string(), "[Desktop Entry]\nType=Application\nExec=other\n");
  profile.ShowIconOnStartup = true;
  EXPECT_TRUE(profile.SaveToRegistry());
  EXPECT_NE(profile.StartupFailure.find("belongs to another program"), std::string::npos)
      << profile.StartupFailure;
  const std::string file = (fs::path(ConfigDir()) / "profile.fkp").string();
  EXPECT_TRUE(profile.SaveToFile(file));
  EXPECT_NE(profile.StartupFailure.find("belongs to another program"), std::string::npos);
  fs::remove(AutostartFile());
  EXPECT_TRUE(profile.SaveToFile(file));
  EXPECT_EQ(profile.StartupFailure, "");
}

TEST(StartupCommandText, FormsThePathOnce) {
  EXPECT_EQ(StartupCommand("/opt/tools", true), "/opt/tools/FKeep /start");
  EXPECT_EQ(StartupCommand("/opt/tools/", false), "/opt/tools/FKeep");
  EXPECT_EQ(StartupCommand("/", false), "/FKeep");
}

TEST_F(WriteRegistry, StoreThatCannotBeWrittenFailsTheSaveAndNothingEscapes) {
  // A plain file where the store's folder belongs: nothing can be created.
  Spit((Root() / "config" / "framekeep").string(), "not a folder");
  profile.Home = "/opt/fk";
  profile.ShowIconOnStartup = true;
  profile.Add(MakeAction("a", 0, 0x41));
  EXPECT_FALSE(profile.SaveToRegistry());
  EXPECT_FALSE(profile.LoadFromRegistry());
  EXPECT_FALSE(profile.HasActions());
}
