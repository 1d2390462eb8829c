/* Host implementations of the Windows imports the guest calls. Each one is
 * reached by `call [iat_slot]` (or a `jmp [iat_slot]` thunk), so the return
 * address is on the guest stack: the implementation reads its arguments at
 * esp+4.., sets eax (and edx), and the dispatcher pops the return address
 * into eip and, for stdcall, releases the argument bytes. */
#ifndef UMBRA_HOST_IMPORTS_H
#define UMBRA_HOST_IMPORTS_H

#include <stdint.h>

#include "guest_memory.h"
#include "recomp_cpu.h"
#include "runtime_settings.h"

typedef void (*HostFn)(CpuState *c);

typedef struct HostImport {
    const char *dll;      /* lower case, with ".dll" */
    const char *name;
    uint32_t arg_bytes;   /* released on return: stdcall argument size, 0 for cdecl */
    HostFn fn;
} HostImport;

/* Guest regions the host functions own. */
typedef struct HostEnv {
    GuestMemory *mem;
    const RuntimeSettings *settings;
    uint32_t image_base;
    uint32_t cmdline_va;    /* NUL-terminated guest command line */
    uint32_t heap_lo, heap_hi;
} HostEnv;

void host_imports_init(const HostEnv *env);

/* The host implementation of DLL!name (DLL compared ignoring ASCII case), or
 * NULL. */
const HostImport *find_host_import(const char *dll, const char *name);

/* Runs an import with the guest's stack discipline. */
void host_call_import(CpuState *c, const HostImport *imp);

/* Copies the guest's NUL-terminated string at va into buf; 0 when it is not
 * in committed memory or does not fit. */
int read_guest_string(const GuestMemory *m, uint32_t va, char *buf, uint32_t cap);

#endif
