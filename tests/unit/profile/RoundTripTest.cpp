// Saving a profile and loading it back, to the registry and through a profile file: every
// action comes back whole, except the stated corrections (a rectangle size is kept only for
// the predefined rectangle; Quality outside 1..100 becomes 100).
#include "ProfileTestSupport.h"

namespace {

enum class Store { Registry, File };
std::ostream& operator<<(std::ostream& os, Store s) {
  return os << (s == Store::Registry ? "Registry" : "File");
}

// One saved action and what differs once it is read back.
struct TripRow {
  TActionKey saved;
  int32_t loadedRecHeight, loadedRecWidth, loadedQuality;
};

// An action to the clipboard with a few settings of its own, for the grab-method rows.
TActionKey ClipboardAction(const std::string& name, int32_t vk, const std::string& targetDir) {
  TActionKey a;
  a.Name = name;
  a.Modifiers = 5;
  a.VirtualKey = vk;
  a.SaveTo = stClipboard;
  a.TargetDir = targetDir;
  a.PixelFormat = 3;
  a.Prevent32bit = true;
  a.Extension = ".tga";
  a.Sound = "/snd/a b.wav";
  return a;
}

const TripRow kRows[] = {
    {[] {
       TActionKey a;
       a.Name = "action 0";
       a.Modifiers = 1;
       a.VirtualKey = 0x41;
       a.SaveTo = stNone;
       a.QuerryFName = true;
       a.GrabMethod = gmTopWindowClient;
       a.PixelFormat = 1;
       a.Prevent15bit = true;
       a.Extension = ".jpg";
       a.Quality = 10;
       a.Sound = "/snd/0.wav";
       return a;
     }(),
     0, 0, 10},
    {[] {
       TActionKey a;
       a.Name = "action 1";
       a.Modifiers = 2;
       a.VirtualKey = 0x42;
       a.SaveTo = stFile;
       a.TargetDir = "/other dir";
       a.GrabMethod = gmPredefinedRect;
       a.RecHeight = 33;
       a.RecWidth = 44;
       a.PixelFormat = 2;
       a.Prevent16bit = true;
       a.Extension = ".pcx";
       a.Quality = 20;
       a.Sound = "/snd/1.wav";
       return a;
     }(),
     33, 44, 20},
    {[] {
       TActionKey a;
       a.Name = "action 2";
       a.Modifiers = 3;
       a.VirtualKey = 0x43;
       a.SaveTo = stClipboard;
       a.Quit = true;
       a.GrabMethod = gmArbitraryRect;
       a.PixelFormat = 3;
       a.Prevent32bit = true;
       a.Extension = ".pcx";
       a.Quality = 30;
       a.Sound = "/snd/2.wav";
       return a;
     }(),
     0, 0, 30},
    // The same action with four grab methods: the size stays only for the predefined
    // rectangle, Quality 0 and 101 come back as 100.
    {[] {
       TActionKey a = ClipboardAction("act 3", 0x73, "/t/3");
       a.GrabMethod = gmPredefinedRect;
       a.RecHeight = 10;
       a.RecWidth = 20;
       a.Quality = 50;
       return a;
     }(),
     10, 20, 50},
    {[] {
       TActionKey a = ClipboardAction("act 4", 0x74, "/t/4");
       a.GrabMethod = gmArbitraryRect;
       a.RecHeight = 10;
       a.RecWidth = 20;
       a.Quality = 0;
       return a;
     }(),
     0, 0, 100},
    {[] {
       TActionKey a = ClipboardAction("act 255", 0x73, "/t/255");
       a.Quit = true;
       a.GrabMethod = 255;
       a.RecHeight = 7;
       a.RecWidth = 7;
       a.Quality = 101;
       return a;
     }(),
     0, 0, 100},
    {[] {
       TActionKey a = ClipboardAction("act 0", 0x70, "/t/0");
       a.GrabMethod = gmFullScreen;
       a.Quality = 1;
       return a;
     }(),
     0, 0, 1},
    // Texts a profile file must carry as they stand; empty texts that stay empty.
    {[] {
       TActionKey a;
       a.Name = "\"Window\" = client; [x]";
       a.Modifiers = MOD_ALT | MOD_CONTROL | MOD_SHIFT;
       a.VirtualKey = 0x5A;
       a.SaveTo = stFile;
       a.TargetDir = "/home/u/Bilder \xC3\xBC";
       a.QuerryFName = true;
       a.GrabMethod = gmTopWindow;
       a.PixelFormat = 8;
       a.Prevent15bit = a.Prevent16bit = a.Prevent32bit = true;
       a.Extension = "";
       a.Quality = 100;
       a.Sound = "";
       return a;
     }(),
     0, 0, 100},
};

class RoundTrip : public ProfileStoreTest, public ::testing::WithParamInterface<Store> {
 protected:
  bool Save(TActionKeys& p) {
    return GetParam() == Store::Registry ? p.SaveToRegistry() : p.SaveToFile(TempFile("trip.fkp"));
  }
  bool Load(TActionKeys& p) {
    return GetParam() == Store::Registry ? p.LoadFromRegistry()
                                         : p.LoadFromFile(TempFile("trip.fkp"));
  }
};

auto GlobalFields(const TActionKeys& p) {
  return std::make_tuple(p.TargetDir, p.DefaultSound, p.Home, p.StartOnStartup,
                         p.ShowIconOnStartup);
}

}  // namespace

TEST_P(RoundTrip, GivesTheSameProfileExceptTheStatedCorrections) {
  TActionKeys profile(kKey);
  profile.TargetDir = "/shots";
  profile.DefaultSound = "/snd/x.wav";
  profile.Home = "/opt/fk";
  profile.StartOnStartup = true;
  profile.ShowIconOnStartup = true;
  for (const TripRow& row : kRows) profile.Add(std::make_shared<TActionKey>(row.saved));
  ASSERT_TRUE(Save(profile));

  TActionKeys loaded(kKey);
  ASSERT_TRUE(Load(loaded));
  EXPECT_EQ(GlobalFields(loaded), std::make_tuple(std::string("/shots"), std::string("/snd/x.wav"),
                                                  std::string("/opt/fk"), true, true));
  ASSERT_EQ(loaded.Count(), static_cast<int>(std::size(kRows)));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].saved.Name);
    TActionKey expected = kRows[i].saved;
    expected.RecHeight = kRows[i].loadedRecHeight;
    expected.RecWidth = kRows[i].loadedRecWidth;
    expected.Quality = kRows[i].loadedQuality;
    EXPECT_EQ(*loaded.Items(static_cast<int>(i)), expected);
    // The save corrected Quality in the action it wrote.
    EXPECT_EQ(profile.Items(static_cast<int>(i))->Quality, kRows[i].loadedQuality);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, RoundTrip, ::testing::Values(Store::Registry, Store::File),
                         [](const ::testing::TestParamInfo<Store>& info) {
                           return info.param == Store::Registry ? "Registry" : "File";
                         });
