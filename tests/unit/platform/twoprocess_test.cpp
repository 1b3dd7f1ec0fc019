// Two processes on one hive: the child runs a loop and reports through its exit code, the
// parent checks what it sees. Bounded by iteration counts and a deadline, never by timing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>

#include "HiveStore.h"
#include "Registry.h"
#include "TempConfigHome.h"

namespace {

constexpr const char* kKey = "Software\\Torvane\\FKeep";
constexpr int kValues = 20;

using TwoProcessTest = TempConfigHome;

// Waits for the child, killing it if it outlives the deadline; returns its exit code.
int Reap(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

void SaveGeneration(int gen) {
  TRegistry reg;  // lazy: the whole profile reaches the disk in one replacement
  if (!reg.OpenKey(kKey, true)) ::_exit(3);
  for (int i = 0; i < kValues; ++i) reg.WriteInteger("Value" + std::to_string(i), gen);
  reg.CloseKey();
}

TEST_F(TwoProcessTest, EveryLoadSeesOneCompleteProfile) {
  SaveGeneration(0);
  constexpr int kGenerations = 100;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int gen = 1; gen <= kGenerations; ++gen) SaveGeneration(gen);
    ::_exit(0);
  }
  int loads = 0, torn = 0, lastSeen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline && lastSeen < kGenerations) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    const int first = reg.ReadInteger("Value0");
    for (int i = 1; i < kValues; ++i)
      if (reg.ReadInteger("Value" + std::to_string(i)) != first) ++torn;
    EXPECT_GE(first, lastSeen);  // versions never go back
    lastSeen = first;
    ++loads;
  }
  EXPECT_EQ(Reap(pid), 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(loads, 1);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadInteger("Value19"), kGenerations);
}

// A profile spread over several keys, saved the way the profile writer saves: a registry
// that writes through at once, inside one transaction.
constexpr int kKeys = 5;

std::string SubKey(int k) {
  return std::string(kKey) + "\\Action" + std::to_string(k);
}

void SaveAcrossKeys(int gen) {
  TRegistryTransaction tx;
  TRegistry reg(false);
  for (int k = 0; k < kKeys; ++k) {
    if (!reg.OpenKey(SubKey(k), true)) ::_exit(3);
    for (int i = 0; i < 4; ++i) reg.WriteInteger("Value" + std::to_string(i), gen);
  }
  reg.CloseKey();
  tx.Commit();
}

TEST_F(TwoProcessTest, LoadsInATransactionNeverMixTwoSavesAcrossKeys) {
  SaveAcrossKeys(0);
  constexpr int kGenerations = 100;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int gen = 1; gen <= kGenerations; ++gen) SaveAcrossKeys(gen);
    ::_exit(0);
  }
  int loads = 0, mixed = 0, lastSeen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline && lastSeen < kGenerations) {
    TRegistryTransaction tx;
    TRegistry reg;
    int first = -1;
    for (int k = 0; k < kKeys; ++k) {
      // Each key opened anew, as a profile load does.
      ASSERT_TRUE(reg.OpenKey(SubKey(k), false));
      for (int i = 0; i < 4; ++i) {
        const int v = reg.ReadInteger("Value" + std::to_string(i));
        if (first < 0) first = v;
        if (v != first) ++mixed;
      }
    }
    EXPECT_GE(first, lastSeen);
    lastSeen = first;
    ++loads;
  }
  EXPECT_EQ(Reap(pid), 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(loads, 1);
}

TEST_F(TwoProcessTest, LockedIncrementsLoseNothing) {
  constexpr int kIncrements = 100;
  const auto increment = [] {
    for (int i = 0; i < kIncrements; ++i) {
      fk::HiveStore::Update([](fk::Hive& hive) {
        const fk::HiveKey* key = hive.FindKey(kKey);
        const fk::HiveValue* v = key ? key->Find("Counter") : nullptr;
        hive.SetValue(kKey, fk::HiveValue{"Counter", fk::kRegDword, {}, v ? v->dword + 1 : 1});
      });
    }
  };
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      increment();
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(0);
  }
  increment();
  EXPECT_EQ(Reap(pid), 0);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadInteger("Counter"), 2 * kIncrements);
}

TEST_F(TwoProcessTest, WritersOfDifferentValuesNeverUndoEachOther) {
  constexpr int kRounds = 50;
  const auto writeOwn = [](const char* name) {
    for (int i = 1; i <= kRounds; ++i) {
      TRegistry reg;
      if (!reg.OpenKey(kKey, true)) return false;
      reg.WriteInteger(name, i);
    }
    return true;
  };
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(writeOwn("Child") ? 0 : 5);
  EXPECT_TRUE(writeOwn("Parent"));
  EXPECT_EQ(Reap(pid), 0);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadInteger("Child"), kRounds);
  EXPECT_EQ(reg.ReadInteger("Parent"), kRounds);
}

}  // namespace
