/*
 * Checks settings files at three levels: the parsed document in memory, the class that writes each
 * change to disk at once, and the one that holds a single version until UpdateFile. Reading and
 * writing are driven by tables whose cases put a small file into a temporary folder and compare
 * the value read or the exact bytes left. Further tests cover failures, which must name the file
 * and leave what is there untouched, and what a rewrite must preserve: order, spelling, mode and
 * symbolic links.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "IniFile.h"
#include "IniParser.h"
#include "TempConfigHome.h"

namespace {

using IniFileTest = TempConfigHome;

struct ReadCase {
  const char* label;
  std::string text;
  std::string section, key;
  // The marker keeps a missing key apart from a key with an empty value, which reads as "".
  std::string expected;  // "<default>" when the default comes back
};

// The base already is a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class IniRead : public TempConfigHome, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniRead, FollowsThePrivateProfileRules) {
  const ReadCase& c = GetParam();
  Spit(root + "/p.fkp", c.text);
  EXPECT_EQ(TIniFile(root + "/p.fkp").ReadString(c.section, c.key, "<default>"), c.expected);
}

// Section and key names ignore case and surrounding blanks. The first match wins at both levels: a
// key found only in a second [S] gives the default. Values keep their quotes and inner equals
// signs but are cut to 1023 characters, so 1500 come back as 1023 and exactly 1023 come back
// whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"crlf", "[S]\r\nK=v\r\n", "S", "K", "v"},
        ReadCase{"lf", "[S]\nK=v\n", "S", "K", "v"},
        ReadCase{"no_final_newline", "[S]\nK=v", "S", "K", "v"},
        ReadCase{"odd_spacing", "  [ S ]  \n \t K  =   v w \t \n", "S", "K", "v w"},
        ReadCase{"case", "[Software\\Torvane\\FKeep]\nCount=3\n", "SOFTWARE\\torvane\\fkeep",
                 "COUNT", "3"},
        ReadCase{"first_key_wins", "[S]\nK=first\nK=second\n", "S", "K", "first"},
        ReadCase{"first_section_wins", "[S]\nA=1\n[T]\nB=0\n[s]\nA=2\nB=3\n", "S", "A", "1"},
        ReadCase{"later_section_not_merged", "[S]\nA=1\n[T]\n[S]\nB=3\n", "S", "B", "<default>"},
        ReadCase{"comment_ignored", "[S]\n;K=commented\nK=real\n", "S", "K", "real"},
        ReadCase{"comment_only", "[S]\n  ; K=x\n", "S", "K", "<default>"},
        ReadCase{"line_without_equals", "[S]\nK\nK2=v\n", "S", "K", "<default>"},
        ReadCase{"key_before_any_section", "K=v\n[S]\n", "S", "K", "<default>"},
        ReadCase{"missing_section", "[T]\nK=v\n", "S", "K", "<default>"},
        ReadCase{"empty_value", "[S]\nK=\n", "S", "K", ""},
        ReadCase{"equals_in_value", "[S]\nK=a=b\n", "S", "K", "a=b"},
        ReadCase{"quotes_kept", "[S]\nK=\"C:\\x\"\n", "S", "K", "\"C:\\x\""},
        ReadCase{"long_value_truncated", "[S]\nK=" + std::string(1500, 'x') + "\n", "S", "K",
                 std::string(1023, 'x')},
        ReadCase{"value_of_exactly_1023", "[S]\nK=" + std::string(1023, 'y') + "\n", "S", "K",
                 std::string(1023, 'y')},
        ReadCase{"text_after_header", "[S] trailing\nK=v\n", "S", "K", "v"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(IniFileTest, MissingFileGivesDefaults) {
  TIniFile ini(root + "/absent.fkp");
  EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
  EXPECT_TRUE(ini.ReadBool("S", "K", true));
  // Reading must not create the file.
  EXPECT_FALSE(std::filesystem::exists(root + "/absent.fkp"));
}

TEST_F(IniFileTest, IntegersInDecimalAndHexElseTheDefault) {
  // Hex after 0x or $ may use all 32 bits, so $FFFFFFFF reads as -1, while decimal must fit the
  // signed range: 2147483648 gives the default. Blanks around the number are allowed, but not
  // after the sign, nor any text after the digits.
  const std::pair<std::string, int32_t> cases[] = {{"10", 10},
                                                   {"-5", -5},
                                                   {"+7", 7},
                                                   {"0x10", 16},
                                                   {"0X1f", 31},
                                                   {"$ff", 255},
                                                   {"$FFFFFFFF", -1},
                                                   {"0x80000000", INT32_MIN},
                                                   {"2147483647", INT32_MAX},
                                                   {"-2147483648", INT32_MIN},
                                                   {"  42  ", 42},
                                                   {"0x", -99},
                                                   {"$", -99},
                                                   {"12abc", -99},
                                                   {"", -99},
                                                   {"yes", -99},
                                                   {"2147483648", -99},
                                                   {"0x100000000", -99},
                                                   {"1.5", -99},
                                                   {"0xg", -99},
                                                   {"-", -99},
                                                   {"- 1", -99}};
  std::string text = "[S]\r\n";
  for (size_t i = 0; i < std::size(cases); ++i)
    text += "K" + std::to_string(i) + "=" + cases[i].first + "\r\n";
  // Each text gets a key numbered by its place in the table, so K0 is "10" and K15 is "yes".
  // Inserting a case before these shifts the keys used at the end of the test.
  Spit(root + "/p.fkp", text);
  TIniFile ini(root + "/p.fkp");
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ini.ReadInteger("S", "K" + std::to_string(i), -99), cases[i].second)
        << cases[i].first;
  EXPECT_FALSE(ini.ReadBool("S", "K15", false));  // "yes" is no number
  // A number other than 0 counts as true, here 10.
  EXPECT_TRUE(ini.ReadBool("S", "K0", false));
}

struct WriteCase {
  const char* label;
  std::string before;  // "<none>": no file
  std::string section, key, value;
  std::string after;
};

class IniWrite : public TempConfigHome, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWrite, ChangesOneLineAndKeepsTheRestInPlace) {
  const WriteCase& c = GetParam();
  const std::string file = root + "/p.fkp";
  // Without this step the file does not exist, and the write has to create it.
  if (c.before != "<none>") Spit(file, c.before);
  TIniFile ini(file);
  ini.WriteString(c.section, c.key, c.value);
  EXPECT_EQ(Slurp(file), c.after);
  // Reading through the same object must see the write at once.
  EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.value);
}

// A new key goes right after the last key of its section, ahead of blank lines and comments: A=1,
// K=v, blank, note. An unknown section goes to the end. All lines come out with CRLF, and a
// replaced line loses its spacing but keeps the name's spelling.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    ::testing::Values(
        WriteCase{"creates_file", "<none>", "S", "K", "v", "[S]\r\nK=v\r\n"},
        WriteCase{"replaces_in_place", "[S]\nA=1\nK=old\nB=2\n", "S", "K", "new",
                  "[S]\r\nA=1\r\nK=new\r\nB=2\r\n"},
        WriteCase{"appends_after_last_key", "[S]\nA=1\n\n; note\n[T]\nX=1\n", "S", "K", "v",
                  "[S]\r\nA=1\r\nK=v\r\n\r\n; note\r\n[T]\r\nX=1\r\n"},
        WriteCase{"appends_section", "[S]\nA=1", "N", "K", "v", "[S]\r\nA=1\r\n[N]\r\nK=v\r\n"},
        WriteCase{"empty_section", "[S]\n[T]\n", "S", "K", "v", "[S]\r\nK=v\r\n[T]\r\n"},
        WriteCase{"keeps_existing_case", "[s]\nk=old\n", "S", "K", "new", "[s]\r\nk=new\r\n"},
        WriteCase{"first_duplicate", "[S]\nK=1\nK=2\n", "S", "K", "3", "[S]\r\nK=3\r\nK=2\r\n"},
        WriteCase{"odd_lines_kept", "; top\r\n  [S]  \r\nnoequals\r\n K = 1 \r\n", "S", "K", "2",
                  "; top\r\n  [S]  \r\nnoequals\r\nK=2\r\n"},
        WriteCase{"empty_value", "<none>", "S", "K", "", "[S]\r\nK=\r\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(IniFileTest, ProfileOrderIsTheWriteOrder) {
  TIniFile ini(root + "/p.fkp");
  ini.WriteInteger("Software\\Torvane\\FKeep", "Count", 1);
  ini.WriteString("Software\\Torvane\\FKeep", "TargetDir", ".\\");
  ini.WriteInteger("Software\\Torvane\\FKeep\\Action1", "Modifiers", -3);
  ini.WriteBool("Software\\Torvane\\FKeep\\Action1", "Quit", true);
  // Written last, yet it lands in the first section, since that section already exists; order
  // counts only within a section.
  ini.WriteString("Software\\Torvane\\FKeep", "DefaultSound", "");
  EXPECT_EQ(Slurp(root + "/p.fkp"),
            "[Software\\Torvane\\FKeep]\r\nCount=1\r\nTargetDir=.\\\r\nDefaultSound=\r\n"
            "[Software\\Torvane\\FKeep\\Action1]\r\nModifiers=-3\r\nQuit=1\r\n");
  EXPECT_EQ(ini.ReadInteger("Software\\Torvane\\FKeep\\Action1", "Modifiers", 0), -3);
}

TEST_F(IniFileTest, UnwritablePlaceRaisesNamingTheFile) {
  Spit(root + "/notadir", "x");
  // The parent is a plain file, so the write fails whatever rights the test runs with; permission
  // bits would not stop root.
  const std::string file = root + "/notadir/p.fkp";
  TIniFile ini(file);
  try {
    ini.WriteString("S", "K", "v");
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
  }
}

TEST_F(IniFileTest, TextThatCannotBeStoredRaisesAndLeavesTheFile) {
  const std::string file = root + "/p.fkp";
  Spit(file, "[S]\r\nK=v\r\n");
  TIniFile ini(file);
  // Each of these would read back as something else: a line end splits the value, and A=B with
  // value v would become key A with value B=v. A bracket would close the section name early, and
  // an empty key could not be found.
  EXPECT_THROW(ini.WriteString("S", "K", "two\nlines"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S", "A=B", "v"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S]x", "K", "v"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S", "", "v"), EIniFileException);
  EXPECT_EQ(Slurp(file), "[S]\r\nK=v\r\n");
}

TEST_F(IniFileTest, RewriteKeepsTheModeAndLeavesNoTemporaryFiles) {
  const std::string file = root + "/p.fkp";
  Spit(file, "[S]\r\n");
  // Differs from the 0644 that a new file gets under the common umask 022, so a replacement that
  // does not take over the old mode is noticed.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  TIniFile(file).WriteString("S", "K", "v");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  size_t files = 0;
  // Counts every entry in the folder; a temporary file left behind would make it two.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(IniDocument, SerializeOfParseOnlyNormalisesLineEnds) {
  // Holds a header without its bracket and a line with no key. Parsing keeps such lines, and the
  // spaces in "k = v ", as they are.
  const std::string text = "; c\n[A]\r\nk = v \n\n[B\n=x\n";
  EXPECT_EQ(fk::IniDocument::Parse(text).Serialize(), "; c\r\n[A]\r\nk = v \r\n\r\n[B\r\n=x\r\n");
}

}  // namespace

namespace {

using MemIniFileTest = TempConfigHome;

TEST_F(MemIniFileTest, ReadsOneVersionAndWritesNothingBeforeUpdateFile) {
  const std::string file = root + "/p.fkp";
  Spit(file, "[S]\r\nA=1\r\n; note\r\n\r\n[T]\r\nB=2\r\n");
  TMemIniFile ini(file);
  // Changes the file behind the object's back, to show that neither its reads nor its later writes
  // look at the disk again.
  Spit(file, "[S]\r\nA=changed\r\n");
  EXPECT_EQ(ini.ReadString("S", "A", "d"), "1");  // the version read at construction
  EXPECT_EQ(ini.ReadInteger("t", "b", 0), 2);
  ini.WriteString("S", "C", "3");
  ini.WriteInteger("U", "D", -4);
  ini.WriteBool("S", "A", false);
  // The three writes so far exist in memory only.
  EXPECT_EQ(Slurp(file), "[S]\r\nA=changed\r\n");
  ini.UpdateFile();
  // UpdateFile puts the whole held version in place, so the change made on disk in between is
  // lost. C follows A ahead of the note, false is stored as 0, and the new section U comes last.
  EXPECT_EQ(Slurp(file), "[S]\r\nA=0\r\nC=3\r\n; note\r\n\r\n[T]\r\nB=2\r\n[U]\r\nD=-4\r\n");
  EXPECT_TRUE(ini.SectionExists("u"));
  EXPECT_FALSE(ini.SectionExists("V"));
}

TEST_F(MemIniFileTest, ClearWritesOnlyWhatFollows) {
  const std::string file = root + "/p.fkp";
  Spit(file, "[Old]\r\nK=v\r\n");
  TMemIniFile ini(file);
  // Drops the sections that were read but not the file; the disk changes only with UpdateFile.
  ini.Clear();
  ini.WriteString("New", "K", "w");
  ini.UpdateFile();
  EXPECT_EQ(Slurp(file), "[New]\r\nK=w\r\n");
}

TEST_F(MemIniFileTest, ALinkStaysALinkAndItsTargetIsReplaced) {
  const std::string real = root + "/real.fkp", link = root + "/link.fkp";
  Spit(real, "[S]\r\nK=1\r\n");
  std::filesystem::create_symlink(real, link);
  TMemIniFile ini(link);
  ini.WriteString("S", "K", "2");
  ini.UpdateFile();
  // Replacing the path itself would leave a plain file here and the old text in the target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Slurp(real), "[S]\r\nK=2\r\n");
  // Leaves the link without a target for the second half of the test.
  std::filesystem::remove(real);
  TMemIniFile dangling(link);  // points nowhere: refused, not turned into a plain file
  dangling.WriteString("S", "K", "3");
  EXPECT_THROW(dangling.UpdateFile(), EIniFileException);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // The failed update must not have created the target either.
  EXPECT_FALSE(std::filesystem::exists(real));
}

struct SpecialCase {
  const char* label;
  // Returns nothing because ASSERT_EQ can be used only in a function that does.
  std::function<void(const std::string& path)> make;
  std::string why;
};

// Runs the same checks on each kind of path that must not be read as a settings file.
class IniSpecialFile : public TempConfigHome, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(IniSpecialFile, ReadsGiveDefaultsAtOnceAndWritesLeaveItAlone) {
  const std::string path = root + "/p.fkp";
  GetParam().make(path);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");  // returns at once: no open() waiting
  // Construction does not throw here; the reason is kept and can be asked for.
  TMemIniFile mem(path);
  EXPECT_NE(mem.LoadError().find(GetParam().why), std::string::npos) << mem.LoadError();
  try {
    ini.WriteString("S", "K", "v");
    FAIL() << "written";
  } catch (const EIniFileException& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    // The reason given on writing is the same as the one kept from loading.
    EXPECT_NE(std::string(e.what()).find(GetParam().why), std::string::npos) << e.what();
  }
  // A small regular file would mean that the new text had replaced what stood there. The size is
  // asked only of regular files, and the oversized one stays far above 100 bytes.
  EXPECT_FALSE(std::filesystem::is_regular_file(path) && std::filesystem::file_size(path) < 100);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IniSpecialFile,
    ::testing::Values(
        SpecialCase{"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                    "not a regular file"},
        SpecialCase{"device",
                    [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
                    "not a regular file"},
        SpecialCase{"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
                    "a folder"},
        SpecialCase{"too_large",
                    [](const std::string& p) {
                      std::ofstream out(p, std::ios::binary);
                      // Seeks to 33 MiB and writes one byte there, so the file gets its size
                      // without that much data being written.
                      out.seekp(std::streamoff(33) << 20);
                      out << "\n";
                    },
                    "larger than 32 MiB"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(IniDocument, ManySectionsAndKeysKeepTheFirstOfEachAndTheWriteOrder) {
  fk::IniDocument doc;
  // Makes 6000 entries, enough for lookups and order to be tested beyond a handful of sections.
  for (int s = 0; s < 2000; ++s)
    for (const char* k : {"Name", "VirtualKey", "Sound"})
      ASSERT_TRUE(doc.Set("S" + std::to_string(s), k, std::to_string(s)));
  ASSERT_TRUE(doc.Set("s1999", "name", "again"));  // replaces in place, keeps the spelling
  const std::string text = doc.Serialize();
  // The keys stand grouped under their section in the order they were set, with S1 directly after
  // S0.
  EXPECT_EQ(text.rfind("[S0]\r\nName=0\r\nVirtualKey=0\r\nSound=0\r\n[S1]\r\n", 0), 0u);
  EXPECT_NE(text.find("[S1999]\r\nName=again\r\nVirtualKey=1999\r\n"), std::string::npos);
  // The added second [S5] must not hide the first, so Name stays "5" and "late" is never seen.
  const fk::IniDocument again = fk::IniDocument::Parse(text + "[S5]\r\nName=late\r\n");
  EXPECT_EQ(again.Get("S5", "Name"), "5");
  EXPECT_EQ(again.Get("S1999", "sound"), "1999");
}

}  // namespace
