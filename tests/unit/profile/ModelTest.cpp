// The profile as a list: indexes, ownership, and what Clear keeps.
#include "ProfileTestSupport.h"

// The numeric fields are joined with a bitwise or, which is 0 only if each of them is 0.
// OnConflict tests false while no handler is set.
TEST(ActionKeysModel, NewProfileAndNewActionStartEmpty) {
  TActionKeys p(kKey);
  EXPECT_EQ(p.KeyPath, kKey);
  EXPECT_FALSE(p.Started);
  EXPECT_FALSE(p.HasActions());
  EXPECT_EQ(p.Count(), 0);
  EXPECT_TRUE(p.TargetDir.empty() && p.Home.empty() && p.DefaultSound.empty());
  EXPECT_FALSE(p.StartOnStartup || p.ShowIconOnStartup);
  EXPECT_FALSE(p.OnConflict);

  TActionKey a;
  EXPECT_TRUE(a.Name.empty() && a.TargetDir.empty() && a.Extension.empty() && a.Sound.empty());
  EXPECT_EQ(a.Modifiers | a.VirtualKey | a.SaveTo | a.GrabMethod | a.RecHeight | a.RecWidth |
                a.PixelFormat | a.Quality,
            0);
  EXPECT_FALSE(a.QuerryFName || a.Quit || a.Prevent15bit || a.Prevent16bit || a.Prevent32bit);
}

// Deleting index 1 moves "c" from 2 to 1, so an index kept from before a deletion may name another
// action afterwards.
TEST(ActionKeysModel, AddReturnsIndexAndDeleteMovesLaterActionsDown) {
  TActionKeys p(kKey);
  EXPECT_EQ(p.Add(MakeAction("a", 0, 0x41)), 0);
  EXPECT_EQ(p.Add(MakeAction("b", 0, 0x42)), 1);
  EXPECT_EQ(p.Add(MakeAction("c", 0, 0x43)), 2);
  p.Delete(1);
  ASSERT_EQ(p.Count(), 2);
  EXPECT_EQ(p.Items(0)->Name, "a");
  EXPECT_EQ(p.Items(1)->Name, "c");
}

TEST(ActionKeysModel, DeleteOfTheOnlyActionLeavesNoActions) {
  TActionKeys p(kKey);
  p.Add(MakeAction("only", 0, 0x41));
  p.Delete(0);
  EXPECT_FALSE(p.HasActions());
  EXPECT_EQ(p.Count(), 0);
}

// With one action only index 0 is valid; 1 is the first index past the end. The count at the end
// shows that the refused deletions removed nothing.
TEST(ActionKeysModel, IndexOutOfRangeRaisesListError) {
  TActionKeys p(kKey);
  EXPECT_THROW(p.Items(0), EListError);
  p.Add(MakeAction("a", 0, 0x41));
  for (int bad : {-1, 1, 1000}) {
    EXPECT_THROW(p.Items(bad), EListError) << bad;
    EXPECT_THROW(p.Delete(bad), EListError) << bad;
    EXPECT_THROW(p.EnableHotKey(bad), EListError) << bad;
  }
  EXPECT_EQ(p.Count(), 1);
}

// Clear drops the actions and stops the profile but leaves the settings that belong to no single
// action.
TEST(ActionKeysModel, ClearEmptiesTheListAndKeepsTheGlobalFields) {
  TActionKeys p(kKey);
  p.TargetDir = "/shots";
  p.DefaultSound = "/snd/click.wav";
  p.Home = "/opt/fk";
  p.StartOnStartup = true;
  p.ShowIconOnStartup = true;
  p.Add(MakeAction("a", 0, 0x41));
  p.Clear();
  EXPECT_FALSE(p.HasActions());
  EXPECT_FALSE(p.Started);
  EXPECT_EQ(p.TargetDir, "/shots");
  EXPECT_EQ(p.DefaultSound, "/snd/click.wav");
  EXPECT_EQ(p.Home, "/opt/fk");
  EXPECT_TRUE(p.StartOnStartup && p.ShowIconOnStartup);

  p.Clear();  // on an empty profile
  EXPECT_FALSE(p.HasActions());
  EXPECT_FALSE(p.Started);
}

// Items hands out shared ownership, so the caller's pointer outlives both the list and the
// profile. A use count of 1 at the end proves that no other owner kept the action.
TEST(ActionKeysModel, AnActionHeldElsewhereSurvivesClearAndDestruction) {
  TActionKeyPtr held;
  {
    TActionKeys p(kKey);
    p.Add(MakeAction("dragging", 4, 0x70));
    // This copy of the pointer is the second owner; Clear gives up the first.
    held = p.Items(0);
    p.Clear();
    EXPECT_EQ(held->Name, "dragging");
    p.Add(MakeAction("other", 0, 0x41));
  }
  EXPECT_EQ(held->Name, "dragging");
  EXPECT_EQ(held->VirtualKey, 0x70);
  EXPECT_EQ(held.use_count(), 1);
}
