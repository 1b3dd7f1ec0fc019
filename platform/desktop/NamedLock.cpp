/*
 * Holds a file lock for as long as a descriptor stays open: TryAcquire opens the file and asks for
 * the lock without waiting, and Release, which the destructor also runs, closes it. fd_ is set
 * only once the lock is taken, so it doubles as the held flag.
 */
#include "NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "RuntimeDir.h"

NamedLock::NamedLock(std::string path) : path_(std::move(path)) {}

NamedLock::~NamedLock() {
  Release();
}

NamedLock::Result NamedLock::TryAcquire() {
  if (fd_ >= 0) return Result::Acquired;
  if (path_.empty()) {
    if (problem_.empty()) problem_ = "no folder for the lock";
    return Result::Failed;
  }
  // Close-on-exec: a program we start (config) must not carry our lock past our exit.
  int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    problem_ = "cannot open " + path_ + ": " + std::strerror(errno);
    return Result::Failed;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved before close can overwrite it. EWOULDBLOCK is an ordinary outcome, so it leaves
    // problem_ as it was.
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return Result::HeldElsewhere;
    problem_ = "cannot lock " + path_ + ": " + std::strerror(err);
    return Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

void NamedLock::Release() {
  if (fd_ < 0) return;
  close(fd_);  // closing the only descriptor drops the lock
  fd_ = -1;
}

std::string InstanceLockPath(std::string* problem) {
  std::string dir = RuntimeDir(problem);
  return dir.empty() ? std::string() : dir + "/fkeep.lock";
}
