// The registry store and profile files at the size of a large profile: 20 actions of
// 17 values each, written the way the profile writers write them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "IniFile.h"
#include "Registry.h"
// The action's stored fields. Only the header's table is used, so the benchmark needs
// the profile's folder, not its library.
#include "../profile/ActionFields.h"

namespace {

constexpr int kActions = 20;

struct TempHome {
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fk-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~TempHome() { std::filesystem::remove_all(dir); }
  std::string dir;
};

void SaveProfile(bool lazy) {
  TRegistry reg(lazy);
  reg.OpenKey("Software\\Torvane\\FKeep", true);
  reg.WriteInteger("Count", kActions);
  reg.WriteString("TargetDir", "/home/user/Pictures/Screenshots");
  reg.WriteString("DefaultSound", "/usr/share/sounds/click.wav");
  for (int n = 1; n <= kActions; ++n) {
    reg.OpenKey("Software\\Torvane\\FKeep\\Action" + std::to_string(n), true);
    // All 17 fields, in the order the writers store them; the values are arbitrary.
    for (const TActionField& field : ActionFields) {
      if (field.Kind == TActionFieldKind::Text)
        reg.WriteString(field.Name, std::string(field.Name) + " of action " + std::to_string(n));
      else
        reg.WriteInteger(field.Name, n);
    }
  }
  reg.CloseKey();
}

void BM_SaveProfileImmediate(benchmark::State& state) {
  TempHome home;
  for (auto _ : state) SaveProfile(false);
}
BENCHMARK(BM_SaveProfileImmediate)->Unit(benchmark::kMillisecond);

void BM_SaveProfileLazy(benchmark::State& state) {
  TempHome home;
  for (auto _ : state) SaveProfile(true);
}
BENCHMARK(BM_SaveProfileLazy)->Unit(benchmark::kMillisecond);

void BM_LoadProfile(benchmark::State& state) {
  TempHome home;
  SaveProfile(true);
  for (auto _ : state) {
    TRegistry reg;
    int sum = 0;
    for (int n = 1; n <= kActions; ++n) {
      reg.OpenKey("Software\\Torvane\\FKeep\\Action" + std::to_string(n), false);
      sum += reg.ReadInteger("VirtualKey");
      benchmark::DoNotOptimize(reg.ReadString("Name"));
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_LoadProfile)->Unit(benchmark::kMicrosecond);

void BM_SaveProfileFile(benchmark::State& state) {
  TempHome home;
  const std::string file = home.dir + "/profile.fkp";
  for (auto _ : state) {
    std::filesystem::remove(file);
    TIniFile ini(file);
    for (int n = 1; n <= kActions; ++n)
      for (const TActionField& field : ActionFields)
        ini.WriteString("Software\\Torvane\\FKeep\\Action" + std::to_string(n), field.Name, "1");
  }
}
BENCHMARK(BM_SaveProfileFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
