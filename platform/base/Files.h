// Files and descriptors: an owner for a descriptor, complete writes and reads, folders
// made on demand, and files replaced atomically.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace fk {

// Owns one file descriptor and closes it on the way out.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset(int fd = -1);
  void Close() { Reset(); }

 private:
  int fd_;
};

// Writes all `size` bytes, going on after interruptions and short writes. False (errno
// set) when the descriptor refuses.
bool WriteAll(int fd, const void* data, size_t size);
inline bool WriteAll(int fd, const std::string& data) {
  return WriteAll(fd, data.data(), data.size());
}

// mkdir -p; folders it creates get `mode`. False (errno set) when one cannot be made.
bool MakeDirs(const std::string& path, mode_t mode);

// fsync of the folder holding a renamed file, so the rename itself survives a crash.
void SyncDir(const std::string& dir);

// Writes `data` to `path` atomically: a temporary file in the same folder, fsync, rename
// over, and with `durable` an fsync of the folder so the rename itself survives a crash
// (without it a crash leaves the old or the new file, both complete). False (errno set)
// on failure; the old file stays intact. With keepFd, the new file stays open there.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode,
                     bool durable = true, int* keepFd = nullptr);

// Whole-file read; false (errno set) when it cannot be opened or read.
bool ReadWholeFile(int fd, std::string& out);

}  // namespace fk
