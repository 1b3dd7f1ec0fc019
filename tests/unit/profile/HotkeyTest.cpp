// Registering the actions' hotkeys with a fake service that refuses taken combinations.
#include "ProfileTestSupport.h"

namespace {

// The order of the fields matters: members are destroyed in reverse, so the profile goes before
// the fake service, which it still calls to release its hotkeys.
struct HotkeyProfile : ::testing::Test {
  FakeHotkeys hotkeys;
  TActionKeys profile{kKey, &hotkeys};
  std::vector<std::string> conflicts;

  // Conflicts also go into the service's own log, so that one list shows where each report falls
  // between the registrations. Tests that leave this out run with no handler set.
  void WatchConflicts() {
    profile.OnConflict = [this](TActionKey& a) {
      conflicts.push_back(a.Name);
      hotkeys.log.push_back("conflict " + a.Name);
    };
  }
};

}  // namespace

// A log entry reads index, modifiers, key. Alt, Control and Shift are 1 + 2 + 4 = 7 and 0x7B is
// 123; 0x1234 is 4660; -1 arrives as the unsigned 4294967295. An action with no key is still
// passed to the service.
TEST_F(HotkeyProfile, EachActionIsRegisteredUnderItsIndexWithItsCombinationUnchanged) {
  profile.Add(MakeAction("a", MOD_ALT | MOD_CONTROL | MOD_SHIFT, 0x7B));
  profile.Add(MakeAction("no key", 0, 0));
  profile.Add(MakeAction("odd code", 2, 0x1234));
  profile.Add(MakeAction("negative", -1, -1));
  EXPECT_TRUE(profile.EnableHotKeys());
  EXPECT_TRUE(profile.Started);
  EXPECT_EQ(hotkeys.log, (std::vector<std::string>{"reg 0 7+123", "reg 1 0+0", "reg 2 2+4660",
                                                   "reg 3 4294967295+4294967295"}));
}

// The second action is refused because the first already holds 1+65, the third because of the
// entry in taken. Identifiers 0 and 3 stay held, and Started is true although the call returns
// false.
TEST_F(HotkeyProfile, RefusalsAreReportedAtOnceInListOrderAndTheRestStayRegistered) {
  WatchConflicts();
  hotkeys.taken.insert({MOD_CONTROL, 0x42});  // held by another program
  profile.Add(MakeAction("first", MOD_ALT, 0x41));
  profile.Add(MakeAction("same as first", MOD_ALT, 0x41));
  profile.Add(MakeAction("taken", MOD_CONTROL, 0x42));
  profile.Add(MakeAction("fine", MOD_SHIFT, 0x43));

  EXPECT_FALSE(profile.EnableHotKeys());
  EXPECT_TRUE(profile.Started);
  EXPECT_EQ(conflicts, (std::vector<std::string>{"same as first", "taken"}));
  // Each report comes before the next registration.
  EXPECT_EQ(hotkeys.log,
            (std::vector<std::string>{"reg 0 1+65", "reg 1 1+65", "conflict same as first",
                                      "reg 2 2+66", "conflict taken", "reg 3 4+67"}));
  EXPECT_EQ(hotkeys.held.size(), 2u);
  EXPECT_TRUE(hotkeys.held.count(0) && hotkeys.held.count(3));
  EXPECT_EQ(profile.Count(), 4);
}

// An unset OnConflict must be tested before it is called, as calling an empty std::function
// throws.
TEST_F(HotkeyProfile, WithoutAHandlerARefusalOnlyLowersTheResult) {
  profile.Add(MakeAction("a", 0, 0x41));
  profile.Add(MakeAction("b", 0, 0x41));
  EXPECT_FALSE(profile.EnableHotKeys());
  EXPECT_TRUE(profile.Started);
}

TEST_F(HotkeyProfile, EmptyProfileStartsSuccessfully) {
  WatchConflicts();
  EXPECT_TRUE(profile.EnableHotKeys());
  EXPECT_TRUE(profile.Started);
  EXPECT_TRUE(hotkeys.log.empty());
}

// Stopping does not look at Started first. It tries each index and goes on after a failure, so
// both identifiers are in the log; the result is false because neither was held.
TEST_F(HotkeyProfile, DisablingANeverRegisteredProfileReleasesEveryIdentifierAndFails) {
  profile.Add(MakeAction("a", 0, 0x41));
  profile.Add(MakeAction("b", 0, 0x42));
  EXPECT_FALSE(profile.DisableHotKeys());
  EXPECT_FALSE(profile.Started);
  EXPECT_EQ(hotkeys.log, (std::vector<std::string>{"unreg 0", "unreg 1"}));
}

TEST_F(HotkeyProfile, StopAfterStartReleasesEverythingAndSingleCallsWork) {
  profile.Add(MakeAction("a", 0, 0x41));
  profile.Add(MakeAction("b", 0, 0x42));
  ASSERT_TRUE(profile.EnableHotKeys());
  EXPECT_TRUE(profile.DisableHotKeys());
  EXPECT_FALSE(profile.Started);
  EXPECT_TRUE(hotkeys.held.empty());

  // Single calls work on a stopped profile and touch only the index given.
  EXPECT_TRUE(profile.EnableHotKey(1));
  EXPECT_FALSE(profile.EnableHotKey(1));  // same identifier twice is refused by the service
  EXPECT_TRUE(profile.DisableHotKey(1));
  EXPECT_FALSE(profile.DisableHotKey(1));
}

TEST_F(HotkeyProfile, ClearAndDestructionReleaseTheHotkeys) {
  profile.Add(MakeAction("a", 0, 0x41));
  ASSERT_TRUE(profile.EnableHotKeys());
  profile.Clear();
  EXPECT_FALSE(profile.Started);
  EXPECT_TRUE(hotkeys.held.empty());

  // The inner block ends the profile's life while its service still exists, so what the destructor
  // released can be checked.
  FakeHotkeys other;
  {
    TActionKeys p(kKey, &other);
    p.Add(MakeAction("b", 0, 0x42));
    ASSERT_TRUE(p.EnableHotKeys());
  }
  EXPECT_TRUE(other.held.empty());
}

TEST_F(HotkeyProfile, ServiceCanBeSwappedAndNullMeansRefuseEverything) {
  profile.Add(MakeAction("a", 0, 0x41));
  // With no service each registration counts as refused, and the empty log shows that the former
  // service is no longer called.
  profile.SetHotkeyService(nullptr);
  EXPECT_FALSE(profile.EnableHotKeys());
  EXPECT_TRUE(hotkeys.log.empty());
  FakeHotkeys second;
  profile.SetHotkeyService(&second);
  EXPECT_TRUE(profile.EnableHotKeys());
  EXPECT_EQ(second.held.size(), 1u);
  profile.SetHotkeyService(&hotkeys);  // `second` dies before the fixture

  // A profile built without a service behaves as one set to null: nothing registers, yet it counts
  // as started.
  TActionKeys unbound(kKey);
  unbound.Add(MakeAction("a", 0, 0x41));
  EXPECT_FALSE(unbound.EnableHotKeys());
  EXPECT_TRUE(unbound.Started);
}

// A load while started releases the old identifiers and leaves the profile stopped.
class HotkeyReload : public ProfileStoreTest {};

// The old list has three actions and the stored one has one. Releasing by the new count would
// leave identifiers 1 and 2 held, so the release has to come before the list is replaced.
TEST_F(HotkeyReload, LoadingWhileStartedReleasesTheOldHotkeys) {
  PutInt(kKey, "Count", 1);
  PutAction(1, "new", 0x51);
  FakeHotkeys hotkeys;
  TActionKeys profile(kKey, &hotkeys);
  profile.Add(MakeAction("old a", 0, 0x41));
  profile.Add(MakeAction("old b", 0, 0x42));
  profile.Add(MakeAction("old c", 0, 0x43));
  ASSERT_TRUE(profile.EnableHotKeys());

  EXPECT_TRUE(profile.LoadFromRegistry());
  EXPECT_FALSE(profile.Started);
  EXPECT_TRUE(hotkeys.held.empty());
  ASSERT_EQ(profile.Count(), 1);
  EXPECT_EQ(profile.Items(0)->Name, "new");

  // Clearing the log drops the three releases. Action1 in the store becomes index 0, its key 0x51
  // is 81, and the modifier 2 comes from PutAction, as no modifiers are passed to it here.
  hotkeys.log.clear();
  ASSERT_TRUE(profile.EnableHotKeys());
  EXPECT_EQ(hotkeys.log, (std::vector<std::string>{"reg 0 2+81"}));

  // A missing file changes nothing, hotkeys included.
  hotkeys.log.clear();
  EXPECT_FALSE(profile.LoadFromFile(TempFile("absent.fkp")));
  EXPECT_TRUE(profile.Started);
  EXPECT_TRUE(hotkeys.log.empty());
  EXPECT_EQ(hotkeys.held.size(), 1u);
}
