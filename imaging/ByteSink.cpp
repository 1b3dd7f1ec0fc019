#include "ByteSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr size_t kBufferSize = 1 << 20;

[[noreturn]] void Fail(const std::string& what, const std::string& name) {
  throw ImageIOError(what + " " + name + ": " + std::strerror(errno));
}
}  // namespace

void MemorySink::Write(const void* data, size_t size) {
  if (size == 0) return;
  if (pos_ + size > bytes_.size()) bytes_.resize(pos_ + size);
  std::memcpy(bytes_.data() + pos_, data, size);
  pos_ += size;
}

void MemorySink::Seek(uint64_t position) {
  if (position > bytes_.size()) bytes_.resize(position);
  pos_ = position;
}

FileSink::FileSink(const std::string& fileName) : name_(fileName) {
  fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) Fail("Cannot create", name_);
  buffer_.resize(kBufferSize);
}

FileSink::~FileSink() {
  if (fd_ >= 0) {
    try {
      Flush();
    } catch (...) {
    }
    ::close(fd_);
  }
}

void FileSink::Flush() {
  const uint8_t* p = buffer_.data();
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
  if (fd_ < 0) throw ImageIOError("Write to closed file " + name_);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (used_ + size > buffer_.size()) {
    Flush();
    if (size >= buffer_.size()) {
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
  std::memcpy(buffer_.data() + used_, p, size);
  used_ += size;
  pos_ += size;
}

void FileSink::Seek(uint64_t position) {
  Flush();
  if (::lseek(fd_, off_t(position), SEEK_SET) < 0) Fail("Cannot seek in", name_);
  pos_ = position;
}

void FileSink::Close() {
  if (fd_ < 0) return;
  Flush();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail("Cannot close", name_);
}
