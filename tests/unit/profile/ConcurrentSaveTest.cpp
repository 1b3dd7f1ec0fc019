// Imports racing each other in real processes: after every round the stored profile is,
// byte for byte in its export, exactly one of the imported ones, never a mix.
#include <map>

#include "ProfileRace.h"
#include "ProfileTestSupport.h"

namespace {

struct RaceCase {
  const char* label;
  std::vector<int> racers;  // RaceProfile numbers imported at once, over profile 0
  int rounds;
};

void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.label;
}

class ConcurrentImports : public ProfileStoreTest,
                          public ::testing::WithParamInterface<RaceCase> {};

TEST_P(ConcurrentImports, EveryRoundEndsWithExactlyOneOfTheImportedProfiles) {
  const RaceCase& c = GetParam();
  std::vector<std::string> files, errors;
  for (int n = 0; n < 4; ++n) {
    files.push_back(WriteFile("p" + std::to_string(n) + ".fkp", fk_test::RaceProfile(n)));
    errors.push_back(TempFile("err" + std::to_string(n)));
  }
  const std::string out = TempFile("out.fkp"), err = TempFile("err");
  const std::string hive = ConfigDir() + "/framekeep/registry.reg";
  ASSERT_EQ(fk_test::RunFkprofile("import", files[0], err), 0) << Slurp(err);
  const std::string base = Slurp(hive);
  // What each profile exports as, stored alone over profile 0.
  std::map<std::string, int> saved;
  for (int n : c.racers) {
    ASSERT_EQ(fk_test::RunFkprofile("import", files[size_t(n)], err), 0) << Slurp(err);
    ASSERT_EQ(fk_test::RunFkprofile("export", out, err), 0) << Slurp(err);
    saved[Slurp(out)] = n;
    fk_test::ReplaceFile(hive, base);
  }
  ASSERT_EQ(saved.size(), c.racers.size());

  int mixed = 0;
  std::string firstMix;
  std::map<int, int> wins;
  for (int round = 0; round < c.rounds; ++round) {
    std::vector<pid_t> pids;
    for (int n : c.racers)
      pids.push_back(fk_test::StartFkprofile("import", files[size_t(n)], errors[size_t(n)]));
    for (size_t k = 0; k < pids.size(); ++k)
      ASSERT_EQ(fk_test::Reap(pids[k]), 0)
          << "round " << round << ": " << Slurp(errors[size_t(c.racers[k])]);
    // Exported as fkprofile exports, without a process of its own: the rounds stay quick.
    TActionKeys exported(kKey);
    exported.LoadFromRegistry();
    ASSERT_EQ(exported.LastFailure, "");
    ASSERT_TRUE(exported.SaveToFile(out));
    const std::string stored = Slurp(out);
    fk_test::ReplaceFile(hive, base);
    const auto found = saved.find(stored);
    if (found != saved.end()) {
      ++wins[found->second];
    } else if (mixed++ == 0) {
      firstMix = "round " + std::to_string(round) + ":\n" + stored;
    }
  }
  EXPECT_EQ(mixed, 0) << "of " << c.rounds << " rounds; the first:\n" << firstMix;
  for (const auto& [n, count] : wins) RecordProperty("wins_" + std::to_string(n), count);
}

INSTANTIATE_TEST_SUITE_P(Races, ConcurrentImports,
                         ::testing::Values(RaceCase{"TwoImports", {1, 2}, 100},
                                           RaceCase{"ThreeImports", {1, 2, 3}, 80}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
