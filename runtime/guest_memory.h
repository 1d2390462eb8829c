/* The guest's 32-bit address space: one host reservation of 4 GiB plus a
 * guard, with pages committed as the runtime maps them. Guest address a is
 * host address base + a, so no guest address reaches host memory; touching
 * a page that was never committed is caught and reported with the guest
 * address (fault_report.h). */
#ifndef UMBRA_GUEST_MEMORY_H
#define UMBRA_GUEST_MEMORY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define GUEST_SPACE_SIZE (UINT64_C(1) << 32)
#define GUEST_GUARD_SIZE (UINT64_C(1) << 20)
#define GUEST_PAGE_SIZE 0x1000u
/* Host memory in front of guest address 0, kept writable, that holds the
 * CpuState (cpu_state_create in recomp_cpu.h). A multiple of the allocation
 * granularity of every host. */
#define GUEST_STATE_SPAN (UINT64_C(1) << 16)

typedef struct GuestMemory {
    uint8_t *base;        /* host address of guest address 0 */
    uint8_t *committed;   /* one bit per guest page */
    uint8_t *readonly;    /* one bit per committed page that takes no writes */
} GuestMemory;

/* Reserves the space and commits the state area in front of it; returns
 * NULL or a message. */
const char *guest_memory_reserve(GuestMemory *m);

struct recomp_cpu_state;
/* Creates the run's CpuState for this guest space in front of it: zeroed,
 * mem and mem_size set. */
struct recomp_cpu_state *guest_memory_state(const GuestMemory *m);
void guest_memory_release(GuestMemory *m);

/* Makes [addr, addr + size) readable and writable (zero-filled the first
 * time, writable again if it was read-only); the range is widened to whole
 * pages. Returns NULL or a message. */
const char *guest_memory_commit(GuestMemory *m, uint32_t addr, uint32_t size);

/* Makes the committed pages of [addr, addr + size) (widened to whole pages)
 * writable, or read-only: a write there then faults like an access to an
 * unmapped page (fault_report.h). Returns NULL or a message. */
const char *guest_memory_set_writable(GuestMemory *m, uint32_t addr, uint32_t size, bool writable);

/* True when the page holding addr is committed and read-only. Safe inside a
 * signal handler. */
bool guest_page_readonly(const GuestMemory *m, uint32_t addr);

/* True when every byte of [addr, addr + size) is committed. size 0 is true. */
bool guest_range_ok(const GuestMemory *m, uint32_t addr, uint32_t size);

/* Platform part (guest_memory_posix.c, guest_memory_win32.c): reserves
 * total bytes of address space, no access (NULL on failure); makes a
 * reserved range readable and writable (1) or fails (0); makes a committed
 * range writable or read-only (1) or fails (0); gives it all back. */
uint8_t *guest_space_reserve(size_t total);
int guest_space_commit(uint8_t *start, size_t len);
int guest_space_protect(uint8_t *start, size_t len, bool writable);
void guest_space_release(uint8_t *base, size_t total);

#endif
