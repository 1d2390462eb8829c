/*
 * Fills in the guest's thread and process blocks and sets up the image's static TLS.
 * guest_teb_init writes straight through the memory base, without a CpuState, so the pages of both
 * blocks must already be committed. guest_tls_init stores the TLS pointer into the TEB and needs
 * g_host.mem and g_host_heap ready; guest_tls_attach runs the callbacks listed in the same
 * directory.
 */
#include "guest_teb.h"

#include <stdio.h>
#include <string.h>

#include "host_imports.h"

static void put32(GuestMemory *m, uint32_t va, uint32_t v) { memcpy(m->base + va, &v, 4); }

void guest_teb_init(GuestMemory *m, const GuestThreadBlocks *b) {
    /* The handler chain starts empty: 0xFFFFFFFF is its end mark. */
    put32(m, b->teb + TEB_SEH_CHAIN, 0xFFFFFFFFu);
    put32(m, b->teb + TEB_STACK_BASE, b->stack_hi);
    put32(m, b->teb + TEB_STACK_LIMIT, b->stack_lo);
    put32(m, b->teb + TEB_SELF, b->teb);
    put32(m, b->teb + TEB_PROCESS_ID, b->process_id);
    put32(m, b->teb + TEB_THREAD_ID, b->thread_id);
    put32(m, b->teb + TEB_PEB, b->peb);
    put32(m, b->peb + PEB_IMAGE_BASE, b->image_base);
    put32(m, b->peb + PEB_PROCESS_HEAP, b->process_heap);
    put32(m, b->peb + PEB_NUMBER_OF_PROCESSORS, 1u);
    /* The version Wine 8 reports by default (Windows 7 SP1). */
    put32(m, b->peb + PEB_OS_MAJOR, 6u);
    put32(m, b->peb + PEB_OS_MINOR, 1u);
    put32(m, b->peb + PEB_OS_BUILD, 7601u);
    put32(m, b->peb + PEB_OS_PLATFORM, 2u);
}

/* The TLS directory (IMAGE_TLS_DIRECTORY32) of the mapped image, or 0. */
static uint32_t tls_directory(CpuState *c, uint32_t base) {
    const uint32_t pe = base + mem_r32(c, base + 0x3Cu);
    const uint32_t opt = pe + 24u;
    /* TLS is data directory 9, so it exists only when the count is at least 10; its RVA is then at
       opt + 168. */
    if (mem_r32(c, opt + 92u) <= 9u) return 0;
    const uint32_t rva = mem_r32(c, opt + 96u + 8u * 9u);
    const uint32_t size = mem_r32(c, opt + 96u + 8u * 9u + 4u);
    return rva && size >= 24u ? base + rva : 0;
}

const char *guest_tls_init(CpuState *c, uint32_t base, uint32_t teb, char *err, unsigned cap) {
    GuestMemory *m = g_host.mem;
    const uint32_t dir = tls_directory(c, base);
    if (!dir) return NULL;
    if (!guest_range_ok(m, dir, 24u)) {
        snprintf(err, cap, "the TLS directory at 0x%08x lies outside the image", dir);
        return err;
    }
    /* The directory holds virtual addresses, not RVAs, so base is not added. */
    const uint32_t start = mem_r32(c, dir), end = mem_r32(c, dir + 4u);
    const uint32_t index_va = mem_r32(c, dir + 8u), zero_fill = mem_r32(c, dir + 16u);
    if (end < start || !guest_range_ok(m, start, end - start) ||
        (index_va && !guest_range_ok(m, index_va, 4u)) || zero_fill > (64u << 20)) {
        snprintf(err, cap, "the TLS directory at 0x%08x names data outside the image", dir);
        return err;
    }
    const uint32_t size = end - start + zero_fill;
    /* With 16 bytes of data and a zero fill of 32 the block is 48 bytes; it comes zeroed, so
       copying the 16 leaves the tail correct. An empty template still gets 4 bytes. */
    const uint32_t block = guest_heap_alloc(&g_host_heap, size ? size : 4u, 16, 1);
    const uint32_t array = guest_heap_alloc(&g_host_heap, 64u * 4u, 16, 1);
    if (!block || !array) return "no guest memory for the TLS block";
    memcpy(m->base + block, m->base + start, end - start);
    mem_w32(c, array, block);
    mem_w32(c, teb + TEB_TLS_POINTER, array);
    /* The block sits in slot 0 of the array, so the image's index is 0. */
    if (index_va) mem_w32(c, index_va, 0u);
    return NULL;
}

void guest_tls_attach(CpuState *c, uint32_t base) {
    const uint32_t dir = tls_directory(c, base);
    if (!dir || !guest_range_ok(g_host.mem, dir, 24u)) return;
    uint32_t list = mem_r32(c, dir + 12u);
    /* The list ends at a null entry, or where committed memory ends. */
    for (; list && guest_range_ok(g_host.mem, list, 4u); list += 4u) {
        const uint32_t fn = mem_r32(c, list);
        if (!fn) break;
        const uint32_t args[3] = {base, 1u /* DLL_PROCESS_ATTACH */, 0u};
        host_call_guest(c, fn, 3, args);
    }
}
