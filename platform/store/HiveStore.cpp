#include "HiveStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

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

// Says a problem on stderr, but not the same one again and again while it lasts: one
// command reads the store several times.
std::mutex reportMutex;
std::string lastReport;

void Report(const std::string& text) {
  std::lock_guard<std::mutex> hold(reportMutex);
  if (text == lastReport) return;
  lastReport = text;
  std::fprintf(stderr, "framekeep: %s\n", text.c_str());
}

void ReportResolved() {
  std::lock_guard<std::mutex> hold(reportMutex);
  lastReport.clear();
}

std::mutex damageMutex;
std::string damageReport;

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
    Report(std::string("the registry file cannot be read: ") + err.what() +
           "\nframekeep: it was moved to " + target + "; starting with an empty registry");
    std::lock_guard<std::mutex> hold(damageMutex);
    damageReport = "The stored settings could not be read (" + std::string(err.what()) +
                   "). They were moved to " + target + "; Framekeep starts with an empty profile.";
    return true;
  }
  Report(std::string("the registry file cannot be read: ") + err.what() +
         "\nframekeep: it could not be moved aside (" + ErrnoText() + "); using an empty registry");
  return false;
}

struct ReadFailure {
  std::string what;
};

// Opens and parses the hive file (`exists` false: no file, an empty hive). Only a regular
// file of at most HiveLimits::kMaxFileBytes is read; a FIFO or device in its place never
// blocks us. Raises HiveParseError for text that cannot be parsed (a file that is too
// large counts as such), ReadFailure when reading fails.
Hive ReadHive(const std::string& path, HiveVersion* version, bool& exists, dev_t& dev, ino_t& ino) {
  std::string text;
  FileReadError error;
  UniqueFd fd;
  exists = ReadRegularFile(path, HiveLimits::kMaxFileBytes, text, error, &fd);
  if (!exists) {
    if (error.tooLarge) {
      exists = true;
      struct stat st;
      if (::stat(path.c_str(), &st) == 0) dev = st.st_dev, ino = st.st_ino;
      throw HiveParseError(path, 1, error.why);
    }
    if (!error.missing) throw ReadFailure{path + ": cannot read: " + error.why};
    if (version) version->SetMissing(path);
    return Hive();
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) throw ReadFailure{path + ": cannot read: " + ErrnoText()};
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
        Hive hive = ReadHive(path, version, exists, dev, ino);
        ReportResolved();
        return hive;
      } catch (const ReadFailure& err) {
        // Not known to be damaged, so it is left where it is; writers will refuse too.
        Report(err.what);
        if (version) version->Reset();
        return Hive();
      } catch (const HiveParseError& err) {
        if (!exists || attempt >= 3) {
          Report(err.what());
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
        bool stillThere = false;
        ReadHive(path, nullptr, stillThere, dev, ino);
      } catch (const ReadFailure&) {
        // Read again from the top, which reports it.
      } catch (const HiveParseError& err) {
        if (!MoveAside(path, err)) {
          if (version) version->Reset();
          return Hive();
        }
      }
    }
  }
}

std::string HiveStore::TakeDamageReport() {
  std::lock_guard<std::mutex> hold(damageMutex);
  return std::exchange(damageReport, std::string());
}

void HiveStore::SyncFolder() {
  SyncDir(Dir());
}

Hive HiveStore::Update(const std::function<void(Hive&)>& change, HiveVersion* version, bool durable,
                       const HiveVersion* expected) {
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
  // Checked after the read, so a store that cannot be read says so rather than looking
  // changed. The expected version keeps its file open, so its inode is not reused.
  if (expected && !expected->Matches(path)) throw HiveChanged{};
  change(hive);
  if (const std::string problem = hive.LimitProblem(); !problem.empty())
    throw ERegistryException("the registry would hold " + problem + "; " + path +
                             " is not changed");
  // Nobody else writes while we hold the lock, so temporaries left now are a dead writer's.
  RemoveStaleTemporaries(path);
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
