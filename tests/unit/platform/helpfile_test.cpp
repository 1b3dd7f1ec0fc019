// The HTML help page for a help file name, and the redirect page that keeps the topic.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HelpFile.h"

namespace fs = std::filesystem;

namespace {

struct HelpDir {
  std::string path;
  HelpDir() {
    std::string tmpl = (fs::temp_directory_path() / "fk-help-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~HelpDir() { fs::remove_all(path); }
  void Touch(const std::string& name) { std::ofstream(path + "/" + name) << "<html></html>"; }
};

struct PathCase {
  const char* present;  // file in the folder, or "" for none
  const char* helpFile;
  const char* expected;  // name the result ends in
};

class HelpHtmlPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(HelpHtmlPathTest, ExtensionReplacedAndCaseForgiven) {
  HelpDir dir;
  const PathCase& c = GetParam();
  if (*c.present) dir.Touch(c.present);
  EXPECT_EQ(HelpHtmlPath(dir.path, c.helpFile), dir.path + "/" + c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HelpHtmlPathTest,
                         ::testing::Values(PathCase{"FKeep.html", "FKeep.hlp", "FKeep.html"},
                                           PathCase{"FKeep.html", "Fkeep.hlp", "FKeep.html"},
                                           PathCase{"", "FKeep.hlp", "FKeep.html"},
                                           PathCase{"", "Fkeep.hlp", "Fkeep.html"},
                                           PathCase{"Help.html", "Help", "Help.html"},
                                           PathCase{"a.b.html", "a.b.hlp", "a.b.html"}));

TEST(HelpFile, FileUrlEncodesAndKeepsTheTopic) {
  EXPECT_EQ(FileUrl("/opt/frame keep/FKeep.html", "IDH_Contents"),
            "file:///opt/frame%20keep/FKeep.html#IDH_Contents");
  EXPECT_EQ(FileUrl("/a/\"<x>&#%.html", ""), "file:///a/%22%3Cx%3E%26%23%25.html");
}

TEST(HelpFile, RedirectPageLeadsToTheTopic) {
  HelpDir dir;
  std::string page = WriteHelpRedirect(dir.path, "/opt/fk/FKeep.html", "IDH_Contents");
  ASSERT_EQ(page, dir.path + "/help-FKeep.html");
  std::ifstream in(page);
  std::stringstream text;
  text << in.rdbuf();
  std::string url = "file:///opt/fk/FKeep.html#IDH_Contents";
  EXPECT_NE(text.str().find("content=\"0; url=" + url + "\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("location.replace(\"" + url + "\")"), std::string::npos);
  // Rewritten in place on the next call; no temporary files left behind.
  EXPECT_EQ(WriteHelpRedirect(dir.path, "/opt/fk/FKeep.html", "IDH_Contents"), page);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  EXPECT_EQ(WriteHelpRedirect("", "/x.html", "T"), "");
  EXPECT_EQ(WriteHelpRedirect(dir.path + "/missing", "/x.html", "T"), "");
}

}  // namespace
