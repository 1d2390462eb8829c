/* The fake tool's system calls on POSIX. */
#define _GNU_SOURCE
#include "fake_tool_host.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

const char host_separator = '/';
const char* const host_exe_suffix = "";

/* Set by main before the script runs; the other functions rely on that. */
static int g_argc;
static char** g_argv;

int host_argc(void) { return g_argc; }
const char* host_arg(int i) { return g_argv[i]; }

const char* host_command_line(void) {
  static char* line;
  if (!line) {
    /* One byte for the terminator, then each argument with one for a space. The zeroed buffer
       starts as an empty string, which the first strcat needs. */
    size_t size = 1;
    for (int i = 0; i < g_argc; ++i) size += strlen(g_argv[i]) + 1;
    line = calloc(size, 1);
    for (int i = 0; i < g_argc; ++i) {
      if (i) strcat(line, " ");
      strcat(line, g_argv[i]);
    }
  }
  return line;
}

/* The copy that runs, not the file it was copied from: /proc/self/exe on Linux, else argv[0]
 * (the launcher's tests start programs by path). */
const char* host_own_stem(void) {
  static char path[PATH_MAX];
  if (!path[0]) {
    /* readlink adds no terminator, so one byte is held back for it. */
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
      path[n] = 0;
    } else {
      snprintf(path, sizeof path, "%s", g_argv[0]);
    }
  }
  return path;
}

/* The next call overwrites the buffer; a failure gives an empty string. */
const char* host_cwd(void) {
  static char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  return cwd;
}

FILE* host_fopen(const char* path, const char* mode) { return fopen(path, mode); }

void host_each_env(void (*fn)(const char*, void*), void* data) {
  for (char** e = environ; e && *e; ++e) fn(*e, data);
}

unsigned long host_pid(void) { return (unsigned long)getpid(); }

void host_sleep_ms(long ms) {
  /* 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep stores the
     time left in t and the loop sleeps just that. */
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int host_exists(const char* path) { return access(path, F_OK) == 0; }

void host_rename(const char* from, const char* to) { rename(from, to); }

void host_make_dirs(const char* path) {
  char* p = strdup(path);
  /* Starts after the first character so that a leading '/' is not cut to an empty path. Results of
     mkdir are ignored, as parents often exist already. */
  for (char* s = p + 1; *s; ++s) {
    if (*s != '/') continue;
    *s = 0;
    mkdir(p, 0777);
    *s = '/';
  }
  mkdir(p, 0777);
  free(p);
}

void host_spawn(const char* program) {
  /* Flushed first so that earlier output comes before the new program's on the shared streams. */
  fflush(stdout);
  fflush(stderr);
  if (fork() == 0) {
    execl(program, program, (char*)NULL);
    /* Reached only when execl fails; without it the child would go on running the script as a
       second copy. */
    _exit(127);
  }
}

/* _exit does not flush stdio, so callers flush first. */
void host_exit(unsigned long code) { _exit((int)(code & 0xff)); }

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  return fake_tool_main();
}
