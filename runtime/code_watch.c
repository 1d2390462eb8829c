/*
 * Detects writes to pages of the image's code by comparing them with saved copies. code_watch_init
 * must come first, since it supplies the memory and page flags the rest reads; code_watch_protect
 * then adds and drops copies in one growing list, and code_watch_check, also run at exit, scans
 * it. After the first difference is reported the list is emptied, and g_reported turns later
 * checks and protection changes into no-ops.
 */
#include "code_watch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game_image.h"

typedef struct WatchedPage {
    uint32_t va;
    uint8_t *copy;
} WatchedPage;

static const GuestMemory *g_mem;
static uint32_t g_image_base, g_pages;
static const uint8_t *g_page_flags;
static WatchedPage *g_watched;
static uint32_t g_count, g_cap;
static int g_reported;

void code_watch_init(const GuestMemory *m, uint32_t image_base, const uint8_t *page_flags,
                     uint32_t pages) {
    g_mem = m;
    g_image_base = image_base;
    g_page_flags = page_flags;
    g_pages = pages;
    atexit(code_watch_check);
}

/* The test against the image base keeps the unsigned subtraction from wrapping. Before init the
   flags are null and the answer is 0. */
int code_watch_is_code(uint32_t va) {
    if (!g_page_flags || va < g_image_base) return 0;
    const uint32_t p = (va - g_image_base) / GUEST_PAGE_SIZE;
    return p < g_pages && (g_page_flags[p] & GAME_PAGE_CODE) != 0;
}

static void report(const WatchedPage *w) {
    const uint8_t *now = g_mem->base + w->va;
    uint32_t first = 0, last = 0, changed = 0;
    for (uint32_t i = 0; i < GUEST_PAGE_SIZE; i++) {
        if (now[i] == w->copy[i]) continue;
        if (!changed++) first = i;
        last = i;
    }
    char section[9] = "";
    game_image_section_of(g_mem, g_image_base, w->va, section);
    fflush(stdout);
    fprintf(stderr,
            "umbra_recomp: the guest changed %u bytes of its code between 0x%08x and 0x%08x "
            "(section %s), which lifted code cannot follow: it goes on with the instructions "
            "it was lifted from (reported once)\n",
            changed, w->va + first, w->va + last, section[0] ? section : "?");
    fflush(stderr);
}

void code_watch_check(void) {
    if (g_reported) return;
    for (uint32_t i = 0; i < g_count; i++) {
        if (memcmp(g_mem->base + g_watched[i].va, g_watched[i].copy, GUEST_PAGE_SIZE) == 0) continue;
        report(&g_watched[i]);
        g_reported = 1;
        for (uint32_t j = 0; j < g_count; j++) free(g_watched[j].copy);
        g_count = 0;
        return;
    }
}

static int watched(uint32_t va) {
    for (uint32_t i = 0; i < g_count; i++) {
        if (g_watched[i].va == va) return 1;
    }
    return 0;
}

static void watch(uint32_t va) {
    /* A second entry for a page would outlive unwatch, which removes one. */
    if (watched(va)) return;
    if (g_count == g_cap) {
        const uint32_t cap = g_cap ? 2u * g_cap : 16u;
        WatchedPage *w = realloc(g_watched, cap * sizeof *w);
        if (!w) return;
        g_watched = w;
        g_cap = cap;
    }
    uint8_t *copy = malloc(GUEST_PAGE_SIZE);
    if (!copy) return;
    memcpy(copy, g_mem->base + va, GUEST_PAGE_SIZE);
    g_watched[g_count++] = (WatchedPage){va, copy};
}

static void unwatch(uint32_t va) {
    for (uint32_t i = 0; i < g_count; i++) {
        if (g_watched[i].va != va) continue;
        free(g_watched[i].copy);
        /* The last entry fills the gap; the order of the list carries no meaning. */
        g_watched[i] = g_watched[--g_count];
        return;
    }
}

void code_watch_protect(uint32_t addr, uint32_t size, int writable) {
    /* Must run before the loop: unwatch discards the copy, and with it the evidence of a change
       made while the page was writable. */
    code_watch_check();
    if (g_reported || size == 0) return;
    /* In 64 bits the sum cannot wrap. The last byte counts, not the end: 0x401fff with size 2
       covers pages 0x401 and 0x402. */
    const uint64_t last = ((uint64_t)addr + size - 1u) / GUEST_PAGE_SIZE;
    for (uint64_t p = addr / GUEST_PAGE_SIZE; p <= last; p++) {
        const uint32_t va = (uint32_t)(p * GUEST_PAGE_SIZE);
        if (!code_watch_is_code(va)) continue;
        if (writable) watch(va);
        else unwatch(va);
    }
}
