/*
 * Checks the registry text format from both sides: text parsed into a hive, and hives written out
 * and parsed back to an equal one. Bad text must raise an error that names the file and line, and
 * tables of broken inputs and of shapes at and just past each size limit drive this. The remaining
 * tests work on hives and keys directly, for case-blind lookup, order of values, child listing and
 * the UTF-16 conversion behind the hex string forms. The cases build their text from a shared
 * header, so the expected line numbers depend on its length.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Hive.h"

namespace {

using fk::Hive;
using fk::HiveParseError;
using fk::HiveValue;
using fk::ParseHive;
using fk::SerializeHive;

const std::string kHead = "Windows Registry Editor Version 5.00\n\n";

TEST(HiveParse, ReadsEveryValueForm) {
  const std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Torvane\\FKeep]\r\n"
      "\"Home\"=\"C:\\\\Tools\\\\\"\r\n"
      "\"Quote\"=\"a\\\"b\"\r\n"
      "\"Count\"=dword:0000000A\r\n"
      "\"Exp\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\r\n"
      "\"Long\"=hex(1):41,00,\\\r\n"
      "  0a,00,42,00\r\n"
      "\"Bin\"=hex:01,02\r\n"
      "\"Multi\"=hex(7):41,00,00,00,00,00\r\n"
      "\"D4\"=hex(4):01,00,00,80\r\n"
      "@=\"default\"\r\n";
  const Hive h = ParseHive(text, "f.reg");
  // Only the deepest key has a header in the text; its parents come into being with it, and lookup
  // ignores case.
  EXPECT_TRUE(h.HasKey("software"));
  EXPECT_TRUE(h.HasKey("Software\\Torvane"));
  const fk::HiveKey* k = h.FindKey("SOFTWARE\\TORVANE\\FKEEP");
  ASSERT_NE(k, nullptr);
  // The path keeps the spelling of the file, not that of the lookup.
  EXPECT_EQ(k->path, "Software\\Torvane\\FKeep");
  EXPECT_EQ(k->Find("home")->data, "C:\\Tools\\");
  EXPECT_EQ(k->Find("Quote")->data, "a\"b");
  EXPECT_EQ(k->Find("Count")->type, fk::kRegDword);
  EXPECT_EQ(k->Find("Count")->dword, 10u);
  EXPECT_EQ(k->Find("Exp")->type, fk::kRegExpandSz);
  // The closing 00,00 pair is the string's terminator and is not part of the data.
  EXPECT_EQ(k->Find("Exp")->data, "%HOME%");
  EXPECT_EQ(k->Find("Long")->type, fk::kRegSz);
  // The value runs over two lines joined by the backslash, and it has no terminator: 41,00 0a,00
  // 42,00 gives A, a line feed and B.
  EXPECT_EQ(k->Find("Long")->data, "A\nB");
  EXPECT_EQ(k->Find("Bin")->type, fk::kRegBinary);
  EXPECT_EQ(k->Find("Bin")->data, std::string("\x01\x02"));
  EXPECT_EQ(k->Find("Multi")->type, 7u);
  // The bytes of hex(4) are little-endian: 01,00,00,80 is 0x80000001, the same kind of number as
  // the dword: form gives.
  EXPECT_EQ(k->Find("D4")->dword, 0x80000001u);
  // The @ entry is stored under the empty name.
  EXPECT_EQ(k->Find("")->data, "default");
  // Whatever was read is written back to the same hive.
  EXPECT_EQ(ParseHive(SerializeHive(h), "again.reg"), h);
}

TEST(HiveParse, AcceptsTheOlderHeaderAndRootKey) {
  const Hive h = ParseHive("REGEDIT4\n\n[HKEY_CURRENT_USER]\n\"A\"=\"1\"\n", "f.reg");
  // The root key itself is addressed by the empty path.
  ASSERT_NE(h.FindKey(""), nullptr);
  EXPECT_EQ(h.FindKey("")->Find("a")->data, "1");
  EXPECT_FALSE(h.HasSubKeys(""));
}

struct BadCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in its table.
  const char* label;
  std::string text;
  int line;
};

class HiveParseErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(HiveParseErrors, NameTheFileAndLine) {
  try {
    // The file name is only a label for messages; the text is passed in directly.
    ParseHive(GetParam().text, "/x/registry.reg");
    FAIL() << "parsed";
  } catch (const HiveParseError& e) {
    EXPECT_EQ(e.file, "/x/registry.reg");
    EXPECT_EQ(e.line, GetParam().line) << e.what();
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "file:line".
    EXPECT_EQ(std::string(e.what()).rfind("/x/registry.reg:" + std::to_string(GetParam().line), 0),
              0u);
  }
}

const std::string kKeyLine = "[HKEY_CURRENT_USER\\K]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HiveParseErrors,
    ::testing::Values(BadCase{"empty", "", 1}, BadCase{"garbage", "garbage\n", 1},
                      BadCase{"truncated_line", kHead + kKeyLine + "\"A\"=dword:00000001", 4},
                      BadCase{"value_outside_key", kHead + "\"a\"=\"x\"\n", 3},
                      BadCase{"other_root", kHead + "[HKEY_LOCAL_MACHINE\\X]\n", 3},
                      BadCase{"root_prefix_only", kHead + "[HKEY_CURRENT_USERX]\n", 3},
                      BadCase{"empty_component", kHead + "[HKEY_CURRENT_USER\\A\\\\B]\n", 3},
                      BadCase{"unclosed_key", kHead + "[HKEY_CURRENT_USER\\A\n", 3},
                      BadCase{"short_dword", kHead + kKeyLine + "\"a\"=dword:123\n", 4},
                      BadCase{"bad_dword", kHead + kKeyLine + "\"a\"=dword:0000000g\n", 4},
                      BadCase{"unterminated", kHead + kKeyLine + "\"a\"=\"abc\n", 4},
                      BadCase{"bad_escape", kHead + kKeyLine + "\"a\"=\"\\q\"\n", 4},
                      BadCase{"after_quote", kHead + kKeyLine + "\"a\"=\"x\" y\n", 4},
                      BadCase{"odd_utf16", kHead + kKeyLine + "\"a\"=hex(1):41\n", 4},
                      BadCase{"bad_hex", kHead + kKeyLine + "\"a\"=hex:1,2\n", 4},
                      BadCase{"bad_hex_type", kHead + kKeyLine + "\"a\"=hex(z):00\n", 4},
                      BadCase{"continued_past_end", kHead + kKeyLine + "\"a\"=hex:00,\\\n", 4},
                      BadCase{"deletion", kHead + kKeyLine + "\"a\"=-\n", 4},
                      BadCase{"unknown_data", kHead + kKeyLine + "\"a\"=qword:1\n", 4},
                      BadCase{"no_equals", kHead + kKeyLine + "\"a\" \"b\"\n", 4}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HiveSerialize, RoundTripsAwkwardNamesAndData) {
  Hive h;
  // The name holds closing brackets: a header taken to end at the first one would give
  // Software\Wei. The quotes and backslashes need escaping in both the name and the data.
  h.SetValue("Software\\Wei]rd [Key]", HiveValue{"na\"me\\", fk::kRegSz, "x\"y\\z", 0});
  h.SetValue("Software\\A", HiveValue{"", fk::kRegSz, "default", 0});
  // A quoted string must close on its own line, so text with line ends has to be written in some
  // other form.
  h.SetValue("Software\\A", HiveValue{"ml", fk::kRegSz, "a\r\nb", 0});
  h.SetValue("Software\\A", HiveValue{"exp", fk::kRegExpandSz, "", 0});
  h.SetValue("Software\\A", HiveValue{"max", fk::kRegDword, "", 0xFFFFFFFFu});
  // The length is given because the data starts with a zero byte. The type is not one of the named
  // ones and must be kept as it is.
  h.SetValue("Software\\A", HiveValue{"bin", 0x1234, std::string("\0\xff", 2), 0});
  // Not valid UTF-8: C3 lacks its second byte, and ED A0 80 spells a surrogate. The bytes must
  // still come back unchanged.
  h.SetValue("Software\\A", HiveValue{"raw", fk::kRegSz, "\xC3\x28\n\xED\xA0\x80", 0});
  h.CreateKey("Software\\Empty");
  EXPECT_EQ(ParseHive(SerializeHive(h), "f.reg"), h);
}

TEST(HiveKeys, SubKeysListDirectChildrenOnly) {
  Hive h;
  h.CreateKey("A\\B\\C");
  h.CreateKey("A\\b2");
  // Shares the first letter with A but is no child of it; only a backslash after the parent's name
  // makes one.
  h.CreateKey("A B");
  EXPECT_EQ(h.SubKeyNames("a"), (std::vector<std::string>{"B", "b2"}));
  EXPECT_EQ(h.SubKeyNames(""), (std::vector<std::string>{"A", "A B"}));
  EXPECT_TRUE(h.HasSubKeys("A\\B"));
  EXPECT_FALSE(h.HasSubKeys("A B"));
  // Deleting takes the keys below along, but spares A\b2, whose path merely begins with the same
  // letters.
  EXPECT_TRUE(h.DeleteKey("a\\B"));
  EXPECT_FALSE(h.HasKey("A\\B\\C"));
  EXPECT_TRUE(h.HasKey("A\\b2"));
}

TEST(HiveText, Utf16KeepsEveryByteString) {
  // U+1F4F7 lies above 0xFFFF and becomes the pair D83D DCF7, low byte first.
  EXPECT_EQ(fk::TextToUtf16le("A\xF0\x9F\x93\xB7"), std::string("A\0\x3D\xD8\xF7\xDC", 6));
  // A byte that is no valid UTF-8 is carried as the unit DC00 plus the byte, here DCFF, so that
  // decoding can restore it.
  EXPECT_EQ(fk::TextToUtf16le("\xFF"), std::string("\xFF\xDC", 2));
  // The last string spells U+DC80, the unit that stands for a stray byte 80. Taken as one
  // character it would come back as that single byte, so its three bytes must be carried
  // separately.
  for (const std::string s : {"", "plain", "\xC3\xA9", "\xFF\xFE", "\xE2\x82", "\xC0\x80",
                              "\xF4\x90\x80\x80", "\xED\xB2\x80"})
    EXPECT_EQ(fk::Utf16leToText(fk::TextToUtf16le(s)), s);
  EXPECT_EQ(fk::Utf16leToText(std::string("\x00\xD8", 2)), "\xEF\xBF\xBD");  // lone surrogate
  // Decoding stops at the first zero unit, so the B is dropped.
  EXPECT_EQ(fk::Utf16leToText(std::string("A\0\0\0B\0", 6)), "A");
}

}  // namespace

namespace {

// A hive with `keys` keys nested `depth` deep below Software, each with `values` values.
std::string Shape(size_t depth, size_t keys, size_t values) {
  std::string text = kHead;
  for (size_t k = 0; k < keys; ++k) {
    std::string path = "HKEY_CURRENT_USER\\K" + std::to_string(k);
    // The K key is already the first level, so depth 32 adds 31 components.
    for (size_t d = 1; d < depth; ++d) path += "\\a";
    text += "[" + path + "]\n";
    for (size_t v = 0; v < values; ++v) text += "\"V" + std::to_string(v) + "\"=dword:00000001\n";
  }
  return text;
}

struct LimitCase {
  const char* label;
  std::function<std::string()> text;  // made when the case runs: some are large
  bool accepted;
  std::string message;  // part of the refusal
};

class HiveLimitsTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HiveLimitsTest, ShapesWithinTheLimitsParseAndBeyondThemAreRefusedClearly) {
  const LimitCase& c = GetParam();
  const std::string text = c.text();
  if (c.accepted) {
    EXPECT_NO_THROW(ParseHive(text, "f.reg"));
    return;
  }
  try {
    ParseHive(text, "f.reg");
    FAIL() << "parsed";
  } catch (const HiveParseError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// Each limit is tested at its last accepted size where that is cheap, and just beyond it. For the
// total of values, 17 keys of 61681 give 1048577, one too many, while each key stays below its own
// limit of 65536.
INSTANTIATE_TEST_SUITE_P(
    Shapes, HiveLimitsTest,
    ::testing::Values(
        LimitCase{"depth_32", [] { return Shape(32, 1, 1); }, true, ""},
        LimitCase{"depth_33", [] { return Shape(33, 1, 1); }, false,
                  "nested more than 32 levels deep"},
        LimitCase{"depth_10000", [] { return Shape(10000, 1, 0); }, false,
                  "nested more than 32 levels deep"},
        LimitCase{"values_65536_in_one_key", [] { return Shape(1, 1, 65536); }, true, ""},
        LimitCase{"values_65537_in_one_key", [] { return Shape(1, 1, 65537); }, false,
                  "more than 65536 values in one key"},
        LimitCase{"keys_65536", [] { return Shape(1, 65536, 0); }, true, ""},
        LimitCase{"keys_65537", [] { return Shape(1, 65537, 0); }, false, "more than 65536 keys"},
        LimitCase{"values_1048577", [] { return Shape(1, 17, 61681); }, false,
                  "more than 1048576 values"},
        LimitCase{"file_over_32_MiB",
                  [] {
                    // The data alone is 32 MiB, so the text around it takes the file past the
                    // limit.
                    return kHead + kKeyLine + "\"a\"=\"" + std::string(size_t(32) << 20, 'x') +
                           "\"\n";
                  },
                  false, "larger than 32 MiB"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HiveKeys, ValuesKeepTheirOrderAndFirstSpellingThroughReplaceAndRemove) {
  fk::HiveKey key;
  key.Set(HiveValue{"Alpha", fk::kRegSz, "1", 0});
  key.Set(HiveValue{"beta", fk::kRegSz, "2", 0});
  key.Set(HiveValue{"Gamma", fk::kRegSz, "3", 0});
  // Finds Alpha despite the case and replaces type and data, but keeps its place and its first
  // spelling.
  key.Set(HiveValue{"ALPHA", fk::kRegDword, "", 7});
  EXPECT_TRUE(key.Remove("BETA"));
  EXPECT_FALSE(key.Remove("beta"));
  key.Set(HiveValue{"Delta", fk::kRegSz, "4", 0});
  ASSERT_EQ(key.Values().size(), 3u);
  EXPECT_EQ(key.Values()[0], (HiveValue{"Alpha", fk::kRegDword, "", 7}));
  EXPECT_EQ(key.Values()[1].name, "Gamma");
  EXPECT_EQ(key.Values()[2].name, "Delta");
  // Removing beta moved Gamma from position 2 to 1, so a lookup by name must follow the shift.
  EXPECT_EQ(key.Find("gamma")->data, "3");
  EXPECT_EQ(key.Find("delta")->data, "4");
  EXPECT_EQ(key.Find("beta"), nullptr);
}

TEST(HiveKeys, KeyPathsDeeperThanTheLimitCannotBeStored) {
  std::string path = "A";
  // Adds 31 components to the first, giving 32 levels, the same depth the parser still accepts.
  for (int i = 1; i < 32; ++i) path += "\\b";
  std::string out;
  EXPECT_TRUE(fk::NormalizeKeyPath(path, out));
  EXPECT_FALSE(fk::NormalizeKeyPath(path + "\\c", out));
}

}  // namespace
