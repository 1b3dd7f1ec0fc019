/*
 * Passes one-way messages between processes of the same user over a Unix datagram socket. On the
 * receiving side Listen binds the socket, StartWatcher runs a thread that polls the socket and a
 * wake pipe, and TakeSignals drains the queue, sorting each datagram into a hotkey press or a
 * change signal. The sending side keeps no state: Send opens a socket, sends one datagram and
 * closes it again. The watcher reads fd_, the pipe and the callbacks without a lock, so these are
 * set before the thread starts and torn down only after it is joined.
 */
#include "NamedEvent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "RuntimeDir.h"

namespace {

// The path must leave room for a terminating zero, which the memset supplies; with Linux's
// 108-byte sun_path the longest accepted path is 107 bytes. An empty path is refused because Linux
// takes a name starting with a zero byte as an abstract address, not a file.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

namespace NamedEventMessage {

std::string Hotkey(int id) {
  // Shifting an unsigned value keeps the byte split well defined. Id 258 (0x102) becomes 'H', 2,
  // 1, 0, 0.
  const auto v = static_cast<uint32_t>(id);
  return {HotkeyKind, char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
          char((v >> 24) & 0xff)};
}

std::optional<int> HotkeyOf(std::string_view d) {
  if (d.size() != 5 || d[0] != HotkeyKind) return std::nullopt;
  uint32_t v = 0;
  // Goes from the highest byte down: 2, 1, 0, 0 after the kind byte gives 0, 0, 1, then 0x102 =
  // 258. The unsigned cast keeps a byte above 0x7f from spreading its sign bit over the rest.
  for (int i = 4; i >= 1; --i) v = (v << 8) | static_cast<unsigned char>(d[size_t(i)]);
  if (v > uint32_t(INT32_MAX)) return std::nullopt;
  return int(v);
}

}  // namespace NamedEventMessage

NamedEvent::NamedEvent(std::string socketPath) : path_(std::move(socketPath)) {}

NamedEvent::~NamedEvent() {
  Close();
}

bool NamedEvent::Listen() {
  if (fd_ >= 0) return true;
  sockaddr_un addr;
  if (!FillAddress(path_, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The kernel then stamps every datagram with its sender's credentials.
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    close(fd);
    return false;
  }
  // A socket file outlives its process; the lock holder is the only live listener, so
  // whatever lies at the path is stale. Only a socket is removed, never another file.
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link fails the socket test even when it points
  // at a socket.
  if (lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || unlink(path_.c_str()) != 0) {
      close(fd);
      return false;
    }
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  // The folder is private already; the socket file is kept private as well. (No umask
  // juggling: that would race with other threads creating files.)
  chmod(path_.c_str(), 0600);
  // Set only once the socket is bound, so a failed Listen leaves the object not listening and may
  // be tried again.
  fd_ = fd;
  return true;
}

bool NamedEvent::StartWatcher(std::function<void()> onSignalled) {
  if (fd_ < 0) return false;
  if (thread_.joinable()) return true;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
    return false;
  }
  onSignalled_ = std::move(onSignalled);
  try {
    thread_ = std::thread(&NamedEvent::Run, this);
  } catch (const std::system_error&) {
    // With no thread to join, StopWatcher would return at once and leave the pipe open, so it is
    // closed here.
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    return false;
  }
  return true;
}

void NamedEvent::StopWatcher() {
  if (!thread_.joinable()) return;
  char c = 'q';
  // One byte makes the pipe's read end readable, which ends Run even though its poll has no
  // timeout. Call this from another thread than the watcher: a callback that got here would have
  // the thread join itself.
  while (write(wake_[1], &c, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

void NamedEvent::Close() {
  // The watcher goes first: were fd_ closed under it, it could poll a descriptor number already
  // reused for something else.
  StopWatcher();
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(path_.c_str());
}

bool NamedEvent::TakeSignals() {
  if (fd_ < 0) return false;
  bool signalled = false;
  for (;;) {
    char data[64];
    iovec iov{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: the queue is empty
    }
    bool ours = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        // The uid comes from the kernel's stamp, not from the datagram's content, so a sender
        // cannot simply claim it. A datagram from another uid, or without credentials, is taken
        // off the queue and dropped.
        if (cred.uid == getuid()) ours = true;
      }
    }
    if (!ours) continue;
    // A longer datagram was cut to the buffer (MSG_TRUNC): never a hotkey.
    const auto hotkey = (msg.msg_flags & MSG_TRUNC)
                            ? std::nullopt
                            : NamedEventMessage::HotkeyOf(std::string_view(data, size_t(n)));
    // Presses are handed over inside the loop, in arrival order, while change signals only set a
    // flag. Three signals and one press give one onHotkey_ call and a single true result.
    if (!hotkey)
      signalled = true;
    else if (onHotkey_)
      onHotkey_(*hotkey);
  }
  return signalled;
}

void NamedEvent::Run() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int rc = poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so a stop request wins over datagrams still waiting.
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    if ((fds[0].revents & POLLIN) && TakeSignals() && onSignalled_) onSignalled_();
  }
}

bool NamedEvent::Send(const std::string& socketPath, std::string_view datagram,
                      bool fullIsDelivered) {
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (n < 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  int err = errno;
  close(fd);
  if (n == ssize_t(datagram.size())) return true;
  // Reached when the datagram was not sent. A full queue counts as success for Set but as failure
  // for SendHotkey, since a pending datagram stands in for another change signal but not for a
  // particular press.
  return fullIsDelivered && (err == EAGAIN || err == EWOULDBLOCK);
}

bool NamedEvent::Set(const std::string& socketPath) {
  // A full queue means a wake-up is pending already; everything else means no listener.
  return Send(socketPath, std::string_view("\x01", 1), true);
}

bool NamedEvent::SendHotkey(const std::string& socketPath, int id) {
  return Send(socketPath, NamedEventMessage::Hotkey(id), false);
}

std::string ConfigChangedSocketPath() {
  std::string dir = RuntimeDir();
  return dir.empty() ? std::string() : dir + "/config-changed.sock";
}
