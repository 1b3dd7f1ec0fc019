/*
 * Starts other programs directly, without a shell, and works out where the running executable
 * lies. Spawn does the starting and leaves reaping to its caller; ShellStart builds on it and
 * hands the reaping to a detached thread. The path functions start from /proc/self/exe, and the
 * install check compares fully resolved paths.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

extern char** environ;

pid_t Spawn(const std::string& path, const std::vector<std::string>& argv,
            const SpawnOptions& options) {
  if (path.empty() || argv.empty()) return -1;
  // These pointers borrow the strings in argv, which outlive the call; the null entry ends the
  // list.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (options.StdIn >= 0) posix_spawn_file_actions_adddup2(&actions, options.StdIn, 0);
  if (options.StdOut >= 0) posix_spawn_file_actions_adddup2(&actions, options.StdOut, 1);
  if (options.StdErrToNull) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so this stays last: closing from 3 up any
  // earlier would take away the descriptors that the dup2 steps copy from.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  // Ignored signals stay ignored across exec. Resetting them all means a child started while an
  // IgnoreSigpipe lives still gets the default SIGPIPE.
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.NewSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = path.find('/') == std::string::npos
               ? posix_spawnp(&pid, path.c_str(), &actions, &attr, args.data(), environ)
               : posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

bool ShellStart(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = Spawn(path, argv);
  if (pid < 0) return false;

  // Reaped by a waiter of its own rather than by a SIGCHLD handler: waiting for this one
  // process leaves every other child (and Qt's own child handling) alone.
  try {
    // The pid is captured by value because the thread outlives this call.
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is still started; it is reaped when we exit.
  }
  return true;
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableDir() {
  const std::string exe = ExecutablePath();
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  // "/opt/app/FKeep" gives "/opt/app"; "/FKeep" gives "/" rather than an empty string, which would
  // mean unknown.
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

#ifndef FK_HELP_FROM_PROGRAM
#define FK_HELP_FROM_PROGRAM "../../share/framekeep/help"
#endif
#ifndef FK_LAUNCHER_FROM_PROGRAM
#define FK_LAUNCHER_FROM_PROGRAM "../../bin/fkeep"
#endif
const char* const HelpDirFromProgramDir = FK_HELP_FROM_PROGRAM;
const char* const LauncherFromProgramDir = FK_LAUNCHER_FROM_PROGRAM;

namespace {

// The path with every link resolved; empty when it leads nowhere.
std::string Resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

bool IsInstalledProgramDir(const std::string& dir) {
  if (dir.empty()) return false;
  // An absolute launcher path is used as it stands; a relative one is taken from dir, so
  // "/usr/lib/x" with "../../bin/fkeep" leads to "/usr/bin/fkeep".
  const std::string launcher = LauncherFromProgramDir[0] == '/'
                                   ? std::string(LauncherFromProgramDir)
                                   : dir + "/" + LauncherFromProgramDir;
  const std::string program = Resolved(dir + "/FKeep");
  // Without the empty check, a folder where neither path resolves would compare equal and pass as
  // installed.
  return !program.empty() && Resolved(launcher) == program;
}
