// fkprofile: moves profiles between .fkp files and the stored (registry) profile, so
// tests and scripts can set FKeep up without the configuration dialog.
//   fkprofile import FILE.fkp   replaces the stored profile with the file's
//   fkprofile export FILE.fkp   writes the stored profile to the file
#include <unistd.h>

#include <cstdio>
#include <string>

#include "HKeys.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fkprofile import|export FILE.fkp\n");
    return 2;
  }
  std::string command = argv[1], file = argv[2];
  TActionKeys profile(DefaultKeyPath);
  if (command == "import") {
    // The load's result also counts the start-up values, which a fresh store lacks;
    // only a missing file matters here.
    if (access(file.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "fkprofile: cannot read %s\n", file.c_str());
      return 1;
    }
    profile.LoadFromFile(file);
    if (!profile.SaveToRegistry()) {
      std::fprintf(stderr, "fkprofile: cannot write the stored profile\n");
      return 1;
    }
    return 0;
  }
  if (command == "export") {
    profile.LoadFromRegistry();
    if (!profile.SaveToFile(file)) {
      std::fprintf(stderr, "fkprofile: cannot export to %s\n", file.c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: fkprofile import|export FILE.fkp\n");
  return 2;
}
