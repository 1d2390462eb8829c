/* The guest's allocator over one guest region. Every call costs a bounded
 * amount of work, however many blocks are live: free blocks sit in
 * segregated lists by size class (two-level, with a bitmap per level, so the
 * smallest non-empty class that fits is found by two bit scans), blocks know
 * their neighbours in address order for coalescing, and live blocks are
 * found by address through a hash table. All of this bookkeeping is kept on
 * the host, so the guest cannot corrupt it. Pages are committed as the
 * region in use grows; the space above the highest block ("the top") is
 * handed out when no free block fits. */
#ifndef UMBRA_GUEST_HEAP_H
#define UMBRA_GUEST_HEAP_H

#include <stddef.h>
#include <stdint.h>

#include "guest_memory.h"

/* First level: floor(log2(size)); second level: 2^HEAP_SL_BITS linear
 * steps within it. */
#define HEAP_SL_BITS 4
#define HEAP_FL_COUNT 32
#define HEAP_NONE UINT32_MAX

typedef struct HeapBlock {
    uint32_t addr, size;
    uint32_t prev_phys, next_phys; /* neighbours in address order (node index), or HEAP_NONE */
    uint32_t prev_free, next_free; /* links in its size class while free */
    uint32_t used;
} HeapBlock;

typedef struct GuestHeap {
    GuestMemory *mem;
    uint32_t lo, hi;        /* region [lo, hi) */
    uint32_t top;           /* end of the highest block; [top, hi) is untouched */
    uint32_t committed_to;  /* [lo, committed_to) is committed */
    uint32_t last;          /* the highest block (node index), or HEAP_NONE */

    HeapBlock *nodes;       /* node pool; unused nodes are chained through next_free */
    uint32_t node_count, node_cap, node_free;

    uint32_t fl_bitmap;
    uint32_t sl_bitmap[HEAP_FL_COUNT];
    uint32_t heads[HEAP_FL_COUNT][1u << HEAP_SL_BITS];

    uint32_t *slots;        /* live blocks by address: node index + 1, 0 empty */
    uint32_t slot_cap, live;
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
