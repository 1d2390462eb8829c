#include "dispatch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_imports.h"
#include "recomp_status.h"

static const RecompFnEntry *g_fns;
static uint32_t g_fn_count;
static RecompFnEntry *g_sorted;  /* owned copy when the table was not ascending */
/* Thunk i stands for IAT slot i; the ones after the IAT's were handed out by
 * GetProcAddress. */
typedef struct Thunk {
    const char *dll, *name;
    uint32_t slot_va; /* 0 for a GetProcAddress thunk */
    const HostImport *impl;
} Thunk;
static Thunk g_thunks[IMPORT_THUNK_MAX];
static uint32_t g_import_count, g_thunk_count;

/* Small direct-mapped cache in front of the binary search: computed calls
 * through function pointers and vtables hit the same few targets. */
#define DISPATCH_CACHE_SIZE 1024u
static struct { uint32_t va; RecompFn fn; } g_cache[DISPATCH_CACHE_SIZE];

/* Compares instead of subtracting, because the difference of two 32-bit addresses may not fit an
   int: 0x90000000 minus 0x00401000 would come out negative. */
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
    /* The thunk area stays unmapped: guest code that reads an import slot's
     * value as data (a data import with no host storage) faults there, and
     * the fault report names the import (dispatch_thunk_name). */
    for (uint32_t i = 0; i < g_import_count; i++) {
        const RecompIatEntry *imp = &g_recomp_iat_table[i];
        const HostImport *impl = find_host_import(imp->dll, imp->name);
        g_thunks[i] = (Thunk){imp->dll, imp->name, imp->slot_va, impl};
        if (!guest_range_ok(m, imp->slot_va, 4)) {
            snprintf(err, cap, "import slot 0x%08x of %s!%s is outside the image", imp->slot_va,
                     imp->dll, imp->name);
            return err;
        }
        const uint32_t value = impl && impl->conv == HOST_DATA
                                   ? impl->data()
                                   : IMPORT_THUNK_BASE + IMPORT_THUNK_STRIDE * i;
        memcpy(m->base + imp->slot_va, &value, 4);
    }
    g_thunk_count = g_import_count;
    return NULL;
}

uint32_t dispatch_proc_address(const char *dll, const char *name) {
    const HostImport *impl = find_host_import(dll, name);
    if (!impl) return 0;
    if (impl->conv == HOST_DATA) return impl->data();
    for (uint32_t i = 0; i < g_thunk_count; i++) {
        if (g_thunks[i].impl == impl) return IMPORT_THUNK_BASE + IMPORT_THUNK_STRIDE * i;
    }
    if (g_thunk_count == IMPORT_THUNK_MAX) return 0;
    g_thunks[g_thunk_count] = (Thunk){dll, impl->name, 0u, impl};
    return IMPORT_THUNK_BASE + IMPORT_THUNK_STRIDE * g_thunk_count++;
}

int dispatch_thunk_name(uint32_t va, const char **dll, const char **name) {
    const uint32_t off = va - IMPORT_THUNK_BASE;
    if (off >= IMPORT_THUNK_MAX * IMPORT_THUNK_STRIDE) return 0;
    const uint32_t i = off / IMPORT_THUNK_STRIDE;
    if (i >= g_thunk_count) return 0;
    *dll = g_thunks[i].dll;
    *name = g_thunks[i].name;
    return 1;
}

RecompFn dispatch_find_function(uint32_t va) {
    /* Mixes higher address bits into the low ten: 0x00401230 gives 0x230 ^ 0x004 = slot 0x234.
       Colliding addresses simply replace each other. */
    const uint32_t k = (va ^ (va >> 10)) & (DISPATCH_CACHE_SIZE - 1u);
    /* A null fn marks an unused slot, so address 0 cannot match the zeroed cache by accident.
       Failed lookups are not cached. */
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

/* Does not return, so callers may use their pointers after a failed check without an else branch. */
static RECOMP_NORETURN void stop(void) {
    fflush(stdout);
    fflush(stderr);
    exit(RECOMP_EXIT_GUEST_FAULT);
}

void recomp_call_indirect(CpuState *c, uint32_t target) {
    const uint32_t off = target - IMPORT_THUNK_BASE;
    if (off < g_thunk_count * IMPORT_THUNK_STRIDE) {
        const uint32_t i = off / IMPORT_THUNK_STRIDE;
        const Thunk *imp = &g_thunks[i];
        if (off % IMPORT_THUNK_STRIDE) {
            fprintf(stderr,
                    "umbra_recomp: control transfer to 0x%08x, inside the import thunk of %s!%s "
                    "(slot 0x%08x) rather than at its start 0x%08x (stack top 0x%08x)\n",
                    target, imp->dll, imp->name, imp->slot_va, target - off % IMPORT_THUNK_STRIDE,
                    mem_r32(c, c->esp));
            stop();
        }
        if (!imp->impl || imp->impl->conv == HOST_DATA) {
            fprintf(stderr,
                    "umbra_recomp: import %s!%s (slot 0x%08x) has no host implementation "
                    "(called from 0x%08x)\n",
                    imp->dll, imp->name, imp->slot_va, mem_r32(c, c->esp));
            if (imp->impl) fprintf(stderr, "umbra_recomp: (%s is a variable, not a function)\n", imp->name);
            stop();
        }
        /* Host code sees the host's own floating-point environment. */
        recomp_fpu_call_out(c);
        host_call_import(c, imp->impl, imp->dll);
        recomp_fpu_call_back(c);
        return;
    }
    RecompFn fn = dispatch_find_function(target);
    if (!fn) {
        /* A transfer that abandons frames, or a wild one: the lifted frames
         * return until one resumes it or recomp_resume finds no entry. */
        c->eip = target;
        return;
    }
    fn(c);
}

void recomp_resume(CpuState *c, uint32_t frame_entry) {
    const uint32_t target = c->eip;
    RecompFn fn = dispatch_find_function(target);
    if (!fn) {
        fprintf(stderr,
                "umbra_recomp: control transfer to 0x%08x, which is not the entry of a lifted "
                "function, nor a place where the frame of sub_%08x resumes (esp 0x%08x, stack "
                "top 0x%08x)\n",
                target, frame_entry, c->esp, mem_r32(c, c->esp));
        stop();
    }
    fn(c);
}

RECOMP_NORETURN void recomp_transfer_escaped(CpuState *c) {
    fprintf(stderr,
            "umbra_recomp: control transfer to 0x%08x, which is not the entry of a lifted "
            "function, nor a place where any lifted frame resumes (esp 0x%08x, stack top "
            "0x%08x)\n",
            c->eip, c->esp, mem_r32(c, c->esp));
    stop();
}

#ifndef RECOMP_HAS_MUSTTAIL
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
#endif

void recomp_unimplemented(CpuState *c, uint32_t addr, const char *text) {
    (void)c;
    fprintf(stderr, "umbra_recomp: untranslated instruction at 0x%08x: %s\n", addr, text);
    stop();
}
