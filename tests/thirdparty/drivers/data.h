/* Deterministic test data for the compression drivers: text-like words,
 * repeated runs and noise in turns, so every coder path gets work. */
#ifndef THIRDPARTY_DATA_H
#define THIRDPARTY_DATA_H
#include <stddef.h>
#include <stdint.h>

static uint32_t data_rng(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

static void fill_test_data(unsigned char *p, size_t n, uint32_t seed) {
    static const char *const words[] = {"the ", "vault ", "of ", "gloamhold ", "lies ", "under ",
                                        "stone ", "and ", "ash, ", "where ", "lanterns ", "burn\n"};
    uint32_t s = seed;
    size_t i = 0;
    while (i < n) {
        const uint32_t kind = data_rng(&s) % 8u;
        size_t len = 16u + data_rng(&s) % 512u;
        if (len > n - i) len = n - i;
        for (size_t k = 0; k < len;) {
            if (kind < 5) {
                for (const char *w = words[data_rng(&s) % 12u]; *w && k < len; w++, k++) {
                    p[i++] = (unsigned char)*w;
                }
            } else {
                p[i++] = kind < 7 ? (unsigned char)('a' + kind) : (unsigned char)data_rng(&s);
                k++;
            }
        }
    }
}

/* The test size in KiB from the first argument, or a default. */
static size_t test_size(int argc, char **argv, size_t default_kib) {
    size_t kib = default_kib;
    if (argc > 1) {
        kib = 0;
        for (const char *a = argv[1]; *a >= '0' && *a <= '9'; a++) kib = kib * 10u + (size_t)(*a - '0');
    }
    return kib * 1024u;
}
#endif
