#include "ByteSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

namespace {
constexpr size_t kBufferSize = 1 << 20;
// Blocks of WriteSpans from this size on skip the buffer.
constexpr size_t kDirectBytes = size_t(64) << 10;
// The page cache's unit: large writes end on a multiple of it.
constexpr uint64_t kPageBytes = 4096;

// Messages name the file the caller gave, never a temporary one.
[[noreturn]] void Fail(const std::string& what, const std::string& name, int error = errno) {
  throw ImageIOError(what + " " + name + ": " + std::strerror(error), error);
}
}  // namespace

void ByteSink::WriteSpans(const Span* spans, size_t count) {
  for (size_t i = 0; i < count; ++i) Write(spans[i].data, spans[i].size);
}

void MemorySink::Write(const void* data, size_t size) {
  if (size == 0) return;
  if (pos_ + size > bytes_.size()) bytes_.resize(pos_ + size);
  std::memcpy(bytes_.data() + pos_, data, size);
  pos_ += size;
}

uint8_t* MemorySink::Reserve(size_t size) {
  if (pos_ < bytes_.size()) {
    // Over bytes already written (after a seek back): the part not committed must leave them
    // alone, so the space is separate and Commit copies in.
    scratch_.resize(size);
    inScratch_ = true;
    return scratch_.data();
  }
  inScratch_ = false;
  sizeBeforeReserve_ = bytes_.size();
  bytes_.resize(size_t(pos_) + size);
  return bytes_.data() + pos_;
}

void MemorySink::Commit(size_t size) {
  if (inScratch_) {
    inScratch_ = false;
    Write(scratch_.data(), size);
    return;
  }
  // Reserved bytes beyond the old end that were not committed are dropped again.
  bytes_.resize(std::max(sizeBeforeReserve_, size_t(pos_) + size));
  pos_ += size;
}

void MemorySink::Seek(uint64_t position) {
  if (position > bytes_.size()) bytes_.resize(position);
  pos_ = position;
}

fk::UniqueFd CreateNewImageFile(const std::string& fileName) {
  for (;;) {
    const int fd =
        ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) return fk::UniqueFd(fd);
  }
}

// The buffer comes first: once a file is made, nothing else in a constructor may fail.
FileSink::FileSink(const std::string& fileName)
    : name_(fileName), buffer_(new uint8_t[kBufferSize]), capacity_(kBufferSize) {
  Open();
}

FileSink::FileSink(fk::UniqueFd fd, const std::string& fileName)
    : name_(fileName), buffer_(new uint8_t[kBufferSize]), capacity_(kBufferSize) {
  Adopt(fd.Release(), fileName);
}

void FileSink::Open() {
  // Something may take the name between the look and the creation; then it is looked at
  // again. Only a name that keeps changing hands ends in EEXIST.
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat st;
    if (::stat(name_.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        OpenReplacement(st.st_mode);
        return;
      }
      // Devices, pipes and sockets have no old content to keep (imgconv to a pipe).
      fd_ = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) Fail("Cannot create", name_);
      return;
    }
    if (errno != ENOENT) Fail("Cannot create", name_);
    // A link to nothing is not followed: its target could be anywhere.
    if (::lstat(name_.c_str(), &st) == 0) {
      errno = ENOENT;
      Fail("Cannot create", name_);
    }
    fk::UniqueFd fd = CreateNewImageFile(name_);
    if (fd.Valid()) {
      Adopt(fd.Release(), name_);
      return;
    }
    if (errno != EEXIST) Fail("Cannot create", name_);
  }
  errno = EEXIST;
  Fail("Cannot create", name_);
}

// The new bytes go beside the old file and replace it only once complete: a full disk, a
// failing writer or a killed process leaves the old image whole. No fsync before the
// rename: what is guarded against is a failed or interrupted save, which the page cache
// survives, and forcing a screen-sized image to the disk would cost the capture more than
// all its other work (docs/imaging.md).
void FileSink::OpenReplacement(mode_t mode) {
  std::string target;
  if (!fk::ReplacementTarget(name_, target)) Fail("Cannot create", name_);
  std::string temp = target + ".tmpXXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) Fail("Cannot create", name_);
  Adopt(fd, temp);
  replaces_ = target;
  // The old file's permissions, without set-ID bits: a copy is no program.
  if (::fchmod(fd, mode & 0777) != 0) {
    const int error = errno;
    Abandon();
    Fail("Cannot create", name_, error);
  }
}

void FileSink::Adopt(int fd, const std::string& made) {
  fd_ = fd;
  made_ = made;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    Abandon();
    Fail("Cannot create", name_, error);
  }
  madeDev_ = st.st_dev;
  madeIno_ = st.st_ino;
}

FileSink::~FileSink() {
  if (fd_ >= 0 || !made_.empty()) Abandon();
}

void FileSink::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (made_.empty()) return;
  // Only the very file this sink made: in a shared folder another may have its name by now.
  struct stat st;
  if (::lstat(made_.c_str(), &st) == 0 && st.st_dev == madeDev_ && st.st_ino == madeIno_)
    ::unlink(made_.c_str());
  made_.clear();
  replaces_.clear();
}

void FileSink::CheckOpen() const {
  if (fd_ < 0) throw ImageIOError("Write to closed file " + name_);
}

void FileSink::Flush() {
  const uint8_t* p = buffer_.get();
  size_t left = used_;
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      used_ = 0;
      Fail("Cannot write", name_);
    }
    p += n;
    left -= size_t(n);
  }
  used_ = 0;
}

void FileSink::Write(const void* data, size_t size) {
  CheckOpen();
  if (size == 0) return;  // data may then be null
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (used_ + size > capacity_) {
    Flush();
    if (size >= capacity_) {
      // Large blocks skip the buffer.
      size_t left = size;
      while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
          if (errno == EINTR) continue;
          Fail("Cannot write", name_);
        }
        p += n;
        left -= size_t(n);
      }
      pos_ += size;
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, p, size);
  used_ += size;
  pos_ += size;
}

void FileSink::WriteSpans(const Span* spans, size_t count) {
  CheckOpen();
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += spans[i].size;
  if (total < kDirectBytes && used_ + total <= capacity_) {
    ByteSink::WriteSpans(spans, count);
    return;
  }
  // Large blocks: the kernel gathers them itself, so they are copied once (into the file)
  // rather than twice, and the buffer's pages are never touched for them. The write ends on
  // a page boundary of the file: the next one then starts on a page of its own, which the
  // page cache takes whole (a BMP's rows, after its 54-byte header, would otherwise start
  // every write inside a page, measurably slower). The few bytes past the boundary wait in
  // the buffer for what comes next.
  const uint64_t end = pos_ + total;
  const uint64_t boundary = end / kPageBytes * kPageBytes;
  if (boundary <= pos_) {  // no boundary among the new bytes: as they are
    Flush();
    WriteAll(spans, count, total);
    pos_ = end;
    return;
  }
  std::vector<Span> out;
  out.reserve(count + 1);
  if (used_ > 0) out.push_back({buffer_.get(), used_});
  out.insert(out.end(), spans, spans + count);
  size_t tail = size_t(end - boundary);
  WriteAll(out.data(), out.size(), total + used_ - tail);
  used_ = 0;
  // The bytes past the boundary, from the end of the last spans, into the buffer in order.
  size_t at = tail;
  for (size_t i = count; i-- > 0 && at > 0;) {
    const size_t n = std::min(at, spans[i].size);
    at -= n;
    std::memcpy(buffer_.get() + at, static_cast<const uint8_t*>(spans[i].data) + spans[i].size - n,
                n);
  }
  used_ = tail;
  pos_ = end;
}

void FileSink::WriteAll(const Span* spans, size_t count, uint64_t bytes) {
  iovec iov[IOV_MAX];
  size_t next = 0;    // first span not yet in iov
  size_t offset = 0;  // bytes of spans[next] already written
  while (bytes > 0 && next < count) {
    int n = 0;
    uint64_t asked = 0;
    for (size_t i = next; i < count && n < IOV_MAX && asked < bytes; ++i) {
      const size_t skip = i == next ? offset : 0;
      if (spans[i].size == skip) continue;
      const size_t len = size_t(std::min<uint64_t>(spans[i].size - skip, bytes - asked));
      iov[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(spans[i].data) + skip);
      iov[n].iov_len = len;
      asked += len;
      ++n;
    }
    if (n == 0) break;
    const ssize_t done = ::writev(fd_, iov, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write", name_);
    }
    bytes -= uint64_t(done);
    // Step past what was written, which may end inside a span.
    size_t left = size_t(done) + offset;
    while (next < count && left >= spans[next].size) {
      left -= spans[next].size;
      ++next;
    }
    offset = left;
  }
}

void FileSink::SizeHint(uint64_t bytes) {
  CheckOpen();
  // A refusal (a file system without it, no room) is met again by the writes themselves.
  if (bytes > 0 && bytes <= uint64_t(std::numeric_limits<off_t>::max()))
    (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes));
}

uint8_t* FileSink::Reserve(size_t size) {
  CheckOpen();
  if (used_ + size > capacity_) {
    Flush();
    if (size > capacity_) {
      buffer_.reset(new uint8_t[size]);
      capacity_ = size;
    }
  }
  return buffer_.get() + used_;
}

void FileSink::Commit(size_t size) {
  used_ += size;
  pos_ += size;
}

void FileSink::Seek(uint64_t position) {
  CheckOpen();
  Flush();
  if (::lseek(fd_, off_t(position), SEEK_SET) < 0) Fail("Cannot seek in", name_);
  pos_ = position;
}

void FileSink::Close() {
  if (fd_ < 0) return;
  const char* step = "Cannot write";
  int error = 0;
  try {
    Flush();
  } catch (...) {
    Abandon();
    throw;
  }
  // Some file systems (NFS) report a failed write only when the file is closed.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    error = errno;
  } else if (!replaces_.empty() && ::rename(made_.c_str(), replaces_.c_str()) != 0) {
    error = errno;
    step = "Cannot replace";
  }
  if (error != 0) {
    Abandon();
    Fail(step, name_, error);
  }
  made_.clear();
  replaces_.clear();
}
