// Profile files (.fkp): the written text, replacing an old file, and reading
// hand-written files. Home and the start-up flags stay with the registry either way.
#include "ProfileTestSupport.h"

namespace {

// Checks how a TActionKeys profile is written to a file and read back from one. The save tests set
// up the profile member, call SaveToFile and compare the written bytes, while the load tests write
// a file by hand with Spit, call LoadFromFile and look at the resulting fields. File sections
// carry the same path as the registry key given to the constructor, so a file matches a profile by
// that path. The registry still takes part, because Home and the start-up flags are kept there, so
// several tests prepare or inspect both stores.
class ProfileFile : public ProfileStoreTest {
 protected:
  TActionKeys profile{kKey};

  // The non-empty lines of a file, after checking that every line ends in CRLF.
  std::vector<std::string> Lines(const std::string& file) {
    const std::string text = Slurp(file);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "last line without end";
      // Leaving here matters: npos + 1 wraps to 0, so going on would start over at the beginning
      // of the text and never end.
      if (end == std::string::npos) break;
      // The end > start test comes first so that a bare LF does not take the character before this
      // line for its own CR.
      EXPECT_TRUE(end > start && text[end - 1] == '\r') << "LF without CR at " << end;
      const std::string line = text.substr(start, end - 1 - start);
      // Blank lines are dropped, so the expected lists hold whether or not the writer puts empty
      // lines between sections.
      if (!line.empty()) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }
};

}  // namespace

TEST_F(ProfileFile, SavedFileHoldsGlobalSectionFirstThenActionsInWriteOrder) {
  profile.TargetDir = "/shots";
  auto a = MakeAction("Rect to file", 3, 65);
  a->SaveTo = stFile;
  a->QuerryFName = true;
  a->GrabMethod = gmPredefinedRect;
  a->RecHeight = 200;
  a->RecWidth = -250;
  a->Extension = ".jpg";
  // Quality 0 lies outside 1..100, so the save must write 100 instead.
  a->Quality = 0;
  a->PixelFormat = 6;
  a->Prevent16bit = true;
  a->Sound = "/s.wav";
  profile.Add(a);
  auto b = MakeAction("Stop", 0, 0x7B);
  // 255 is not the predefined rectangle, so the expected text for Action2 has no RecHeight and
  // RecWidth lines, unlike Action1.
  b->GrabMethod = 255;
  b->Quit = true;
  b->Quality = 50;
  profile.Add(b);

  const std::string file = TempFile("saved.fkp");
  ASSERT_TRUE(profile.SaveToFile(file));
  const std::vector<std::string> expected = {
      "[Software\\Torvane\\FKeep]",
      "Count=2",
      "TargetDir=/shots",
      "DefaultSound=",
      "[Software\\Torvane\\FKeep\\Action1]",
      "Name=Rect to file",
      "Modifiers=3",
      "VirtualKey=65",
      "SaveTo=1",
      "TargetDir=",
      "QuerryFName=1",
      "Quit=0",
      "GrabMethod=3",
      "RecHeight=200",
      "RecWidth=-250",
      "Extension=.jpg",
      "Quality=100",
      "PixelFormat=6",
      "Prevent15bit=0",
      "Prevent16bit=1",
      "Prevent32bit=0",
      "Sound=/s.wav",
      "[Software\\Torvane\\FKeep\\Action2]",
      "Name=Stop",
      "Modifiers=0",
      "VirtualKey=123",
      "SaveTo=0",
      "TargetDir=",
      "QuerryFName=0",
      "Quit=1",
      "GrabMethod=255",
      "Extension=",
      "Quality=50",
      "PixelFormat=0",
      "Prevent15bit=0",
      "Prevent16bit=0",
      "Prevent32bit=0",
      "Sound=",
  };
  // Comparing the whole list pins the order of the lines as well as the absence of extra ones.
  EXPECT_EQ(Lines(file), expected);
  // The correction is made in the action itself, not just in the text: a, which the profile
  // shares, now holds 100 too.
  EXPECT_EQ(a->Quality, 100);
}

TEST_F(ProfileFile, EmptyProfileWritesOnlyTheGlobalSection) {
  const std::string file = TempFile("empty.fkp");
  ASSERT_TRUE(profile.SaveToFile(file));
  EXPECT_EQ(Lines(file), (std::vector<std::string>{"[Software\\Torvane\\FKeep]", "Count=0",
                                                   "TargetDir=", "DefaultSound="}));
}

TEST_F(ProfileFile, SavingOverAnExistingFileReplacesItEntirely) {
  const std::string file = TempFile("over.fkp");
  // Three actions leave sections Action1 to Action3 in the first file, so the second save with one
  // action has something to get rid of.
  for (int i = 0; i < 3; ++i) profile.Add(MakeAction("old " + std::to_string(i), 0, 0x41 + i));
  ASSERT_TRUE(profile.SaveToFile(file));
  // A section the profile knows nothing about shows that the save replaces the file and does not
  // merge into it.
  Spit(file, Slurp(file) + "[Unrelated]\r\nKey=1\r\n");

  profile.Clear();
  profile.Add(MakeAction("new", 0, 0x51));
  ASSERT_TRUE(profile.SaveToFile(file));
  const std::string text = Slurp(file);
  EXPECT_EQ(text.find("Action2"), std::string::npos);
  EXPECT_EQ(text.find("old"), std::string::npos);
  EXPECT_EQ(text.find("Unrelated"), std::string::npos);

  // A fresh object makes sure the name comes from the file and not from what profile still holds.
  TActionKeys loaded(kKey);
  ASSERT_TRUE(loaded.LoadFromFile(file));
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(loaded.Items(0)->Name, "new");
}

TEST_F(ProfileFile, HomeAndStartupFlagsStayWithTheRegistry) {
  // Saving to a file still writes Home and the start-up entry to the registry.
  profile.Home = "/opt/fk";
  profile.StartOnStartup = true;
  const std::string file = TempFile("p.fkp");
  ASSERT_TRUE(profile.SaveToFile(file));
  EXPECT_EQ(GetString(kKey, "Home"), "/opt/fk");
  // The entry is built from Home, the program name and the "/start" argument that StartOnStartup
  // asks for.
  EXPECT_EQ(GetString(RunKeyPath, RunValueName), "/opt/fk/FKeep /start");
  EXPECT_EQ(Slurp(file).find("Home"), std::string::npos);

  // Loading a file takes them from the registry whatever the file holds.
  Spit(file, Slurp(file) + "[Software\\Torvane\\FKeep]\r\nHome=/from/file\r\n");
  // This value differs from the one in the file and from the "x" set below, so the check on Home
  // shows which source was used.
  PutString(kKey, "Home", "/from/registry");
  Remove(RunKeyPath, RunValueName);
  TActionKeys loaded(kKey);
  loaded.Home = "x";
  // Both flags start out true, so they read false below only if the load resets them from the
  // removed entry.
  loaded.StartOnStartup = loaded.ShowIconOnStartup = true;
  ASSERT_TRUE(loaded.LoadFromFile(file));
  EXPECT_EQ(loaded.Home, "/from/registry");
  EXPECT_FALSE(loaded.StartOnStartup);
  EXPECT_FALSE(loaded.ShowIconOnStartup);
}

TEST_F(ProfileFile, LoadingAFileCreatesTheProfileKey) {
  const std::string file = TempFile("p.fkp");
  Spit(file, "[Software\\Torvane\\FKeep]\r\nCount=0\r\n");
  // Constructing the profile has not created the key, so its presence later is the work of the
  // load.
  ASSERT_FALSE(KeyExists(kKey));
  EXPECT_TRUE(profile.LoadFromFile(file));
  EXPECT_TRUE(KeyExists(kKey));
}

TEST_F(ProfileFile, MissingFileChangesNothing) {
  profile.TargetDir = "/keep";
  profile.Home = "/home/keep";
  profile.Add(MakeAction("kept", 0, 0x41));
  // The second name is an existing directory, which must fail just like an absent file.
  for (const std::string& name : {TempFile("absent.fkp"), Root().string()}) {
    EXPECT_FALSE(profile.LoadFromFile(name)) << name;
    ASSERT_EQ(profile.Count(), 1);
    EXPECT_EQ(profile.Items(0)->Name, "kept");
    EXPECT_EQ(profile.TargetDir, "/keep");
    EXPECT_EQ(profile.Home, "/home/keep");
  }
  // A failed load also leaves the registry alone, whereas a successful one creates the key.
  EXPECT_FALSE(KeyExists(kKey));
}

TEST_F(ProfileFile, FileForAnotherKeyPathLoadsAsAnEmptyProfile) {
  const std::string file = TempFile("other.fkp");
  Spit(file,
       "[Software\\Other\\App]\r\nCount=1\r\nTargetDir=/x\r\n"
       "[Software\\Other\\App\\Action1]\r\nName=a\r\nVirtualKey=65\r\n");
  profile.Add(MakeAction("earlier", 0, 0x41));
  profile.TargetDir = "/before";
  EXPECT_TRUE(profile.LoadFromFile(file));
  EXPECT_FALSE(profile.HasActions());
  // The load succeeds but matches no section, so the earlier "/before" gives way to the default
  // "./" and is not kept.
  EXPECT_EQ(profile.TargetDir, "./");
}

// Integer text forms as a profile file may hold them.
struct IntTextCase {
  const char* text;
  int32_t modifiers;  // read with default 0
  bool quit;          // the same text read as a boolean, default false
};
// Lets a failing row print its text in quotes, which keeps the empty text visible.
std::ostream& operator<<(std::ostream& os, const IntTextCase& c) {
  return os << "\"" << c.text << "\"";
}
class FileIntegerText : public ProfileFile, public ::testing::WithParamInterface<IntTextCase> {};

TEST_P(FileIntegerText, ReadsAsTheRulesSay) {
  const IntTextCase& c = GetParam();
  const std::string file = TempFile("ints.fkp");
  // VirtualKey=65 is there because an action without a key makes the load fail. The row's text
  // goes into both Modifiers and Quit, so "$10" must give 16 as a number and true as a boolean.
  Spit(file, std::string("[Software\\Torvane\\FKeep]\r\nCount=1\r\n"
                         "[Software\\Torvane\\FKeep\\Action1]\r\nVirtualKey=65\r\nModifiers=") +
                 c.text + "\r\nQuit=" + c.text + "\r\n");
  ASSERT_TRUE(profile.LoadFromFile(file));
  EXPECT_EQ(profile.Items(0)->Modifiers, c.modifiers);
  EXPECT_EQ(profile.Items(0)->Quit, c.quit);
}

// Hexadecimal is taken with 0x, 0X or $, and any non-zero number is true, -4 included. "yes", a
// lone "0x" and the empty text are no numbers, so both fields fall back to their defaults.
INSTANTIATE_TEST_SUITE_P(Table, FileIntegerText,
                         ::testing::Values(IntTextCase{"0x10", 16, true},
                                           IntTextCase{"0X1f", 31, true},
                                           IntTextCase{"$10", 16, true},
                                           IntTextCase{"-4", -4, true}, IntTextCase{"0", 0, false},
                                           IntTextCase{"yes", 0, false},
                                           IntTextCase{"0x", 0, false}, IntTextCase{"", 0, false}));

TEST_F(ProfileFile, HandWrittenFileLoadsAsTheRulesSay) {
  // Home is read from the registry even when loading a file, so it has to be stored before the
  // load.
  PutString(kKey, "Home", "/opt/real");
  ASSERT_TRUE(profile.LoadFromFile(FK_SOURCE_DIR "/tests/fixtures/profiles/handwritten.fkp"));
  EXPECT_EQ(profile.Home, "/opt/real");
  EXPECT_EQ(profile.TargetDir, "/home/user/shots");
  EXPECT_EQ(profile.DefaultSound, "/usr/share/sounds/click.wav");
  ASSERT_EQ(profile.Count(), 2);  // the first Count wins; Action3 lies beyond it

  const TActionKey& a = *profile.Items(0);
  EXPECT_EQ(a.Name, "Full screen to file");
  EXPECT_EQ(a.Modifiers, 3);
  EXPECT_EQ(a.VirtualKey, 0x7B);
  EXPECT_EQ(a.SaveTo, 1);
  EXPECT_FALSE(a.Quit);        // only in a comment
  EXPECT_EQ(a.GrabMethod, 3);  // 0x103, low byte
  // The size is read because the method came out as 3, the predefined rectangle. With another
  // method it would stay 0, and the absent width below would not get its default of 250.
  EXPECT_EQ(a.RecHeight, 300);
  EXPECT_EQ(a.RecWidth, 250);  // absent
  EXPECT_EQ(a.Extension, ".JPG");
  EXPECT_EQ(a.Quality, 16);
  EXPECT_EQ(a.PixelFormat, 6);   // 262, low byte
  EXPECT_FALSE(a.Prevent15bit);  // "yes" is no number
  EXPECT_TRUE(a.Prevent16bit);
  EXPECT_EQ(a.Sound, "");

  const TActionKey& b = *profile.Items(1);
  EXPECT_EQ(b.Name, "Rectangle");
  EXPECT_EQ(b.VirtualKey, 0x41);
  EXPECT_EQ(b.GrabMethod, 3);
  EXPECT_EQ(b.RecHeight, 200);
  EXPECT_EQ(b.RecWidth, 250);  // "0x" is no number
  EXPECT_EQ(b.Quality, 100);   // "abc" is no number
  EXPECT_TRUE(b.Quit);
  EXPECT_EQ(b.Extension, ".bmp");
}

TEST_F(ProfileFile, FailedWritesReportFalseAndLeaveDirectoriesAlone) {
  profile.Add(MakeAction("a", 0, 0x41));
  EXPECT_FALSE(profile.SaveToFile(TempFile("no/such/dir/p.fkp")));

  // A directory that bears the file's name checks that the replacing step does not remove whatever
  // stands at the target path.
  const fs::path dir = Root() / "a directory.fkp";
  fs::create_directories(dir);
  EXPECT_FALSE(profile.SaveToFile(dir.string()));
  EXPECT_TRUE(fs::is_directory(dir));
}
