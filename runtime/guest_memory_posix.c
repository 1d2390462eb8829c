#if !defined(_WIN32)
#define _DEFAULT_SOURCE 1
#include <sys/mman.h>
#include <unistd.h>

#include "guest_memory.h"

uint8_t *guest_space_reserve(size_t total) {
    void *p = mmap(NULL, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? NULL : p;
}

int guest_space_commit(uint8_t *start, size_t len) {
    return mprotect(start, len, PROT_READ | PROT_WRITE) == 0;
}

/* On a host whose pages are larger than the guest's 4 KiB, a range is made
 * writable in whole host pages around it, and read-only only in the host
 * pages that lie wholly inside it: a host page shared with writable guest
 * pages stays writable. */
int guest_space_protect(uint8_t *start, size_t len, bool writable) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t lo = (uintptr_t)start, hi = (uintptr_t)start + len;
    if (writable) {
        lo &= ~(page - 1u);
        hi = (hi + page - 1u) & ~(page - 1u);
    } else {
        lo = (lo + page - 1u) & ~(page - 1u);
        hi &= ~(page - 1u);
        if (lo >= hi) return 1;
    }
    return mprotect((void *)lo, hi - lo, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
}

void guest_space_release(uint8_t *base, size_t total) { munmap(base, total); }

#endif
