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

/* A guest address for DLL!name as GetProcAddress hands it out: the guest
 * address of a data row's storage, or a thunk bound to the function row; 0
 * when no table has it. */
uint32_t dispatch_proc_address(const char *dll, const char *name);

/* 1 with the import's names when va lies in the thunk of an import. Safe in
 * a signal handler. */
int dispatch_thunk_name(uint32_t va, const char **dll, const char **name);

/* The lifted function whose entry is va, or NULL. */
RecompFn dispatch_find_function(uint32_t va);

#endif
