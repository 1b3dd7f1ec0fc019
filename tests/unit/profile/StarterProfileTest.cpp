// The starter profile of a fresh account: where its pictures go (the pictures folder as
// xdg-user-dir finds it), what it holds, and that it is written only where no profile
// exists, also when several programs start at once.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "ProfileTestSupport.h"
#include "StarterProfile.h"

namespace {

// Tests the starter profile at three levels: the choice of the pictures folder from plain strings,
// the filling of a profile in memory, and the writing of it to a store under a private HOME. The
// store tests read the profile back with LoadFromRegistry and compare it, through Actions, with
// the one list kStarter, or compare the raw store text before and after. The tests for several
// programs fork real processes: StartTogether holds them at a pipe and releases them together,
// ReapAll turns their exit codes into a list in child order, and the parent then checks what the
// store holds.
struct PicturesCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* label;
  std::string userDirs;  // the text of user-dirs.dirs
  std::string environment;
  std::string home;
  std::string expected;
};

class PicturesDir : public ::testing::TestWithParam<PicturesCase> {};

TEST_P(PicturesDir, FollowsUserDirsThenTheEnvironmentThenHomePictures) {
  const PicturesCase& c = GetParam();
  EXPECT_EQ(PicturesDirFrom(c.userDirs, c.environment, c.home), c.expected);
}

const std::string kDirs =  // as xdg-user-dirs-update writes it
    "# This file is written by xdg-user-dirs-update\n"
    "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
    "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
    "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";

// The cases fix the order of precedence: a usable line of the file, then an absolute environment
// value, then Pictures under home. A line that cannot be used counts as absent, so an earlier good
// one still stands: "$HOME/a" followed by "$HOME/$USER" gives /home/u/a. With an empty home,
// "$HOME/P" has nothing to expand to and there is no default either, so the result is empty, while
// the absolute "/p" still works.
INSTANTIATE_TEST_SUITE_P(
    Cases, PicturesDir,
    ::testing::Values(
        PicturesCase{"nothing_set", "", "", "/home/u", "/home/u/Pictures"},
        PicturesCase{"home_relative", kDirs, "", "/home/u", "/home/u/Bilder"},
        PicturesCase{"braced_home", "XDG_PICTURES_DIR=\"${HOME}/Fotos\"\n", "", "/home/u",
                     "/home/u/Fotos"},
        PicturesCase{"absolute", "XDG_PICTURES_DIR=\"/data/pics/\"\n", "", "/home/u", "/data/pics"},
        PicturesCase{"home_itself_when_named", "XDG_PICTURES_DIR=\"$HOME/\"\n", "", "/home/u",
                     "/home/u"},
        PicturesCase{"last_line_wins",
                     "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", "", "/home/u",
                     "/home/u/B"},
        PicturesCase{"comment_and_blanks",
                     "# XDG_PICTURES_DIR=\"/nope\"\n\n  \tXDG_PICTURES_DIR=\"$HOME/P\"  # mine\n",
                     "", "/home/u", "/home/u/P"},
        PicturesCase{"crlf", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\r\n", "", "/home/u",
                     "/home/u/Bilder"},
        PicturesCase{"escapes", "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\" \\$1\"\n", "", "/home/u",
                     "/home/u/My \"Pics\" $1"},
        PicturesCase{"other_expansion_skipped",
                     "XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/$USER\"\n", "",
                     "/home/u", "/home/u/a"},
        PicturesCase{"relative_skipped", "XDG_PICTURES_DIR=\"Pictures\"\n", "", "/home/u",
                     "/home/u/Pictures"},
        PicturesCase{"unquoted_skipped", "XDG_PICTURES_DIR=$HOME/x\n", "", "/home/u",
                     "/home/u/Pictures"},
        PicturesCase{"home_prefix_must_end", "XDG_PICTURES_DIR=\"$HOMEX/p\"\n", "", "/home/u",
                     "/home/u/Pictures"},
        PicturesCase{"unclosed_skipped", "XDG_PICTURES_DIR=\"$HOME/p\n", "", "/home/u",
                     "/home/u/Pictures"},
        PicturesCase{"trailing_words_skipped", "XDG_PICTURES_DIR=\"$HOME/p\" x\n", "", "/home/u",
                     "/home/u/Pictures"},
        PicturesCase{"environment_when_file_silent", "XDG_VIDEOS_DIR=\"$HOME/V\"\n", "/env/pics/",
                     "/home/u", "/env/pics"},
        PicturesCase{"file_before_environment", kDirs, "/env/pics", "/home/u", "/home/u/Bilder"},
        PicturesCase{"relative_environment_skipped", "", "pics", "/home/u", "/home/u/Pictures"},
        PicturesCase{"home_with_slash", "", "", "/home/u/", "/home/u/Pictures"},
        PicturesCase{"no_home", "XDG_PICTURES_DIR=\"$HOME/P\"\n", "", "", ""},
        PicturesCase{"no_home_absolute", "XDG_PICTURES_DIR=\"/p\"\n", "", "", "/p"}),
    [](const auto& info) { return std::string(info.param.label); });

// Fields not set here keep the values of a new TActionKey.
TActionKey Expected(const char* name, int key, uint8_t grab, uint8_t saveTo) {
  TActionKey a;
  a.Name = name;
  a.Modifiers = MOD_CONTROL | MOD_SHIFT;
  a.VirtualKey = key;
  a.SaveTo = saveTo;
  a.GrabMethod = grab;
  a.Extension = ".png";
  a.PixelFormat = 0;
  a.Quality = 100;
  return a;
}

// The key codes 0x78 to 0x7B are F9 to F12. The order counts, because vectors are compared
// position by position. The tests of a user's own profile copy an entry from here and change its
// name to "Mine".
const std::vector<TActionKey> kStarter = {
    Expected("Full screen", 0x78, gmFullScreen, stFile),
    Expected("Active window", 0x79, gmTopWindow, stFile),
    Expected("Rectangle", 0x7A, gmArbitraryRect, stFile),
    Expected("Full screen to clipboard", 0x7B, gmFullScreen, stClipboard),
};

// Copies the actions themselves, since comparing the pointers that Items returns would compare
// addresses and not contents.
std::vector<TActionKey> Actions(const TActionKeys& p) {
  std::vector<TActionKey> out;
  for (int i = 0; i < p.Count(); ++i) out.push_back(*p.Items(i));
  return out;
}

TEST(StarterProfile, HoldsFourActionsOnCtrlShiftF9ToF12) {
  TActionKeys p(kKey);
  // An action is already there before the fill; the comparison below holds only if it is replaced,
  // giving four actions and not five.
  p.Add(std::make_shared<TActionKey>());
  FillStarterProfile(p, "/home/u/Pictures/Framekeep");
  EXPECT_EQ(Actions(p), kStarter);
  EXPECT_EQ(p.TargetDir, "/home/u/Pictures/Framekeep");
  EXPECT_EQ(p.DefaultSound, "");
}

// A private HOME as well as XDG_CONFIG_HOME: the starter makes a folder in the pictures
// folder, which must never be the real one.
class StarterStoreTest : public ProfileStoreTest {
 protected:
  // Must stay declared before homeEnv: members are initialised in the order of declaration, and
  // homeEnv takes its value from this string.
  std::string home = TempFile("home");
  fk_test::ScopedEnv homeEnv{"HOME", home};
  // A value from the developer's own session would otherwise take precedence over the Pictures
  // folder under the private home.
  fk_test::ScopedEnv picturesEnv{"XDG_PICTURES_DIR", std::nullopt};
  // The raw text of the store, so that a test can show that nothing at all in it was rewritten,
  // not just that the actions look the same.
  std::string HiveText() const {
    return fk_test::ReadWholeFile(ConfigDir() + "/framekeep/registry.reg");
  }
};

TEST_F(StarterStoreTest, AFreshAccountGetsTheStarterProfileAndItsFolder) {
  std::string folder;
  EXPECT_EQ(WriteStarterProfile(kKey, &folder), TStarterResult::Written);
  EXPECT_EQ(folder, home + "/Pictures/Framekeep");
  EXPECT_TRUE(fs::is_directory(folder));
  TActionKeys loaded(kKey);
  EXPECT_TRUE(loaded.LoadFromRegistry());
  EXPECT_EQ(Actions(loaded), kStarter);
  EXPECT_EQ(loaded.TargetDir, folder);
  // Nothing of the start-up state: no entry, no Home (the resident program sets it).
  EXPECT_FALSE(fs::exists(AutostartFile()));
  EXPECT_EQ(loaded.Home, "");
}

TEST_F(StarterStoreTest, ThePicturesFolderOfUserDirsIsUsed) {
  // The $HOME in this line is expanded with the fixture's private home, so the folder expected
  // below is home + "/Bilder/Framekeep".
  WriteFile("config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  std::string folder;
  EXPECT_EQ(WriteStarterProfile(kKey, &folder), TStarterResult::Written);
  EXPECT_EQ(folder, home + "/Bilder/Framekeep");
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(StarterStoreTest, AProfileKeyWithoutActionsIsLeftAsItIs) {
  {
    // The inner block destroys reg before the store file is read for the comparison.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
  }
  const std::string before = HiveText();
  // A marker value: it shows that the output string is not touched when a profile exists.
  std::string folder = "unchanged";
  EXPECT_EQ(WriteStarterProfile(kKey, &folder), TStarterResult::ProfileExists);
  EXPECT_EQ(folder, "unchanged");
  EXPECT_EQ(HiveText(), before);
  // The pictures folder must not be made before it is known that the starter will be written.
  EXPECT_FALSE(fs::exists(home + "/Pictures"));
  TActionKeys loaded(kKey);
  loaded.LoadFromRegistry();
  EXPECT_EQ(loaded.Count(), 0);
}

TEST_F(StarterStoreTest, AStoredProfileIsNeverReplaced) {
  TActionKeys mine(kKey);
  TActionKey a = kStarter[0];
  a.Name = "Mine";
  mine.Add(std::make_shared<TActionKey>(a));
  ASSERT_TRUE(mine.SaveToRegistry());
  const std::string before = HiveText();
  EXPECT_EQ(WriteStarterProfile(kKey), TStarterResult::ProfileExists);
  EXPECT_EQ(HiveText(), before);
}

// Waits for every child; returns their exit codes in order.
std::vector<int> ReapAll(const std::vector<pid_t>& pids) {
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit by itself gives -1, which no exit status can equal, as those run
    // from 0 to 255.
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

// Children that wait on one pipe until the parent closes it, then run `body` and exit
// with what it returns: they all start at the same moment.
template <typename Body>
std::vector<pid_t> StartTogether(int count, Body body) {
  int gate[2];
  // An empty list makes the callers' check for six codes fail, so a missing pipe cannot pass as a
  // successful run.
  if (::pipe(gate) != 0) return {};
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it does not run the destructors of the fixture it shares
    // a copy of, nor go on with the remaining tests. It first closes its own copy of the write
    // end; otherwise it would keep the pipe open itself and wait for ever.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      // Nothing is ever written to the pipe, so read blocks until the last write end is closed and
      // then returns 0.
      while (::read(gate[0], &c, 1) > 0) {
      }
      ::_exit(body(i));
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  return pids;
}

TEST_F(StarterStoreTest, ProgramsStartingAtOnceWriteItExactlyOnce) {
  const auto pids =
      StartTogether(6, [](int) { return static_cast<int>(WriteStarterProfile(kKey)); });
  const std::vector<int> codes = ReapAll(pids);
  ASSERT_EQ(codes.size(), 6u);
  // One Written and five ProfileExists add up to all six children, so no child may report any
  // other result.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), int(TStarterResult::Written)), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), int(TStarterResult::ProfileExists)), 5);
  TActionKeys loaded(kKey);
  EXPECT_TRUE(loaded.LoadFromRegistry());
  EXPECT_EQ(Actions(loaded), kStarter);
}

TEST_F(StarterStoreTest, AProfileSavedMeanwhileIsNeverOverwritten) {
  // Five starters and one save of the user's own profile, at once, ten times over: whatever
  // the order, the user's profile is what stays.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    {
      // Each round must start without a profile. The "Mine" left by the round before would make
      // every starter find a profile, and there would be no race.
      TRegistry reg;
      reg.DeleteKey(kKey);
    }
    const auto pids = StartTogether(6, [](int i) {
      // Child 0 is the user's save and children 1 to 5 are starters, which is why codes[0] is
      // checked apart.
      if (i > 0) return static_cast<int>(WriteStarterProfile(kKey));
      TActionKeys mine(kKey);
      TActionKey a = kStarter[1];
      a.Name = "Mine";
      mine.Add(std::make_shared<TActionKey>(a));
      return mine.SaveToRegistry() ? 100 : 101;
    });
    const std::vector<int> codes = ReapAll(pids);
    ASSERT_EQ(codes.size(), 6u);
    EXPECT_EQ(codes[0], 100);
    // One if a starter came before the save, none if the save came first.
    EXPECT_LE(std::count(codes.begin(), codes.end(), int(TStarterResult::Written)), 1);
    TActionKeys loaded(kKey);
    EXPECT_TRUE(loaded.LoadFromRegistry());
    // A starter written first holds four actions; a count of 1 shows that the save replaced them
    // and did not add to them.
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.Items(0)->Name, "Mine");
  }
}

}  // namespace
