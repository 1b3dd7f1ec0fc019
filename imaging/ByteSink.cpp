#include "ByteSink.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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

namespace {

std::atomic<bool> namedTemporaries{false};

// The folder a file name lies in ("." for a bare name).
std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return fileName.substr(0, slash ? slash : 1);
}

// Six letters and digits, as mkstemp makes them.
std::string RandomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t random[6];
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
    static std::atomic<uint64_t> counter{0};
    const uint64_t seed = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                          uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          counter.fetch_add(0x632BE59BD9B4E019ULL);
    for (size_t i = 0; i < sizeof random; ++i) random[i] = uint8_t(seed >> (8 * i));
  }
  std::string s(sizeof random, 'X');
  for (size_t i = 0; i < sizeof random; ++i) s[i] = kChars[random[i] % (sizeof kChars - 1)];
  return s;
}

// The way to an unnamed file's inode that linkat takes without privileges.
std::string ProcFdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Removes `name` only when it is still the file `dev`/`ino`: in a shared folder another may
// have that name by now.
void RemoveIfSame(const std::string& name, dev_t dev, ino_t ino) {
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
    ::unlink(name.c_str());
}

}  // namespace

void FileSink::UseNamedTemporaries(bool named) {
  namedTemporaries = named;
}

// The buffer comes first: once a file is made, nothing else in a constructor may fail.
FileSink::FileSink(const std::string& fileName)
    : name_(fileName), buffer_(new uint8_t[kBufferSize]), capacity_(kBufferSize) {
  Open();
}

FileSink::FileSink(NumberedName names, const std::string& messageName)
    : name_(messageName),
      kind_(Kind::Numbered),
      names_(std::move(names)),
      buffer_(new uint8_t[kBufferSize]),
      capacity_(kBufferSize) {
  CreateNew(FolderOf(names_(0)), messageName);
}

void FileSink::Open() {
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
  kind_ = Kind::New;
  CreateNew(FolderOf(name_), name_);
}

// The new bytes go beside the old file and replace it only once complete: a full disk, a
// failing writer or a killed process leaves the old image whole. No fsync before the
// rename: what is guarded against is a failed or interrupted save, which the page cache
// survives, and forcing a screen-sized image to the disk would cost the capture more than
// all its other work (docs/imaging.md).
void FileSink::OpenReplacement(mode_t mode) {
  std::string target;
  if (!fk::ReplacementTarget(name_, target)) Fail("Cannot create", name_);
  CreateTemporary(target, 0600);
  kind_ = Kind::Replacement;
  replaces_ = target;
  // The old file's permissions, without set-ID bits: a copy is no program.
  if (::fchmod(fd_, mode & 0777) != 0) {
    const int error = errno;
    Abandon();
    Fail("Cannot create", name_, error);
  }
}

// An unnamed file needs no cleaning up however the process ends. It is used only where
// /proc gives the way to name it later; a file system without it (NFS, FAT, older
// overlays) refuses O_TMPFILE and gets a named temporary.
void FileSink::CreateNew(const std::string& folder, const std::string& base) {
  if (!namedTemporaries) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      struct stat viaProc, st;
      if (::stat(ProcFdPath(fd).c_str(), &viaProc) == 0 && ::fstat(fd, &st) == 0 &&
          viaProc.st_ino == st.st_ino && viaProc.st_dev == st.st_dev) {
        unnamed_ = true;
        Adopt(fd, std::string());
        return;
      }
      ::close(fd);
    }
  }
  CreateTemporary(base, 0666);
}

void FileSink::CreateTemporary(const std::string& base, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = base + ".tmp" + RandomSuffix();
    // Kept before it exists: a signal may come the moment after it is made.
    auto keep = std::make_unique<fk::RemoveOnSignal>(temp);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      keep_ = std::move(keep);
      Adopt(fd, temp);
      return;
    }
    if (errno != EEXIST && errno != EINTR) Fail("Cannot create", name_);
  }
  errno = EEXIST;
  Fail("Cannot create", name_);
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
  if (!made_.empty()) RemoveIfSame(made_, madeDev_, madeIno_);
  made_.clear();
  keep_.reset();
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
  try {
    Flush();
  } catch (...) {
    Abandon();
    throw;
  }
  // An unnamed file must be named while it is open; it vanishes when closed.
  if (unnamed_) PublishNew();
  // Some file systems (NFS) report a failed write only when the file is closed.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    // Named already: the name goes again, so nothing under it is half a file.
    if (unnamed_) RemoveIfSame(name_, madeDev_, madeIno_);
    Abandon();
    Fail("Cannot write", name_, error);
  }
  if (kind_ == Kind::Replacement) {
    if (::rename(made_.c_str(), replaces_.c_str()) != 0) {
      const int error = errno;
      Abandon();
      Fail("Cannot replace", name_, error);
    }
  } else if ((kind_ == Kind::New || kind_ == Kind::Numbered) && !unnamed_) {
    PublishNew();
  }
  made_.clear();
  keep_.reset();
  replaces_.clear();
}

void FileSink::PublishNew() {
  int error = 0;
  if (kind_ == Kind::New) {
    error = Publish(name_);
  } else {
    // The first number free now: gaps are filled, taken names (links too) passed over.
    for (uint64_t n = 0;; ++n) {
      const std::string name = names_(n);
      error = Publish(name);
      if (error == 0) name_ = name;
      if (error != EEXIST) break;
    }
  }
  if (error != 0) {
    Abandon();
    Fail("Cannot create", name_, error);
  }
}

int FileSink::Publish(const std::string& name) {
  if (!unnamed_) return PublishTemporary(name);
  // linkat never replaces, and never follows a link at the new name.
  if (::linkat(AT_FDCWD, ProcFdPath(fd_).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return errno;
  return 0;
}

// A rename that refuses to replace; where the file system has none (NFS), a second link and
// the temporary's removal; where it has no links either, the name is claimed by creating it
// and the temporary renamed over that claim.
int FileSink::PublishTemporary(const std::string& name) {
  if (::renameat2(AT_FDCWD, made_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::link(made_.c_str(), name.c_str()) == 0) {
    ::unlink(made_.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  fk::UniqueFd claim(
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!claim.Valid()) return errno;
  struct stat st;
  const bool known = ::fstat(claim.Get(), &st) == 0;
  claim.Close();
  if (::rename(made_.c_str(), name.c_str()) != 0) {
    const int error = errno;
    if (known) RemoveIfSame(name, st.st_dev, st.st_ino);
    return error;
  }
  return 0;
}
