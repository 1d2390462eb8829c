/* What a call costs lifted, one kind of call per workload; each runs N times
 * and prints a checksum so that nothing is left out.
 *
 *   calls <workload> <N>     workload: direct, pointer, import, recursive
 *
 * Built for i686 Windows the ordinary way (MinGW GCC -O2 against msvcrt.dll).
 * The callees are kept out of line in the guest code; the host compiler may
 * still inline their lifted C, which is part of what a lifted call costs. */
#include <stdio.h>
#include <stdlib.h>
#include <ctype.h>
#include <string.h>

typedef unsigned (*Step)(unsigned, unsigned);

/* Small leaves with stack arguments and a return value, as C calls them. */
__attribute__((noinline)) static unsigned mix(unsigned h, unsigned i) { return h * 31u + i; }
__attribute__((noinline)) static unsigned twist(unsigned h, unsigned i) { return (h ^ i) * 2654435761u; }
__attribute__((noinline)) static unsigned fold(unsigned h, unsigned i) { return (h >> 7 | h << 25) + i; }

/* A call that goes on to another one, as library code mostly does. */
__attribute__((noinline)) static unsigned outer(unsigned h, unsigned i) { return mix(h, i) ^ (i >> 3); }

static Step const k_steps[4] = {mix, twist, fold, outer};

__attribute__((noinline)) static unsigned depth(unsigned n, unsigned h) {
    return n == 0 ? h : depth(n - 1, h * 33u + n) ^ n;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: calls direct|pointer|import|recursive N\n", stderr);
        return 2;
    }
    const char *what = argv[1];
    const unsigned n = (unsigned)strtoul(argv[2], NULL, 10);
    unsigned h = 1;
    if (strcmp(what, "direct") == 0) {
        for (unsigned i = 0; i < n; i++) h = outer(h, i);  /* two calls a round */
    } else if (strcmp(what, "pointer") == 0) {
        Step const *volatile steps = k_steps;  /* the table read each round */
        for (unsigned i = 0; i < n; i++) h = steps[i & 3](h, i);
    } else if (strcmp(what, "import") == 0) {
        for (unsigned i = 0; i < n; i++) h = h * 3u + (unsigned)toupper((int)((h ^ i) & 0x7fu));
    } else if (strcmp(what, "recursive") == 0) {
        for (unsigned i = 0; i < n / 64u; i++) h = depth(64, h + i);  /* 65 calls a round */
    } else {
        fputs("calls: unknown workload\n", stderr);
        return 2;
    }
    printf("%s %u: %08x\n", what, n, h);
    return 0;
}
