/* The guest heap's cost per call as the number of live blocks doubles:
 * many small blocks kept live (with frees in between, as a game's loader
 * does), and page-sized VirtualAlloc-style blocks taken until the region is
 * full. Prints the time of each size and its growth over the size before;
 * a bounded cost per call shows as growth near 2.0 per doubling. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "guest_heap.h"

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/* n small blocks live at the end; every third one freed and taken again. */
static double small_blocks(GuestMemory *m, uint32_t n) {
    GuestHeap h;
    guest_heap_init(&h, m, 0x10000000u, 0xF0000000u);
    uint32_t *p = malloc(sizeof *p * n);
    const double t0 = now();
    for (uint32_t i = 0; i < n; i++) {
        p[i] = guest_heap_alloc(&h, 8u + (i * 37u) % 120u, 16, 0);
        if (i % 3 == 2) {
            guest_heap_free(&h, p[i - 1]);
            p[i - 1] = guest_heap_alloc(&h, 8u + (i * 11u) % 120u, 16, 0);
        }
    }
    const double t = now() - t0;
    free(p);
    guest_heap_destroy(&h);
    return t;
}

/* Page steps until the region (n pages) is full. */
static double page_steps(GuestMemory *m, uint32_t n) {
    GuestHeap h;
    guest_heap_init(&h, m, 0x10000000u, 0x10000000u + n * 4096u);
    const double t0 = now();
    uint32_t got = 0;
    while (guest_heap_alloc(&h, 4096, 4096, 1)) got++;
    const double t = now() - t0;
    guest_heap_destroy(&h);
    if (got != n) fprintf(stderr, "page steps: %u of %u pages\n", got, n);
    return t;
}

int main(int argc, char **argv) {
    const uint32_t base = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 10) : 40000u;
    GuestMemory m;
    const char *err = guest_memory_reserve(&m);
    if (err) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    struct { const char *name; double (*run)(GuestMemory *, uint32_t); uint32_t scale; } cases[] = {
        {"small blocks live", small_blocks, 1},
        {"4 KiB pages until full", page_steps, 1},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        double prev = 0;
        for (uint32_t n = base * cases[c].scale, k = 0; k < 4; k++, n *= 2) {
            const double t = cases[c].run(&m, n);
            if (prev > 0) printf("%-24s n=%-8u %8.3f s   growth %.2f per doubling\n", cases[c].name, n, t, t / prev);
            else printf("%-24s n=%-8u %8.3f s\n", cases[c].name, n, t);
            prev = t;
        }
    }
    guest_memory_release(&m);
    return 0;
}
