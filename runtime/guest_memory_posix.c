#if !defined(_WIN32)
#define _DEFAULT_SOURCE 1
#include <sys/mman.h>

#include "guest_memory.h"

uint8_t *guest_space_reserve(size_t total) {
    void *p = mmap(NULL, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? NULL : p;
}

int guest_space_commit(uint8_t *start, size_t len) {
    return mprotect(start, len, PROT_READ | PROT_WRITE) == 0;
}

int guest_space_protect(uint8_t *start, size_t len, bool writable) {
    return mprotect(start, len, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
}

void guest_space_release(uint8_t *base, size_t total) { munmap(base, total); }

#endif
