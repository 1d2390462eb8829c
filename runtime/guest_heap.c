#include "guest_heap.h"

#include <stdlib.h>
#include <string.h>

#define HEAP_COMMIT_STEP (UINT32_C(1) << 20)

void guest_heap_init(GuestHeap *h, GuestMemory *mem, uint32_t lo, uint32_t hi) {
    memset(h, 0, sizeof *h);
    h->mem = mem;
    h->lo = h->top = h->committed_to = lo;
    h->hi = hi;
}

void guest_heap_destroy(GuestHeap *h) {
    free(h->blocks);
    memset(h, 0, sizeof *h);
}

static int insert_block(GuestHeap *h, size_t at, HeapBlock b) {
    if (h->count == h->cap) {
        size_t ncap = h->cap ? h->cap * 2 : 64;
        HeapBlock *nb = realloc(h->blocks, ncap * sizeof *nb);
        if (!nb) return 0;
        h->blocks = nb;
        h->cap = ncap;
    }
    memmove(h->blocks + at + 1, h->blocks + at, (h->count - at) * sizeof *h->blocks);
    h->blocks[at] = b;
    h->count++;
    return 1;
}

static void remove_block(GuestHeap *h, size_t at) {
    memmove(h->blocks + at, h->blocks + at + 1, (h->count - at - 1) * sizeof *h->blocks);
    h->count--;
}

/* Index of the block starting at p, or count. */
static size_t find_block(const GuestHeap *h, uint32_t p) {
    size_t lo = 0, hi = h->count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (h->blocks[mid].addr < p) lo = mid + 1;
        else hi = mid;
    }
    return (lo < h->count && h->blocks[lo].addr == p) ? lo : h->count;
}

static int ensure_committed(GuestHeap *h, uint32_t end) {
    if (end <= h->committed_to) return 1;
    uint64_t target = ((uint64_t)end + HEAP_COMMIT_STEP - 1u) / HEAP_COMMIT_STEP * HEAP_COMMIT_STEP;
    if (target > h->hi) target = h->hi;
    if (guest_memory_commit(h->mem, h->committed_to, (uint32_t)(target - h->committed_to))) return 0;
    h->committed_to = (uint32_t)target;
    return 1;
}

/* Marks [addr, addr+size) of free block i used, splitting off the free
 * space before and after it. */
static int carve(GuestHeap *h, size_t i, uint32_t addr, uint32_t size) {
    HeapBlock b = h->blocks[i];
    const uint32_t before = addr - b.addr;
    const uint32_t after = b.size - before - size;
    h->blocks[i] = (HeapBlock){addr, size, 1};
    if (after && !insert_block(h, i + 1, (HeapBlock){addr + size, after, 0})) return 0;
    if (before && !insert_block(h, i, (HeapBlock){b.addr, before, 0})) return 0;
    return 1;
}

uint32_t guest_heap_alloc(GuestHeap *h, uint32_t n, uint32_t align, int zero) {
    if (n == 0) n = 1;
    const uint64_t size64 = ((uint64_t)n + 15u) & ~UINT64_C(15);
    if (size64 > h->hi - h->lo) return 0;
    const uint32_t size = (uint32_t)size64;
    for (size_t i = 0; i < h->count; i++) {
        const HeapBlock b = h->blocks[i];
        if (b.used) continue;
        const uint64_t start = ((uint64_t)b.addr + align - 1u) & ~(uint64_t)(align - 1u);
        if (start + size > (uint64_t)b.addr + b.size) continue;
        if (!carve(h, i, (uint32_t)start, size)) return 0;
        if (zero) memset(h->mem->base + start, 0, size);
        return (uint32_t)start;
    }
    const uint64_t start = ((uint64_t)h->top + align - 1u) & ~(uint64_t)(align - 1u);
    if (start + size > h->hi || !ensure_committed(h, (uint32_t)(start + size))) return 0;
    if (start > h->top) {
        if (!insert_block(h, h->count, (HeapBlock){h->top, (uint32_t)(start - h->top), 0})) return 0;
    }
    if (!insert_block(h, h->count, (HeapBlock){(uint32_t)start, size, 1})) return 0;
    h->top = (uint32_t)(start + size);
    /* Space above the top may have been handed out before and given back by a free. */
    if (zero) memset(h->mem->base + start, 0, size);
    return (uint32_t)start;
}

int guest_heap_free(GuestHeap *h, uint32_t p) {
    size_t i = find_block(h, p);
    if (i == h->count || !h->blocks[i].used) return 0;
    h->blocks[i].used = 0;
    if (i + 1 < h->count && !h->blocks[i + 1].used) {
        h->blocks[i].size += h->blocks[i + 1].size;
        remove_block(h, i + 1);
    }
    if (i > 0 && !h->blocks[i - 1].used) {
        h->blocks[i - 1].size += h->blocks[i].size;
        remove_block(h, i);
        i--;
    }
    /* A free block at the end gives its space back to the top. */
    if (i + 1 == h->count) {
        h->top = h->blocks[i].addr;
        remove_block(h, i);
    }
    return 1;
}

uint32_t guest_heap_size(const GuestHeap *h, uint32_t p) {
    size_t i = find_block(h, p);
    if (i == h->count || !h->blocks[i].used) return UINT32_MAX;
    return h->blocks[i].size;
}

uint32_t guest_heap_realloc(GuestHeap *h, uint32_t p, uint32_t n, int zero) {
    if (!p) return guest_heap_alloc(h, n, 16, zero);
    const uint32_t old = guest_heap_size(h, p);
    if (old == UINT32_MAX) return 0;
    if (n <= old && n != 0) return p;
    uint32_t q = guest_heap_alloc(h, n, 16, zero);
    if (!q) return 0;
    memcpy(h->mem->base + q, h->mem->base + p, old);
    guest_heap_free(h, p);
    return q;
}
