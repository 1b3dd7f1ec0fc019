#include "RuntimeDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

bool MakePrivateDir(const std::string& path) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Opened without following links, so a link planted at the path is refused rather than
  // followed into someone else's folder.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 07777) != 0700) ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok;
}

std::string RuntimeDirFrom(const std::string& xdgRuntimeDir, const std::string& fallbackParent) {
  // A relative runtime directory is invalid and is ignored, as the base-directory rules say.
  if (!xdgRuntimeDir.empty() && xdgRuntimeDir[0] == '/') {
    std::string dir = xdgRuntimeDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string own = (dir == "/" ? "" : dir) + "/framekeep";
      return MakePrivateDir(own) ? own : std::string();
    }
  }
  std::string parent = fallbackParent.empty() ? "/tmp" : fallbackParent;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  std::string own = (parent == "/" ? "" : parent) + "/framekeep-" +
                    std::to_string(static_cast<unsigned>(geteuid()));
  return MakePrivateDir(own) ? own : std::string();
}

std::string RuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return RuntimeDirFrom(xdg ? xdg : "", "/tmp");
}
