// The registry store and profile files.
//
//   storage_bench [benchmark options]   a large profile (20 actions of 17 values) saved
//                                        and loaded the ways the programs do it
//   storage_bench --shapes               a table of hive and profile-file shapes, from
//                                        ordinary to hostile: size, load time, peak memory
//                                        of the loading process, and what the load said
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ActionFields.h"
#include "HKeys.h"
#include "IniFile.h"
#include "Registry.h"
#include "TempDir.h"

namespace {

constexpr int kActions = 20;

// All 17 fields of kActions actions through one registry object, in the writers' order;
// every round writes other values, since writing what is stored writes nothing.
void SaveProfile(bool lazy, int round) {
  TRegistry reg(lazy);
  reg.OpenKey("Software\\Torvane\\FKeep", true);
  reg.WriteInteger("Count", kActions);
  reg.WriteString("TargetDir", "/home/user/Pictures/Screenshots");
  reg.WriteString("DefaultSound", "/usr/share/sounds/click.wav");
  for (int n = 1; n <= kActions; ++n) {
    reg.OpenKey("Software\\Torvane\\FKeep\\Action" + std::to_string(n), true);
    for (const TActionField& field : ActionFields) {
      if (field.Kind == TActionFieldKind::Text)
        reg.WriteString(field.Name, std::string(field.Name) + " of action " + std::to_string(n) +
                                        " round " + std::to_string(round));
      else
        reg.WriteInteger(field.Name, n + round);
    }
  }
  reg.CloseKey();
}

// A profile whose every value differs from the last save, so each save writes.
void FillProfile(TActionKeys& profile, int actions, int round) {
  profile.Clear();
  profile.Home = "/opt/framekeep";
  profile.TargetDir = "/home/user/Pictures/Screenshots";
  for (int n = 1; n <= actions; ++n) {
    auto a = std::make_shared<TActionKey>();
    a->Name = "action " + std::to_string(n) + " round " + std::to_string(round);
    a->VirtualKey = 0x41 + n % 26;
    a->Extension = ".png";
    a->Quality = 1 + round % 100;
    profile.Add(a);
  }
}

// Each registry value written through at once, as a writer outside a transaction does.
void BM_SaveProfileImmediate(benchmark::State& state) {
  fk_test::ConfigHome home("bench");
  int round = 0;
  for (auto _ : state) SaveProfile(false, ++round);
}
BENCHMARK(BM_SaveProfileImmediate)->Unit(benchmark::kMillisecond);

void BM_SaveProfileLazy(benchmark::State& state) {
  fk_test::ConfigHome home("bench");
  int round = 0;
  for (auto _ : state) SaveProfile(true, ++round);
}
BENCHMARK(BM_SaveProfileLazy)->Unit(benchmark::kMillisecond);

// What the configuration program's Apply does: the whole profile, one replacement.
void BM_SaveToRegistry(benchmark::State& state) {
  fk_test::ConfigHome home("bench");
  TActionKeys profile("Software\\Torvane\\FKeep");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FillProfile(profile, int(state.range(0)), ++round);
    state.ResumeTiming();
    if (!profile.SaveToRegistry()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveToRegistry)->Arg(kActions)->Arg(MaxStoredActions)->Unit(benchmark::kMillisecond);

void BM_LoadFromRegistry(benchmark::State& state) {
  fk_test::ConfigHome home("bench");
  TActionKeys profile("Software\\Torvane\\FKeep");
  FillProfile(profile, int(state.range(0)), 1);
  profile.SaveToRegistry();
  for (auto _ : state) {
    profile.LoadFromRegistry();
    benchmark::DoNotOptimize(profile.Count());
  }
}
BENCHMARK(BM_LoadFromRegistry)->Arg(kActions)->Arg(MaxStoredActions)->Unit(benchmark::kMillisecond);

void BM_SaveToFile(benchmark::State& state) {
  fk_test::ConfigHome home("bench");
  TActionKeys profile("Software\\Torvane\\FKeep");
  FillProfile(profile, int(state.range(0)), 1);
  const std::string file = home.File("profile.fkp");
  for (auto _ : state)
    if (!profile.SaveToFile(file)) state.SkipWithError("save failed");
}
BENCHMARK(BM_SaveToFile)->Arg(kActions)->Arg(MaxStoredActions)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& state) {
  fk_test::ConfigHome home("bench");
  TActionKeys profile("Software\\Torvane\\FKeep");
  FillProfile(profile, int(state.range(0)), 1);
  const std::string file = home.File("profile.fkp");
  profile.SaveToFile(file);
  for (auto _ : state) {
    profile.LoadFromFile(file);
    benchmark::DoNotOptimize(profile.Count());
  }
}
BENCHMARK(BM_LoadFromFile)->Arg(kActions)->Arg(MaxStoredActions)->Unit(benchmark::kMillisecond);

// ---- The shapes table.

const std::string kHead = "Windows Registry Editor Version 5.00\n\n";

std::string NestedKey(int depth) {
  std::string path = "HKEY_CURRENT_USER\\Software";
  for (int d = 1; d < depth; ++d) path += "\\a";
  return kHead + "[" + path + "]\n\"V\"=dword:00000001\n";
}

std::string ValuesInOneKey(int values) {
  std::string text = kHead + "[HKEY_CURRENT_USER\\Software\\Torvane\\FKeep]\n";
  for (int v = 0; v < values; ++v) text += "\"V" + std::to_string(v) + "\"=dword:00000001\n";
  return text;
}

std::string BigValue(size_t bytes) {
  return kHead + "[HKEY_CURRENT_USER\\Software\\Torvane\\FKeep]\n\"Big\"=\"" +
         std::string(bytes, 'x') + "\"\n";
}

// A stored profile of `actions` actions, in the store's own text.
std::string StoredProfile(int actions) {
  fk_test::ConfigHome home("shape");
  TActionKeys profile("Software\\Torvane\\FKeep");
  FillProfile(profile, actions, 1);
  profile.SaveToRegistry();
  return fk_test::ReadWholeFile(home.ConfigDir() + "/framekeep/registry.reg");
}

std::string ProfileFile(int count, size_t longLine) {
  std::string text = "[Software\\Torvane\\FKeep]\r\nCount=" + std::to_string(count) + "\r\n";
  if (longLine) text += "Junk=" + std::string(longLine, 'x') + "\r\n";
  for (int n = 1; n <= std::min(count, 40); ++n)
    text += "[Software\\Torvane\\FKeep\\Action" + std::to_string(n) + "]\r\nName=a" +
            std::to_string(n) + "\r\nVirtualKey=65\r\n";
  return text;
}

struct Shape {
  const char* what;
  std::function<std::string()> text;
  bool profileFile;  // a .fkp loaded with LoadFromFile; else a hive loaded from the store
};

struct Outcome {
  double ms = 0;
  long peakKiB = 0;
  std::string said;
};

// Loads what `path` holds, as a profile file or (in the hive folder of XDG_CONFIG_HOME) as
// the store, and says on stderr how long it took and what came of it. Run as a process of
// its own (--load-one), so that its peak memory is the load's alone.
int LoadOne(const std::string& kind, const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  TActionKeys profile("Software\\Torvane\\FKeep");
  const bool ok = kind == "fkp" ? profile.LoadFromFile(path) : profile.LoadFromRegistry();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The peak of this process image alone (fork and exec would carry the parent's over in
  // getrusage's figure).
  long peakKiB = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmHWM: %ld", &peakKiB) == 1) break;
    std::fclose(status);
  }
  std::fprintf(stderr, "\n@@ %.3f %d %d %ld\n", ms, ok ? 1 : 0, profile.Count(), peakKiB);
  return 0;
}

Outcome Measure(const Shape& shape, const std::string& text) {
  fk_test::ConfigHome home("shape");
  std::string file = home.File("shape.fkp");
  if (shape.profileFile) {
    fk_test::WriteWholeFile(file, text);
  } else {
    std::filesystem::create_directories(home.ConfigDir() + "/framekeep");
    fk_test::WriteWholeFile(home.ConfigDir() + "/framekeep/registry.reg", text);
  }
  int pipefd[2];
  if (::pipe(pipefd) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    ::dup2(pipefd[1], 2);
    ::execl("/proc/self/exe", "storage_bench", "--load-one", shape.profileFile ? "fkp" : "hive",
            file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipefd[1]);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
  ::close(pipefd[0]);
  ::waitpid(pid, nullptr, 0);
  Outcome out;
  const size_t mark = err.rfind("\n@@ ");
  int ok = 0, count = 0;
  if (mark != std::string::npos)
    std::sscanf(err.c_str() + mark + 4, "%lf %d %d %ld", &out.ms, &ok, &count, &out.peakKiB);
  // The first thing the load said, with the temporary folder's name left out.
  std::string said = err.substr(0, std::min(mark, err.find('\n')));
  for (size_t at; (at = said.find(home.String())) != std::string::npos;)
    said.replace(at, home.String().size(), "$T");
  out.said = std::to_string(count) + " actions" + (said.empty() ? "" : "; " + said);
  return out;
}

int RunShapes() {
  const std::vector<Shape> shapes = {
      {"hive: 20 actions", [] { return StoredProfile(20); }, false},
      {"hive: 10000 actions", [] { return StoredProfile(10000); }, false},
      {"hive: key 32 levels deep", [] { return NestedKey(32); }, false},
      {"hive: key 10000 levels deep", [] { return NestedKey(10000); }, false},
      {"hive: key 30000 levels deep", [] { return NestedKey(30000); }, false},
      {"hive: 65536 values in one key", [] { return ValuesInOneKey(65536); }, false},
      {"hive: 200000 values in one key", [] { return ValuesInOneKey(200000); }, false},
      {"hive: one 31 MiB value", [] { return BigValue(size_t(31) << 20); }, false},
      {"hive: one 33 MiB value", [] { return BigValue(size_t(33) << 20); }, false},
      {"fkp: 10 MB line, Count=40", [] { return ProfileFile(40, 10'000'000); }, true},
      {"fkp: Count=2147483647", [] { return ProfileFile(2147483647, 0); }, true},
  };
  // Peak memory of a child that loads an empty store, to subtract.
  const Outcome base = Measure({"", nullptr, false}, kHead);
  std::printf("%-30s %9s %8s %9s  %s\n", "shape", "bytes", "load ms", "peak KiB+", "result");
  for (const Shape& shape : shapes) {
    const std::string text = shape.text();
    const Outcome o = Measure(shape, text);
    std::printf("%-30s %9zu %8.1f %9ld  %s\n", shape.what, text.size(), o.ms,
                o.peakKiB - base.peakKiB, o.said.c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--shapes") == 0) return RunShapes();
  if (argc == 4 && std::strcmp(argv[1], "--load-one") == 0) return LoadOne(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
