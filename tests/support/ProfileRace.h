// Saves racing each other in real processes: fkprofile from this build, started as users
// start it, and profiles made so that a mix of any two is neither of them. Free of
// GoogleTest; FK_BINARY_DIR is the build folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"

namespace fk_test {

// Starts `program` with `args` (argv[0] first) and its stderr in `errFile`; the caller
// reaps it. Spawned, not forked: a race starts many, and a test process is large to copy.
inline pid_t Spawn(const std::string& program, std::vector<std::string> args,
                   const std::string& errFile) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline std::string FkprofileTool() {
  return std::string(FK_BINARY_DIR) + "/bin/fkprofile";
}

// Starts `fkprofile COMMAND FILE`.
inline pid_t StartFkprofile(const std::string& command, const std::string& file,
                            const std::string& errFile) {
  return Spawn(FkprofileTool(), {"fkprofile", command, file}, errFile);
}

// Starts a shell that imports `files` in turn with fkprofile, `rounds` times over; it stops
// at the first import that fails, exiting 1.
inline pid_t StartImportLoop(const std::vector<std::string>& files, int rounds,
                             const std::string& errFile) {
  std::vector<std::string> args{"sh",
                                "-c",
                                "n=$1; tool=$2; shift 2; while [ $n -gt 0 ]; do n=$((n - 1)); "
                                "for f in \"$@\"; do \"$tool\" import \"$f\" || exit 1; done; done",
                                "sh",
                                std::to_string(rounds),
                                FkprofileTool()};
  args.insert(args.end(), files.begin(), files.end());
  return Spawn("/bin/sh", std::move(args), errFile);
}

// Whether the process has ended; then `code` is its exit code (-1 when it was killed).
inline bool Ended(pid_t pid, int& code) {
  int status = 0;
  const pid_t got = ::waitpid(pid, &status, WNOHANG);
  if (got == 0) return false;
  code = got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

// Its exit code; -1 when it was killed.
inline int Reap(pid_t pid) {
  int status = 0;
  if (pid < 0) return -1;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RunFkprofile(const std::string& command, const std::string& file,
                        const std::string& errFile) {
  return Reap(StartFkprofile(command, file, errFile));
}

// Puts `bytes` in place of `file` in one rename, as the store replaces its hive: a new
// version that nobody has read. Only while no other process writes.
inline void ReplaceFile(const std::string& file, const std::string& bytes) {
  WriteWholeFile(file + ".new", bytes);
  std::filesystem::rename(file + ".new", file);
}

// Profile file n (0 to 3) with about `actions` actions. Each differs from profile 0 in other
// places: 1 in the count and the extensions, 2 in the names and the target folder, 3 in the
// count, the sounds and the quality. A store that replays one onto another (writing only
// what differs from what it read) makes a mix of two, which is none of them. More actions
// make a save take longer, so that saves overlap more often.
inline std::string RaceProfile(int n, int actions = 4) {
  const int count = n == 1 ? actions - 1 : n == 3 ? actions + 1 : actions;
  std::string t = "[Software\\Torvane\\FKeep]\r\nCount=" + std::to_string(count) + "\r\n";
  t += std::string("TargetDir=") + (n == 2 ? "/race/two" : "/race") + "\r\n";
  t += std::string("DefaultSound=") + (n == 3 ? "/race/three.wav" : "") + "\r\n";
  for (int i = 1; i <= count; ++i) {
    t += "[Software\\Torvane\\FKeep\\Action" + std::to_string(i) + "]\r\n";
    t += "Name=" + std::string(n == 2 ? "other " : "action ") + std::to_string(i) + "\r\n";
    t += "Modifiers=" + std::to_string(i / 36 % 8) +
         "\r\nVirtualKey=" + std::to_string(i % 36 < 10 ? '0' + i % 36 : 'A' + i % 36 - 10) +
         "\r\nSaveTo=1\r\n";
    t += std::string("Extension=") + (n == 1 ? ".jpg" : ".bmp") + "\r\n";
    t += std::string("Quality=") + (n == 3 ? "50" : "90") + "\r\n";
    t += std::string("Sound=") + (n == 3 ? "/race/s.wav" : "") + "\r\n";
  }
  return t;
}

}  // namespace fk_test
