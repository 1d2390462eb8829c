/* The runtime's settings, data-folder paths and guest heap, below the process
 * level: tables of cases against the real units. */
#define _DEFAULT_SOURCE 1
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guest_files.h"
#include "guest_heap.h"
#include "guest_memory.h"
#include "runtime_settings.h"

/* A failed CHECK adds one and the test carries on, so one run reports as many failures as it can;
   main turns a count above zero into exit status 1. */
static int g_failures;
/* The condition is evaluated exactly once, so calls with side effects such as a free may stand in
   it, and the message arguments are evaluated only on failure. The do-while makes it one
   statement, usable after an if without braces. */
#define CHECK(cond, ...)                                          \
    do {                                                          \
        if (!(cond)) {                                            \
            fprintf(stderr, "%s:%d: ", __FILE__, __LINE__);       \
            fprintf(stderr, __VA_ARGS__);                         \
            fputc('\n', stderr);                                  \
            g_failures++;                                         \
        }                                                         \
    } while (0)

/* ---- settings ---- */

static const char *const *g_env;
/* Looks a name up in a flat list of name, value, name, value, ended by NULL. A null g_env acts as
   an empty environment. */
static const char *fake_env(const char *name) {
    for (const char *const *e = g_env; e && *e; e += 2) {
        if (strcmp(e[0], name) == 0) return e[1];
    }
    return NULL;
}

static void test_settings(void) {
    static const struct {
        /* Room for three pairs and the closing NULL that fake_env stops at. */
        const char *env[8];
        const char *argv[6];
        const char *want; /* substring of the start-up line */
    } cases[] = {
        {{NULL}, {"g", NULL}, "renderer=vulkan game-dir=. nomovies=0 res=1280x720"},
        {{"UMBRA_RENDERER", "opengl", NULL}, {"g", NULL}, "renderer=opengl"},
        {{"UMBRA_RENDERER", "opengl", NULL}, {"g", "--vulkan", NULL}, "renderer=vulkan"},
        {{NULL}, {"g", "--opengl", "--vulkan", "--opengl", NULL}, "renderer=opengl"},
        {{"UMBRA_RES", "100x99999", NULL}, {"g", NULL}, "res=640x2160"},
        {{"UMBRA_RES", "1920x1080junk", NULL}, {"g", NULL}, "res=1280x720"},
        {{"UMBRA_FPS_LIMIT", "abc", "UMBRA_MSAA", "8", NULL}, {"g", NULL}, "fps-limit=0 fps-hud=0 enhancements=0 msaa=8"},
        {{"UMBRA_NOMOVIES", "0", NULL}, {"g", "-nomovies", NULL}, "nomovies=1"},
        {{"UMBRA_FULLSCREEN", "1", "UMBRA_NO_AUDIO", "1", NULL}, {"g", NULL}, "fullscreen=1"},
        {{NULL}, {"g", "--game-dir=/x y", "a", NULL}, "game-dir=/x y nomovies=0"},
        {{NULL}, {"g", "one", "--game-dir", "/d", "two", NULL}, "args=one two"},
    };
    /* The rows cover precedence (an option beats the environment, the last of several options
       wins), the clamping of a size (100x99999 becomes 640x2160) and fallback to the default when
       a value has trailing junk. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        int argc = 0;
        while (cases[i].argv[argc]) argc++;
        const char *guest[8];
        RuntimeSettings s;
        g_env = cases[i].env;
        const char *err = parse_runtime_settings(&s, argc, (char **)cases[i].argv, fake_env, guest);
        char line[1024];
        format_runtime_settings(&s, line, sizeof line);
        CHECK(err == NULL, "case %zu: %s", i, err);
        /* A wanted text that spans several fields also pins their order. "game-dir=/x y
           nomovies=0" shows that the space in the folder name survives and that the following "a"
           is not taken into it. */
        CHECK(strstr(line, cases[i].want) != NULL, "case %zu: '%s' not in '%s'", i, cases[i].want, line);
    }
    RuntimeSettings s;
    const char *guest[4];
    g_env = NULL;
    CHECK(parse_runtime_settings(&s, 2, (char *[]){"g", "--game-dir", NULL}, fake_env, guest) != NULL,
          "--game-dir without a folder is refused");
}

/* ---- data-folder paths ---- */

static void touch(const char *path) {
    /* Leaves an empty file, which the size check in test_data_paths relies on. */
    FILE *f = fopen(path, "wb");
    if (f) fclose(f);
}

static void test_data_paths(void) {
    char root[] = "/tmp/umbra-units-XXXXXX";
    if (!mkdtemp(root)) return;
    char p[512];
    /* The folder is spelled DATA on disk while most guest paths say Data or data, so each
       successful lookup of those has to match without regard to case. */
    snprintf(p, sizeof p, "%s/DATA", root); mkdir(p, 0700);
    snprintf(p, sizeof p, "%s/DATA/Maps", root); mkdir(p, 0700);
    snprintf(p, sizeof p, "%s/DATA/Maps/Level1.MAP", root); touch(p);
    snprintf(p, sizeof p, "%s/secret.txt", root); touch(p);
    /* Links out of the data folder, to a file and to a folder, and links
     * that stay inside it. */
    static const struct { const char *link, *target; } links[] = {
        {"DATA/link-out", "/etc/passwd"},
        {"DATA/link-up", "../secret.txt"},
        {"DATA/dir-out", ".."},
        {"DATA/Maps/dir-root", "/"},
        {"DATA/inside", "Maps/Level1.MAP"},
        {"DATA/maps-link", "Maps"},
    };
    for (size_t i = 0; i < sizeof links / sizeof links[0]; i++) {
        snprintf(p, sizeof p, "%s/%s", root, links[i].link);
        CHECK(symlink(links[i].target, p) == 0, "symlink %s", p);
    }
    /* host: the result when the kernel resolves beneath the data folder;
     * walk: the result of the part-by-part fallback, which refuses every
     * link. NULL: refused. */
    static const struct { const char *guest, *host, *walk; } cases[] = {
        {"Data\\Maps\\level1.map", "/DATA/Maps/Level1.MAP", "/DATA/Maps/Level1.MAP"},
        {"data/maps/LEVEL1.MAP", "/DATA/Maps/Level1.MAP", "/DATA/Maps/Level1.MAP"},
        {"DATA", "/DATA", "/DATA"},
        {"Data\\inside", "/DATA/inside", NULL},
        {"Data\\Maps-Link\\Level1.map", "/DATA/maps-link/Level1.MAP", NULL},
        {"Data\\link-out", NULL, NULL},
        {"Data\\link-up", NULL, NULL},
        {"Data\\dir-out\\secret.txt", NULL, NULL},
        {"Data\\dir-out\\DATA\\Maps\\Level1.MAP", NULL, NULL},
        {"Data\\Maps\\dir-root\\etc\\passwd", NULL, NULL},
        {"Data\\..\\secret.txt", NULL, NULL},
        {"Data\\Maps\\..\\..\\secret.txt", NULL, NULL},
        {"secret.txt", NULL, NULL},
        {"\\Data\\Maps\\Level1.MAP", NULL, NULL},
        {"C:Data\\Maps\\Level1.MAP", NULL, NULL},
        {"Data\\Maps\\Level1.MAP:stream", NULL, NULL},
        {"Data\\\\Maps\\Level1.MAP", NULL, NULL},
        {"Data\\Maps\\", NULL, NULL},
        {"Data\\.\\Maps\\Level1.MAP", NULL, NULL},
        {"Data\\Maps\\missing.map", NULL, NULL},
        {"", NULL, NULL},
    };
    /* Mode 0 keeps the confinement that guest_files_init chose; mode 1 forces the walk, so the
       fallback is tested even where the kernel can resolve beneath a folder. */
    for (int mode = 0; mode < 2; mode++) {
        GuestFiles f;
        guest_files_init(&f, root);
        if (mode == 1) f.confine = GUEST_CONFINE_WALK;
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            char out[1024] = "";
            const int ok = guest_files_resolve(&f, cases[i].guest, out, sizeof out);
            /* A kernel or sandbox without openat2 leaves only the fallback. */
            const char *host = f.confine == GUEST_CONFINE_WALK ? cases[i].walk : cases[i].host;
            if (host) {
                char want[1024];
                /* The expected path carries the spelling found on disk, not the guest's:
                   data/maps/LEVEL1.MAP must come back ending in /DATA/Maps/Level1.MAP. */
                snprintf(want, sizeof want, "%s%s", root, host);
                CHECK(ok && strcmp(out, want) == 0, "mode %d: '%s' gives '%s', want '%s'", mode,
                      cases[i].guest, ok ? out : "-", want);
            } else {
                CHECK(!ok, "mode %d: '%s' must be refused, gave '%s'", mode, cases[i].guest, out);
            }
            const uint32_t h = guest_files_open(&f, cases[i].guest);
            /* Opening must succeed for exactly the paths that resolve, except DATA, which resolves
               but is a folder. Handle 0 stands for a refusal. */
            CHECK((h != 0) == (host && strcmp(cases[i].guest, "DATA") != 0),
                  "mode %d: open of '%s'", mode, cases[i].guest);
            if (h) guest_files_close(&f, h);
        }
        if (mode == 0 && f.confine == GUEST_CONFINE_WALK)
            fprintf(stderr, "note: openat2 is not available here; only the fallback was tested\n");
        const uint32_t h = guest_files_open(&f, "Data\\Maps\\Level1.MAP");
        CHECK(h != 0 && guest_files_size(&f, h) == 0, "open and size of an empty file");
        /* && runs left to right, so the first close must succeed before the second is tried, and
           that one must fail. */
        CHECK(guest_files_close(&f, h) && !guest_files_close(&f, h), "a handle closes once");
        CHECK(guest_files_open(&f, "Data\\Maps") == 0, "a folder does not open");
        /* Every handle opened above is closed by now, and with no buffer and a length of zero the
           refusal has to come from the handle alone. */
        CHECK(guest_files_read(&f, 0x1234, NULL, 0) < 0, "unknown handles are refused");
    }
    char cmd[600];
    /* rm removes the symbolic links themselves without following them, so the targets outside
       root, such as / and /etc/passwd, stay untouched. */
    snprintf(cmd, sizeof cmd, "rm -rf '%s'", root);
    if (system(cmd) != 0) fprintf(stderr, "cleanup failed\n");
}

/* ---- guest heap ---- */

static void test_heap(void) {
    GuestMemory m;
    if (guest_memory_reserve(&m)) return;
    GuestHeap h;
    guest_heap_init(&h, &m, 0x10000000u, 0x10400000u); /* 4 MiB */
    /* Sizes round up to 16: the request for 10 bytes takes 16, and the one for 0 bytes still gets
       a block of its own. */
    uint32_t a = guest_heap_alloc(&h, 10, 16, 1), b = guest_heap_alloc(&h, 0, 16, 0);
    CHECK(a == 0x10000000u && b == a + 16u, "first blocks are packed: %08x %08x", a, b);
    /* 0x10100000 lies 1 MiB into the region, beyond the blocks handed out so far, so it must not
       be accessible yet. */
    CHECK(guest_range_ok(&m, a, 16) && !guest_range_ok(&m, 0x10100000u, 1), "commit follows use");
    /* The two blocks end at 0x10000020, which is no multiple of 4096, so simply taking the next
       free address would fail the check. */
    uint32_t page = guest_heap_alloc(&h, 100, 4096, 0);
    CHECK(page % 4096u == 0, "page alignment");
    /* The size reported is the rounded 16, not the 10 asked for. UINT32_MAX marks an address at
       which no live block starts, even one inside a block. */
    CHECK(guest_heap_size(&h, a) == 16u && guest_heap_size(&h, a + 1) == UINT32_MAX, "sizes");
    CHECK(guest_heap_free(&h, b) && !guest_heap_free(&h, b), "double free is refused");
    /* 12 bytes round to 16, exactly the hole that b left between a and the page-aligned block. */
    uint32_t c = guest_heap_alloc(&h, 12, 16, 0);
    CHECK(c == b, "a freed block is reused first fit");
    CHECK(guest_heap_alloc(&h, 5u << 20, 16, 0) == 0, "exhaustion gives 0");
    /* Rounding 0xFFFFFFF8 up to a multiple of 16 in 32 bits would wrap to 0 and look like a tiny
       request. */
    CHECK(guest_heap_alloc(&h, 0xFFFFFFF8u, 16, 0) == 0, "huge sizes give 0 without wrapping");
    memset(m.base + a, 0x5A, 16);
    /* c sits directly behind a, so the block cannot grow in place and has to move. All 16 old
       bytes were filled, and the first and last are compared. */
    uint32_t d = guest_heap_realloc(&h, a, 4000, 1);
    CHECK(d != a && m.base[d] == 0x5A && m.base[d + 15] == 0x5A, "realloc moves and keeps contents");
    CHECK(guest_heap_size(&h, a) == UINT32_MAX, "the old block is gone");
    /* The last block freed gives its space back to the top; zeroed memory taken from
     * there again is zero. */
    uint32_t last = guest_heap_alloc(&h, 256, 16, 0);
    /* Dirties the block so that the zeroed allocation at the same address below cannot pass merely
       because the memory was never used. */
    memset(m.base + last, 0x77, 256);
    CHECK(guest_heap_free(&h, last), "free the last block");
    uint32_t again = guest_heap_alloc(&h, 256, 16, 1);
    CHECK(again == last && m.base[again] == 0 && m.base[again + 255] == 0,
          "zeroed memory from the top is zero after a free gave it back");
    /* The heap was set up on m, so it is taken down before the memory is released. */
    guest_heap_destroy(&h);
    guest_memory_release(&m);
}

/* Random allocations, frees and resizes against a model: blocks never overlap, keep their
 * alignment and contents, and the heap ends up whole again. */
static void test_heap_random(void) {
    GuestMemory m;
    if (guest_memory_reserve(&m)) return;
    GuestHeap h;
    const uint32_t lo = 0x20000000u, hi = 0x20800000u; /* 8 MiB: exhaustion happens */
    guest_heap_init(&h, &m, lo, hi);
    enum { SLOTS = 4096 };
    /* An address of 0 marks a free slot, and static storage starts them all that way. It also
       keeps the 32 KiB off the stack. */
    static uint32_t addr[SLOTS], size[SLOTS];
    uint32_t seed = 12345u, failures = 0, exhausted = 0;
    for (int step = 0; step < 400000 && !failures; step++) {
        /* The seed is fixed, so each run repeats the same steps and a failure can be reproduced. */
        seed = seed * 1103515245u + 12345u;
        /* The slot comes from bits 8 to 19 and the operation from bits 20 to 22, so the two share
           no bits. */
        const uint32_t k = (seed >> 8) % SLOTS, op = (seed >> 20) % 8u;
        if (addr[k]) {
            /* Byte j of slot k holds (k + j) mod 256; for slot 300, byte 5 is 305 - 256 = 49.
               Sampling every seventh byte keeps the 400000 steps quick. */
            for (uint32_t j = 0; j < size[k]; j += 7) failures += m.base[addr[k] + j] != (uint8_t)(k + j);
            /* Five of the eight operation values free a live block, the other three resize it. */
            if (op < 5) {
                failures += !guest_heap_free(&h, addr[k]);
                addr[k] = 0;
                continue;
            }
            const uint32_t n = 1u + ((seed >> 3) % (op == 7 ? 20000u : 300u));
            const uint32_t q = guest_heap_realloc(&h, addr[k], n, 0);
            /* A failed resize must leave the old block as it was, so the slot keeps its address
               and size and the next visit checks the contents again. */
            if (!q) { exhausted++; continue; }
            /* Only the shorter of the old and new lengths is preserved: shrinking from 50 bytes to
               20 leaves 20 to compare. */
            const uint32_t keep = size[k] < n ? size[k] : n;
            for (uint32_t j = 0; j < keep; j += 7) failures += m.base[q + j] != (uint8_t)(k + j);
            addr[k] = q;
            size[k] = n;
        } else {
            /* Operation 0 asks for up to 60000 bytes, which helps to fill the region. 1 and 2 ask
               for wider alignment and 3 for zeroed memory, often where old patterns lie. */
            const uint32_t n = 1u + ((seed >> 3) % (op == 0 ? 60000u : 200u));
            const uint32_t align = op == 1 ? 4096u : op == 2 ? 64u : 16u;
            const uint32_t p = guest_heap_alloc(&h, n, align, op == 3);
            if (!p) { exhausted++; continue; }
            /* The block must be aligned, lie within lo to hi and report at least the size
               requested. p + n cannot wrap, as hi is far below 2^32. */
            failures += p % align != 0 || p < lo || p + n > hi || guest_heap_size(&h, p) < n;
            if (op == 3) for (uint32_t j = 0; j < n; j++) failures += m.base[p + j] != 0;
            addr[k] = p;
            size[k] = n;
        }
        /* Written over the whole new size, because the bytes a resize added hold no pattern yet. */
        for (uint32_t j = 0; j < size[k]; j++) m.base[addr[k] + j] = (uint8_t)(k + j);
        if (step % 20000 == 0) { /* no two live blocks overlap */
            /* Up to about 8.4 million pairs, hence once in 20000 steps at most. Ranges are
               half-open: 0 to 16 and 16 to 32 touch without overlapping, since 16 < 16 is false. */
            for (uint32_t a = 0; a < SLOTS; a++)
                for (uint32_t b = a + 1; addr[a] && b < SLOTS; b++)
                    failures += addr[b] && addr[a] < addr[b] + size[b] && addr[b] < addr[a] + size[a];
        }
    }
    CHECK(failures == 0, "random heap use: %u faults", failures);
    /* Without a refused request the two out-of-memory branches above would have gone untested. */
    CHECK(exhausted > 0, "the random run reached exhaustion");
    for (uint32_t k = 0; k < SLOTS; k++)
        if (addr[k]) CHECK(guest_heap_free(&h, addr[k]), "free %u", k);
    CHECK(h.top == lo && h.last == HEAP_NONE, "everything freed gives the whole region back");
    /* Passes only if the free space has merged into one piece and the heap's bookkeeping takes no
       room inside the region. */
    CHECK(guest_heap_alloc(&h, hi - lo, 16, 0) == lo, "and all of it can be taken at once");
    guest_heap_destroy(&h);
    guest_memory_release(&m);
}

int main(void) {
    test_settings();
    test_data_paths();
    test_heap();
    test_heap_random();
    if (g_failures) {
        fprintf(stderr, "%d check(s) failed\n", g_failures);
        return 1;
    }
    printf("runtime units: all checks passed\n");
    return 0;
}
