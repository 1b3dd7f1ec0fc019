#include "NamedEvent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "RuntimeDir.h"

namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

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
  while (write(wake_[1], &c, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

void NamedEvent::Close() {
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
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        if (cred.uid == getuid()) signalled = true;
      }
    }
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
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    if ((fds[0].revents & POLLIN) && TakeSignals() && onSignalled_) onSignalled_();
  }
}

bool NamedEvent::Set(const std::string& socketPath) {
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  char c = 1;
  ssize_t n;
  do {
    n = sendto(fd, &c, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
               sizeof addr);
  } while (n < 0 && errno == EINTR);
  int err = errno;
  close(fd);
  if (n == 1) return true;
  // A full queue means a wake-up is pending already; everything else means no listener.
  return err == EAGAIN || err == EWOULDBLOCK;
}

std::string ConfigChangedSocketPath() {
  std::string dir = RuntimeDir();
  return dir.empty() ? std::string() : dir + "/config-changed.sock";
}
