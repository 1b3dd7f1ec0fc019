// fkprofile: moves profiles between .fkp files and the stored (registry) profile, so
// tests and scripts can set FKeep up without the configuration dialog.
//   fkprofile import FILE.fkp   replaces the stored profile with the file's
//   fkprofile export FILE.fkp   writes the stored profile to the file
// Either leaves everything as it was when it cannot do the whole job, says why on stderr
// and exits 1; 2 is a wrong command line.
#include <cstdio>
#include <string>

#include "HKeys.h"
#include "Registry.h"

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "fkprofile: %s\n", what.c_str());
  return 1;
}

int Import(const std::string& file) {
  if (const std::string problem = ProfileFileProblem(file, DefaultKeyPath); !problem.empty())
    return Fail("cannot import " + file + ": " + problem);
  TActionKeys profile(DefaultKeyPath);
  // The whole import reaches the store in one step: the file's profile, with the keys of
  // actions the old profile had beyond the new count removed. Another save meanwhile makes
  // the step run again on what that save left, so the store holds one whole profile.
  std::string failure;
  try {
    TRegistryTransaction::Run([&](TRegistryTransaction&) {
      // The load's result also counts actions without a hotkey and the start-up values,
      // which a fresh store lacks; only a storage failure stops the import.
      profile.LoadFromFile(file);
      if (!profile.LastFailure.empty()) {
        failure = "cannot import " + file + ": " + profile.LastFailure;
        return false;
      }
      {
        TRegistry reg(false);
        for (int n = profile.Count() + 1;; ++n) {
          const std::string key = std::string(DefaultKeyPath) + "\\Action" + std::to_string(n);
          if (!reg.KeyExists(key) || !reg.DeleteKey(key)) break;
        }
      }
      if (!profile.SaveToRegistry()) {
        failure = "cannot write the stored profile: " + profile.LastFailure;
        return false;
      }
      return true;
    });
  } catch (const std::exception& e) {
    failure = std::string("cannot write the stored profile: ") + e.what();
  }
  return failure.empty() ? 0 : Fail(failure);
}

int Export(const std::string& file) {
  TActionKeys profile(DefaultKeyPath);
  profile.LoadFromRegistry();
  if (!profile.LastFailure.empty())
    return Fail("cannot export to " + file + ": " + profile.LastFailure);
  // Written to a temporary file renamed over the old one, only when complete.
  if (!profile.SaveToFile(file))
    return Fail("cannot export to " + file + ": " + profile.LastFailure);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "import") return Import(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "export") return Export(argv[2]);
  std::fprintf(stderr, "usage: fkprofile import|export FILE.fkp\n");
  return 2;
}
