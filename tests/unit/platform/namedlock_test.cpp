// Single-instance lock, runtime folder and starting programs without a shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "NamedLock.h"
#include "Process.h"
#include "RuntimeDir.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// A child process that takes the lock, says so through a pipe, and holds it until killed.
struct LockHolder {
  // Kill() checks this because kill() with pid -1 would signal every process the user may reach.
  // Resetting it also makes the destructor harmless after an explicit Kill().
  pid_t pid = -1;
  // Returns only once the child has reported its attempt, so a test that tries the lock next
  // cannot get there first.
  explicit LockHolder(const std::string& lockPath) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      NamedLock lock(lockPath);
      char ok = lock.TryAcquire() == NamedLock::Result::Acquired ? 'y' : 'n';
      if (write(fds[1], &ok, 1) != 1) _exit(2);
      // pause() returns after a handled signal, hence the loop. Leaving it would let the child run
      // on through the parent's test with the lock dropped.
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies before answering makes read() return 0
    // and fail the check, where an open end would block it forever.
    close(fds[1]);
    char got = 0;
    EXPECT_EQ(read(fds[0], &got, 1), 1);
    EXPECT_EQ(got, 'y');
    close(fds[0]);
  }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    // Reaping waits until the child is really gone, its descriptors closed, so the lock can be
    // tried again straight away.
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockHolder() { Kill(); }
};

// Polls up to 500 times with 10 ms between tries, about 5 seconds, then checks once more so that a
// change during the last sleep still counts.
template <typename Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// A file that does not exist yet reads as an empty string, so this can be polled before the child
// has created it.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The same NamedLock object is refused first and succeeds later: a refusal must leave it fit for
// another try.
TEST(NamedLock, HeldByAnotherProcessIsRefusedUntilItDies) {
  fk_test::TempDir dir("lock");
  std::string path = dir.File("fkeep.lock");
  LockHolder holder(path);
  NamedLock lock(path);
  EXPECT_EQ(lock.TryAcquire(), NamedLock::Result::HeldElsewhere);
  EXPECT_FALSE(lock.Held());
  holder.Kill();
  EXPECT_EQ(lock.TryAcquire(), NamedLock::Result::Acquired);
  EXPECT_TRUE(lock.Held());
}

// Exclusion is per object, not per process. Classic fcntl() record locks belong to the process and
// would let the second object in.
TEST(NamedLock, SecondHolderInTheSameProcessIsRefusedAndReleaseHandsItOn) {
  fk_test::TempDir dir("lock");
  std::string path = dir.File("fkeep.lock");
  NamedLock first(path), second(path);
  ASSERT_EQ(first.TryAcquire(), NamedLock::Result::Acquired);
  EXPECT_EQ(first.TryAcquire(), NamedLock::Result::Acquired);  // already ours
  EXPECT_EQ(second.TryAcquire(), NamedLock::Result::HeldElsewhere);
  first.Release();
  EXPECT_EQ(second.TryAcquire(), NamedLock::Result::Acquired);
  // The file stays: a new instance must never lock a different, freshly created file.
  second.Release();
  EXPECT_TRUE(fs::exists(path));
}

// These paths can never be locked, and Failed keeps them apart from HeldElsewhere, which means
// another instance is running.
TEST(NamedLock, UnusablePathFails) {
  fk_test::TempDir dir("lock");
  for (const std::string& path :
       {std::string(), dir.File("missing/fkeep.lock"), dir.String() /* a directory */}) {
    NamedLock lock(path);
    EXPECT_EQ(lock.TryAcquire(), NamedLock::Result::Failed) << path;
  }
}

// The target exists and is writable, so a lock that followed the link would be acquired; only
// refusing the link itself gives Failed.
TEST(NamedLock, SymbolicLinkIsNotFollowed) {
  fk_test::TempDir dir("lock");
  std::string target = dir.File("elsewhere");
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir.File("fkeep.lock"));
  NamedLock lock(dir.File("fkeep.lock"));
  EXPECT_EQ(lock.TryAcquire(), NamedLock::Result::Failed);
}

TEST(NamedLock, ProgramStartedByTheHolderDoesNotKeepTheLock) {
  fk_test::TempDir dir("lock");
  std::string path = dir.File("fkeep.lock");
  NamedLock lock(path);
  ASSERT_EQ(lock.TryAcquire(), NamedLock::Result::Acquired);
  std::string marker = dir.File("started");
  // The shell becomes a 3-second sleep after touching the marker, so it is still running when the
  // lock is released and taken again. A lock descriptor it had inherited could keep the lock held.
  ASSERT_TRUE(ShellStart("/bin/sh", {"-c", "touch \"$1\"; exec sleep 3", "sh", marker}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }));
  lock.Release();
  NamedLock next(path);
  EXPECT_EQ(next.TryAcquire(), NamedLock::Result::Acquired);
}

// --- runtime folder ---

TEST(RuntimeDir, CreatedPrivateUnderTheRuntimeDirectory) {
  fk_test::TempDir dir("runtime");
  // The trailing slash must not be doubled in the result, which is compared as text. The unusable
  // fallback shows that the first folder was the one taken.
  std::string got = RuntimeDirFrom(dir.String() + "/", "/nonexistent");
  EXPECT_EQ(got, dir.File("framekeep"));
  struct stat st {};
  ASSERT_EQ(lstat(got.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A second call finds it again.
  EXPECT_EQ(RuntimeDirFrom(dir.String(), "/nonexistent"), got);
}

TEST(RuntimeDir, FallbackWhenNoUsableRuntimeDirectory) {
  fk_test::TempDir dir("runtime");
  // The fallback name carries the effective user id, for example framekeep-1000 for uid 1000, so
  // users sharing the parent folder get separate folders.
  std::string expected = dir.File("framekeep-" + std::to_string(geteuid()));
  for (const std::string& xdg :
       {std::string(), std::string("relative/dir"), dir.File("does-not-exist")}) {
    EXPECT_EQ(RuntimeDirFrom(xdg, dir.String()), expected) << xdg;
  }
}

TEST(RuntimeDir, WideModeIsNarrowed) {
  fk_test::TempDir dir("runtime");
  std::string own = dir.File("framekeep-" + std::to_string(geteuid()));
  ASSERT_EQ(mkdir(own.c_str(), 0777), 0);
  // mkdir() applies the umask, so 0777 may arrive as 0755; chmod() sets the wide mode regardless.
  chmod(own.c_str(), 0777);
  EXPECT_EQ(RuntimeDirFrom("", dir.String()), own);
  struct stat st {};
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(RuntimeDir, PlantedLinkOrFileIsRefused) {
  fk_test::TempDir dir("runtime");
  std::string own = dir.File("framekeep-" + std::to_string(geteuid()));
  std::string other = dir.File("other");
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  // The link leads to a private folder of the same user, so nothing but its being a link can cause
  // the refusal.
  fs::create_symlink(other, own);
  std::string problem;
  EXPECT_EQ(RuntimeDirFrom("", dir.String(), &problem), "");
  EXPECT_EQ(problem, own + " is a symbolic link, not a folder of this user's own");
  fs::remove(own);
  std::ofstream(own) << "x";
  EXPECT_EQ(RuntimeDirFrom("", dir.String(), &problem), "");
  EXPECT_EQ(problem, own + " is not a folder");
}

TEST(RuntimeDir, FolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  fk_test::TempDir dir("runtime");
  // The test runs only with effective uid 0, which makes this the fallback name that will be
  // looked up.
  std::string own = dir.File("framekeep-0");
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  std::string problem;
  EXPECT_EQ(RuntimeDirFrom("", dir.String(), &problem), "");
  EXPECT_EQ(problem, own + " belongs to another user (uid 65534)");
}

TEST(RuntimeDir, EnvironmentIsRead) {
  fk_test::TempDir dir("runtime");
  fk_test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.String());
  EXPECT_EQ(RuntimeDir(), dir.File("framekeep"));
  EXPECT_EQ(InstanceLockPath(), dir.File("framekeep/fkeep.lock"));
}

// --- starting programs ---

TEST(ShellStart, StartsWithArgumentsUnquotedAndReapsTheChild) {
  fk_test::TempDir dir("start");
  std::string out = dir.File("out");
  // An argument with spaces and shell characters arrives as one argument, untouched.
  ASSERT_TRUE(ShellStart("/bin/sh",
                         {"-c", "printf '%s|%s' \"$$\" \"$1\" > \"$2\"", "sh", "a b;$(x)", out}));
  // The redirection creates the file before printf fills it, so its mere existence would be too
  // early a sign.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(out).find('|') != std::string::npos; }));
  std::string text = ReadAll(out);
  EXPECT_EQ(text.substr(text.find('|') + 1), "a b;$(x)");
  // The shell printed its own pid before the bar: "4711|a b;$(x)" leads to /proc/4711. A zombie
  // keeps that entry until its parent waits for it.
  std::string proc = "/proc/" + text.substr(0, text.find('|'));
  // Reaped: no zombie entry lingers once it has ended.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(proc); })) << proc;
}

TEST(ShellStart, OnlyStandardDescriptorsAreInherited) {
  fk_test::TempDir dir("start");
  std::string out = dir.File("fds");
  int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  // dup2() leaves close-on-exec off on the copy, and a number as high as 57 is unlikely to be one
  // the shell or ls opens itself.
  ASSERT_GE(dup2(fd, 57), 0);
  close(fd);
  // The listing is written under another name and then renamed, so the wait below sees a complete
  // file or none.
  ASSERT_TRUE(ShellStart("/bin/sh",
                         {"-c", "ls /proc/$$/fd > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"", "sh", out}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out); }));
  close(57);
  std::istringstream lines(ReadAll(out));
  std::string line;
  while (std::getline(lines, line)) EXPECT_NE(line, "57");
}

// A missing path, an empty name and a name not found on PATH must all show in the return value,
// not just in a child that exits.
TEST(ShellStart, MissingProgramFailsQuietly) {
  EXPECT_FALSE(ShellStart("/nonexistent/config"));
  EXPECT_FALSE(ShellStart(""));
  EXPECT_FALSE(ShellStart("no-such-program-framekeep"));
}

TEST(ShellStart, ExecutableDirIsThisTestsFolder) {
  std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(fs::exists(dir + "/" + fs::read_symlink("/proc/self/exe").filename().string()));
}
