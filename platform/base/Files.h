// Files and descriptors: an owner for a descriptor, complete writes and reads, folders
// made on demand, and files replaced atomically.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

// Writes `data` to `path` atomically: a temporary file `path`.tmpXXXXXX in the same folder,
// fsync, rename over, and with `durable` an fsync of the folder so the rename itself
// survives a crash (without it a crash leaves the old or the new file, both complete).
// When `path` is a symbolic link, the file it points to is replaced and the link stays;
// a link to nothing is refused (ENOENT). False (errno set) on failure; the old file stays
// intact and no temporary file is left. With keepFd, the new file stays open there.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode,
                     bool durable = true, int* keepFd = nullptr);

// The file a replacement of `path` must write: `path` itself, or the file a symbolic link
// there points to. False (errno set) for a link to nothing or a loop.
bool ReplacementTarget(const std::string& path, std::string& target);

// Removes the temporary files WriteFileAtomic leaves beside `path` when a process dies
// half-way ("name.tmpXXXXXX", regular files only). Call only while no writer of `path`
// can be at work (under its lock).
void RemoveStaleTemporaries(const std::string& path);

// Whole-file read from a descriptor; false (errno set) when it cannot be read, EFBIG when
// it holds more than `limit` bytes.
bool ReadWholeFile(int fd, std::string& out, size_t limit = SIZE_MAX);

// Reads the whole file at `path` when it is a regular file of at most `limit` bytes.
// FIFOs, sockets and devices are refused without blocking on them. On failure `why`
// says the reason in words ("not a regular file", "larger than 32 MiB", or the system's
// text) and `missing` whether nothing has that name. With keepFd the file stays open.
struct FileReadError {
  std::string why;
  bool missing = false;
  bool tooLarge = false;
};
bool ReadRegularFile(const std::string& path, size_t limit, std::string& text, FileReadError& error,
                     UniqueFd* keepFd = nullptr);

}  // namespace fk
