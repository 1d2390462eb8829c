/* The registry of import tables and the helpers every table uses. */
#include "host_imports.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dispatch.h"
#include "guest_files.h"
#include "recomp_status.h"

/* Holds the environment, guest heap, files and last error that the import tables share, finds the
   implementation of a DLL's function and runs it on the guest's stack. host_imports_init has to
   run first: it copies the environment, prepares the heap and files, then calls the tables' own
   init functions. host_call_import notes which import is running, so that host_stop can name it,
   and settles the return address and stdcall arguments unless a transfer took over. The pointer
   helpers turn guest addresses into host pointers or stop the program. A size table beside the
   guest heap remembers the byte counts asked for. */
HostEnv g_host;
GuestHeap g_host_heap;
GuestFiles g_host_files;
uint32_t g_last_error;

static const HostImportTable *const k_tables[] = {&g_kernel32_imports, &g_msvcrt_imports};

/* The import that is running, for messages. */
static const char *g_cur_dll = "?";
static const char *g_cur_name = "?";
static uint32_t g_cur_from;

void host_imports_init(const HostEnv *env) {
    g_host = *env;
    guest_heap_init(&g_host_heap, env->mem, env->heap_lo, env->heap_hi);
    guest_files_init(&g_host_files, env->settings->game_dir);
    for (size_t t = 0; t < sizeof k_tables / sizeof k_tables[0]; t++) {
        if (k_tables[t]->init) k_tables[t]->init();
    }
}

/* The terminator counts against cap: with cap 4, "abc" fits, while "abcd" returns 0 after four
   bytes were copied, so buf holds no terminated string on failure. The a < va test catches an
   address that wraps past 0xFFFFFFFF. */
int read_guest_string(const GuestMemory *m, uint32_t va, char *buf, uint32_t cap) {
    for (uint32_t i = 0; i < cap; i++) {
        const uint32_t a = va + i;
        if (a < va || !guest_range_ok(m, a, 1)) return 0;
        buf[i] = (char)m->base[a];
        if (!buf[i]) return 1;
    }
    return 0;
}

/* The end test comes after the inequality test, so a string that is a prefix of the other differs
   at its NUL and does not match. */
static int ascii_ieq(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return 0;
        if (!x) return 1;
    }
}

const HostImport *find_host_import(const char *dll, const char *name) {
    for (size_t t = 0; t < sizeof k_tables / sizeof k_tables[0]; t++) {
        if (!ascii_ieq(k_tables[t]->dll, dll)) continue;
        for (uint32_t i = 0; i < k_tables[t]->count; i++) {
            if (strcmp(k_tables[t]->rows[i].name, name) == 0) return &k_tables[t]->rows[i];
        }
    }
    return NULL;
}

/* Set by an import that transferred control itself (recomp_import_transfer),
 * and by a call back into guest code that a non-local transfer left: eip and
 * ESP are then the transfer's, and the import returns to them. */
static int g_import_transferred;

void recomp_import_transfer(CpuState *c) {
    (void)c;
    g_import_transferred = 1;
}

/* Keeps the outer import's name and return address in locals, because an import may call guest
   code that calls another import. Restoring them also keeps the return check in host_call_guest
   right for the outer one. */
void host_call_import(CpuState *c, const HostImport *imp, const char *dll) {
    const char *dll0 = g_cur_dll, *name0 = g_cur_name;
    const uint32_t from0 = g_cur_from;
    g_cur_dll = dll;
    g_cur_name = imp->name;
    g_cur_from = mem_r32(c, c->esp);
    g_import_transferred = 0;
    imp->fn(c);
    if (g_import_transferred) {
        /* eip and the stack are the transfer's own. */
        g_import_transferred = 0;
    } else {
        /* The return address is on top, so it is popped before the arguments are released: a
           stdcall row of 8 bytes leaves ESP 12 above its value on entry. */
        c->eip = cpu_pop32(c);
        if (imp->conv == HOST_STDCALL) c->esp += imp->arg_bytes;
    }
    g_cur_dll = dll0;
    g_cur_name = name0;
    g_cur_from = from0;
}

void host_stop(CpuState *c, const char *fmt, ...) {
    (void)c;
    fflush(stdout);
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    fprintf(stderr, "umbra_recomp: %s!%s: %s (called from 0x%08x)\n", g_cur_dll, g_cur_name, msg,
            g_cur_from);
    fflush(stderr);
    exit(RECOMP_EXIT_GUEST_FAULT);
}

void *host_ptr(CpuState *c, uint32_t va, uint32_t n, const char *what) {
    /* The sum is taken in 64 bits so that va + n cannot wrap. Address 0 is refused even for zero
       bytes; host_ptr_or_null is the way to allow it. */
    if ((uint64_t)va + n > GUEST_SPACE_SIZE || !guest_range_ok(g_host.mem, va, n) ||
        (n == 0 && va == 0))
        host_stop(c, "%s 0x%08x (%u bytes) is not in guest memory", what, va, n);
    return g_host.mem->base + va;
}

void *host_ptr_or_null(CpuState *c, uint32_t va, uint32_t n, const char *what) {
    return va ? host_ptr(c, va, n, what) : NULL;
}

char *host_str(CpuState *c, uint32_t va, const char *what) {
    for (uint32_t a = va;; a++) {
        if (a < va || !guest_range_ok(g_host.mem, a, 1))
            host_stop(c, "%s 0x%08x is not a string in guest memory", what, va);
        if (!g_host.mem->base[a]) break;
    }
    return (char *)g_host.mem->base + va;
}

uint16_t *host_wstr(CpuState *c, uint32_t va, uint32_t *len, const char *what) {
    uint32_t n = 0;
    for (uint32_t a = va;; a += 2u, n++) {
        if (a < va || !guest_range_ok(g_host.mem, a, 2))
            host_stop(c, "%s 0x%08x is not a wide string in guest memory", what, va);
        if (!mem_r16(c, a)) break;
    }
    if (len) *len = n;
    return (uint16_t *)(void *)(g_host.mem->base + va);
}

/* Requested sizes by block address: open addressing, grown at half full. */
static struct {
    uint32_t *key, *size;
    uint32_t cap, used;
} g_sizes;

/* Returns p's slot, or the empty slot where p belongs. The mask needs a power-of-two capacity, and
   the probe ends because size_put keeps half the slots empty. Key 0 marks an empty slot. */
static uint32_t size_slot(uint32_t p) {
    uint32_t i = (p >> 4) * 2654435761u & (g_sizes.cap - 1u);
    while (g_sizes.key[i] && g_sizes.key[i] != p) i = (i + 1u) & (g_sizes.cap - 1u);
    return i;
}

static int size_put(uint32_t p, uint32_t n) {
    /* With 1024 slots, entry 513 gives 2 * 513 = 1026 and doubles the table. Entries are placed
       anew because their slots depend on the capacity. */
    if (2u * (g_sizes.used + 1u) > g_sizes.cap) {
        const uint32_t old_cap = g_sizes.cap;
        uint32_t *old_key = g_sizes.key, *old_size = g_sizes.size;
        g_sizes.cap = old_cap ? 2u * old_cap : 1024u;
        g_sizes.key = calloc(g_sizes.cap, sizeof *g_sizes.key);
        g_sizes.size = calloc(g_sizes.cap, sizeof *g_sizes.size);
        if (!g_sizes.key || !g_sizes.size) return 0;
        for (uint32_t i = 0; i < old_cap; i++) {
            if (!old_key[i]) continue;
            const uint32_t j = size_slot(old_key[i]);
            g_sizes.key[j] = old_key[i];
            g_sizes.size[j] = old_size[i];
        }
        free(old_key);
        free(old_size);
    }
    const uint32_t i = size_slot(p);
    if (!g_sizes.key[i]) g_sizes.used++;
    g_sizes.key[i] = p;
    g_sizes.size[i] = n;
    return 1;
}

/* Removes p, moving later entries of its run back into the gap. */
static void size_drop(uint32_t p) {
    if (!g_sizes.cap) return;
    uint32_t i = size_slot(p);
    if (!g_sizes.key[i]) return;
    g_sizes.key[i] = 0;
    g_sizes.used--;
    /* A lookup stops at the first empty slot, so entries after the gap are taken out and put back.
       The put cannot grow the table here, since used is already below its value before the
       removal. */
    for (uint32_t j = (i + 1u) & (g_sizes.cap - 1u); g_sizes.key[j]; j = (j + 1u) & (g_sizes.cap - 1u)) {
        const uint32_t k = g_sizes.key[j], n = g_sizes.size[j];
        g_sizes.key[j] = 0;
        g_sizes.used--;
        size_put(k, n);
    }
}

uint32_t host_block_alloc(uint32_t n, int zero) {
    const uint32_t p = guest_heap_alloc(&g_host_heap, n, 16, zero);
    /* A block whose size cannot be recorded is given back and reported as an exhausted heap. */
    if (p && !size_put(p, n)) {
        guest_heap_free(&g_host_heap, p);
        return 0;
    }
    return p;
}

int host_block_free(uint32_t p) {
    if (!guest_heap_free(&g_host_heap, p)) return 0;
    size_drop(p);
    return 1;
}

uint32_t host_block_realloc(uint32_t p, uint32_t n, int zero) {
    const uint32_t q = guest_heap_realloc(&g_host_heap, p, n, zero);
    if (!q) return 0;
    if (p && q != p) size_drop(p);
    if (!size_put(q, n)) return q;
    return q;
}

uint32_t host_block_size(uint32_t p) {
    /* The heap decides whether p is live. Blocks from host_alloc have no entry in the size table,
       so for them the heap's own size is the answer. */
    if (guest_heap_size(&g_host_heap, p) == UINT32_MAX) return UINT32_MAX;
    if (!g_sizes.cap) return guest_heap_size(&g_host_heap, p);
    const uint32_t i = size_slot(p);
    return g_sizes.key[i] ? g_sizes.size[i] : guest_heap_size(&g_host_heap, p);
}

uint32_t host_alloc(CpuState *c, uint32_t n, int zero) {
    const uint32_t p = guest_heap_alloc(&g_host_heap, n, 16, zero);
    if (!p) host_stop(c, "the guest heap is exhausted (%u bytes asked)", n);
    return p;
}

uint32_t host_call_guest(CpuState *c, uint32_t target, unsigned argc, const uint32_t *argv) {
    /* Once a transfer has left one call back, the import's work is abandoned:
     * no further guest code runs from it. */
    if (g_import_transferred) return 0;
    const uint32_t esp = c->esp;
    for (unsigned i = argc; i-- > 0;) cpu_push32(c, argv[i]);
    cpu_push32(c, g_cur_from); /* a return address inside the caller of the import */
    /* The guest's floating-point environment while its code runs, the host's after. */
    recomp_fpu_call_back(c);
    recomp_call_indirect(c, target);
    recomp_fpu_call_out(c);
    /* A normal return pops the pushed address into eip, so another value means that control left
       the call some other way. */
    if (c->eip != g_cur_from) {
        g_import_transferred = 1; /* a longjmp or an unwind out of the call */
        return 0;
    }
    /* Drops the pushed arguments whether or not the callee released them. */
    c->esp = esp;
    return c->eax;
}
