// The HTML help page for a help file name, and the redirect page that keeps the topic.
#include <gtest/gtest.h>

#include <filesystem>

#include "HelpFile.h"
#include "Process.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

struct PathCase {
  const char* present;  // file in the folder, or "" for none
  const char* helpFile;
  const char* expected;  // name the result ends in
};

class HelpHtmlPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(HelpHtmlPathTest, ExtensionReplacedAndCaseForgiven) {
  fk_test::TempDir dir("help");
  const PathCase& c = GetParam();
  if (*c.present) dir.Write(c.present, "<html></html>");
  EXPECT_EQ(HelpHtmlPath(dir.String(), c.helpFile), dir.File(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, HelpHtmlPathTest,
                         ::testing::Values(PathCase{"FKeep.html", "FKeep.hlp", "FKeep.html"},
                                           PathCase{"FKeep.html", "Fkeep.hlp", "FKeep.html"},
                                           PathCase{"", "FKeep.hlp", "FKeep.html"},
                                           PathCase{"", "Fkeep.hlp", "Fkeep.html"},
                                           PathCase{"Help.html", "Help", "Help.html"},
                                           PathCase{"a.b.html", "a.b.hlp", "a.b.html"}));

// An installed tree under a temporary prefix, laid out as the build's install layout says:
// the program folder, the help folder and the launcher, each relative to the programs.
struct InstalledTree {
  fk_test::TempDir prefix{"prefix"};
  fs::path program = prefix.Path() / "lib" / "framekeep";
  fs::path help = (program / HelpDirFromProgramDir).lexically_normal();
  fs::path launcher = (program / LauncherFromProgramDir).lexically_normal();

  InstalledTree() {
    fs::create_directories(program);
    fk_test::WriteWholeFile(program / "FKeep", "program");
    fk_test::WriteWholeFile(help / "FKeep.html", "<html></html>");
    fs::create_directories(launcher.parent_path());
    fs::create_symlink(fs::relative(program / "FKeep", launcher.parent_path()), launcher);
  }
};

TEST(HelpFile, TheInstalledHelpFolderIsFoundFromTheProgramFolder) {
  InstalledTree tree;
  ASSERT_NE(tree.help, tree.program);
  EXPECT_EQ(FindHelpHtml(tree.program.string(), "FKeep.hlp"), (tree.help / "FKeep.html").string());
  EXPECT_EQ(FindHelpHtml(tree.program.string(), "Fkeep.hlp"), (tree.help / "FKeep.html").string());
  // A page beside the program (the build tree) comes first.
  fk_test::WriteWholeFile(tree.program / "FKeep.html", "<html></html>");
  EXPECT_EQ(FindHelpHtml(tree.program.string(), "FKeep.hlp"),
            (tree.program / "FKeep.html").string());
}

TEST(HelpFile, WithoutAnyPageThePathBesideTheProgramIsGiven) {
  fk_test::TempDir dir("help");
  EXPECT_EQ(FindHelpHtml(dir.String(), "FKeep.hlp"), dir.File("FKeep.html"));
}

TEST(InstalledProgramDir, OnlyAFolderWhoseLauncherLeadsToItsFKeep) {
  InstalledTree tree;
  EXPECT_TRUE(IsInstalledProgramDir(tree.program.string()));
  // The build tree: programs side by side, no launcher.
  fk_test::TempDir build("build");
  build.Write("bin/FKeep", "program");
  EXPECT_FALSE(IsInstalledProgramDir(build.File("bin")));
  // A launcher that leads to another FKeep (another prefix's) does not count.
  fs::remove(tree.launcher);
  fs::create_symlink(build.File("bin/FKeep"), tree.launcher);
  EXPECT_FALSE(IsInstalledProgramDir(tree.program.string()));
  EXPECT_FALSE(IsInstalledProgramDir(""));
}

TEST(HelpFile, FileUrlEncodesAndKeepsTheTopic) {
  EXPECT_EQ(FileUrl("/opt/frame keep/FKeep.html", "IDH_Contents"),
            "file:///opt/frame%20keep/FKeep.html#IDH_Contents");
  EXPECT_EQ(FileUrl("/a/\"<x>&#%.html", ""), "file:///a/%22%3Cx%3E%26%23%25.html");
}

TEST(HelpFile, RedirectPageLeadsToTheTopic) {
  fk_test::TempDir dir("help");
  std::string page = WriteHelpRedirect(dir.String(), "/opt/fk/FKeep.html", "IDH_Contents");
  ASSERT_EQ(page, dir.File("help-FKeep.html"));
  const std::string text = dir.Read("help-FKeep.html");
  std::string url = "file:///opt/fk/FKeep.html#IDH_Contents";
  EXPECT_NE(text.find("content=\"0; url=" + url + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("location.replace(\"" + url + "\")"), std::string::npos);
  // Rewritten in place on the next call; no temporary files left behind.
  EXPECT_EQ(WriteHelpRedirect(dir.String(), "/opt/fk/FKeep.html", "IDH_Contents"), page);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
  EXPECT_EQ(WriteHelpRedirect("", "/x.html", "T"), "");
  EXPECT_EQ(WriteHelpRedirect(dir.File("missing"), "/x.html", "T"), "");
}

}  // namespace
