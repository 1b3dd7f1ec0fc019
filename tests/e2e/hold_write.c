/* Preloaded into a program under test (LD_PRELOAD): holds it at its first write into a file
 * of one folder, once that write is done, so a test can end it while a file is under way.
 *   FK_HOLD_DIR         the folder (its absolute path, as /proc shows it)
 *   FK_HOLD_READY       a file made once the program is held
 *   FK_HOLD_NO_TMPFILE  if set, unnamed files (O_TMPFILE) are refused as by file systems
 *                       without them (EOPNOTSUPP)
 * The program stays held until a signal ends it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

static int InHeldFolder(int fd) {
  const char* dir = getenv("FK_HOLD_DIR");
  char link[64], path[4096];
  ssize_t n;
  size_t len;
  if (!dir) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  len = strlen(dir);
  return strncmp(path, dir, len) == 0 && path[len] == '/';
}

static void Hold(void) {
  const char* ready = getenv("FK_HOLD_READY");
  if (ready) {
    int fd = creat(ready, 0600);
    if (fd >= 0) close(fd);
  }
  for (;;) pause();
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  ssize_t done;
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  done = real(fd, data, size);
  if (done > 0 && InHeldFolder(fd)) Hold();
  return done;
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static ssize_t (*real)(int, const struct iovec*, int);
  ssize_t done;
  if (!real) real = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "writev");
  done = real(fd, iov, count);
  if (done > 0 && InHeldFolder(fd)) Hold();
  return done;
}

static int Open(const char* name, const char* path, int flags, mode_t mode) {
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
  if ((flags & O_TMPFILE) == O_TMPFILE && getenv("FK_HOLD_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return Open("open64", path, flags, mode);
}
