/*
 * Brings up a private D-Bus bus and, when a fake desktop is configured, the fake and the portal
 * program on top, each as a child process in its own process group. The constructor runs these
 * stages strictly in order: the bus address comes back through a pipe, then each further program
 * is started and waited for by its bus name. The one sd-bus connection serves both that waiting
 * and the control calls to the fake. The list of children follows start order, and the destructor
 * walks it backwards to end them.
 */
#include "PortalSession.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* Python = "/usr/bin/python3";
constexpr const char* PortalDirs[] = {"/usr/libexec/xdg-desktop-portal",
                                      "/usr/lib/xdg-desktop-portal"};
// Generous: a program started under the sanitizers, on a busy machine.
constexpr auto StartDeadline = std::chrono::seconds(30);

// The first executable path wins; an empty result means neither exists, which Unavailable() turns
// into a skip reason.
std::string PortalProgram() {
  for (const char* p : PortalDirs)
    if (access(p, X_OK) == 0) return p;
  return {};
}

std::string Source(const char* name) {
  return std::string(FK_SOURCE_DIR) + "/tests/portal/" + name;
}

// Ends a child and what it started, and reaps it.
void End(pid_t pid) {
  // The negative pid signals the whole process group, so this works only because both places that
  // fork make the child a group leader.
  kill(-pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // With WNOHANG, 0 means still running. The child gets about 5 seconds, polled every 10 ms,
  // before SIGKILL and a blocking wait.
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// sd-bus calls return a negative errno: r = -2 with "bus start" throws "bus start: No such file or
// directory".
void Check(int r, const std::string& what) {
  if (r < 0) throw std::runtime_error(what + ": " + std::strerror(-r));
}

}  // namespace

std::optional<std::string> PortalSession::Unavailable() {
  // A static initialised by a lambda, so the shell and Python probes run once per test process and
  // later calls reuse the answer.
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    if (PortalProgram().empty()) return "xdg-desktop-portal is not installed";
    if (std::system("command -v dbus-daemon >/dev/null") != 0)
      return "dbus-daemon is not installed";
    if (std::system((std::string(Python) + " -c 'import dbus, gi' 2>/dev/null").c_str()) != 0)
      return "python3-dbus or python3-gi is not installed";
    return std::nullopt;
  }();
  return why;
}

pid_t PortalSession::Start(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& log) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which must outlive the exec; nothing is copied.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    // putenv keeps the pointer itself, which is fine here: the child's copy of the string lasts
    // until exec.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (!log.empty()) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      dup2(fd, 2);
    }
    // No PATH search, so argv[0] must be a full path. If exec fails, _exit skips the parent's exit
    // handlers and buffered output, and WaitForName sees the child end.
    execv(args[0], args.data());
    _exit(127);
  }
  // Set in the parent as well as in the child: whichever runs first, the group exists before
  // anyone signals it.
  setpgid(pid, pid);
  children_.push_back(pid);
  return pid;
}

PortalSession::PortalSession(std::optional<std::string> fakeConfig, const std::string& png) {
  std::filesystem::create_directories(Pictures());
  // The bus, its address written to a pipe.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      setpgid(0, 0);
      if (pipeFds[1] == 3)
        fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
      else
        dup2(pipeFds[1], 3);
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      dup2(null, 2);  // it cannot raise its descriptor limit unprivileged, and says so
      execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + Source("session.conf")).c_str(),
             "--nofork", "--print-address=3", nullptr);
      _exit(127);
    }
    setpgid(pid, pid);
    children_.push_back(pid);
  }
  // The parent must drop its write end, or the read below would never see end of file if the
  // daemon died without printing an address.
  close(pipeFds[1]);
  std::string address;
  char c;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') address += c;
  close(pipeFds[0]);
  if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
  address_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
  Check(sd_bus_new(&bus_), "sd_bus_new");
  // The address and the bus-client mode have to be set before sd_bus_start.
  Check(sd_bus_set_address(bus_, address.c_str()), "bus address");
  Check(sd_bus_set_bus_client(bus_, 1), "bus client");
  Check(sd_bus_start(bus_), "bus start");
  if (!fakeConfig) return;

  std::string config = *fakeConfig;
  // Inserted right after the opening brace. {"a": 1} becomes {"dir": ..., "png": ..., "a": 1}; {}
  // holds no colon, so no trailing comma is added, which JSON would reject.
  config.insert(config.find('{') + 1, "\"dir\": \"" + Pictures() + "\", \"png\": \"" + png + "\"" +
                                          (config.find(':') == std::string::npos ? "" : ", "));
  const std::string busEnv = "DBUS_SESSION_BUS_ADDRESS=" + address;
  WaitForName("org.framekeep.FakePortal",
              Start({Python, Source("fake_portal.py"), config}, {busEnv}));
  std::filesystem::create_directories(dir_.File("portals"));
  std::filesystem::copy_file(Source("fktest.portal"), dir_.File("portals/fktest.portal"));
  // The portal picks backends by UseIn= against XDG_CURRENT_DESKTOP from the .portal files in
  // XDG_DESKTOP_PORTAL_DIR; it has no permission store here, so it asks the fake's Access
  // dialog before each non-interactive shot.
  WaitForName("org.freedesktop.portal.Desktop",
              Start({PortalProgram()},
                    {busEnv, "XDG_DESKTOP_PORTAL_DIR=" + dir_.File("portals"),
                     "XDG_CURRENT_DESKTOP=fktest", "GIO_USE_VFS=local"},
                    // Its warnings about what a desktop would have (PipeWire, a permission
                    // store) are no test's business.
                    dir_.File("portal.log")));
}

void PortalSession::WaitForName(const char* name, pid_t owner) {
  // Subscribed first, then asked: an owner that comes between is not missed.
  sd_bus_slot* slot = nullptr;
  // There is no callback: the match only makes the bus deliver the signal, so that sd_bus_wait
  // wakes. NameHasOwner decides.
  Check(sd_bus_match_signal(bus_, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", nullptr, nullptr),
        "match");
  const auto end = std::chrono::steady_clock::now() + StartDeadline;
  for (;;) {
    sd_bus_message* reply = nullptr;
    int has = 0;
    Check(sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name),
          "NameHasOwner");
    sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    if (has) break;
    int status;
    if (waitpid(owner, &status, WNOHANG) == owner) {
      // waitpid has reaped it, so its pid may be reused; left in the list, the destructor could
      // signal an unrelated group.
      children_.erase(std::find(children_.begin(), children_.end(), owner));
      sd_bus_slot_unref(slot);
      throw std::runtime_error(std::string("the owner of ") + name + " ended before taking it");
    }
    const auto now = std::chrono::steady_clock::now();
    if (now > end) {
      sd_bus_slot_unref(slot);
      throw std::runtime_error(std::string(name) + " did not appear");
    }
    // Woken by any message (the name's owner changing among them), or after a while to see
    // whether the owner died.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    // In microseconds, so at most 0.1 s passes before the name, the owner and the deadline are
    // checked again.
    sd_bus_wait(bus_, 100000);
  }
  sd_bus_slot_unref(slot);
}

std::string PortalSession::Control(const char* method, const char* session, const char* shortcut) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // "os" sends an object path and a string, so session must be a valid object path; a null session
  // sends no arguments.
  int r = session ? sd_bus_call_method(bus_, "org.framekeep.FakePortal", "/",
                                       "org.framekeep.FakePortal", method, &error, &reply, "os",
                                       session, shortcut)
                  : sd_bus_call_method(bus_, "org.framekeep.FakePortal", "/",
                                       "org.framekeep.FakePortal", method, &error, &reply, "");
  sd_bus_error_free(&error);
  Check(r, method);
  std::string out;
  char type = 0;
  const char* contents = nullptr;
  // An empty reply, or one of another type, gives an empty string; a number 7 gives "7".
  if (sd_bus_message_peek_type(reply, &type, &contents) > 0) {
    if (type == 's') {
      const char* s = nullptr;
      sd_bus_message_read(reply, "s", &s);
      // Copied before the unref below, as s points into the message.
      out = s;
    } else if (type == 'u') {
      uint32_t u = 0;
      sd_bus_message_read(reply, "u", &u);
      out = std::to_string(u);
    }
  }
  sd_bus_message_unref(reply);
  return out;
}

PortalSession::~PortalSession() {
  // Flushing needs the daemon still running, so the connection closes before any child is ended.
  sd_bus_flush_close_unref(bus_);
  // The portal and the fake first, the bus last.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) End(*it);
}
