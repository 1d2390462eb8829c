#include "dispatch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_imports.h"
#include "recomp_status.h"

static const RecompFnEntry *g_fns;
static uint32_t g_fn_count;
static RecompFnEntry *g_sorted;  /* owned copy when the table was not ascending */
static const HostImport **g_import_impl;
static uint32_t g_import_count;

/* Small direct-mapped cache in front of the binary search: computed calls
 * through function pointers and vtables hit the same few targets. */
#define DISPATCH_CACHE_SIZE 1024u
static struct { uint32_t va; RecompFn fn; } g_cache[DISPATCH_CACHE_SIZE];

static int by_va(const void *a, const void *b) {
    const uint32_t x = ((const RecompFnEntry *)a)->va, y = ((const RecompFnEntry *)b)->va;
    return (x > y) - (x < y);
}

const char *dispatch_init(GuestMemory *m, char *err, size_t cap) {
    g_fns = g_recomp_fn_table;
    g_fn_count = g_recomp_fn_count;
    for (uint32_t i = 1; i < g_fn_count; i++) {
        if (g_fns[i - 1].va >= g_fns[i].va) {
            g_sorted = malloc(sizeof *g_sorted * g_fn_count);
            if (!g_sorted) return "out of host memory";
            memcpy(g_sorted, g_fns, sizeof *g_sorted * g_fn_count);
            qsort(g_sorted, g_fn_count, sizeof *g_sorted, by_va);
            g_fns = g_sorted;
            break;
        }
    }
    memset(g_cache, 0, sizeof g_cache);

    g_import_count = g_recomp_iat_count;
    if (g_import_count > IMPORT_THUNK_MAX) return "too many imports";
    g_import_impl = calloc(g_import_count ? g_import_count : 1, sizeof *g_import_impl);
    if (!g_import_impl) return "out of host memory";
    if (g_import_count) {
        const char *e = guest_memory_commit(m, IMPORT_THUNK_BASE, g_import_count * IMPORT_THUNK_STRIDE);
        if (e) return e;
        /* Guest code that reads a thunk's bytes sees INT3s. */
        memset(m->base + IMPORT_THUNK_BASE, 0xCC, g_import_count * IMPORT_THUNK_STRIDE);
    }
    for (uint32_t i = 0; i < g_import_count; i++) {
        const RecompIatEntry *imp = &g_recomp_iat_table[i];
        g_import_impl[i] = find_host_import(imp->dll, imp->name);
        if (!guest_range_ok(m, imp->slot_va, 4)) {
            snprintf(err, cap, "import slot 0x%08x of %s!%s is outside the image", imp->slot_va,
                     imp->dll, imp->name);
            return err;
        }
        const uint32_t thunk = IMPORT_THUNK_BASE + IMPORT_THUNK_STRIDE * i;
        memcpy(m->base + imp->slot_va, &thunk, 4);
    }
    return NULL;
}

RecompFn dispatch_find_function(uint32_t va) {
    const uint32_t k = (va ^ (va >> 10)) & (DISPATCH_CACHE_SIZE - 1u);
    if (g_cache[k].fn && g_cache[k].va == va) return g_cache[k].fn;
    uint32_t lo = 0, hi = g_fn_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2u;
        if (g_fns[mid].va < va) lo = mid + 1u;
        else hi = mid;
    }
    if (lo == g_fn_count || g_fns[lo].va != va) return NULL;
    g_cache[k].va = va;
    g_cache[k].fn = g_fns[lo].fn;
    return g_fns[lo].fn;
}

static RECOMP_NORETURN void stop(void) {
    fflush(stdout);
    fflush(stderr);
    exit(RECOMP_EXIT_GUEST_FAULT);
}

void recomp_call_indirect(CpuState *c, uint32_t target) {
    const uint32_t off = target - IMPORT_THUNK_BASE;
    if (off < g_import_count * IMPORT_THUNK_STRIDE) {
        const uint32_t i = off / IMPORT_THUNK_STRIDE;
        const RecompIatEntry *imp = &g_recomp_iat_table[i];
        if (off % IMPORT_THUNK_STRIDE) {
            fprintf(stderr,
                    "umbra_recomp: control transfer to 0x%08x, inside the import thunk of %s!%s "
                    "(slot 0x%08x) rather than at its start 0x%08x (stack top 0x%08x)\n",
                    target, imp->dll, imp->name, imp->slot_va, target - off % IMPORT_THUNK_STRIDE,
                    mem_r32(c, c->esp));
            stop();
        }
        if (!g_import_impl[i]) {
            fprintf(stderr,
                    "umbra_recomp: import %s!%s (slot 0x%08x) has no host implementation "
                    "(called from 0x%08x)\n",
                    imp->dll, imp->name, imp->slot_va, mem_r32(c, c->esp));
            stop();
        }
        /* Host code sees the host's own floating-point environment. */
        recomp_fpu_leave(c);
        host_call_import(c, g_import_impl[i]);
        recomp_fpu_enter(c);
        return;
    }
    RecompFn fn = dispatch_find_function(target);
    if (!fn) {
        fprintf(stderr,
                "umbra_recomp: control transfer to 0x%08x, which is not the entry of a lifted "
                "function (stack top 0x%08x)\n",
                target, mem_r32(c, c->esp));
        stop();
    }
    fn(c);
}

RecompJumpFn g_recomp_jump_body;
uint32_t g_recomp_jump_entry;

/* Every body ends by returning with or without a jump handed on; a call made
 * inside it has run its own loop to the end, which leaves no jump behind. */
void recomp_run_jumps(CpuState *c, RecompJumpFn body, uint32_t entry) {
    do {
        g_recomp_jump_body = NULL;
        body(c, entry);
        body = g_recomp_jump_body;
        entry = g_recomp_jump_entry;
    } while (body);
}

void recomp_unimplemented(CpuState *c, uint32_t addr, const char *text) {
    (void)c;
    fprintf(stderr, "umbra_recomp: untranslated instruction at 0x%08x: %s\n", addr, text);
    stop();
}
