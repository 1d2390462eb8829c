#if !defined(_WIN32)
#define _DEFAULT_SOURCE 1
#include "host_platform.h"

#include <errno.h>
#include <stdlib.h>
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
    return ((uint64_t)ts.tv_sec + UINT64_C(11644473600)) * 10000000u + (uint64_t)ts.tv_nsec / 100u;
}

void host_sleep_ms(uint32_t ms) {
    struct timespec ts = {(time_t)(ms / 1000u), (long)(ms % 1000u) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int host_write(int fd, const uint8_t *p, uint32_t n) {
    while (n) {
        const ssize_t done = write(fd, p, n);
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

uint32_t host_process_id(void) { return (uint32_t)getpid(); }

uint32_t host_windows_path(const char *p, char *out, uint32_t cap) {
    char abs[4096];
    uint32_t n = 0;
    if (p[0] != '/' && realpath(p, abs)) p = abs;
    if (cap > 3) {
        out[n++] = 'Z';
        out[n++] = ':';
    }
    for (; *p && n + 1 < cap; p++) out[n++] = *p == '/' ? '\\' : *p;
    out[n] = 0;
    return n;
}

extern char **environ;
char **host_environment(void) { return environ; }

#endif
