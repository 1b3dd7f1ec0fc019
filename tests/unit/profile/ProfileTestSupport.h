// Shared helpers for the profile tests: a private XDG_CONFIG_HOME per test, direct access
// to the registry store, and the hotkey fake.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FakesHotkeys.h"
#include "HKeys.h"
#include "Registry.h"
#include "TempDir.h"

namespace fs = std::filesystem;

inline const std::string kKey = "Software\\Torvane\\FKeep";

inline std::string ActionKeyPath(int n) {
  return kKey + "\\Action" + std::to_string(n);
}

// Whole actions in failure messages. Member by member, not through ActionFields, so that a
// wrong row in the table cannot hide in the printout.
inline void PrintTo(const TActionKey& a, std::ostream* os) {
  using ::testing::PrintToString;
  *os << "{Name=" << PrintToString(a.Name) << ", Modifiers=" << a.Modifiers
      << ", VirtualKey=" << a.VirtualKey << ", SaveTo=" << +a.SaveTo
      << ", TargetDir=" << PrintToString(a.TargetDir) << ", QuerryFName=" << a.QuerryFName
      << ", Quit=" << a.Quit << ", GrabMethod=" << +a.GrabMethod << ", RecHeight=" << a.RecHeight
      << ", RecWidth=" << a.RecWidth << ", PixelFormat=" << +a.PixelFormat
      << ", Prevent15bit=" << a.Prevent15bit << ", Prevent16bit=" << a.Prevent16bit
      << ", Prevent32bit=" << a.Prevent32bit << ", Extension=" << PrintToString(a.Extension)
      << ", Quality=" << a.Quality << ", Sound=" << PrintToString(a.Sound) << "}";
}

// Every test gets its own configuration folder, so the registry hive and the autostart
// entries live in a temporary place and never touch the user's own.
class ProfileStoreTest : public fk_test::ConfigHomeTest {
 protected:
  void SetUp() override { fs::create_directories(ConfigDir()); }

  fs::path AutostartFile() const {
    return fs::path(ConfigDir()) / "autostart" / "Framekeep.desktop";
  }

  static void PutString(const std::string& key, const std::string& name, const std::string& v) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, v);
    reg.CloseKey();
  }
  static void PutInt(const std::string& key, const std::string& name, int32_t v) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteInteger(name, v);
    reg.CloseKey();
  }
  static void Remove(const std::string& key, const std::string& name) {
    TRegistry reg;
    if (reg.OpenKey(key, false)) reg.DeleteValue(name);
    reg.CloseKey();
  }
  static bool Exists(const std::string& key, const std::string& name) {
    TRegistry reg;
    const bool exists = reg.OpenKey(key, false) && reg.ValueExists(name);
    reg.CloseKey();
    return exists;
  }
  static TRegDataType TypeOf(const std::string& key, const std::string& name) {
    TRegistry reg;
    if (!reg.OpenKey(key, false)) return TRegDataType::rdUnknown;
    return reg.GetDataType(name);
  }
  static std::string GetString(const std::string& key, const std::string& name) {
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(key, false)) << key;
    return reg.ReadString(name);
  }
  static int32_t GetInt(const std::string& key, const std::string& name) {
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(key, false)) << key;
    return reg.ReadInteger(name);
  }
  static bool KeyExists(const std::string& key) {
    TRegistry reg;
    return reg.KeyExists(key);
  }
  // A complete, valid action n as the configuration program would store it.
  static void PutAction(int n, const std::string& name, int32_t vk) {
    const std::string k = ActionKeyPath(n);
    PutString(k, "Name", name);
    PutInt(k, "Modifiers", 2);
    PutInt(k, "VirtualKey", vk);
    PutInt(k, "SaveTo", 1);
    PutString(k, "Extension", ".png");
    PutInt(k, "Quality", 80);
  }

  static std::string Slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Spit(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
};

// The shared hotkey fake: each combination granted once, every call logged.
using FakeHotkeys = fakes::Hotkeys;

inline TActionKeyPtr MakeAction(const std::string& name, int32_t modifiers, int32_t vk) {
  auto a = std::make_shared<TActionKey>();
  a->Name = name;
  a->Modifiers = modifiers;
  a->VirtualKey = vk;
  return a;
}
