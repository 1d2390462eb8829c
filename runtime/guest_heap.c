#include "guest_heap.h"

#include <stdlib.h>
#include <string.h>

#define HEAP_COMMIT_STEP (UINT32_C(1) << 20)
#define HEAP_GRAIN 16u
/* A request whose rounded class holds nothing looks through this many
 * blocks of its own class before it takes the top: enough to fill a heap
 * whose classes are mixed, and still a bound per call. */
#define HEAP_CLASS_SCAN 32u

static int ctz32(uint32_t v) { return __builtin_ctz(v); }
static int log2_32(uint32_t v) { return 31 - __builtin_clz(v); }

/* ---- live blocks by address ------------------------------------------------ */

static uint32_t slot_hash(uint32_t addr, uint32_t cap) {
    return (uint32_t)((addr >> 4) * UINT32_C(2654435761)) & (cap - 1u);
}

static uint32_t live_find(const GuestHeap *h, uint32_t addr) {
    if (!h->slot_cap) return HEAP_NONE;
    for (uint32_t s = slot_hash(addr, h->slot_cap);; s = (s + 1u) & (h->slot_cap - 1u)) {
        const uint32_t v = h->slots[s];
        if (!v) return HEAP_NONE;
        if (h->nodes[v - 1u].addr == addr) return v - 1u;
    }
}

static void live_put_slot(uint32_t *slots, uint32_t cap, uint32_t addr, uint32_t node) {
    uint32_t s = slot_hash(addr, cap);
    while (slots[s]) s = (s + 1u) & (cap - 1u);
    slots[s] = node + 1u;
}

static void live_insert(GuestHeap *h, uint32_t node) {
    live_put_slot(h->slots, h->slot_cap, h->nodes[node].addr, node);
    h->live++;
}

/* Linear probing with backward-shift deletion: no tombstones, so lookups
 * stay short however many blocks come and go. */
static void live_remove(GuestHeap *h, uint32_t node) {
    const uint32_t mask = h->slot_cap - 1u;
    uint32_t s = slot_hash(h->nodes[node].addr, h->slot_cap);
    while (h->slots[s] != node + 1u) s = (s + 1u) & mask;
    for (uint32_t next = (s + 1u) & mask;; next = (next + 1u) & mask) {
        const uint32_t v = h->slots[next];
        if (!v) break;
        const uint32_t home = slot_hash(h->nodes[v - 1u].addr, h->slot_cap);
        /* v may move into the hole when its home is not in (s, next]. */
        if (((next - home) & mask) >= ((next - s) & mask)) {
            h->slots[s] = v;
            s = next;
        }
    }
    h->slots[s] = 0;
    h->live--;
}

/* ---- nodes ---------------------------------------------------------------- */

/* Makes room for `k` more nodes and one more live block, so that the
 * operation that follows cannot fail halfway. */
static int reserve(GuestHeap *h, uint32_t k) {
    if (h->node_count + k > h->node_cap) {
        uint32_t ncap = h->node_cap ? h->node_cap * 2u : 64u;
        while (h->node_count + k > ncap) ncap *= 2u;
        HeapBlock *nb = realloc(h->nodes, (size_t)ncap * sizeof *nb);
        if (!nb) return 0;
        h->nodes = nb;
        h->node_cap = ncap;
    }
    if ((h->live + 1u) * 2u > h->slot_cap) {
        const uint32_t ncap = h->slot_cap ? h->slot_cap * 2u : 256u;
        uint32_t *ns = calloc(ncap, sizeof *ns);
        if (!ns) return 0;
        for (uint32_t s = 0; s < h->slot_cap; s++) {
            const uint32_t v = h->slots[s];
            if (v) live_put_slot(ns, ncap, h->nodes[v - 1u].addr, v - 1u);
        }
        free(h->slots);
        h->slots = ns;
        h->slot_cap = ncap;
    }
    return 1;
}

static uint32_t node_new(GuestHeap *h) {
    if (h->node_free != HEAP_NONE) {
        uint32_t i = h->node_free;
        h->node_free = h->nodes[i].next_free;
        return i;
    }
    return h->node_count++;
}

static void node_release(GuestHeap *h, uint32_t i) {
    h->nodes[i].next_free = h->node_free;
    h->node_free = i;
}

/* ---- size classes ------------------------------------------------------------ */

static void class_of(uint32_t size, int *fl, int *sl) {
    *fl = log2_32(size);
    *sl = (int)((size >> (*fl - HEAP_SL_BITS)) - (1u << HEAP_SL_BITS));
}

static void free_insert(GuestHeap *h, uint32_t i) {
    int fl, sl;
    class_of(h->nodes[i].size, &fl, &sl);
    const uint32_t head = h->heads[fl][sl];
    h->nodes[i].prev_free = HEAP_NONE;
    h->nodes[i].next_free = head;
    if (head != HEAP_NONE) h->nodes[head].prev_free = i;
    h->heads[fl][sl] = i;
    h->fl_bitmap |= 1u << fl;
    h->sl_bitmap[fl] |= 1u << sl;
}

static void free_remove(GuestHeap *h, uint32_t i) {
    int fl, sl;
    class_of(h->nodes[i].size, &fl, &sl);
    const HeapBlock b = h->nodes[i];
    if (b.prev_free != HEAP_NONE) h->nodes[b.prev_free].next_free = b.next_free;
    else h->heads[fl][sl] = b.next_free;
    if (b.next_free != HEAP_NONE) h->nodes[b.next_free].prev_free = b.prev_free;
    if (h->heads[fl][sl] == HEAP_NONE) {
        h->sl_bitmap[fl] &= ~(1u << sl);
        if (!h->sl_bitmap[fl]) h->fl_bitmap &= ~(1u << fl);
    }
}

/* A free block of at least `need` bytes, or HEAP_NONE: the head of the
 * smallest non-empty class whose every block is large enough. */
static uint32_t free_find(const GuestHeap *h, uint64_t need) {
    if (need > UINT32_MAX) return HEAP_NONE;
    const uint64_t rounded = need + (UINT64_C(1) << (log2_32((uint32_t)need) - HEAP_SL_BITS)) - 1u;
    if (rounded > UINT32_MAX) return HEAP_NONE;
    int fl, sl;
    class_of((uint32_t)rounded, &fl, &sl);
    uint32_t sl_map = h->sl_bitmap[fl] & (~0u << sl);
    if (!sl_map) {
        const uint32_t fl_map = fl + 1 < HEAP_FL_COUNT ? h->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (!fl_map) return HEAP_NONE;
        fl = ctz32(fl_map);
        sl_map = h->sl_bitmap[fl];
    }
    return h->heads[fl][ctz32(sl_map)];
}

/* A block of need's own class that is large enough, looking through at most
 * HEAP_CLASS_SCAN of them. */
static uint32_t free_scan_own_class(const GuestHeap *h, uint64_t need, uint32_t size, uint32_t align) {
    if (need > UINT32_MAX) return HEAP_NONE;
    int fl, sl;
    class_of((uint32_t)need, &fl, &sl);
    uint32_t i = h->heads[fl][sl];
    for (uint32_t k = 0; i != HEAP_NONE && k < HEAP_CLASS_SCAN; k++, i = h->nodes[i].next_free) {
        const HeapBlock *b = &h->nodes[i];
        const uint64_t start = ((uint64_t)b->addr + align - 1u) & ~(uint64_t)(align - 1u);
        if (start + size <= (uint64_t)b->addr + b->size) return i;
    }
    return HEAP_NONE;
}

/* ---- region ------------------------------------------------------------------- */

static int ensure_committed(GuestHeap *h, uint32_t end) {
    if (end <= h->committed_to) return 1;
    /* Commits in 1 MB steps to keep commits rare: with committed_to at 0x10000000, an end of
       0x10000010 commits up to 0x10100000. The 64-bit arithmetic keeps the rounding from wrapping
       near 4 GB. */
    uint64_t target = ((uint64_t)end + HEAP_COMMIT_STEP - 1u) / HEAP_COMMIT_STEP * HEAP_COMMIT_STEP;
    if (target > h->hi) target = h->hi;
    if (guest_memory_commit(h->mem, h->committed_to, (uint32_t)(target - h->committed_to))) return 0;
    h->committed_to = (uint32_t)target;
    return 1;
}

void guest_heap_init(GuestHeap *h, GuestMemory *mem, uint32_t lo, uint32_t hi) {
    memset(h, 0, sizeof *h);
    h->mem = mem;
    h->lo = h->top = h->committed_to = lo;
    h->hi = hi;
    h->last = h->node_free = HEAP_NONE;
    for (int f = 0; f < HEAP_FL_COUNT; f++)
        for (int s = 0; s < (1 << HEAP_SL_BITS); s++) h->heads[f][s] = HEAP_NONE;
}

void guest_heap_destroy(GuestHeap *h) {
    free(h->nodes);
    free(h->slots);
    memset(h, 0, sizeof *h);
}

/* Links a new node for [addr, addr + size) after `prev` in address order
 * (prev HEAP_NONE: at the front). */
static uint32_t link_after(GuestHeap *h, uint32_t prev, uint32_t addr, uint32_t size, uint32_t used) {
    const uint32_t i = node_new(h);
    const uint32_t next = prev != HEAP_NONE ? h->nodes[prev].next_phys : HEAP_NONE;
    h->nodes[i] = (HeapBlock){addr, size, prev, next, HEAP_NONE, HEAP_NONE, used};
    if (prev != HEAP_NONE) h->nodes[prev].next_phys = i;
    if (next != HEAP_NONE) h->nodes[next].prev_phys = i;
    else h->last = i;
    return i;
}

static void unlink_phys(GuestHeap *h, uint32_t i) {
    const HeapBlock b = h->nodes[i];
    if (b.prev_phys != HEAP_NONE) h->nodes[b.prev_phys].next_phys = b.next_phys;
    if (b.next_phys != HEAP_NONE) h->nodes[b.next_phys].prev_phys = b.prev_phys;
    else h->last = b.prev_phys;
    node_release(h, i);
}

/* Takes [start, start + size) out of free block i, giving what lies before
 * and after it back to the free lists. */
static void carve(GuestHeap *h, uint32_t i, uint32_t start, uint32_t size) {
    const HeapBlock b = h->nodes[i];
    const uint32_t before = start - b.addr, after = b.addr + b.size - (start + size);
    free_remove(h, i);
    if (before) free_insert(h, link_after(h, b.prev_phys, b.addr, before, 0));
    if (after) free_insert(h, link_after(h, i, start + size, after, 0));
    h->nodes[i].addr = start;
    h->nodes[i].size = size;
    h->nodes[i].used = 1;
    live_insert(h, i);
}

/* Takes the block from the top, or gives HEAP_NONE. */
static uint32_t from_top(GuestHeap *h, uint32_t size, uint32_t align) {
    const uint64_t start = ((uint64_t)h->top + align - 1u) & ~(uint64_t)(align - 1u);
    if (start + size > h->hi || !ensure_committed(h, (uint32_t)(start + size))) return HEAP_NONE;
    if (start > h->top) free_insert(h, link_after(h, h->last, h->top, (uint32_t)(start - h->top), 0));
    const uint32_t i = link_after(h, h->last, (uint32_t)start, size, 1);
    live_insert(h, i);
    h->top = (uint32_t)(start + size);
    return i;
}

uint32_t guest_heap_alloc(GuestHeap *h, uint32_t n, uint32_t align, int zero) {
    if (n == 0) n = 1;
    if (align < HEAP_GRAIN) align = HEAP_GRAIN;
    const uint64_t size64 = ((uint64_t)n + HEAP_GRAIN - 1u) & ~(uint64_t)(HEAP_GRAIN - 1u);
    if (size64 > h->hi - h->lo) return 0;
    const uint32_t size = (uint32_t)size64;
    const uint64_t need = size64 + align - HEAP_GRAIN;

    if (!reserve(h, 2)) return 0;
    uint32_t i = free_find(h, need);
    if (i == HEAP_NONE && (uint64_t)h->top + need > h->hi) i = free_scan_own_class(h, need, size, align);
    if (i != HEAP_NONE) {
        const uint32_t addr = h->nodes[i].addr;
        const uint32_t start = (uint32_t)(((uint64_t)addr + align - 1u) & ~(uint64_t)(align - 1u));
        carve(h, i, start, size);
    } else {
        i = from_top(h, size, align);
    }
    if (i == HEAP_NONE) return 0;
    const uint32_t p = h->nodes[i].addr;
    /* Space may have been handed out before and given back by a free. */
    if (zero) memset(h->mem->base + p, 0, size);
    return p;
}

int guest_heap_free(GuestHeap *h, uint32_t p) {
    uint32_t i = live_find(h, p);
    if (i == HEAP_NONE) return 0;
    live_remove(h, i);
    h->nodes[i].used = 0;
    const uint32_t next = h->nodes[i].next_phys;
    if (next != HEAP_NONE && !h->nodes[next].used) {
        free_remove(h, next);
        h->nodes[i].size += h->nodes[next].size;
        unlink_phys(h, next);
    }
    const uint32_t prev = h->nodes[i].prev_phys;
    if (prev != HEAP_NONE && !h->nodes[prev].used) {
        free_remove(h, prev);
        h->nodes[prev].size += h->nodes[i].size;
        unlink_phys(h, i);
        i = prev;
    }
    /* A free block at the end gives its space back to the top. */
    if (h->nodes[i].next_phys == HEAP_NONE) {
        h->top = h->nodes[i].addr;
        unlink_phys(h, i);
    } else {
        free_insert(h, i);
    }
    return 1;
}

uint32_t guest_heap_size(const GuestHeap *h, uint32_t p) {
    const uint32_t i = live_find(h, p);
    return i == HEAP_NONE ? UINT32_MAX : h->nodes[i].size;
}

/* Grows live block i in place to `size` bytes when the free block after it,
 * or the top, has the room. */
static int grow_in_place(GuestHeap *h, uint32_t i, uint32_t size) {
    HeapBlock *b = &h->nodes[i];
    const uint32_t extra = size - b->size;
    if (b->next_phys == HEAP_NONE) {
        if ((uint64_t)h->top + extra > h->hi || !ensure_committed(h, h->top + extra)) return 0;
        h->top += extra;
        h->nodes[i].size = size;
        return 1;
    }
    const uint32_t next = b->next_phys;
    if (h->nodes[next].used || h->nodes[next].size < extra) return 0;
    free_remove(h, next);
    if (h->nodes[next].size == extra) {
        unlink_phys(h, next);
    } else {
        h->nodes[next].addr += extra;
        h->nodes[next].size -= extra;
        free_insert(h, next);
    }
    h->nodes[i].size = size;
    return 1;
}

uint32_t guest_heap_realloc(GuestHeap *h, uint32_t p, uint32_t n, int zero) {
    if (!p) return guest_heap_alloc(h, n, HEAP_GRAIN, zero);
    const uint32_t i = live_find(h, p);
    if (i == HEAP_NONE) return 0;
    const uint32_t old = h->nodes[i].size;
    if (n <= old && n != 0) return p;
    const uint64_t size64 = ((uint64_t)(n ? n : 1u) + HEAP_GRAIN - 1u) & ~(uint64_t)(HEAP_GRAIN - 1u);
    if (size64 > h->hi - h->lo) return 0;
    if (size64 > old && grow_in_place(h, i, (uint32_t)size64)) {
        if (zero) memset(h->mem->base + p + old, 0, (uint32_t)size64 - old);
        return p;
    }
    const uint32_t q = guest_heap_alloc(h, n, HEAP_GRAIN, zero);
    if (!q) return 0;
    memcpy(h->mem->base + q, h->mem->base + p, old < size64 ? old : (uint32_t)size64);
    guest_heap_free(h, p);
    return q;
}
