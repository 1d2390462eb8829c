/* The sample's platform layer over the C runtime alone (an ordinary Windows build
 * against msvcrt.dll: i686-w64-mingw32-gcc -O2 sample.c platform_msvcrt.c). Standard
 * output is a text stream here, so its line ends are CR LF under Windows. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform.h"

static char g_args[4096];

void plat_write(int fd, const char *s, uint32_t n) {
    FILE *to = fd == 2 ? stderr : stdout;
    fwrite(s, 1, n, to);
    fflush(to);
}

const char *plat_arguments(void) { return g_args; }

int32_t plat_read_file(const char *name, void *buf, uint32_t cap) {
    FILE *f = fopen(name, "rb");
    if (!f) return -1;
    size_t got = fread(buf, 1, cap, f);
    fclose(f);
    return (int32_t)got;
}

void *plat_alloc(uint32_t n) { return malloc(n); }
void plat_free(void *p) { free(p); }

uint32_t plat_ticks_ms(void) { return (uint32_t)((uint64_t)clock() * 1000u / CLOCKS_PER_SEC); }

int main(int argc, char **argv) {
    size_t n = 0;
    for (int i = 1; i < argc; i++) {
        int m = snprintf(g_args + n, sizeof g_args - n, "%s%s", i > 1 ? " " : "", argv[i]);
        if (m < 0 || (size_t)m >= sizeof g_args - n) break;
        n += (size_t)m;
    }
    return sample_main();
}
