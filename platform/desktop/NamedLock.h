// The single-instance lock: an exclusive flock on a file in the runtime folder. The lock
// goes with the process (or with this object); the file itself stays, so that no
// other instance can ever be handed a lock on an unlinked file.
#pragma once

#include <string>

class NamedLock {
 public:
  enum class Result { Acquired, HeldElsewhere, Failed };

  explicit NamedLock(std::string path);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Takes the lock without waiting. HeldElsewhere when another holder (another process,
  // or another NamedLock on the same file) has it; Failed when the file cannot be opened
  // (Problem() then says why).
  Result TryAcquire();
  const std::string& Problem() const { return problem_; }
  bool Held() const { return fd_ >= 0; }
  void Release();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string problem_;
  int fd_ = -1;
};

// "fkeep.lock" in the runtime folder; empty when there is no usable runtime folder (then
// `problem` says why).
std::string InstanceLockPath(std::string* problem = nullptr);
