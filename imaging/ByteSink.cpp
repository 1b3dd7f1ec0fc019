#include "ByteSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {
constexpr size_t kBufferSize = 1 << 20;

[[noreturn]] void Fail(const std::string& what, const std::string& name) {
  throw ImageIOError(what + " " + name + ": " + std::strerror(errno));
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

// An existing file is rewritten in place and cut to length when the sink closes, rather than
// truncated at open: truncation frees every page (or block) of the old file only for the
// writes to allocate them again, which costs as much as the copy itself for a screen-sized
// image on tmpfs. Whether closed or abandoned after a failure, the file ends up holding
// exactly the bytes written, as with truncation, and its modification time is set.
FileSink::FileSink(const std::string& fileName) : name_(fileName) {
  fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) Fail("Cannot create", name_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    errno = err;
    Fail("Cannot create", name_);
  }
  regular_ = S_ISREG(st.st_mode);
  buffer_.reset(new uint8_t[kBufferSize]);
  capacity_ = kBufferSize;
}

FileSink::~FileSink() {
  if (fd_ >= 0) {
    try {
      Flush();
    } catch (...) {
    }
    CutToLength();
    ::close(fd_);
  }
}

// Where the kernel's file offset stands, not pos_: after a failed flush the buffered bytes
// never reached the file.
bool FileSink::CutToLength() {
  if (!regular_) return true;
  const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
  if (offset < 0) return false;
  end_ = std::max(end_, uint64_t(offset));
  return ::ftruncate(fd_, off_t(end_)) == 0;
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
  if (used_ + total <= capacity_) {
    ByteSink::WriteSpans(spans, count);
    return;
  }
  // More than the buffer holds: the kernel gathers the blocks itself, so they are copied
  // once (into the file) rather than twice.
  Flush();
  iovec iov[IOV_MAX];
  size_t next = 0;    // first span not yet in iov
  size_t offset = 0;  // bytes of spans[next] already written
  while (next < count) {
    int n = 0;
    for (size_t i = next; i < count && n < IOV_MAX; ++i) {
      const size_t skip = i == next ? offset : 0;
      if (spans[i].size == skip) continue;
      iov[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(spans[i].data) + skip);
      iov[n].iov_len = spans[i].size - skip;
      ++n;
    }
    if (n == 0) break;
    ssize_t done = ::writev(fd_, iov, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write", name_);
    }
    pos_ += uint64_t(done);
    // Step past what was written, which may end inside a span.
    size_t left = size_t(done) + offset;
    while (next < count && left >= spans[next].size) {
      left -= spans[next].size;
      ++next;
    }
    offset = left;
  }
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
  Flush();
  end_ = std::max(end_, pos_);
  if (::lseek(fd_, off_t(position), SEEK_SET) < 0) Fail("Cannot seek in", name_);
  pos_ = position;
}

void FileSink::Close() {
  if (fd_ < 0) return;
  Flush();
  if (!CutToLength()) Fail("Cannot write", name_);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail("Cannot close", name_);
}
