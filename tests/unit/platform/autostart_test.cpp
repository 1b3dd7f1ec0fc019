/*
 * Writes, reads back and deletes values under the Run key through TRegistry, and checks the
 * .desktop files this leaves in the autostart folder of a temporary config home. One group of
 * tests compares registry and file: a value written by one TRegistry must be read back exactly by
 * another, and deleting it must remove its file. Another checks the Exec line on its own, as a
 * table from argument lists to quoted text. The rest cover files the registry did not write, names
 * and texts it must refuse, and opening the key with no hive present.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "Autostart.h"
#include "Registry.h"
#include "TempConfigHome.h"

namespace {

constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using AutostartTest = TempConfigHome;

// Gives an empty string only when the validator exits with 0 and prints nothing, so even a warning
// fails the caller's comparison. The path stands in single quotes for the shell and must not
// contain one itself.
std::string Validate(const std::string& path) {
  const std::string cmd = "desktop-file-validate '" + path + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "cannot run desktop-file-validate";
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose returns a wait status, not an exit code, so it has to be unpacked. The suffix makes a
  // silent failure visible too.
  const int status = ::pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (failed)";
  return out;
}

struct CommandCase {
  const char* label;
  std::string command;
};

class AutostartCommand : public TempConfigHome,
                         public ::testing::WithParamInterface<CommandCase> {};

TEST_P(AutostartCommand, EntryIsValidAndReadsBackExactly) {
  const std::string& command = GetParam().command;
  {
    // This object lives only in the inner block; the checks below use a new one, so the value
    // cannot come from the writer's own state.
    TRegistry reg(false);
    ASSERT_TRUE(reg.OpenKey(kRun, true));
    reg.DeleteValue("Framekeep");
    reg.WriteString("Framekeep", command);
  }
  const std::string file = home + "/autostart/Framekeep.desktop";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Validate(file), "");
  const std::string text = Slurp(file);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Framekeep\n"), std::string::npos);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, false));
  EXPECT_TRUE(reg.ValueExists("Framekeep"));
  // Names match without regard to case, yet the list below gives the spelling that was written.
  EXPECT_TRUE(reg.ValueExists("FRAMEKEEP"));
  EXPECT_EQ(reg.GetDataType("Framekeep"), TRegDataType::rdString);
  EXPECT_EQ(reg.ReadString("Framekeep"), command);
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"Framekeep"});
  EXPECT_TRUE(reg.DeleteValue("Framekeep"));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(reg.ValueExists("Framekeep"));
  EXPECT_FALSE(reg.DeleteValue("Framekeep"));
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, AutostartCommand,
                         ::testing::Values(CommandCase{"plain", "/usr/lib/framekeep/FKeep"},
                                           CommandCase{"start", "/usr/lib/framekeep/FKeep /start"},
                                           CommandCase{"spaces", "/opt/My Tools/FKeep /start"},
                                           CommandCase{"quotes", "/opt/it's \"here\"/FKeep /start"},
                                           CommandCase{"specials", "/opt/a$b`c\\d%e;f&g/FKeep"},
                                           CommandCase{"double_space", "/opt/x  y/FKeep  /start "},
                                           CommandCase{"utf8",
                                                       "/home/j\xC3\xB6rg/Bilder/FKeep /start"}),
                         [](const auto& info) { return std::string(info.param.label); });

struct ExecCase {
  std::vector<std::string> argv;
  std::string exec;
};

// The parts are quoted as they are, never split or joined anew.
TEST_F(AutostartTest, ExecLineFollowsTheDesktopEntryQuotingRules) {
  const ExecCase cases[] = {
      {{"/usr/bin/FKeep"}, "/usr/bin/FKeep"},
      {{"/usr/bin/FKeep", "/start"}, "/usr/bin/FKeep /start"},
      {{"/opt/My Tools/FKeep", "/start"}, "\"/opt/My Tools/FKeep\" /start"},
      {{"/opt/x /start/FKeep"}, "\"/opt/x /start/FKeep\""},
      {{"/opt/a\"b/FKeep"}, "\"/opt/a\\\"b/FKeep\""},
      {{"/opt/a$b\\c`d/FKeep"}, "\"/opt/a\\$b\\\\c\\`d/FKeep\""},
      {{"\"/usr/bin/touch\" /home/u/x/FKeep", "/start"},
       "\"\\\"/usr/bin/touch\\\" /home/u/x/FKeep\" /start"},
      {{"/opt/it's/FKeep"}, "\"/opt/it's/FKeep\""},
      {{"/opt/a\nb\tc/FKeep"}, "\"/opt/a\nb\tc/FKeep\""},
      {{"/opt/a\rb/FKeep"}, "\"/opt/a\rb/FKeep\""},
      {{"/usr/bin/FKeep", "100%", ""}, "/usr/bin/FKeep 100%% \"\""},
      // GLib looks a program up before %% becomes %: the shell is given such a path.
      {{"/opt/100%/FKeep", "/start"},
       "/bin/sh -c \"exec \\\"\\$0\\\" \\\"\\$@\\\"\" /opt/100%%/FKeep /start"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fk::autostart::ExecLine(c.argv), c.exec) << fk::autostart::CommandText(c.argv);
}

TEST_F(AutostartTest, TheValueIsThePartsJoinedAndPlainTextIsTheProgramAlone) {
  TRegistry reg(false);
  ASSERT_TRUE(reg.OpenKey(kRun, true));
  // Both writes read back as the same text, but only this one knows where the program ends, so
  // /start stays outside the quotes.
  reg.WriteCommand("Framekeep", {"/opt/x /start/FKeep", "/start"});
  EXPECT_EQ(reg.ReadString("Framekeep"), "/opt/x /start/FKeep /start");
  const std::string file = home + "/autostart/Framekeep.desktop";
  EXPECT_NE(Slurp(file).find("\nExec=\"/opt/x /start/FKeep\" /start\n"), std::string::npos);
  reg.WriteString("Framekeep", "/opt/x /start/FKeep /start");
  EXPECT_EQ(reg.ReadString("Framekeep"), "/opt/x /start/FKeep /start");
  EXPECT_NE(Slurp(file).find("\nExec=\"/opt/x /start/FKeep /start\"\n"), std::string::npos);
}

TEST_F(AutostartTest, ForeignEntriesAreNeitherValuesNorReplaced) {
  const std::string foreign = "[Desktop Entry]\nType=Application\nName=Framekeep\nExec=other\n";
  Spit(home + "/autostart/Framekeep.desktop", foreign);
  Spit(home + "/autostart/Other.desktop", foreign);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, false));
  EXPECT_FALSE(reg.ValueExists("Framekeep"));
  EXPECT_TRUE(reg.GetValueNames().empty());
  EXPECT_FALSE(reg.DeleteValue("Framekeep"));
  EXPECT_THROW(reg.WriteString("Framekeep", "/usr/bin/FKeep"), ERegistryException);
  EXPECT_EQ(Slurp(home + "/autostart/Framekeep.desktop"), foreign);
  EXPECT_THROW(reg.WriteInteger("Framekeep", 1), ERegistryException);
  // The value's name is also the file's name, so this one would land outside the autostart folder.
  EXPECT_THROW(reg.WriteString("../escape", "/usr/bin/FKeep"), ERegistryException);
  // A lone F6 byte is Latin-1 and not valid UTF-8; the utf8 case above spells the same letter C3
  // B6.
  EXPECT_THROW(reg.WriteString("Latin1", "/home/j\xF6rg/FKeep"), ERegistryException);
  EXPECT_FALSE(std::filesystem::exists(home + "/autostart/Latin1.desktop"));
}

TEST_F(AutostartTest, RunKeyOpensWithoutTheHiveAndCreatesTheFolderWhenAsked) {
  TRegistry reg;
  EXPECT_TRUE(reg.KeyExists(kRun));
  EXPECT_TRUE(reg.OpenKey(kRun, false));
  // Must come before the next open, which creates the folder.
  EXPECT_FALSE(std::filesystem::exists(home + "/autostart"));
  EXPECT_TRUE(reg.OpenKey("software\\microsoft\\windows\\currentversion\\run", true));
  EXPECT_TRUE(std::filesystem::is_directory(home + "/autostart"));
  EXPECT_FALSE(std::filesystem::exists(HivePath()));  // its values never go into the hive
  EXPECT_FALSE(reg.HasSubKeys());
  EXPECT_FALSE(reg.DeleteKey(kRun));
}

}  // namespace
