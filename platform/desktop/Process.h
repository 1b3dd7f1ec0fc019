// Starting other programs without a shell, and where this program lies.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

// SIGPIPE ignored while the object lives, then as it was: a write into a pipe to a started
// program that died early is an EPIPE, not our end.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() { old_ = ::signal(SIGPIPE, SIG_IGN); }
  ~IgnoreSigpipe() { ::signal(SIGPIPE, old_); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  sighandler_t old_;
};

// How a started program's standard descriptors are set up. -1 keeps ours.
struct SpawnOptions {
  int StdIn = -1;
  int StdOut = -1;
  bool StdErrToNull = false;
  bool NewSession = false;  // its own session, so it outlives our terminal and group
};

// Starts the executable at `path` (absolute, or found on PATH when it holds no "/") with
// `argv` (argv[0] included) in the current directory and environment. Only descriptors
// 0-2 are passed on (the lock, sockets and X connections stay ours even where a library
// forgot close-on-exec); the child starts with default signal handling and nothing
// blocked. The pid, or -1 when it could not be started. The caller reaps it.
pid_t Spawn(const std::string& path, const std::vector<std::string>& argv,
            const SpawnOptions& options = {});

// Starts the executable at `path` with `args` as its arguments, not waited on; it is
// reaped when it ends, so it never lingers as a zombie. True when the program was
// started; failures are not reported further.
bool ShellStart(const std::string& path, const std::vector<std::string>& args = {});

// The running executable's path; empty when unknown.
std::string ExecutablePath();
// The directory of the running executable (no trailing "/"); empty when unknown.
std::string ExecutableDir();

// Where an installed Framekeep keeps its parts, relative to its program folder (the build
// takes them from the install layout, so any prefix works): the HTML help's folder, and
// the command on the PATH that starts FKeep.
extern const char* const HelpDirFromProgramDir;   // e.g. "../../share/framekeep/help"
extern const char* const LauncherFromProgramDir;  // e.g. "../../bin/fkeep"

// Whether `dir` is the program folder of an installed Framekeep: the launcher of its
// prefix leads to the FKeep in `dir` (the build tree has no launcher).
bool IsInstalledProgramDir(const std::string& dir);
