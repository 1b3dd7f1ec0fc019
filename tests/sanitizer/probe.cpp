// Faults that tests/sanitizer/run.sh must see although no exit code tells of them, for
// tests/sanitizer/check.sh:
//   probe late-leak        ends with 0 at once; the child it leaves behind leaks as it ends
//   probe child-use-after-free
//                          a child reads freed memory; the probe ignores how it ended
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Through a volatile pointer, so the compiler neither drops the block nor sees the fault.
char* volatile kept = nullptr;

int Leak() {
  kept = static_cast<char*>(std::malloc(77));
  std::memset(kept, 1, 77);
  kept = nullptr;
  return 0;
}

int UseAfterFree() {
  kept = static_cast<char*>(std::malloc(16));
  std::free(kept);
  return kept[3];
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "late-leak") == 0) {
    int ends[2];
    if (::pipe(ends) != 0) return 2;
    if (::fork() == 0) {
      // The child leaks once the probe has ended (its end of the pipe closes then).
      ::close(ends[1]);
      char c;
      while (::read(ends[0], &c, 1) > 0) {
      }
      return Leak();
    }
    return 0;
  }
  if (std::strcmp(mode, "child-use-after-free") == 0) {
    const pid_t pid = ::fork();
    if (pid == 0) return UseAfterFree();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return 0;
  }
  std::fprintf(stderr, "usage: probe late-leak|child-use-after-free\n");
  return 2;
}
