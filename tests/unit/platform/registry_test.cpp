/*
 * Exercises a registry store kept in a text hive file: value types and names, refused operations,
 * when changes reach the disk, and recovery from damaged or odd files. Plain TRegistry objects
 * write at once or when closed, and merge their values into the hive. A TRegistryTransaction
 * instead gathers the changes of every TRegistry on its thread and either replaces the hive
 * version it read or writes nothing. Tests therefore use Elsewhere to play another writer from a
 * second thread, then judge the outcome by the hive's bytes, its inode or a fresh read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "HiveStore.h"
#include "Registry.h"
#include "TempConfigHome.h"

namespace {

// Paths carry no root name; in the hive text the same key appears under HKEY_CURRENT_USER, as in
// the damaged samples further down.
constexpr const char* kKey = "Software\\Torvane\\FKeep";

using RegistryTest = TempConfigHome;

struct TextCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  std::string text;
};

class RegistryTextRoundTrip : public TempConfigHome,
                              public ::testing::WithParamInterface<TextCase> {};

// The first object is gone before the second opens, so the texts must survive being written to the
// hive and parsed again, along with the type that tells the two kinds apart.
TEST_P(RegistryTextRoundTrip, BothTextTypesReadBackExactlyFromAFreshObject) {
  const std::string& text = GetParam().text;
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("Plain", text);
    reg.WriteExpandString("Expand", text);
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("Plain"), text);
  EXPECT_EQ(reg.ReadString("Expand"), text);
  EXPECT_EQ(reg.GetDataType("Plain"), TRegDataType::rdString);
  EXPECT_EQ(reg.GetDataType("Expand"), TRegDataType::rdExpandString);
}

// Each text strains the line-based hive format. Quotes and backslashes need escaping, a raw
// newline would end the value early, and looks_like_syntax would add a value and a key of its own
// if written as it stands. Bytes that are not UTF-8 must come back unchanged too.
INSTANTIATE_TEST_SUITE_P(
    Texts, RegistryTextRoundTrip,
    ::testing::Values(TextCase{"empty", ""}, TextCase{"quotes", "say \"hi\""},
                      TextCase{"backslashes", "C:\\Tools\\\\x\\"},
                      TextCase{"equals_semicolon", "a=b;c ; [x]"},
                      TextCase{"newlines", "one\ntwo\r\nthree\n"},
                      TextCase{"utf8", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x93\xB7"},
                      TextCase{"not_utf8_with_newline", "\xFF\xFE\x80\n\xC3"},
                      TextCase{"looks_like_syntax", "\"x\"=dword:00000001\n[HKEY_CURRENT_USER]"},
                      TextCase{"spaces", "  padded  "}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, TextStopsAtTheFirstNul) {
  TRegistry reg(false);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // The explicit length of 7 (three letters, the NUL, three letters) is needed: built from the
  // literal alone, the string would end at "abc" before reaching the store.
  reg.WriteString("T", std::string("abc\0def", 7));
  EXPECT_EQ(reg.ReadString("T"), "abc");
}

TEST_F(RegistryTest, EveryDwordPatternRoundTrips) {
  // As 32-bit patterns -1 is ffffffff and INT32_MIN is 80000000, both beyond the positive range of
  // int32_t, so a parser that read the hex digits as a signed number would fail on them.
  const int32_t values[] = {0, 1, -1, 0x7FFFFFFF, INT32_MIN, 10, 255};
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    for (int32_t v : values) reg.WriteInteger("V" + std::to_string(v), v);
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  for (int32_t v : values) {
    EXPECT_EQ(reg.ReadInteger("V" + std::to_string(v)), v);
    EXPECT_EQ(reg.GetDataType("V" + std::to_string(v)), TRegDataType::rdInteger);
  }
  EXPECT_TRUE(reg.ReadBool("V1"));
  EXPECT_FALSE(reg.ReadBool("V0"));
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Torvane\\FKeep\\Action1", true));
    reg.WriteString("TargetDir", "one");
    reg.WriteString("TARGETDIR", "two");  // same value, first spelling stays
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\torvane\\fkeep", false));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Action1"});
  // The path counts from the root although a key is already open; it is not taken relative to the
  // current key.
  ASSERT_TRUE(reg.OpenKey("software\\TORVANE\\fkeep\\action1", false));
  EXPECT_EQ(reg.ReadString("targetdir"), "two");
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"TargetDir"});
  // A backslash at either end of the path is ignored.
  EXPECT_TRUE(reg.KeyExists("\\Software\\Torvane\\FKeep\\"));
}

TEST_F(RegistryTest, WrongTypeAndMissingValuesRaise) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Int", 5);
  reg.WriteString("Str", "5");
  reg.WriteExpandString("Exp", "%HOME%");
  // Types are never converted on reading: the text "5" is not accepted as an integer, nor the
  // integer 5 as text. The two text types are the exception, since ReadString takes either.
  EXPECT_THROW(reg.ReadString("Int"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Str"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Exp"), ERegistryException);
  EXPECT_THROW(reg.ReadBool("Str"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Missing"), ERegistryException);
  EXPECT_EQ(reg.ReadString("Exp"), "%HOME%");  // taken unexpanded
  // Asking for the type is the way to probe a value without an exception.
  EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
}

TEST_F(RegistryTest, RefusedWritesRaise) {
  // Writing raises in three situations here: no key is open, the key was opened read-only, or the
  // value name contains a newline.
  TRegistry none;
  EXPECT_THROW(none.WriteString("A", "x"), ERegistryException);
  EXPECT_THROW(none.WriteInteger("A", 1), ERegistryException);
  {
    // OpenKeyReadOnly does not create a key, so it has to exist beforehand.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
  }
  TRegistry ro;
  ASSERT_TRUE(ro.OpenKeyReadOnly(kKey));
  EXPECT_THROW(ro.WriteString("A", "x"), ERegistryException);
  EXPECT_THROW(ro.WriteExpandString("A", "x"), ERegistryException);
  EXPECT_THROW(ro.WriteBool("A", true), ERegistryException);
  // Deleting reports refusal through its result, unlike the writes above.
  EXPECT_FALSE(ro.DeleteValue("A"));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  // A newline is refused only in the name; in a value's text it is allowed and round-trips.
  EXPECT_THROW(reg.WriteString("two\nlines", "x"), ERegistryException);
}

TEST_F(RegistryTest, ADiskThatRefusesMakesImmediateWritesRaiseAndKeepsNothing) {
  TRegistry reg(false);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Before", 1);
  // Put a folder where the hive file must go: the rewrite cannot happen.
  ASSERT_EQ(std::remove(HivePath().c_str()), 0);
  // A file cannot be renamed over a folder, and unlike permission bits this holds for root as
  // well.
  ASSERT_EQ(::mkdir(HivePath().c_str(), 0700), 0);
  EXPECT_THROW(reg.WriteInteger("Count", 2), ERegistryException);
  // The failed value must leave memory too, or the object would show something the disk never got
  // and might carry it along in a later write.
  EXPECT_FALSE(reg.ValueExists("Count"));
}

TEST_F(RegistryTest, AStoreThatCannotBeCreatedRefusesToOpenForWriting) {
  // A regular file in the middle of the path makes creating the configuration folder fail for any
  // user, root included.
  Spit(root + "/file", "not a folder");
  ::setenv("XDG_CONFIG_HOME", (root + "/file/config").c_str(), 1);
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey(kKey, true));
  EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
  EXPECT_FALSE(reg.KeyExists(kKey));
}

TEST_F(RegistryTest, OpeningCreatesOnlyWhenAsked) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey(kKey, false));
  EXPECT_FALSE(reg.OpenKeyReadOnly(kKey));
  EXPECT_FALSE(reg.KeyExists(kKey));
  EXPECT_FALSE(std::filesystem::exists(HivePath()));  // reading creates nothing
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  EXPECT_EQ(reg.CurrentPath(), kKey);
  TRegistry other;
  EXPECT_TRUE(other.KeyExists("Software\\Torvane"));  // parents made too, on disk at once
  EXPECT_TRUE(other.KeyExists(kKey));
}

TEST_F(RegistryTest, DeleteKeyTakesItsSubkeysAlong) {
  {
    TRegistry reg;
    // Action2 is only created on the way to Deep, and Other lies outside the key deleted later, so
    // it must survive.
    for (const char* k : {"Software\\Torvane\\FKeep\\Action1",
                          "Software\\Torvane\\FKeep\\Action2\\Deep", "Software\\Torvane\\Other"}) {
      ASSERT_TRUE(reg.OpenKey(k, true));
      reg.WriteInteger("X", 1);
    }
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_TRUE(reg.HasSubKeys());
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Action1", "Action2"}));
    // The full path is given although kKey is open: DeleteKey also counts from the root.
    EXPECT_TRUE(reg.DeleteKey("Software\\Torvane\\FKeep\\Action2"));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Action1"});
    EXPECT_FALSE(reg.DeleteKey("Software\\Torvane\\FKeep\\Action2"));
  }
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists("Software\\Torvane\\FKeep\\Action2\\Deep"));
  EXPECT_TRUE(reg.KeyExists("Software\\Torvane\\Other"));
  // Both this key and the value "X" below are deleted under a different case from the one they
  // were created with.
  EXPECT_TRUE(reg.DeleteKey("software\\torvane\\fkeep"));
  EXPECT_FALSE(reg.KeyExists("Software\\Torvane\\FKeep\\Action1"));
  ASSERT_TRUE(reg.OpenKey("Software\\Torvane\\Other", false));
  EXPECT_FALSE(reg.HasSubKeys());
  EXPECT_TRUE(reg.DeleteValue("x"));
  EXPECT_FALSE(reg.DeleteValue("x"));
  EXPECT_TRUE(reg.GetValueNames().empty());
}

struct LazyCase {
  bool lazy;
  // With lazy writing, values stay in the object until it closes the key; without it, each write
  // goes to the disk at once.
  bool visibleBeforeClose;
};

class RegistryLazyWrite : public TempConfigHome, public ::testing::WithParamInterface<LazyCase> {};

TEST_P(RegistryLazyWrite, SecondObjectSeesChangesWhenTheyReachTheDisk) {
  TRegistry writer(GetParam().lazy);
  ASSERT_TRUE(writer.OpenKey(kKey, true));
  writer.WriteInteger("Count", 7);
  writer.WriteString("Name", "x");
  TRegistry reader;
  // Opening succeeds in the lazy case as well, because creating a key is not put off; only the
  // values wait for CloseKey.
  ASSERT_TRUE(reader.OpenKey(kKey, false));
  EXPECT_EQ(reader.ValueExists("Count"), GetParam().visibleBeforeClose);
  EXPECT_TRUE(writer.ValueExists("Count"));  // the writer always sees its own changes
  writer.CloseKey();
  ASSERT_TRUE(reader.OpenKey(kKey, false));  // opening again picks up the new version
  EXPECT_EQ(reader.ReadInteger("Count"), 7);
  EXPECT_EQ(reader.ReadString("Name"), "x");
}

INSTANTIATE_TEST_SUITE_P(Modes, RegistryLazyWrite,
                         ::testing::Values(LazyCase{true, false}, LazyCase{false, true}));

// Closing applies just the object's own changed values to the hive as it is then, so A=1 and B=2
// both survive. A transaction is stricter and refuses when the hive has changed.
TEST_F(RegistryTest, WritersOfDifferentValuesKeepEachOthersChanges) {
  {
    TRegistry seed;
    ASSERT_TRUE(seed.OpenKey(kKey, true));
  }
  TRegistry a, b;
  ASSERT_TRUE(a.OpenKey(kKey, false));
  ASSERT_TRUE(b.OpenKey(kKey, false));
  a.WriteInteger("A", 1);
  b.WriteInteger("B", 2);
  a.CloseKey();
  b.CloseKey();  // b's snapshot predates a's write; its close must not undo it
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadInteger("A"), 1);
  EXPECT_EQ(reg.ReadInteger("B"), 2);
}

TEST_F(RegistryTest, HiveFileIsPrivate) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteString("Home", "/opt");
  }
  struct stat st;
  ASSERT_EQ(::stat(HivePath().c_str(), &st), 0);
  // The exact modes are checked, so the file and its folder must be closed to group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home + "/framekeep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // rfind() with position 0 can match only at the very start, which makes this a test for the
  // header as a prefix.
  EXPECT_EQ(Slurp(HivePath()).rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
}

TEST_F(RegistryTest, AHiveDamagedUnderAWriterIsMovedAsideNotOverwritten) {
  TRegistry reg(false);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // The text breaks off inside the key name on its second line, which is why the message must
  // contain ":2:".
  Spit(HivePath(), "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Soft");
  ::testing::internal::CaptureStderr();
  // An immediate write looks at the file on disk again, not just at the object's memory. It finds
  // the damage, moves the file aside and still completes, in a fresh hive.
  reg.WriteInteger("Count", 3);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(HivePath() + ":2:"), std::string::npos) << err;
  size_t aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(home + "/framekeep"))
    aside += e.path().filename().string().starts_with("registry.reg.corrupt-");
  EXPECT_EQ(aside, 1u);
  TRegistry other;
  ASSERT_TRUE(other.OpenKey(kKey, false));
  EXPECT_EQ(other.ReadInteger("Count"), 3);
}

struct CorruptCase {
  const char* label;
  std::string text;
  int line;
};

class RegistryCorruptHive : public TempConfigHome,
                            public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(RegistryCorruptHive, IsMovedAsideReportedAndTheStoreStartsEmpty) {
  Spit(HivePath(), GetParam().text);
  ::testing::internal::CaptureStderr();
  TRegistry reg;
  // Nothing is salvaged: the truncated sample holds this key and a complete Count before the
  // break, yet the key must not open.
  EXPECT_FALSE(reg.OpenKey(kKey, false));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(HivePath() + ":" + std::to_string(GetParam().line) + ":"), std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(HivePath()));
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(home + "/framekeep"))
    if (e.path().filename().string().starts_with("registry.reg.corrupt-"))
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  // registry.reg.corrupt-YYYYMMDD-HHMMSS
  const std::string name = std::filesystem::path(aside[0]).filename().string();
  const std::string stamp = name.substr(std::string("registry.reg.corrupt-").size());
  // Eight digits for the date, a dash at index 8 and six digits for the time make 15 characters.
  ASSERT_EQ(stamp.size(), 15u) << name;
  for (size_t i = 0; i < stamp.size(); ++i)
    EXPECT_TRUE(i == 8 ? stamp[i] == '-' : std::isdigit(static_cast<unsigned char>(stamp[i])))
        << name;
  EXPECT_EQ(Slurp(aside[0]), GetParam().text);  // kept byte for byte
  // The programs go on: the store works and writes a fresh hive.
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Count", 1);
  reg.CloseKey();
  TRegistry again;
  ASSERT_TRUE(again.OpenKey(kKey, false));
  EXPECT_EQ(again.ReadInteger("Count"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegistryCorruptHive,
    ::testing::Values(
        CorruptCase{"zero_bytes", "", 1},
        CorruptCase{
            "truncated",
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Torvane\\"
            "FKeep]\n\"Count\"=dword:00000002\n\"TargetDir\"=\"C:\\\\Sho",
            5},
        CorruptCase{"garbage", "Windows Registry Editor Version 5.00\n\x01\x02garbage\xFF\n", 2},
        CorruptCase{"no_header", "[HKEY_CURRENT_USER\\Software]\n", 1}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// Runs `f` on a thread of its own, outside any transaction of the caller's thread.
template <typename F>
void Elsewhere(F f) {
  // join() finishes the work before returning, so the order of events between the two writers is
  // fixed and anything captured by reference is still alive.
  std::thread(f).join();
}

// Gives -1 when the key or the value is not on disk, so tests can expect -1 for something not yet
// written.
int ReadIntElsewhere(const std::string& key, const std::string& name) {
  int value = -1;
  Elsewhere([&] {
    TRegistry reg;
    if (reg.OpenKey(key, false) && reg.ValueExists(name)) value = reg.ReadInteger(name);
  });
  return value;
}

// Returns the hive's inode number, not a count, and 0 when there is no file. A write puts a new
// file in place under the same name, so the results only make sense compared for equality: a
// different number means the hive was rewritten.
size_t HiveWrites(const std::string& hive) {
  struct stat st;
  return ::stat(hive.c_str(), &st) == 0 ? size_t(st.st_ino) : 0;
}

using RegistryTransactionTest = TempConfigHome;

TEST_F(RegistryTransactionTest, ChangesOfEveryObjectReachTheDiskTogetherAtTheCommit) {
  {
    TRegistry seed;
    ASSERT_TRUE(seed.OpenKey(kKey, true));
    seed.WriteInteger("Count", 1);
  }
  const size_t before = HiveWrites(HivePath());
  TRegistryTransaction tx;
  {
    TRegistry writer(false);  // writes through at once outside a transaction
    ASSERT_TRUE(writer.OpenKey(kKey, true));
    writer.WriteInteger("Count", 2);
    ASSERT_TRUE(writer.OpenKey(std::string(kKey) + "\\Action1", true));
    writer.WriteString("Name", "one");
    TRegistry other;  // a second object of the thread sees what the first gathered
    ASSERT_TRUE(other.OpenKey(std::string(kKey) + "\\Action1", false));
    EXPECT_EQ(other.ReadString("Name"), "one");
  }
  // Both objects are already destroyed here. Inside a scope, closing an object hands its changes
  // to the transaction and must not write them out.
  EXPECT_EQ(ReadIntElsewhere(kKey, "Count"), 1);  // nothing on disk yet
  EXPECT_EQ(HiveWrites(HivePath()), before);
  tx.Commit();
  EXPECT_EQ(ReadIntElsewhere(kKey, "Count"), 2);
  Elsewhere([] {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\Action1", false));
    EXPECT_EQ(reg.ReadString("Name"), "one");
  });
}

// A is read before the other writer changes both values and B only afterwards. Seeing A=1 with B=2
// would mix two versions of the hive, so the first read fixes the version for the whole scope.
TEST_F(RegistryTransactionTest, ReadsStayOnTheSnapshotWhileOthersWrite) {
  {
    TRegistry seed;
    ASSERT_TRUE(seed.OpenKey(kKey, true));
    seed.WriteInteger("A", 1);
    seed.WriteInteger("B", 1);
  }
  TRegistryTransaction tx;
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadInteger("A"), 1);
  Elsewhere([] {
    TRegistry w;
    ASSERT_TRUE(w.OpenKey(kKey, false));
    w.WriteInteger("A", 2);
    w.WriteInteger("B", 2);
  });
  TRegistry later;  // created after the other write, still the transaction's version
  ASSERT_TRUE(later.OpenKey(kKey, false));
  EXPECT_EQ(later.ReadInteger("B"), 1);
  // Outside a transaction, opening again picks up the newer hive; inside one it must not.
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadInteger("A"), 1);
}

TEST_F(RegistryTransactionTest, AScopeLeftWithoutCommitWritesNothing) {
  {
    TRegistryTransaction tx;
    TRegistry reg(false);
    // Creating a key reaches the disk at once outside a scope, but here it is held back like the
    // values, so not even the hive file may appear.
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Count", 5);
  }
  EXPECT_FALSE(std::filesystem::exists(HivePath()));
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists(kKey));
}

TEST_F(RegistryTransactionTest, NestedScopesCommitOnceAtTheOutermost) {
  TRegistryTransaction outer;
  {
    TRegistryTransaction inner;
    TRegistry reg(false);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Count", 3);
    inner.Commit();
  }
  // The inner commit only joins the outer scope, so another thread finds no key yet and gets -1.
  EXPECT_EQ(ReadIntElsewhere(kKey, "Count"), -1);
  outer.Commit();
  EXPECT_EQ(ReadIntElsewhere(kKey, "Count"), 3);
}

TEST_F(RegistryTransactionTest, ARefusedCommitRaisesAndLeavesTheHiveAsItWas) {
  {
    TRegistry seed;
    ASSERT_TRUE(seed.OpenKey(kKey, true));
    seed.WriteInteger("Count", 1);
  }
  const std::string before = Slurp(HivePath());
  TRegistryTransaction tx;
  TRegistry reg(false);
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  reg.WriteInteger("Count", 9);
  // A hive beyond the limits is never written.
  for (int i = 0; i <= 65536; ++i) reg.WriteInteger("V" + std::to_string(i), i);
  // The loop added 65,537 values, V0 to V65536. Going over the limits raises, whereas a conflict
  // with another writer makes Commit() return false. Comparing the bytes shows that Count=9,
  // acceptable by itself, was not written either.
  EXPECT_THROW(tx.Commit(), ERegistryException);
  EXPECT_EQ(Slurp(HivePath()), before);
  EXPECT_EQ(ReadIntElsewhere(kKey, "Count"), 1);
}

// A write that must not land on a key someone else made: the requirement is checked once
// more under the lock, against the file as it is then.
TEST_F(RegistryTransactionTest, ARequiredAbsentKeyStillAbsentLetsTheCommitWrite) {
  TRegistryTransaction tx;
  TRegistry reg(false);
  ASSERT_FALSE(reg.KeyExists(kKey));
  // The scope goes on to create the very key it requires to be absent. The requirement is held
  // against the file on disk, not against the scope's own pending changes.
  tx.RequireKeyAbsent(kKey);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Count", 4);
  EXPECT_TRUE(tx.Commit());
  EXPECT_EQ(ReadIntElsewhere(kKey, "Count"), 4);
}

TEST_F(RegistryTransactionTest, AKeyMadeElsewhereAfterTheSnapshotMakesTheCommitWriteNothing) {
  TRegistryTransaction tx;
  TRegistry reg(false);
  ASSERT_FALSE(reg.KeyExists(kKey));  // the snapshot: no key
  Elsewhere([] {
    TRegistry other;
    ASSERT_TRUE(other.OpenKey(kKey, true));
    other.WriteInteger("Count", 7);
  });
  const std::string theirs = Slurp(HivePath());
  // The key is on disk by now, but the scope's snapshot does not show it, so it is the commit that
  // has to discover it.
  tx.RequireKeyAbsent(kKey);
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Count", 4);
  reg.WriteString("TargetDir", "/mine");
  EXPECT_FALSE(tx.Commit());
  EXPECT_EQ(Slurp(HivePath()), theirs);
  // The scope now reads what the other writer left.
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadInteger("Count"), 7);
  // The refused commit drops the scope's pending changes together with its old snapshot, so a
  // caller that wants to try again has to make them anew.
  EXPECT_FALSE(reg.ValueExists("TargetDir"));
}

TEST_F(RegistryTransactionTest, ARequirementInAnInnerScopeHoldsBackTheOutermostCommit) {
  {
    TRegistry seed;
    ASSERT_TRUE(seed.OpenKey(kKey, true));
  }
  const std::string before = Slurp(HivePath());
  TRegistryTransaction outer;
  TRegistry reg(false);
  // This key has nothing to do with the requirement below, yet its change is held back too: all
  // changes of a scope are written together or not at all.
  ASSERT_TRUE(reg.OpenKey("Software\\Other", true));
  reg.WriteInteger("Value", 1);
  {
    TRegistryTransaction inner;
    inner.RequireKeyAbsent(kKey);
    // True from an inner scope does not mean that anything is on disk; only the outermost result
    // tells.
    EXPECT_TRUE(inner.Commit());  // joined: the outer scope decides
  }
  EXPECT_FALSE(outer.Commit());
  EXPECT_EQ(Slurp(HivePath()), before);
}

// A commit lands only on the version of the hive its scope read: anything that replaced
// or touched the file since makes it write nothing, whatever the change was.
struct ConflictCase {
  const char* label;
  bool seeded;                                             // a hive exists before the scope
  std::function<void(const std::string& hive)> meanwhile;  // another writer, after the read
  bool commits;
};

// GoogleTest finds this overload by its name and prints the label; without it, messages would show
// the struct as raw bytes.
void PrintTo(const ConflictCase& c, std::ostream* os) {
  *os << c.label;
}

class RegistryCommitRule : public TempConfigHome,
                           public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(RegistryCommitRule, CommitsOnlyOntoTheVersionItRead) {
  const ConflictCase& c = GetParam();
  // Done before the transaction opens, so that the seed is written to disk and does not become
  // part of the scope.
  if (c.seeded) {
    TRegistry seed;
    ASSERT_TRUE(seed.OpenKey(kKey, true));
    seed.WriteInteger("Count", 1);
    seed.WriteString("Theirs", "old");
  }
  TRegistryTransaction tx;
  TRegistry reg(false);
  // The answer does not matter. The call is here because the first read fixes the version that the
  // commit is later checked against.
  reg.KeyExists(kKey);  // the scope's snapshot
  Elsewhere([&] { c.meanwhile(HivePath()); });
  // Taken after the other writer has acted, since some cases leave no file at all and a refused
  // commit must not create one.
  const bool hiveThen = std::filesystem::exists(HivePath());
  const std::string before = hiveThen ? Slurp(HivePath()) : std::string();
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("Count", 2);
  EXPECT_EQ(tx.Commit(), c.commits);
  if (c.commits) {
    EXPECT_EQ(ReadIntElsewhere(kKey, "Count"), 2);
  } else {
    // Nothing written, and the scope now reads what the other writer left.
    EXPECT_EQ(std::filesystem::exists(HivePath()), hiveThen);
    if (hiveThen) {
      EXPECT_EQ(Slurp(HivePath()), before);
    }
    // The key or the value may be missing, and both sides then give -1. After "removed" the key is
    // gone, after "created_where_there_was_none" only Theirs exists, and after
    // "another_value_written" both sides read the seeded 1.
    const bool sees = reg.OpenKey(kKey, false) && reg.ValueExists("Count");
    EXPECT_EQ(sees ? reg.ReadInteger("Count") : -1, ReadIntElsewhere(kKey, "Count"));
  }
}

// Despite its name this starts no thread. Called directly while a scope is open, it would join
// that scope, so such calls go through Elsewhere. It stores text, so a Count written here has to
// be read with ReadString.
void WriteElsewhere(const std::string& name, const std::string& value) {
  TRegistry other;
  ASSERT_TRUE(other.OpenKey(kKey, true));
  other.WriteString(name, value);
}

// What counts is whether the file is still the same version, not whether its contents clash.
// Having no file is a version as well: still none commits, while one created or removed meanwhile
// does not. The edit in place keeps the inode, so the inode alone cannot identify a version.
INSTANTIATE_TEST_SUITE_P(
    Meanwhile, RegistryCommitRule,
    ::testing::Values(
        ConflictCase{"nothing", true, [](const std::string&) {}, true},
        ConflictCase{"no_hive_still_none", false, [](const std::string&) {}, true},
        ConflictCase{"another_value_written", true,
                     [](const std::string&) { WriteElsewhere("Theirs", "new"); }, false},
        ConflictCase{"the_same_value_written", true,
                     [](const std::string&) {
                       TRegistry other;
                       ASSERT_TRUE(other.OpenKey(kKey, false));
                       // The same value the scope is about to write: agreeing on the result does
                       // not make it less of a conflict.
                       other.WriteInteger("Count", 2);
                     },
                     false},
        ConflictCase{"replaced_by_an_identical_copy", true,
                     [](const std::string& hive) {
                       // The copy has identical bytes but is a different file after the rename, so
                       // comparing contents would miss it.
                       const std::string text = fk_test::ReadWholeFile(hive);
                       fk_test::WriteWholeFile(hive + ".new", text);
                       std::filesystem::rename(hive + ".new", hive);
                     },
                     false},
        ConflictCase{
            "edited_in_place", true,
            [](const std::string& hive) { std::ofstream(hive, std::ios::app) << "; a note\n"; },
            false},
        ConflictCase{"removed", true,
                     [](const std::string& hive) { std::filesystem::remove(hive); }, false},
        ConflictCase{"created_where_there_was_none", false,
                     [](const std::string&) { WriteElsewhere("Theirs", "new"); }, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryTransactionTest, AScopeThatOnlyReadCommitsWhateverOthersWrote) {
  WriteElsewhere("Theirs", "old");
  TRegistryTransaction tx;
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadString("Theirs"), "old");
  Elsewhere([] { WriteElsewhere("Theirs", "new"); });
  const std::string theirs = Slurp(HivePath());
  // With no changes of its own the scope has nothing to write, so a newer hive is no conflict and
  // the result is true.
  EXPECT_TRUE(tx.Commit());
  EXPECT_EQ(Slurp(HivePath()), theirs);
}

// Run(): the one way to change the store as a step that is redone on a conflict.
TEST_F(RegistryTransactionTest, RunRedoesTheWholeStepOnTheVersionAnotherWriterLeft) {
  WriteElsewhere("Count", "1");
  // These live outside the step because the step may run more than once; whatever it changes out
  // here is not undone by a refused commit.
  int attempts = 0;
  std::vector<std::string> seen;
  EXPECT_TRUE(TRegistryTransaction::Run([&](TRegistryTransaction&) {
    ++attempts;
    TRegistry reg(false);
    // False tells Run() to stop without writing, as opposed to a conflict, which makes it try
    // again.
    if (!reg.OpenKey(kKey, false)) return false;
    seen.push_back(reg.ReadString("Count"));
    // Another program saves while the first try is under way.
    if (attempts == 1) Elsewhere([] { WriteElsewhere("Count", "2"); });
    // On the first try this still reads "1" from the snapshot although the file already says "2".
    // The "1+mine" is refused at the commit, and the second try starts from "2" and stores
    // "2+mine".
    reg.WriteString("Count", reg.ReadString("Count") + "+mine");
    return true;
  }));
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  Elsewhere([] {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadString("Count"), "2+mine");
  });
}

TEST_F(RegistryTransactionTest, RunGivesUpAfterItsAttemptsWritingNothing) {
  WriteElsewhere("Count", "0");
  int attempts = 0;
  // Caught by hand because the message is examined too; ADD_FAILURE covers the case where Run()
  // returns normally.
  try {
    TRegistryTransaction::Run([&](TRegistryTransaction&) {
      ++attempts;
      TRegistry reg(false);
      // EXPECT is used inside these steps because a failing ASSERT returns without a value, which
      // does not compile in a lambda that returns bool.
      EXPECT_TRUE(reg.OpenKey(kKey, false));
      // Every attempt is overtaken by a new value before its commit, so none can succeed.
      Elsewhere([&] { WriteElsewhere("Count", std::to_string(attempts)); });
      reg.WriteString("Mine", "x");
      return true;
    });
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_NE(std::string(e.what()).find("nothing was written"), std::string::npos) << e.what();
  }
  EXPECT_EQ(attempts, TRegistryTransaction::kRunAttempts);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_FALSE(reg.ValueExists("Mine"));
  // Still the number written during the last attempt, so no try of Run() replaced it.
  EXPECT_EQ(reg.ReadString("Count"), std::to_string(attempts));
}

TEST_F(RegistryTransactionTest, RunInsideAScopeRunsOnceAndTheScopeCommits) {
  TRegistryTransaction outer;
  int attempts = 0;
  EXPECT_TRUE(TRegistryTransaction::Run([&](TRegistryTransaction&) {
    ++attempts;
    TRegistry reg(false);
    EXPECT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Count", 3);
    return true;
  }));
  // Inside an open scope the step just joins it. Success here means that the changes were
  // gathered, and they reach the disk with the outer commit.
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(ReadIntElsewhere(kKey, "Count"), -1);
  EXPECT_TRUE(outer.Commit());
  EXPECT_EQ(ReadIntElsewhere(kKey, "Count"), 3);
}

TEST_F(RegistryTransactionTest, ARunStepThatAnswersFalseWritesNothing) {
  EXPECT_FALSE(TRegistryTransaction::Run([&](TRegistryTransaction&) {
    TRegistry reg(false);
    EXPECT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Count", 3);
    return false;
  }));
  // The key was created within the step, yet even the file must be missing, as creation is held
  // back along with the values.
  EXPECT_FALSE(std::filesystem::exists(HivePath()));
}

// A start-up entry is a file of its own, written at once; a scope that changed one still
// replaces the hive, so a step elsewhere that read the old entry runs again.
TEST_F(RegistryTransactionTest, AStartupEntryChangedInAScopeCountsAsAChangeOfTheStore) {
  const char* const run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  WriteElsewhere("Home", "/opt/fk");
  TRegistryTransaction reader;
  TRegistry mine;
  ASSERT_TRUE(mine.OpenKey(kKey, false));
  ASSERT_TRUE(mine.OpenKey(run, true));
  // The entry is looked up and found missing; this is the reading that the other program's step
  // makes out of date.
  EXPECT_FALSE(mine.ValueExists("Framekeep"));
  // Another program's step that writes the entry and nothing else.
  const auto writeEntryElsewhere = [&] {
    Elsewhere([&] {
      EXPECT_TRUE(TRegistryTransaction::Run([&](TRegistryTransaction&) {
        TRegistry reg(false);
        EXPECT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_TRUE(reg.OpenKey(run, true));
        // The program and its argument are passed as separate items, so the caller does no
        // quoting.
        reg.WriteCommand("Framekeep", {"/opt/fk/FKeep", "/start"});
        return true;
      }));
    });
  };
  const size_t before = HiveWrites(HivePath());
  writeEntryElsewhere();
  EXPECT_NE(HiveWrites(HivePath()), before);
  // The same entry again is no change, and writes nothing.
  const size_t after = HiveWrites(HivePath());
  writeEntryElsewhere();
  EXPECT_EQ(HiveWrites(HivePath()), after);
  ASSERT_TRUE(mine.OpenKey(kKey, false));
  // This change is needed for the check: a scope that has only read commits with true whatever
  // others wrote.
  mine.WriteString("Home", "/opt/fk2");
  EXPECT_FALSE(reader.Commit());
}

// What sits at the hive's name need not be a plain file.
using RegistryFilesTest = TempConfigHome;

TEST_F(RegistryFilesTest, AFifoOrDeviceInPlaceOfTheHiveNeitherBlocksNorIsWritten) {
  for (const char* kind : {"fifo", "device"}) {
    SCOPED_TRACE(kind);
    std::filesystem::create_directories(home + "/framekeep");
    // Clears what the previous round left; for a symbolic link this removes the link, not the
    // device.
    std::filesystem::remove(HivePath());
    EXPECT_FALSE(TRegistry().KeyExists(kKey));  // a good read in between: reported anew
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(HivePath().c_str(), 0600), 0);
    } else {
      // Reading /dev/zero never reaches an end and writing to it appears to succeed, so the kind
      // of file has to be checked before its contents are used.
      std::filesystem::create_symlink("/dev/zero", HivePath());
    }
    ::testing::internal::CaptureStderr();
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists(kKey));  // returns at once: no open() waiting for a writer
    // A damaged hive is moved aside and replaced, but with something other than a regular file at
    // its name the store refuses to open for writing.
    EXPECT_FALSE(reg.OpenKey(kKey, true));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    // The object must still be there and of the same kind: neither moved aside nor replaced by a
    // new hive.
    EXPECT_EQ(std::filesystem::is_fifo(HivePath()), std::string(kind) == "fifo");
    EXPECT_EQ(std::filesystem::is_symlink(HivePath()), std::string(kind) == "device");
  }
}

TEST_F(RegistryFilesTest, AHiveThatIsASymbolicLinkStaysOneAndItsTargetIsWritten) {
  const std::string real = root + "/elsewhere/hive.reg";
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("Count", 1);
  }
  std::filesystem::create_directories(root + "/elsewhere");
  std::filesystem::rename(HivePath(), real);
  // Renaming a new hive onto this name would replace the link with a plain file, so a write has to
  // work on the link's target.
  std::filesystem::create_symlink(real, HivePath());
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("Count"), 1);
    reg.WriteInteger("Count", 2);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(HivePath()));
  // Looks into the target itself, since reading through the store would not show which file
  // received the write.
  EXPECT_NE(Slurp(real).find("\"Count\"=dword:00000002"), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(root + "/elsewhere"))
    EXPECT_EQ(e.path().filename(), "hive.reg");  // no temporary left beside it
}

TEST_F(RegistryFilesTest, TemporariesOfADeadWriterGoAtTheNextWrite) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
  }
  const std::string dir = home + "/framekeep/";
  // Both names end in exactly six characters after "tmp", the shape mkstemp() produces. The names
  // below that must survive have none, have seven, or start differently.
  for (const char* name : {"registry.reg.tmpAb12Cd", "registry.reg.tmpzzzzzz"})
    Spit(dir + name, "Windows Registry Editor Version 5.00\n");
  // Not ours: other names, and a folder that happens to match.
  for (const char* name : {"registry.reg.tmp", "registry.reg.tmpAb12Cd7", "other.tmpAb12Cd"})
    Spit(dir + name, "x");
  // FOLDER is six characters long, so the name matches and only the file type keeps it from being
  // removed.
  std::filesystem::create_directory(dir + "registry.reg.tmpFOLDER");
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    reg.WriteInteger("Count", 1);
  }
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  // The lock file is expected as well: it sits beside the hive under its own name and stays after
  // the write.
  EXPECT_EQ(names, (std::set<std::string>{"registry.lock", "registry.reg", "registry.reg.tmp",
                                          "registry.reg.tmpAb12Cd7", "other.tmpAb12Cd",
                                          "registry.reg.tmpFOLDER"}));
}

TEST_F(RegistryFilesTest, AHiveTooLargeToReadIsMovedAsideAndReportedOnce) {
  std::filesystem::create_directories(home + "/framekeep");
  {
    std::ofstream out(HivePath(), std::ios::binary);
    out << "Windows Registry Editor Version 5.00\n";
    // Seeking to 33 MiB (34,603,008 bytes) and writing one newline puts the size just above the
    // limit of 32 MiB (33,554,432 bytes). The gap is normally left as a hole, so the file takes
    // little disk space.
    out.seekp(std::streamoff(33) << 20);
    out << "\n";
  }
  // The report is kept for the whole process, so one left by an earlier test has to be taken out
  // first.
  fk::HiveStore::TakeDamageReport();
  ::testing::internal::CaptureStderr();
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists(kKey));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("larger than 32 MiB"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(HivePath()));
  const std::string report = fk::HiveStore::TakeDamageReport();
  EXPECT_NE(report.find("larger than 32 MiB"), std::string::npos) << report;
  // The report must also say where the old hive went, not only what was wrong with it.
  EXPECT_NE(report.find(HivePath() + ".corrupt-"), std::string::npos) << report;
  // Taking the report empties it, so the same damage is not reported twice.
  EXPECT_EQ(fk::HiveStore::TakeDamageReport(), "");
}

}  // namespace
