/*
 * Each folder is derived from the one before it: the two FrameKeep and autostart paths append to
 * ConfigHome(), which falls back on UserHome(), and no directory is created on the way.
 */
#include "UserPaths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace fk {

std::string UserHome() {
  const char* home = std::getenv("HOME");
  if (home && home[0]) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // relative values are invalid and ignored
  const std::string home = UserHome();
  // With no home known the result is /tmp/.config, never a bare /.config at the root.
  return (home.empty() ? std::string("/tmp") : home) + "/.config";
}

std::string FramekeepConfigDir() {
  return ConfigHome() + "/framekeep";
}
std::string AutostartDir() {
  return ConfigHome() + "/autostart";
}

}  // namespace fk
