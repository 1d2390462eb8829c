/* Resolving guest control transfers that the lifter could not bind to a C
 * function: lifted entry points by address, and import slots bound to host
 * implementations. */
#ifndef UMBRA_DISPATCH_H
#define UMBRA_DISPATCH_H

#include <stddef.h>
#include <stdint.h>

#include "guest_memory.h"
#include "recomp_dispatch.h"

/* Guest addresses that stand for imports: slot i of the import table holds
 * IMPORT_THUNK_BASE + IMPORT_THUNK_STRIDE * i. */
#define IMPORT_THUNK_BASE 0x7FFE0000u
#define IMPORT_THUNK_STRIDE 16u
#define IMPORT_THUNK_MAX 4096u

/* Checks the function table, commits the thunk area and writes every import
 * slot. Returns NULL or a message written into err. */
const char *dispatch_init(GuestMemory *m, char *err, size_t cap);

/* The lifted function whose entry is va, or NULL. */
RecompFn dispatch_find_function(uint32_t va);

#endif
