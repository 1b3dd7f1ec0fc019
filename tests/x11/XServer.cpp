/*
 * Starts Xvfb, and openbox if asked, as child processes and holds the constructor until they are
 * usable, so a test can connect or run clients at once. Xvfb reports its display number through a
 * pipe; that number then goes into DISPLAY for the programs spawned later. Each child leads a
 * process group of its own, which is what lets the teardown reach its descendants too. Clients are
 * ended first, then the window manager, then the server they depend on.
 */
#include "XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "X11Connection.h"

namespace {

// Asks the group to end, gives its leader about two seconds (200 waits of 10 ms), then kills it.
// The leader is reaped on both paths, so no zombie stays. A pid of -1 means never started, and
// must not reach kill, where negating it would name process 1.
void KillGroup(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // anything the leader left behind
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// openbox publishes its client list before it handles every map request: a window mapped
// just then can stay unframed. Ready means a probe window really gets a frame; a probe that
// does not is mapped again.
bool WindowManagerFrames(xcb_connection_t* c, xcb_window_t root) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The window manager sets this property on a window it has framed, so its presence on the probe
  // is the sign waited for.
  const xcb_atom_t extents = X11InternAtom(c, "_NET_FRAME_EXTENTS");
  xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 16, 16, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  bool framed = false;
  // At most 20 tries of 500 ms, about ten seconds in all.
  for (int attempt = 0; attempt < 20 && !framed; ++attempt) {
    xcb_map_window(c, probe);
    xcb_flush(c);
    framed = WaitFor(
        [&] {
          XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(
              c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
          return r && r->type != XCB_ATOM_NONE;
        },
        std::chrono::milliseconds(500));
    if (!framed) {
      // Mapping a window that is already mapped does nothing, so it is unmapped first to make the
      // next try a new map request.
      xcb_unmap_window(c, probe);
      xcb_flush(c);
    }
  }
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  return framed;
}

}  // namespace

// Tests the condition before looking at the clock, so it is tried at least once even with a zero
// timeout. A slow condition can overrun the limit, as it is not interrupted.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

pid_t XServer::Spawn(const std::vector<std::string>& argv, int keepFd) const {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Done here and again in the parent, so the group exists whichever of the two runs first;
    // KillGroup signals the group, not the process.
    setpgid(0, 0);
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
    setenv("HOME", home_.String().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.File("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", home_.File("cache").c_str(), 1);
    setenv("XDG_DATA_HOME", home_.File("data").c_str(), 1);
    int devnull = open("/dev/null", O_RDWR);
    // Dies with the test process, even when that is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      if (!std::getenv("FK_TEST_VERBOSE")) dup2(devnull, STDERR_FILENO);
    }
    // Drops what the test process had open, such as its X connections. The kept descriptor is the
    // pipe end Xvfb writes its number to.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keepFd) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached when exec failed. _exit keeps the child from running the test process's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

XServer::XServer(const Options& o) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const std::string screen =
      std::to_string(o.width) + "x" + std::to_string(o.height) + "x" + std::to_string(o.depth);
  server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                   "-nolisten", "tcp", "-noreset"},
                  fds[1]);
  // With the parent's write end closed, the read below sees end of file if Xvfb dies, rather than
  // waiting out the poll.
  close(fds[1]);
  // Xvfb writes the display number it took once it accepts connections.
  std::string number;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 15000) <= 0) break;
    char ch;
    if (read(fds[0], &ch, 1) != 1 || ch == '\n') break;
    number += ch;
  }
  close(fds[0]);
  if (number.empty()) {
    KillGroup(server_);
    throw std::runtime_error("Xvfb did not start");
  }
  // Set before the next Spawn, which hands it on as DISPLAY; for Xvfb itself it was still empty.
  display_ = ":" + number;

  if (o.windowManager) {
    wm_ = Spawn({"openbox", "--sm-disable"});
    XcbConnection c = Connect();
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    xcb_atom_t clients = X11InternAtom(c.get(), "_NET_CLIENT_LIST");
    // Ready once it has published its client list, the last step of its start; windows
    // mapped before that may be left unmanaged.
    if (!WaitFor([&] {
          XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(
              c.get(), xcb_get_property(c.get(), 0, root, clients, XCB_ATOM_ANY, 0, 0), nullptr));
          return r && r->type != XCB_ATOM_NONE;
        }) ||
        !WindowManagerFrames(c.get(), root)) {
      // A constructor that throws gets no destructor call, so the children are ended here.
      KillGroup(wm_);
      KillGroup(server_);
      throw std::runtime_error("openbox did not start");
    }
  }
}

XServer::~XServer() {
  for (pid_t pid : started_) KillGroup(pid);
  KillGroup(wm_);
  KillGroup(server_);
}

XcbConnection XServer::Connect() const {
  XcbConnection c(xcb_connect(display_.c_str(), nullptr));
  if (!c || xcb_connection_has_error(c.get()))
    throw std::runtime_error("cannot connect to " + display_);
  return c;
}

pid_t XServer::Start(const std::vector<std::string>& argv) {
  started_.push_back(Spawn(argv));
  return started_.back();
}

int XServer::Run(const std::vector<std::string>& argv) const {
  pid_t pid = Spawn(argv);
  int status = 0;
  // Waits for this pid alone, leaving the server's and the window manager's exit status to
  // KillGroup.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
