// sway's hotkeys: the combinations' names, the bindsym command and its quoting, the
// configuration's bindings, the replies.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "HotkeyKeys.h"
#include "SwayHotkeys.h"

using namespace fk;

namespace {

// What /bin/sh makes of `word` once sway has taken "$$" to "$" twice (when binding and when
// running): the program's path, if the quoting is right.
std::string ShellReads(std::string word) {
  for (int pass = 0; pass < 2; ++pass) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
      out += word[i];
      if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '$') ++i;
    }
    word = out;
  }
  FILE* p = popen(("printf %s " + word).c_str(), "r");
  std::string got;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
  pclose(p);
  return got;
}

}  // namespace

TEST(SwayCombo, NamesAsSwayDoes) {
  using namespace HotkeyKeys;
  EXPECT_EQ(SwayCombo(kCtrl | kShift, 0x78), "Ctrl+Shift+F9");
  EXPECT_EQ(SwayCombo(kAlt, 'A'), "Mod1+a");
  EXPECT_EQ(SwayCombo(0, '7'), "7");
  EXPECT_EQ(SwayCombo(0, 0x7B), "F12");
  EXPECT_EQ(SwayCombo(0, 0x20), std::nullopt);  // no key sway is given
  EXPECT_EQ(SwayCombo(8, 'A'), std::nullopt);   // the Windows key's bit
}

TEST(SwayCombo, NormalizedIgnoresOrderCaseAndAliases) {
  EXPECT_EQ(NormalizedSwayCombo("Shift+Ctrl+F9"), NormalizedSwayCombo("Ctrl+Shift+F9"));
  EXPECT_EQ(NormalizedSwayCombo("Control+shift+f9"), NormalizedSwayCombo("Ctrl+Shift+F9"));
  EXPECT_EQ(NormalizedSwayCombo("Alt+a"), NormalizedSwayCombo("Mod1+A"));
  EXPECT_EQ(NormalizedSwayCombo("$mod+Return", {{"$mod", "Mod4"}}), "mod4+return");
  EXPECT_NE(NormalizedSwayCombo("Ctrl+F9"), NormalizedSwayCombo("Ctrl+Shift+F9"));
  EXPECT_EQ(NormalizedSwayCombo("Ctrl++"), "ctrl++");
}

TEST(SwayConfig, BindingsOfTheDefaultModeWithVariables) {
  const auto b = SwayConfigBindings(
      "# a comment: bindsym Ctrl+F1 exec x\n"
      "set $mod Mod4\n"
      "set $m2 $mod+Shift\n"
      "bindsym $mod+Return exec foot\n"
      "  bindsym --no-repeat --to-code $m2+q kill\n"
      "mode \"resize\" {\n"
      "    bindsym Ctrl+F9 resize shrink width 10px\n"
      "}\n"
      "bindsym Control+F10 exec y\n"
      "bindsym --to-code {\n"
      "    Ctrl+F11 exec z\n"
      "    --release $mod+p exec w\n"
      "}\n"
      "mode \"other\" {\n"
      "    bindsym {\n"
      "        Ctrl+F12 exec v\n"
      "    }\n"
      "}");
  EXPECT_EQ(
      b, (std::set<std::string>{"mod4+return", "mod4+shift+q", "ctrl+f10", "ctrl+f11", "mod4+p"}));
}

TEST(SwayCommand, BindAndUnbind) {
  EXPECT_EQ(SwayBindCommand("Ctrl+F9", "/'usr/bin/FKeep'", 3),
            "bindsym --no-repeat Ctrl+F9 exec /'usr/bin/FKeep' --hotkey 3");
  EXPECT_EQ(SwayUnbindCommand("Ctrl+F9"), "unbindsym --no-repeat Ctrl+F9");
}

class SwayExecWordTest : public testing::TestWithParam<std::string> {};

TEST_P(SwayExecWordTest, ReachesTheShellAsThePath) {
  const auto word = SwayExecWord(GetParam());
  ASSERT_TRUE(word);
  // Never a word that sway would cut or strip: it starts outside quotes, and no blank,
  // ";" or "," of the path stands outside them.
  EXPECT_EQ((*word)[0], '/');
  // sway 1.7 splits a command list on ";" and "," minding double quotes and backslashes
  // only: every such character, and every double quote, comes after a backslash.
  for (size_t i = 1; i < word->size(); ++i) {
    if (std::string(";,\"").find((*word)[i]) != std::string::npos) {
      EXPECT_EQ((*word)[i - 1], '\\') << *word;
    }
  }
  EXPECT_EQ(ShellReads(*word), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Paths, SwayExecWordTest,
                         testing::Values("/usr/bin/FKeep", "/home/a b/Frame keep/FKeep",
                                         "/tmp/it's/FKeep", "/tmp/\"q\";x,y/FKeep",
                                         "/tmp/back\\slash\\/FKeep", "/tmp/$mod/$$/$(id)/`id`",
                                         "/tmp/[con_id=1] #x/FKeep", "/tmp/'\\'\\\\/FKeep"));

TEST(SwayExecWord, RefusesWhatCannotBeBound) {
  EXPECT_EQ(SwayExecWord("FKeep"), std::nullopt);
  EXPECT_EQ(SwayExecWord("/tmp/a\nexec rm/FKeep"), std::nullopt);
  EXPECT_EQ(SwayExecWord(""), std::nullopt);
}

TEST(SwayReply, SuccessAndErrors) {
  std::string error;
  EXPECT_TRUE(SwayCommandSucceeded(R"([{"success": true}])", error));
  EXPECT_FALSE(SwayCommandSucceeded(
      R"([{"success": true}, {"success": false, "error": "Invalid key 'Fx'"}])", error));
  EXPECT_EQ(error, "Invalid key 'Fx'");
  EXPECT_FALSE(SwayCommandSucceeded("[]", error));
  EXPECT_FALSE(SwayCommandSucceeded("not json", error));
}
