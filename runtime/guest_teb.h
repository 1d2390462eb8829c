/* The thread and process environment blocks the guest finds at fs and
 * fs:[0x30], and the image's TLS directory set up as the Windows loader does:
 * the template copied into the thread's block, the index written, and the
 * callbacks called with DLL_PROCESS_ATTACH before the entry point. */
#ifndef UMBRA_GUEST_TEB_H
#define UMBRA_GUEST_TEB_H

#include <stdint.h>

#include "guest_memory.h"
#include "recomp_cpu.h"

/* TEB fields the guest reads (offsets into the TEB). */
enum {
    TEB_SEH_CHAIN = 0x00,     /* 0xFFFFFFFF: the chain's end */
    TEB_STACK_BASE = 0x04,
    TEB_STACK_LIMIT = 0x08,
    TEB_SELF = 0x18,
    TEB_PROCESS_ID = 0x20,
    TEB_THREAD_ID = 0x24,
    TEB_TLS_POINTER = 0x2C,   /* the image TLS blocks, by TLS index */
    TEB_PEB = 0x30,
    TEB_LAST_ERROR = 0x34,
    TEB_TLS_SLOTS = 0xE10,    /* TlsAlloc's 64 slots */
    TEB_TLS_SLOT_COUNT = 64,
    TEB_SIZE = 0x1000,
};

/* PEB fields. */
enum {
    PEB_BEING_DEBUGGED = 0x02,
    PEB_IMAGE_BASE = 0x08,
    PEB_PROCESS_HEAP = 0x18,
    PEB_NUMBER_OF_PROCESSORS = 0x64,
    PEB_OS_MAJOR = 0xA4,
    PEB_OS_MINOR = 0xA8,
    PEB_OS_BUILD = 0xAC,
    PEB_OS_PLATFORM = 0xB0,
};

typedef struct GuestThreadBlocks {
    uint32_t teb, peb;
    uint32_t stack_lo, stack_hi;
    uint32_t image_base;
    uint32_t process_heap;
    uint32_t process_id, thread_id;
} GuestThreadBlocks;

/* Fills the TEB and PEB (both committed, zeroed pages). */
void guest_teb_init(GuestMemory *m, const GuestThreadBlocks *b);

/* Reads the image's TLS directory; with one, allocates the thread's block
 * (from the guest heap), copies the template, writes the index and the TLS
 * array. Returns NULL or a message. */
const char *guest_tls_init(CpuState *c, uint32_t image_base, uint32_t teb, char *err, unsigned cap);

/* Calls the TLS callbacks with DLL_PROCESS_ATTACH, in order. */
void guest_tls_attach(CpuState *c, uint32_t image_base);

#endif
