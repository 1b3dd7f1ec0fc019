// Shared helpers for the profile tests: a private XDG_CONFIG_HOME per test, direct access
// to the registry store, and a fake hotkey service.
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

#include "HKeys.h"
#include "Registry.h"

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
class ProfileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fk-profile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "config");
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1), 0);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path Root() const { return root_; }
  std::string TempFile(const std::string& name) const { return (root_ / name).string(); }
  fs::path AutostartFile() const { return root_ / "config" / "autostart" / "Framekeep.desktop"; }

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

 private:
  fs::path root_;
};

// Grants each combination once, like the system: a combination already held (under any
// identifier) or listed in `taken` (another program) is refused. Every call is logged,
// and the test can log into the same record to check the order of events.
class FakeHotkeys : public IHotkeyService {
 public:
  std::set<std::pair<uint32_t, uint32_t>> taken;
  std::map<int, std::pair<uint32_t, uint32_t>> held;
  std::vector<std::string> log;

  bool RegisterHotKey(int id, uint32_t modifiers, uint32_t vk) override {
    log.push_back("reg " + std::to_string(id) + " " + std::to_string(modifiers) + "+" +
                  std::to_string(vk));
    const auto combo = std::make_pair(modifiers, vk);
    if (taken.count(combo) || held.count(id)) return false;
    for (const auto& [other, c] : held)
      if (c == combo) return false;
    held[id] = combo;
    return true;
  }
  bool UnregisterHotKey(int id) override {
    log.push_back("unreg " + std::to_string(id));
    return held.erase(id) > 0;
  }
};

inline TActionKeyPtr MakeAction(const std::string& name, int32_t modifiers, int32_t vk) {
  auto a = std::make_shared<TActionKey>();
  a->Name = name;
  a->Modifiers = modifiers;
  a->VirtualKey = vk;
  return a;
}
