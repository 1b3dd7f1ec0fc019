#include "UserPaths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace fk {

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // relative values are invalid and ignored
  const char* home = std::getenv("HOME");
  std::string h;
  if (home && home[0]) {
    h = home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    h = pw->pw_dir;
  } else {
    h = "/tmp";
  }
  return h + "/.config";
}

std::string FramekeepConfigDir() {
  return ConfigHome() + "/framekeep";
}
std::string AutostartDir() {
  return ConfigHome() + "/autostart";
}

}  // namespace fk
