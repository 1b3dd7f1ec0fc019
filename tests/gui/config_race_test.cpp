// The configuration program's "&Apply" racing fkprofile imports in other processes: after
// every Apply the stored profile is, byte for byte in its export, exactly one of the saved
// ones. The store is real, in this run's private XDG folders; the form is on the offscreen
// platform with the fake desktop.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakesConfigDesktop.h"
#include "HKeys.h"
#include "MainForm.h"
#include "ProfileRace.h"
#include "TempDir.h"

using namespace fkconfig;
namespace fs = std::filesystem;

namespace {

std::string ConfigFolder() {
  return qEnvironmentVariable("XDG_CONFIG_HOME").toStdString();
}

void ClearStore() {
  std::error_code ec;
  fs::remove(ConfigFolder() + "/framekeep/registry.reg", ec);
  fs::remove(ConfigFolder() + "/autostart/Framekeep.desktop", ec);
}

// The stored profile as fkprofile exports it.
std::string Exported(const std::string& file) {
  TActionKeys stored(DefaultKeyPath);
  stored.LoadFromRegistry();
  EXPECT_EQ(stored.LastFailure, "");
  EXPECT_TRUE(stored.SaveToFile(file));
  return fk_test::ReadWholeFile(file);
}

// Enough actions that a save lasts about as long as a process takes to start.
constexpr int kActions = 60;

struct ApplyRace {
  const char* label;
  int loops;   // import loops beside config: loop k imports profiles k and k + 1 in turn
  int rounds;  // of each loop
};

void PrintTo(const ApplyRace& c, std::ostream* os) {
  *os << c.label;
}

class ConfigApplyRace : public ::testing::TestWithParam<ApplyRace> {
 protected:
  void SetUp() override { ClearStore(); }
  void TearDown() override {
    form.reset();
    ClearStore();
  }
  fakes::ConfigDesktop desktop;
  std::unique_ptr<TForm1> form;
};

// config applies profile 3 again and again while other processes import profiles 0 to 2:
// whatever the store holds after each Apply is one whole saved profile.
TEST_P(ConfigApplyRace, TheStoreAlwaysHoldsExactlyOneOfTheSavedProfiles) {
  const ApplyRace& c = GetParam();
  fk_test::TempDir dir("race");
  std::vector<std::string> files;
  for (int n = 0; n < 4; ++n)
    files.push_back(dir.Write("p" + std::to_string(n) + ".fkp", fk_test::RaceProfile(n, kActions)));
  const std::string out = dir.File("out.fkp"), err = dir.File("err");

  std::map<std::string, std::string> saved;  // export -> who saved it
  for (int n = 0; n < 4; ++n) {
    ASSERT_EQ(fk_test::RunFkprofile("import", files[size_t(n)], err), 0)
        << fk_test::ReadWholeFile(err);
    saved[Exported(out)] = "import_" + std::to_string(n);
  }
  form = std::make_unique<TForm1>(desktop);  // opens on profile 3
  form->btnApply->click();
  ASSERT_EQ(saved[Exported(out)], "import_3");  // config stores what it loaded
  saved.erase(Exported(out));
  ASSERT_EQ(fk_test::RunFkprofile("import", files[0], err), 0);
  form->btnApply->click();
  saved[Exported(out)] = "config";

  std::vector<pid_t> loops;
  for (int k = 0; k < c.loops; ++k)
    loops.push_back(fk_test::StartImportLoop({files[size_t(k)], files[size_t(k) + 1]}, c.rounds,
                                             dir.File("loop" + std::to_string(k))));
  int applies = 0, mixed = 0;
  std::string firstMix;
  std::map<std::string, int> seen;
  // Looked at before each Apply too: an import that landed on config's save shows then.
  const auto look = [&] {
    const std::string stored = Exported(out);
    const auto found = saved.find(stored);
    if (found != saved.end()) {
      ++seen[found->second];
    } else if (mixed++ == 0) {
      firstMix = "at Apply " + std::to_string(applies) + ":\n" + stored;
    }
  };
  for (size_t running = loops.size(); running > 0;) {
    look();
    form->btnApply->click();
    ++applies;
    look();
    running = 0;
    for (pid_t& pid : loops) {
      int code = 0;
      if (pid < 0) continue;
      if (!fk_test::Ended(pid, code)) {
        ++running;
        continue;
      }
      EXPECT_EQ(code, 0) << fk_test::ReadWholeFile(dir.File("loop0"))
                         << fk_test::ReadWholeFile(dir.File("loop1"));
      pid = -1;
    }
  }
  EXPECT_EQ(mixed, 0) << "in " << applies << " Applies; the first:\n" << firstMix;
  EXPECT_TRUE(desktop.Messages.empty());  // every Apply succeeded without a word
  RecordProperty("applies", applies);
  for (const auto& [who, count] : seen) RecordProperty("seen_" + who, count);
}

INSTANTIATE_TEST_SUITE_P(Races, ConfigApplyRace,
                         ::testing::Values(ApplyRace{"OneImportLoop", 1, 40},
                                           ApplyRace{"TwoImportLoops", 2, 25}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
