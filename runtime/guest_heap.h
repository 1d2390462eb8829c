/* The guest's allocator: first fit over one guest region, with the block
 * list kept on the host so that the guest cannot corrupt it. Pages are
 * committed as the region in use grows. */
#ifndef UMBRA_GUEST_HEAP_H
#define UMBRA_GUEST_HEAP_H

#include <stddef.h>
#include <stdint.h>

#include "guest_memory.h"

typedef struct HeapBlock {
    uint32_t addr, size;
    int used;
} HeapBlock;

typedef struct GuestHeap {
    GuestMemory *mem;
    uint32_t lo, hi;        /* region [lo, hi) */
    uint32_t top;           /* end of the blocks handed out so far */
    uint32_t committed_to;  /* [lo, committed_to) is committed */
    HeapBlock *blocks;      /* ascending, contiguous from lo to top */
    size_t count, cap;
} GuestHeap;

void guest_heap_init(GuestHeap *h, GuestMemory *mem, uint32_t lo, uint32_t hi);
void guest_heap_destroy(GuestHeap *h);

/* A block of at least n bytes (n 0 counts as 1) aligned to `align` (a power
 * of two), or 0. */
uint32_t guest_heap_alloc(GuestHeap *h, uint32_t n, uint32_t align, int zero);

/* 1 when p was the start of a live block. */
int guest_heap_free(GuestHeap *h, uint32_t p);

/* Resizes keeping the contents (zero-filling growth when asked); p 0 acts as
 * alloc. Returns the new address or 0 (the old block then stays). */
uint32_t guest_heap_realloc(GuestHeap *h, uint32_t p, uint32_t n, int zero);

/* Usable size of a live block, or UINT32_MAX. */
uint32_t guest_heap_size(const GuestHeap *h, uint32_t p);

#endif
