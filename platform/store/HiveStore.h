// The per-user hive file shared by several processes. Every change that reaches the disk is
// a read-modify-write under an exclusive flock on registry.lock: re-read the current file,
// apply the change, write a temporary file, fsync, rename over, fsync the folder. Readers
// take the lock shared, so they always parse one complete version.
#pragma once

#include <sys/types.h>
#include <functional>
#include <string>

#include "Hive.h"

namespace fk {

// Which version of the hive file a snapshot came from. The file stays open, so its inode
// number cannot be reused while we compare against it: a file with the same identity,
// size and times is the same version.
class HiveVersion {
 public:
  HiveVersion() = default;
  ~HiveVersion();
  HiveVersion(HiveVersion&& o) noexcept { *this = std::move(o); }
  HiveVersion& operator=(HiveVersion&& o) noexcept;
  HiveVersion(const HiveVersion&) = delete;
  HiveVersion& operator=(const HiveVersion&) = delete;

  void Reset();
  void Take(int fd, const std::string& path);  // takes ownership of fd
  void SetMissing(const std::string& path);
  bool Matches(const std::string& path) const;  // stat of `path` still shows this version

 private:
  bool valid_ = false;
  bool exists_ = false;
  int fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;
  struct timespec mtime_ {};
  struct timespec ctime_ {};
};

// Raised when a change made against one version of the hive would land on another: the hive
// was replaced (or a key required absent was made) since that version was read. Nothing is
// written.
struct HiveChanged {};

class HiveStore {
 public:
  // Paths as the environment gives them now.
  static std::string HivePath();
  static std::string LockPath();

  // The current hive, read under a shared lock. A missing file is an empty hive. A file
  // that cannot be parsed is moved aside (registry.reg.corrupt-YYYYMMDD-HHMMSS), reported
  // on stderr with file and line, and the store starts empty.
  static Hive Load(HiveVersion* version = nullptr);
  // Once after a damaged hive was moved aside: a sentence for the user saying where it went;
  // empty otherwise. For programs whose stderr nobody reads.
  static std::string TakeDamageReport();
  static bool IsCurrent(const HiveVersion& version) { return version.Matches(HivePath()); }

  // Holds the exclusive lock across read, `change` and write; returns the hive as written.
  // Raises ERegistryException when the folder or file cannot be written, or when the
  // change would take the hive beyond HiveLimits. Temporary files a writer that died
  // left behind are removed. The new file is
  // always complete on disk before it replaces the old one; without `durable` the folder
  // is not synced, so after a crash the replacement may not have happened: call
  // SyncFolder() before relying on it. With `expected`, the file under the lock must still
  // be that version (else HiveChanged, and nothing is written): the change is then made on
  // exactly the hive its maker read.
  static Hive Update(const std::function<void(Hive&)>& change, HiveVersion* version = nullptr,
                     bool durable = true, const HiveVersion* expected = nullptr);
  static void SyncFolder();
};

}  // namespace fk
