#include "HiveStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Files.h"
#include "RegistryError.h"
#include "UserPaths.h"

namespace fk {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

bool Flock(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::string Dir() {
  return FramekeepConfigDir();
}

std::string ErrnoText() {
  return std::strerror(errno);
}

// Moves an unreadable hive out of the way under a dated name so that nothing is lost and
// the programs can still run. The caller holds the exclusive lock.
bool MoveAside(const std::string& path, const HiveParseError& err) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string target = path + ".corrupt-" + stamp;
  struct stat st;
  for (int n = 1; ::lstat(target.c_str(), &st) == 0; ++n)
    target = path + ".corrupt-" + stamp + "-" + std::to_string(n);
  if (::rename(path.c_str(), target.c_str()) == 0) {
    SyncDir(Dir());
    std::fprintf(stderr,
                 "framekeep: the registry file cannot be read: %s\n"
                 "framekeep: it was moved to %s; starting with an empty registry\n",
                 err.what(), target.c_str());
    return true;
  }
  std::fprintf(stderr,
               "framekeep: the registry file cannot be read: %s\n"
               "framekeep: it could not be moved aside (%s); using an empty registry\n",
               err.what(), ErrnoText().c_str());
  return false;
}

struct ReadFailure {
  std::string what;
};

// Opens and parses the hive file (`exists` false: no file, an empty hive). Raises
// HiveParseError for text that cannot be parsed, ReadFailure when reading fails.
Hive ReadHive(const std::string& path, HiveVersion* version, bool& exists, dev_t& dev, ino_t& ino) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  exists = fd.Get() >= 0;
  if (!exists && errno != ENOENT && errno != ENOTDIR)
    throw ReadFailure{path + ": cannot open: " + ErrnoText()};
  if (!exists) {
    if (version) version->SetMissing(path);
    return Hive();
  }
  struct stat st;
  std::string text;
  if (::fstat(fd.Get(), &st) != 0 || !ReadWholeFile(fd.Get(), text))
    throw ReadFailure{path + ": cannot read: " + ErrnoText()};
  dev = st.st_dev;
  ino = st.st_ino;
  Hive hive = ParseHive(text, path);
  if (version) version->Take(fd.Release(), path);
  return hive;
}

}  // namespace

HiveVersion::~HiveVersion() {
  Reset();
}

HiveVersion& HiveVersion::operator=(HiveVersion&& o) noexcept {
  if (this != &o) {
    Reset();
    valid_ = o.valid_, exists_ = o.exists_, fd_ = o.fd_, path_ = std::move(o.path_);
    dev_ = o.dev_, ino_ = o.ino_, size_ = o.size_, mtime_ = o.mtime_, ctime_ = o.ctime_;
    o.fd_ = -1;
    o.valid_ = false;
  }
  return *this;
}

void HiveVersion::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  valid_ = exists_ = false;
}

void HiveVersion::Take(int fd, const std::string& path) {
  Reset();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  path_ = path;
  valid_ = exists_ = true;
  dev_ = st.st_dev, ino_ = st.st_ino, size_ = st.st_size, mtime_ = st.st_mtim, ctime_ = st.st_ctim;
}

void HiveVersion::SetMissing(const std::string& path) {
  Reset();
  path_ = path;
  valid_ = true;
}

bool HiveVersion::Matches(const std::string& path) const {
  if (!valid_ || path != path_) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return !exists_ && errno == ENOENT;
  return exists_ && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ &&
         st.st_mtim.tv_sec == mtime_.tv_sec && st.st_mtim.tv_nsec == mtime_.tv_nsec &&
         st.st_ctim.tv_sec == ctime_.tv_sec && st.st_ctim.tv_nsec == ctime_.tv_nsec;
}

std::string HiveStore::HivePath() {
  return Dir() + "/registry.reg";
}
std::string HiveStore::LockPath() {
  return Dir() + "/registry.lock";
}

Hive HiveStore::Load(HiveVersion* version) {
  const std::string path = HivePath();
  for (int attempt = 0;; ++attempt) {
    dev_t dev = 0;
    ino_t ino = 0;
    bool exists = false;
    {
      UniqueFd lock(::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
      if (lock.Get() < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // No folder, so no hive: nothing to lock and nothing to create on a read.
        if (version) version->SetMissing(path);
        return Hive();
      }
      // A lock file we cannot create (read-only folder) means nobody can write either.
      if (lock.Get() >= 0) Flock(lock.Get(), LOCK_SH);
      try {
        return ReadHive(path, version, exists, dev, ino);
      } catch (const ReadFailure& err) {
        // Not known to be damaged, so it is left where it is; writers will refuse too.
        std::fprintf(stderr, "framekeep: %s\n", err.what.c_str());
        if (version) version->Reset();
        return Hive();
      } catch (const HiveParseError& err) {
        if (!exists || attempt >= 3) {
          std::fprintf(stderr, "framekeep: %s\n", err.what());
          if (version) version->Reset();
          return Hive();
        }
      }
    }
    // Unparsable: take the lock exclusively and move that very file aside, unless a
    // writer replaced it meanwhile; then read again.
    UniqueFd lock(::open(LockPath().c_str(), O_RDWR | O_CLOEXEC));
    if (lock.Get() < 0 || !Flock(lock.Get(), LOCK_EX)) continue;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
      try {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::string text;
        if (fd.Get() >= 0 && ReadWholeFile(fd.Get(), text)) ParseHive(text, path);
      } catch (const HiveParseError& err) {
        if (!MoveAside(path, err)) {
          if (version) version->Reset();
          return Hive();
        }
      }
    }
  }
}

void HiveStore::SyncFolder() {
  SyncDir(Dir());
}

Hive HiveStore::Update(const std::function<void(Hive&)>& change, HiveVersion* version,
                       bool durable) {
  const std::string dir = Dir();
  const std::string path = HivePath();
  if (!MakeDirs(dir, kDirMode))
    throw ERegistryException("cannot create the folder " + dir + ": " + ErrnoText());
  UniqueFd lock(::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
  if (lock.Get() < 0 || !Flock(lock.Get(), LOCK_EX))
    throw ERegistryException("cannot lock " + LockPath() + ": " + ErrnoText());
  Hive hive;
  try {
    bool exists;
    dev_t dev;
    ino_t ino;
    hive = ReadHive(path, nullptr, exists, dev, ino);
  } catch (const ReadFailure& err) {
    throw ERegistryException(err.what);
  } catch (const HiveParseError& err) {
    if (!MoveAside(path, err))
      throw ERegistryException(path + " cannot be read nor moved aside; it is not overwritten");
    hive = Hive();
  }
  change(hive);
  int fd = -1;
  if (!WriteFileAtomic(path, SerializeHive(hive), kFileMode, durable, &fd))
    throw ERegistryException("cannot write " + path + ": " + ErrnoText());
  if (version) {
    version->Take(fd, path);
  } else {
    ::close(fd);
  }
  return hive;
}

}  // namespace fk
