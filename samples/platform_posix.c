/* The sample's platform layer for a native build. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

static char g_args[4096];

void plat_write(int fd, const char *s, uint32_t n) {
    while (n) {
        /* write may take only part of the bytes, so the loop sends the rest; an error ends the
           output silently. */
        ssize_t done = write(fd == 2 ? 2 : 1, s, n);
        if (done <= 0) return;
        s += done;
        n -= (uint32_t)done;
    }
}

const char *plat_arguments(void) { return g_args; }

int32_t plat_read_file(const char *name, void *buf, uint32_t cap) {
    FILE *f = fopen(name, "rb");
    if (!f) return -1;
    /* A short read is not an error here: the length read is returned. */
    size_t got = fread(buf, 1, cap, f);
    fclose(f);
    return (int32_t)got;
}

void *plat_alloc(uint32_t n) { return malloc(n); }
void plat_free(void *p) { free(p); }

uint32_t plat_ticks_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    /* Cut to 32 bits, the count wraps after about 49.7 days, so only differences are meaningful. */
    return (uint32_t)(ts.tv_sec * 1000u + ts.tv_nsec / 1000000);
}

int main(int argc, char **argv) {
    size_t n = 0;
    for (int i = 1; i < argc; i++) {
        int m = snprintf(g_args + n, sizeof g_args - n, "%s%s", i > 1 ? " " : "", argv[i]);
        /* snprintf has already stored the part that fits, so the line ends there and later
           arguments are dropped. */
        if (m < 0 || (size_t)m >= sizeof g_args - n) break;
        n += (size_t)m;
    }
    return sample_main();
}
