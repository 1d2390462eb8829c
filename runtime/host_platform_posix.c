/*
 * Provides the host services through POSIX calls on systems other than Windows. Reads, writes and
 * sleeps carry on after a signal interrupts them, so callers see a finished operation or a real
 * error. Paths are given the form the guest expects, and a function can be run to its end on a
 * thread with a chosen stack size.
 */
#if !defined(_WIN32)
#define _DEFAULT_SOURCE 1
#include "host_platform.h"
#include "recomp_status.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

uint64_t host_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

uint64_t host_filetime_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    /* Moves the Unix epoch to 1601 before scaling to 100 ns units: Unix second 0 becomes
       116444736000000000. */
    return ((uint64_t)ts.tv_sec + UINT64_C(11644473600)) * 10000000u + (uint64_t)ts.tv_nsec / 100u;
}

void host_sleep_ms(uint32_t ms) {
    struct timespec ts = {(time_t)(ms / 1000u), (long)(ms % 1000u) * 1000000L};
    /* nanosleep stores the time left in ts, so a repeated call sleeps for the remainder and not
       the whole span again. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int host_write(int fd, const uint8_t *p, uint32_t n) {
    while (n) {
        const ssize_t done = write(fd, p, n);
        /* An interrupted write is repeated; a short one advances p and goes round for the rest. */
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return 0;
        p += done;
        n -= (uint32_t)done;
    }
    return 1;
}

int64_t host_read(int fd, uint8_t *p, uint32_t n) {
    for (;;) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : (int64_t)got;
    }
}

int host_isatty(int fd) { return isatty(fd); }

int host_std_kind(int fd) {
    struct stat st;
    if (isatty(fd)) return 2;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return 1;
    return S_ISCHR(st.st_mode) ? 2 : 3;
}

uint32_t host_process_id(void) { return (uint32_t)getpid(); }

uint32_t host_windows_path(const char *p, char *out, uint32_t cap) {
    char abs[4096];
    uint32_t n = 0;
    if (p[0] != '/' && realpath(p, abs)) p = abs;
    /* With room for it, /home/a becomes Z:\home\a. The loop's n + 1 < cap keeps a byte for the
       terminator and cuts a longer path short. */
    if (cap > 3) {
        out[n++] = 'Z';
        out[n++] = ':';
    }
    for (; *p && n + 1 < cap; p++) out[n++] = *p == '/' ? '\\' : *p;
    out[n] = 0;
    return n;
}

static void *thread_main(void *fn) {
    ((void (*)(void))fn)();
    return NULL;
}

int host_run_thread(void (*fn)(void), size_t stack_size, size_t guard_size) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_attr_setguardsize(&attr, guard_size);
    pthread_t t;
    /* A function pointer handed through void *, as POSIX allows for dlsym's results. */
    void *arg;
    memcpy(&arg, &fn, sizeof arg);
    const int ok = pthread_create(&t, &attr, thread_main, arg) == 0;
    pthread_attr_destroy(&attr);
    /* Joining makes the caller wait until fn has returned. */
    if (ok) pthread_join(t, NULL);
    return ok;
}

const char *host_base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* A status holds 8 bits: larger guest statuses become 255 (recomp_status.h). */
int host_exit_status(uint32_t guest_status) {
    return guest_status <= 255u ? (int)guest_status : RECOMP_EXIT_GUEST_TOO_LARGE;
}

extern char **environ;
char **host_environment(void) { return environ; }

#endif
