// Loaded with LD_PRELOAD into the launcher under test: fsync and fdatasync of the directory
// that SK_FAIL_DIR_SYNC names fail with EIO, as on a failing disk or some network file
// systems; every other call goes to the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int isFailingDirectory(int fd) {
  const char* dir = getenv("SK_FAIL_DIR_SYNC");
  struct stat st;
  if (dir == NULL || *dir == '\0' || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = '\0';
  char wanted[PATH_MAX];
  return realpath(dir, wanted) != NULL && strcmp(target, wanted) == 0;
}

// EIO for the failing directory; otherwise the C library's own `symbol`.
static int syncOrFail(int fd, const char* symbol) {
  if (isFailingDirectory(fd)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, symbol);
  return real(fd);
}

int fsync(int fd) { return syncOrFail(fd, "fsync"); }
int fdatasync(int fd) { return syncOrFail(fd, "fdatasync"); }
