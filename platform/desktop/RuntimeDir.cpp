/*
 * Finds or creates a private folder for the current user. RuntimeDir reads the environment,
 * RuntimeDirFrom picks the parent folder and the name, and MakePrivateDir creates the folder and
 * checks its type, owner and mode. The first failure's reason goes to the caller's problem string,
 * and an empty path comes back.
 */
#include "RuntimeDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool MakePrivateDir(const std::string& path, std::string* problem) {
  const auto fail = [&](const std::string& why) {
    if (problem) *problem = why;
    return false;
  };
  if (path.empty()) return fail("no folder for the lock");
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create " + path + ": " + std::strerror(errno));
  // Opened without following links, so a link planted at the path is refused rather than
  // followed into someone else's folder.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Kept because the lstat below may overwrite errno; that lstat only serves to word the reason.
    const int err = errno;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail(path + " is a symbolic link, not a folder of this user's own");
    if (err == ENOTDIR) return fail(path + " is not a folder");
    return fail("cannot open " + path + ": " + std::strerror(err));
  }
  struct stat st {};
  std::string why;
  // The checks and the mode change go through the open descriptor, so they all concern the same
  // folder even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0)
    why = "cannot look at " + path + ": " + std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    why = path + " is not a folder";
  else if (st.st_uid != geteuid())
    why = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)
    why = "cannot make " + path + " private: " + std::strerror(errno);
  close(fd);
  // An empty reason means every check passed; otherwise fail stores it and returns false.
  return why.empty() || fail(why);
}

std::string RuntimeDirFrom(const std::string& xdgRuntimeDir, const std::string& fallbackParent,
                           std::string* problem) {
  // A relative runtime directory is invalid and is ignored, as the base-directory rules say.
  if (!xdgRuntimeDir.empty() && xdgRuntimeDir[0] == '/') {
    std::string dir = xdgRuntimeDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    struct stat st {};
    // A runtime directory that does not exist falls through to the fallback parent. Once it
    // exists, a failure to make the folder inside it is final.
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // "/run/user/1000/" gives "/run/user/1000/framekeep", and "/" gives "/framekeep" without a
      // doubled slash.
      std::string own = (dir == "/" ? "" : dir) + "/framekeep";
      return MakePrivateDir(own, problem) ? own : std::string();
    }
  }
  std::string parent = fallbackParent.empty() ? "/tmp" : fallbackParent;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // The uid in the name keeps users who share the parent folder apart.
  std::string own = (parent == "/" ? "" : parent) + "/framekeep-" +
                    std::to_string(static_cast<unsigned>(geteuid()));
  return MakePrivateDir(own, problem) ? own : std::string();
}

std::string RuntimeDir(std::string* problem) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return RuntimeDirFrom(xdg ? xdg : "", "/tmp", problem);
}
