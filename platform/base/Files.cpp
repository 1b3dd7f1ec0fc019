/*
 * Replaces files whole and reads them back in full, with errno carrying the reason when a step
 * fails. WriteFileAtomic resolves a symbolic link through ReplacementTarget, fills a temporary
 * beside the target with WriteAll and renames it into place. RemoveStaleTemporaries resolves the
 * path the same way, so it searches the folder where those temporaries really lie. ReadRegularFile
 * puts type and size checks in front of ReadWholeFile and turns errno into words.
 */
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace fk {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero return sets no errno, so one is supplied here; trying again could loop for ever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return true;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  // Parents are made first by recursion: for "a/b/c" the calls go down to "a", then mkdir runs on
  // the way back up. A slash at position 0 ends the recursion, since the root needs no making.
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), mode))
    return false;
  // EEXIST counts as success because another process may have made the folder since the stat
  // above. It also covers a trailing slash: "a/b/" first makes "a/b", then finds it there.
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
  return false;
}

void SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool ReplacementTarget(const std::string& path, std::string& target) {
  struct stat st;
  // A name that does not exist yet also takes this branch, which is what lets WriteFileAtomic
  // create new files.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    target = path;
    return true;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return false;
  target = real;
  std::free(real);
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode, bool durable,
                     int* keepFd) {
  std::string target;
  if (!ReplacementTarget(path, target)) return false;
  const size_t slash = target.find_last_of('/');
  // The temporary must share the target's folder, as rename cannot cross file systems. For "/a"
  // the slash is at 0, so one character is kept and the folder is "/", not an empty string.
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash ? slash : 1);
  std::string tmp = target + ".tmpXXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The order matters: the data reaches the disk before the rename, so the final name never points
  // to a half-written file after a crash. fchmod is needed because mkostemp creates the file as
  // 0600, and unlike a creation mode it ignores the umask.
  const bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, data) && ::fsync(fd) == 0 &&
                  ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    // unlink and close may overwrite errno, and the caller needs the error of the step that
    // failed.
    const int saved = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    errno = saved;
    return false;
  }
  if (durable) SyncDir(dir);
  if (keepFd) {
    *keepFd = fd;
  } else {
    ::close(fd);
  }
  return true;
}

void RemoveStaleTemporaries(const std::string& path) {
  std::string target;
  if (!ReplacementTarget(path, target)) return;
  const size_t slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash ? slash : 1);
  const std::string prefix =
      (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    // For "hive" the prefix is "hive.tmp", so only 14-character names such as "hive.tmpAb12Cd" go
    // on to the next test.
    const std::string_view name = e->d_name;
    // mkstemp's six characters are letters and digits.
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    bool tail = true;
    for (char ch : name.substr(prefix.size()))
      tail = tail && std::isalnum(static_cast<unsigned char>(ch));
    if (!tail) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

bool ReadWholeFile(int fd, std::string& out, size_t limit) {
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // Subtracting keeps this free of overflow, even with SIZE_MAX, because out never grows past
    // limit. With a limit of 100000, a first read of 65536 leaves 34464, and a second full read is
    // refused.
    if (size_t(n) > limit - out.size()) {
      out.clear();
      errno = EFBIG;
      return false;
    }
    out.append(buf, size_t(n));
  }
}

namespace {

std::string SizeText(size_t bytes) {
  // Only whole multiples are shortened: 33554432 gives "32 MiB", 1500000 stays "1500000 bytes".
  if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

bool ReadRegularFile(const std::string& path, size_t limit, std::string& text, FileReadError& error,
                     UniqueFd* keepFd) {
  text.clear();
  error = FileReadError();
  // Non-blocking, so a FIFO put in the file's place cannot hang us in open().
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) {
    error.missing = errno == ENOENT || errno == ENOTDIR;
    error.why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) {
    error.why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error.why = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
    return false;
  }
  // The size from fstat refuses a large file before any reading; ReadWholeFile applies the limit
  // again because the file can grow in the meantime.
  if (uint64_t(st.st_size) > limit || !ReadWholeFile(fd.Get(), text, limit)) {
    error.tooLarge = uint64_t(st.st_size) > limit || errno == EFBIG;
    error.why = error.tooLarge ? "larger than " + SizeText(limit) : std::strerror(errno);
    return false;
  }
  if (keepFd) *keepFd = std::move(fd);
  return true;
}

}  // namespace fk
