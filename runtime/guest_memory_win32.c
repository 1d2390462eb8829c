/*
 * Backs the guest space with VirtualAlloc: address space is reserved without access, and ranges
 * are committed later as read-write.
 */
#if defined(_WIN32)
#include <windows.h>

#include "guest_memory.h"

uint8_t *guest_space_reserve(size_t total) {
    return VirtualAlloc(NULL, total, MEM_RESERVE, PAGE_NOACCESS);
}

int guest_space_commit(uint8_t *start, size_t len) {
    return VirtualAlloc(start, len, MEM_COMMIT, PAGE_READWRITE) != NULL;
}

int guest_space_protect(uint8_t *start, size_t len, bool writable) {
    DWORD old;
    return VirtualProtect(start, len, writable ? PAGE_READWRITE : PAGE_READONLY, &old) != 0;
}

void guest_space_release(uint8_t *base, size_t total) {
    (void)total;
    /* MEM_RELEASE requires size 0 and the reservation's own start address. */
    VirtualFree(base, 0, MEM_RELEASE);
}

#endif
