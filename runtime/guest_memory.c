/*
 * Keeps the guest's 4 GiB space as one host reservation and records the state of its 4 KiB pages
 * in two bitmaps. The platform calls change the real protection first and the bits follow only on
 * success, so a failed call leaves the maps as they were. Reserve must come before any commit,
 * because commit adds to base and writes the maps.
 */
#include "guest_memory.h"

#include "recomp_cpu.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>


_Static_assert(sizeof(void *) == 8, "the guest space needs a 64-bit host");

static const uint64_t k_pages = GUEST_SPACE_SIZE / GUEST_PAGE_SIZE;

const char *guest_memory_reserve(GuestMemory *m) {
    const size_t total = (size_t)(GUEST_STATE_SPAN + GUEST_SPACE_SIZE + GUEST_GUARD_SIZE);
    memset(m, 0, sizeof *m);
    m->committed = calloc((size_t)(k_pages / 8u), 1);
    m->readonly = calloc((size_t)(k_pages / 8u), 1);
    if (!m->committed || !m->readonly) {
        free(m->committed);
        free(m->readonly);
        m->committed = m->readonly = NULL;
        return "out of host memory for the guest page map";
    }
    uint8_t *p = guest_space_reserve(total);
    /* From here on a failure leaves the maps allocated and base NULL; guest_memory_release then
       frees just the maps. */
    if (!p) return "cannot reserve 4 GiB of address space for the guest";
    if (!guest_space_commit(p, (size_t)GUEST_STATE_SPAN)) {
        guest_space_release(p, total);
        return "cannot commit the processor state";
    }
    /* base skips the state area, so release has to subtract the same span to reach the
       reservation's start. */
    m->base = p + GUEST_STATE_SPAN;
    return NULL;
}

_Static_assert(RECOMP_STATE_ROOM <= GUEST_STATE_SPAN, "the state fits in front of the guest space");

struct recomp_cpu_state *guest_memory_state(const GuestMemory *m) {
    return cpu_state_create(m->base, GUEST_SPACE_SIZE);
}

void guest_memory_release(GuestMemory *m) {
    if (m->base) {
        guest_space_release(m->base - GUEST_STATE_SPAN,
                            (size_t)(GUEST_STATE_SPAN + GUEST_SPACE_SIZE + GUEST_GUARD_SIZE));
    }
    free(m->committed);
    free(m->readonly);
    memset(m, 0, sizeof *m);
}

const char *guest_memory_commit(GuestMemory *m, uint32_t addr, uint32_t size) {
    if (size == 0) return NULL;
    const uint64_t first = addr / GUEST_PAGE_SIZE;
    /* The 64-bit sum keeps a range at the top from wrapping: addr 0xFFFFF000 with size 0x1000 ends
       in page 0xFFFFF, while size 0x1001 gives page 0x100000 and is refused. */
    const uint64_t last = ((uint64_t)addr + size - 1u) / GUEST_PAGE_SIZE;
    if (last >= k_pages) return "guest range runs past 4 GiB";
    uint8_t *start = m->base + first * GUEST_PAGE_SIZE;
    const size_t len = (size_t)((last - first + 1u) * GUEST_PAGE_SIZE);
    if (!guest_space_commit(start, len)) return "cannot commit guest memory";
    for (uint64_t p = first; p <= last; p++) {
        m->committed[p / 8u] |= (uint8_t)(1u << (p % 8u));
        /* The commit makes the pages writable, so an earlier read-only mark has to go. */
        m->readonly[p / 8u] &= (uint8_t)~(1u << (p % 8u));
    }
    return NULL;
}

const char *guest_memory_set_writable(GuestMemory *m, uint32_t addr, uint32_t size, bool writable) {
    if (size == 0) return NULL;
    /* A single uncommitted page refuses the whole range before any protection changes. */
    if (!guest_range_ok(m, addr, size)) return "guest range is not committed";
    const uint64_t first = addr / GUEST_PAGE_SIZE;
    const uint64_t last = ((uint64_t)addr + size - 1u) / GUEST_PAGE_SIZE;
    uint8_t *start = m->base + first * GUEST_PAGE_SIZE;
    const size_t len = (size_t)((last - first + 1u) * GUEST_PAGE_SIZE);
    if (!guest_space_protect(start, len, writable))
        return "cannot change the protection of guest memory";
    for (uint64_t p = first; p <= last; p++) {
        const uint8_t bit = (uint8_t)(1u << (p % 8u));
        if (writable) m->readonly[p / 8u] &= (uint8_t)~bit;
        else m->readonly[p / 8u] |= bit;
    }
    return NULL;
}

bool guest_page_readonly(const GuestMemory *m, uint32_t addr) {
    const uint32_t p = addr / GUEST_PAGE_SIZE;
    /* The null test covers a GuestMemory that release has zeroed, where there is no map to index. */
    return m->readonly && (m->committed[p / 8u] & m->readonly[p / 8u] & (1u << (p % 8u))) != 0;
}

bool guest_range_ok(const GuestMemory *m, uint32_t addr, uint32_t size) {
    if (size == 0) return true;
    const uint64_t last = ((uint64_t)addr + size - 1u) / GUEST_PAGE_SIZE;
    if (last >= k_pages) return false;
    for (uint64_t p = addr / GUEST_PAGE_SIZE; p <= last; p++) {
        if (!(m->committed[p / 8u] & (1u << (p % 8u)))) return false;
    }
    return true;
}
