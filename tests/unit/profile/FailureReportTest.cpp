// A load or save that fails keeps its boolean answer and says why on stderr: one line,
// naming the file where there is one and the key or section, however deep the failure.
#include "ProfileTestSupport.h"

namespace {

// A newline at the end of the text adds no empty last line, so "x\n" gives one line, while a
// message broken in its middle, "x\ny\n", gives two and fails the one-line check. Empty text gives
// none.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A failed assertion here leaves only this helper, so the calling lambda still runs its load.
// Passing true to OpenKey lets it create the key in the test's fresh store.
void Put(const std::string& key, const std::string& name, int32_t value) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteInteger(name, value);
}
// The C++ type of the value picks the overload and with it the type stored in the registry. That
// is how a case puts the text "65" where the profile expects a number.
void Put(const std::string& key, const std::string& name, const std::string& value) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteString(name, value);
}

// The case holds a plain function pointer, so the lambdas in the table cannot capture; what they
// need comes in through root and profile.
struct ReportCase {
  const char* label;
  // Sets the failure up in the test's folder and runs the command; returns its result.
  bool (*run)(const fs::path& root, TActionKeys& profile);
  // True does not mean silence: the start-up entry case returns true and still has to print its
  // line.
  bool result;
  std::string linePrefix;      // the line up to the reason; "ROOT" stands for the folder
  std::string reasonMentions;  // a word the reason must hold
};
// GoogleTest prints a failing parameter through this; without it the struct would appear as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const ReportCase& c) {
  return os << c.label;
}

const ReportCase kCases[] = {
    {"RegistryValueOfTheWrongType",
     [](const fs::path&, TActionKeys& p) {
       // Count must be 1 for the load to go on to Action1, so that the report names that key and
       // not the one above it.
       Put(kKey, "Count", 1);
       Put(ActionKeyPath(1), "VirtualKey", std::string("65"));
       return p.LoadFromRegistry();
     },
     false,
     "framekeep: cannot read the profile from the registry, key "
     "Software\\Torvane\\FKeep\\Action1: ",
     "VirtualKey"},
    {"RegistryWithADamagedCount",
     [](const fs::path&, TActionKeys& p) {
       // INT32_MAX is 2147483647, the number the reason has to quote.
       Put(kKey, "Count", INT32_MAX);
       return p.LoadFromRegistry();
     },
     false, "framekeep: cannot read the profile from the registry, key Software\\Torvane\\FKeep: ",
     "2147483647"},
    {"MissingProfileFile",
     [](const fs::path& root, TActionKeys& p) {
       return p.LoadFromFile((root / "absent.fkp").string());
     },
     false, "framekeep: cannot read the profile from ROOT/absent.fkp: ", ""},
    {"ProfileFileInAMissingFolder",
     [](const fs::path& root, TActionKeys& p) {
       p.Add(MakeAction("a", 0, 0x41));
       return p.SaveToFile((root / "no" / "such" / "p.fkp").string());
     },
     false,
     "framekeep: cannot write the profile to ROOT/no/such/p.fkp, section "
     "[Software\\Torvane\\FKeep]: ",
     "ROOT/no/such/p.fkp"},
    {"ValueAProfileFileCannotHold",
     [](const fs::path& root, TActionKeys& p) {
       // The first action, index 0 in the list, is stored as Action1, hence the section in the
       // expected line.
       p.Add(MakeAction("two\nlines", 0, 0x41));
       return p.SaveToFile((root / "p.fkp").string());
     },
     false,
     "framekeep: cannot write the profile to ROOT/p.fkp, section "
     "[Software\\Torvane\\FKeep\\Action1]: ",
     "ROOT/p.fkp"},
    {"RegistryThatCannotBeWritten",
     [](const fs::path& root, TActionKeys& p) {
       // A regular file in the folder's place stops the save even for root, whom permission bits
       // would not. The temporary stream closes at the end of the statement, so the file exists
       // before the save.
       std::ofstream(root / "config" / "framekeep") << "a file where the folder belongs";
       p.Add(MakeAction("a", 0, 0x41));
       return p.SaveToRegistry();
     },
     false,
     "framekeep: cannot write the profile to the registry, key Software\\Torvane\\FKeep: ", ""},
    // The save itself succeeds without the start-up entry, and says what was left out.
    {"StartUpEntryThatCannotBeWritten",
     [](const fs::path&, TActionKeys& p) {
       // The byte FF occurs in no valid UTF-8 text, and Home goes into the start-up entry that
       // ShowIconOnStartup asks for.
       p.Home = "/opt/\xFF";
       p.ShowIconOnStartup = true;
       p.Add(MakeAction("a", 0, 0x41));
       return p.SaveToRegistry();
     },
     true,
     "framekeep: cannot write the start-up state to the registry, key "
     "Software\\Microsoft\\Windows\\CurrentVersion\\Run: ",
     "UTF-8"},
};

// The search goes on after the inserted text, so a replacement that itself contains the pattern is
// not expanded again and the loop ends. The pattern must not be empty, as it would then match at
// every position.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class ProfileFailureReport : public ProfileStoreTest,
                             public ::testing::WithParamInterface<ReportCase> {};

}  // namespace

TEST_P(ProfileFailureReport, SaysWhereAndWhyInOneLine) {
  const ReportCase& c = GetParam();
  TActionKeys profile(kKey);
  ::testing::internal::CaptureStderr();
  const bool result = c.run(Root(), profile);
  const std::vector<std::string> lines = LinesOf(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(result, c.result);
  // This has to be an ASSERT, since lines[0] is read below.
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  const std::string prefix = Replace(c.linePrefix, "ROOT", Root().string());
  EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
  // The start is capped at the line's length because substr throws beyond it. With a prefix of 60
  // characters and a line of 40, the reason is empty and the test fails with a message, not an
  // exception.
  const std::string reason = lines[0].substr(std::min(prefix.size(), lines[0].size()));
  EXPECT_FALSE(reason.empty());
  EXPECT_NE(reason.find(Replace(c.reasonMentions, "ROOT", Root().string())), std::string::npos)
      << reason;
}

// The label becomes part of the test's name, so labels must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ProfileFailureReport, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                           return std::string(info.param.label);
                         });

// Home is valid text here and the icon flag is set, so the save takes the start-up path as well.
// Each load reads what the save before it wrote.
TEST_F(ProfileStoreTest, LoadsAndSavesThatSucceedSayNothing) {
  TActionKeys profile(kKey);
  profile.Home = "/opt/fk";
  profile.ShowIconOnStartup = true;
  profile.Add(MakeAction("a", 0, 0x41));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(profile.SaveToRegistry());
  EXPECT_TRUE(profile.LoadFromRegistry());
  EXPECT_TRUE(profile.SaveToFile(TempFile("p.fkp")));
  EXPECT_TRUE(profile.LoadFromFile(TempFile("p.fkp")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}
