// The stored profile survives what users and scripts do to it: a save killed at any moment,
// loads in another process while saves run, and fkprofile given things that are no
// profile, or a store it cannot read.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "ProfileTestSupport.h"

namespace {

// Plain expected data, kept apart from TActionKeys so that what the store returns is compared with
// something that never went through it.
struct Profile {
  std::string targetDir, sound;
  std::vector<TActionKey> actions;
};

// Modifiers, SaveTo and Quality are the same in both profiles; the name, key, extension and sound
// given by the caller tell the actions apart.
TActionKey Action(const std::string& name, int32_t vk, const std::string& ext,
                  const std::string& sound) {
  TActionKey a;
  a.Name = name;
  a.Modifiers = 2;
  a.VirtualKey = vk;
  a.SaveTo = stFile;
  a.Extension = ext;
  a.Quality = 90;
  a.Sound = sound;
  return a;
}

// The two profiles differ in folder, default sound, each action and the number of actions, three
// against two. A third action left over from A, or a count from one save with actions from the
// other, therefore matches neither.
const Profile kA{"/shots/a",
                 "/a.wav",
                 {Action("a one", 0x41, ".bmp", "/a1.wav"), Action("a two", 0x42, ".jpg", ""),
                  Action("a three", 0x43, ".tif", "/a3.wav")}};
const Profile kB{
    "/shots/b",
    "",
    {Action("b one", 0x31, ".pcx", "/b1.wav"), Action("b two", 0x32, ".tga", "/b2.wav")}};

// Each call builds a new profile and copies the actions into it, so kA and kB stay unchanged
// however often they are saved.
bool Save(const Profile& p) {
  TActionKeys keys(kKey);
  keys.TargetDir = p.targetDir;
  keys.DefaultSound = p.sound;
  keys.Home = "/opt/framekeep";
  for (const TActionKey& a : p.actions) keys.Add(std::make_shared<TActionKey>(a));
  return keys.SaveToRegistry();
}

// Which of the two profiles the store holds: 'A', 'B', or '?' for anything else.
char Stored() {
  // The result of the load is not looked at: a profile counts as held only if what was loaded
  // matches it in full.
  TActionKeys keys(kKey);
  keys.LoadFromRegistry();
  for (const auto& [name, p] : {std::pair{'A', &kA}, std::pair{'B', &kB}}) {
    // The counts are compared before the actions, which keeps the index into p->actions within
    // range below.
    if (keys.TargetDir != p->targetDir || keys.DefaultSound != p->sound ||
        keys.Count() != int(p->actions.size()))
      continue;
    bool same = true;
    for (int i = 0; i < keys.Count(); ++i) same = same && *keys.Items(i) == p->actions[size_t(i)];
    if (same) return name;
  }
  return '?';
}

// Saves A and B in turn until killed, or `rounds` times.
pid_t SaveLoop(int rounds) {
  // The child leaves through _exit, so it neither returns into the test runner nor flushes output
  // buffered by the parent a second time. Even turns save A and odd ones B, a negative count never
  // ends by itself, and status 3 reports a failed save. The caller has to check for -1 and reap
  // the process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int i = 0; rounds < 0 || i < rounds; ++i)
      if (!Save(i % 2 ? kB : kA)) ::_exit(3);
    ::_exit(0);
  }
  return pid;
}

// The folder must exist, as directory_iterator throws otherwise; the test saves once before it
// looks here.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp") != std::string::npos)
      names.push_back(e.path().filename());
  return names;
}

using NothingLost = ProfileStoreTest;

TEST_F(NothingLost, ASaveKilledAtAnyMomentLeavesOneWholeProfile) {
  ASSERT_TRUE(Save(kA));
  const std::string dir = ConfigDir() + "/framekeep";
  // This number is recorded but not asserted, because how often a kill lands inside a write
  // depends on the machine.
  int killedMidWrite = 0;
  for (int round = 0; round < 40; ++round) {
    // The delay before the kill runs from 2000 to 24999 microseconds and jumps about from round to
    // round: 2000, 9919, 17838, then 2757, since 3 * 7919 = 23757 wraps at 23000. The child is
    // reaped before the store is read, because a signal alone does not mean that it has already
    // stopped writing.
    const pid_t pid = SaveLoop(-1);
    ASSERT_GT(pid, 0);
    // Spread the kills over a save's length (a few milliseconds here).
    ::usleep(useconds_t(2000 + (round * 7919) % 23000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    killedMidWrite += !Temporaries(dir).empty();
    // Loading right after the kill, with no repairing save in between, shows what a user would
    // find at the next start.
    const char held = Stored();
    ASSERT_TRUE(held == 'A' || held == 'B') << "round " << round;
  }
  // Whatever a killed writer left goes with the next save that writes (one of a profile
  // already stored changes nothing and writes nothing).
  const bool holdsA = Stored() == 'A';
  // The profile not held at present is chosen so that this save has something to write and the
  // clean-up does take place.
  ASSERT_TRUE(Save(holdsA ? kB : kA));
  EXPECT_EQ(Stored(), holdsA ? 'B' : 'A');
  EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
  RecordProperty("killed_mid_write", killedMidWrite);
}

// The child makes 200 saves while this process loads without pause, so loads fall at many
// different points of a save.
TEST_F(NothingLost, LoadsInAnotherProcessNeverSeeAMixOfTwoSaves) {
  ASSERT_TRUE(Save(kA));
  const pid_t pid = SaveLoop(200);
  ASSERT_GT(pid, 0);
  int loads = 0, mixed = 0;
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child still runs. The call that ends the loop also
  // reaps the child and fills in status, so no further wait is needed.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    mixed += Stored() == '?';
    ++loads;
  }
  // A status of 3 would mean that a save failed while the loads were going on.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(mixed, 0) << "of " << loads << " loads";
  // With fewer than two loads the processes would hardly have overlapped, and finding no mix would
  // prove little.
  EXPECT_GT(loads, 1);
}

// fkprofile, run as users run it.
struct ToolRun {
  // The value -1 stays when no pipe could be made, and is also given when the tool was ended by a
  // signal.
  int status = -1;
  std::string err;
};

// Standard error goes through a pipe that is read to its end before the child is waited for;
// waiting first could hang once a long message filled the pipe. The parent closes its own write
// end, or the end would never be seen. The arguments go straight to execl, so no shell interprets
// the path. Status 127 means the tool could not be started.
ToolRun Fkprofile(const std::string& command, const std::string& file) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 2);
    ::close(pipefd[0]);
    const std::string tool = std::string(FK_BINARY_DIR) + "/bin/fkprofile";
    ::execl(tool.c_str(), "fkprofile", command.c_str(), file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipefd[1]);
  ToolRun run;
  char buf[4096];
  // Only the n bytes just read are appended, as the buffer has no terminating null. Both the end
  // of the pipe (0) and an error (-1) stop the loop.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) run.err.append(buf, size_t(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit code has a meaning only after a normal exit.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct ImportCase {
  const char* label;
  // Creates the input at the given path, or leaves it absent for the missing file.
  std::function<void(const std::string& path)> make;
  const char* why;  // part of the message
};

class ImportRefused : public ProfileStoreTest, public ::testing::WithParamInterface<ImportCase> {};

// A good profile is saved first so that there is something to lose, and the store is compared as
// raw bytes, which would show even a rewrite that loads the same. The status must be exactly 1,
// which tells a refusal from a tool that did not start (127) or was killed (-1). The message has
// to name the file as well as the reason.
TEST_P(ImportRefused, LeavesTheStoredProfileAsItWasAndSaysWhy) {
  ASSERT_TRUE(Save(kA));
  const std::string hive = ConfigDir() + "/framekeep/registry.reg";
  const std::string before = Slurp(hive);
  const std::string file = TempFile("in.fkp");
  GetParam().make(file);
  const ToolRun run = Fkprofile("import", file);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(GetParam().why), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(file), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(hive), before);
}

// Binary mode keeps carriage returns and null bytes as given. The temporary stream closes at the
// end of the statement, so the file is complete before another process opens it.
void Text(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Some inputs can be read but hold no profile section; others are not files to read at all. The
// FIFO has no writer, so a plain blocking open would hang the test: the kind of file has to be
// found out first.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ImportRefused,
    ::testing::Values(
        ImportCase{"Missing", [](const std::string&) {}, "No such file"},
        ImportCase{"Empty", [](const std::string& p) { Text(p, ""); }, "no [Software"},
        ImportCase{"Junk", [](const std::string& p) { Text(p, "hello\nworld\n"); }, "no [Software"},
        ImportCase{"Binary",
                   [](const std::string& p) {
                     // The length 8 is needed because a string built from the pointer alone would
                     // stop at the null after four bytes. The literal is split since E is a hex
                     // digit and would otherwise join the escape before it.
                     Text(p, std::string("\x7f"
                                         "ELF\0\x01\xff\xfe",
                                         8));
                   },
                   "no [Software"},
        ImportCase{"CrOnly",
                   [](const std::string& p) {
                     // There is no line feed at all, so a reader that splits on line feeds alone
                     // would take the whole text for one line.
                     Text(p,
                          "[Software\\Torvane\\FKeep]\rCount=1\r[Software\\Torvane\\FKeep\\"
                          "Action1]\rVirtualKey=65\r");
                   },
                   "bare carriage return"},
        ImportCase{"AnotherProgramsIni",
                   [](const std::string& p) { Text(p, "[Settings]\r\nCount=3\r\n"); },
                   "no [Software"},
        ImportCase{"Folder", [](const std::string& p) { fs::create_directory(p); }, "a folder"},
        ImportCase{"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                   "not a regular file"}),
    [](const auto& info) { return std::string(info.param.label); });

// Odd values inside a real profile do not make the import fail. VirtualKey=0x41 is read as
// hexadecimal, giving 65, and Quality=abc, which is no number, comes out as 100.
TEST_F(NothingLost, ImportOfARealProfileWithOddValuesLoadsByTheReadingRules) {
  ASSERT_TRUE(Save(kA));
  const std::string file = TempFile("odd.fkp");
  Text(file,
       "[Software\\Torvane\\FKeep]\r\nCount=1\r\nTargetDir=/x\r\n"
       "[Software\\Torvane\\FKeep\\Action1]\r\nName=odd\r\nVirtualKey=0x41\r\nQuality=abc\r\n");
  const ToolRun run = Fkprofile("import", file);
  EXPECT_EQ(run.status, 0) << run.err;
  TActionKeys keys(kKey);
  keys.LoadFromRegistry();
  ASSERT_EQ(keys.Count(), 1);
  EXPECT_EQ(keys.Items(0)->Name, "odd");
  EXPECT_EQ(keys.Items(0)->VirtualKey, 0x41);
  EXPECT_EQ(keys.Items(0)->Quality, 100);
  EXPECT_FALSE(KeyExists(ActionKeyPath(2)));  // the old profile's extra actions are gone
}

struct ExportCase {
  const char* label;
  // Runs after a good save and spoils the store, either at the hive's path or through the
  // registry.
  std::function<void(const std::string& hive)> damage;
  const char* why;
};

class ExportRefused : public ProfileStoreTest, public ::testing::WithParamInterface<ExportCase> {};

// The target says Count=0 while the saved profile has three actions, so an export that went ahead
// would change its bytes. Comparing the whole text also catches a target that was emptied before
// the store was read.
TEST_P(ExportRefused, LeavesAnExistingTargetAsItWas) {
  ASSERT_TRUE(Save(kA));
  const std::string hive = ConfigDir() + "/framekeep/registry.reg";
  GetParam().damage(hive);
  const std::string backup = TempFile("backup.fkp");
  Text(backup, "[Software\\Torvane\\FKeep]\r\nCount=0\r\n; the user's backup\r\n");
  const ToolRun run = Fkprofile("export", backup);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(GetParam().why), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(backup), "[Software\\Torvane\\FKeep]\r\nCount=0\r\n; the user's backup\r\n");
}

INSTANTIATE_TEST_SUITE_P(Stores, ExportRefused,
                         ::testing::Values(ExportCase{"HiveIsAFolder",
                                                      [](const std::string& h) {
                                                        // The saved hive is removed first, as a folder
                                                        // cannot be made at a path already in use.
                                                        fs::remove(h);
                                                        fs::create_directory(h);
                                                      },
                                                      "a folder"},
                                           ExportCase{"HiveIsAFifo",
                                                      [](const std::string& h) {
                                                        fs::remove(h);
                                                        ASSERT_EQ(::mkfifo(h.c_str(), 0600), 0);
                                                      },
                                                      "not a regular file"},
                                           ExportCase{"CountIsText",
                                                      [](const std::string&) {
                                                        // The text "3" is even the right number of actions,
                                                        // so it is the type alone that makes the export
                                                        // fail. The key exists from the save before, hence
                                                        // false for OpenKey.
                                                        TRegistry reg;
                                                        ASSERT_TRUE(reg.OpenKey(kKey, false));
                                                        reg.WriteString("Count", "3");
                                                      },
                                                      "Count"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(NothingLost, ExportNeverChangesTheStoreNorDetachesLinks) {
  // Home empty: the start-up entry cannot be formed anew, and stays as it is.
  ASSERT_TRUE(Save(kA));
  // Both values are written straight to the store, so no save gets the chance to form the entry
  // again from Home.
  PutString(kKey, "Home", "");
  PutString(RunKeyPath, RunValueName, "/opt/framekeep/FKeep /start");
  // The hive and the export target are both symbolic links to files elsewhere.
  const std::string hive = ConfigDir() + "/framekeep/registry.reg";
  fs::create_directories(Root() / "real");
  fs::rename(hive, Root() / "real" / "registry.reg");
  fs::create_symlink(Root() / "real" / "registry.reg", hive);
  // The copies are taken after the values are set and the hive is moved, and reading through the
  // link gives the contents of the real file.
  const std::string storeBefore = Slurp(hive);
  const std::string entryBefore = Slurp(AutostartFile().string());
  Text((Root() / "real" / "backup.fkp").string(), "old");
  fs::create_symlink(Root() / "real" / "backup.fkp", TempFile("backup.fkp"));

  const ToolRun run = Fkprofile("export", TempFile("backup.fkp"));
  ASSERT_EQ(run.status, 0) << run.err;
  // A file renamed over the link's path would take the link's place and leave the real file at
  // "old". So the test checks both that the link remains and that its target holds the new
  // profile.
  EXPECT_TRUE(fs::is_symlink(TempFile("backup.fkp")));
  EXPECT_NE(Slurp((Root() / "real" / "backup.fkp").string()).find("Name=a three"),
            std::string::npos);
  EXPECT_TRUE(fs::is_symlink(hive));
  EXPECT_EQ(Slurp(hive), storeBefore);
  EXPECT_EQ(Slurp(AutostartFile().string()), entryBefore);

  // And an import through the linked hive writes the link's target.
  ASSERT_EQ(Fkprofile("import", TempFile("backup.fkp")).status, 0);
  EXPECT_TRUE(fs::is_symlink(hive));
  // Stored does not compare Home, so the value changed above does not keep this from being A.
  EXPECT_EQ(Stored(), 'A');
}

}  // namespace
