/* Host implementations of the Windows imports the guest calls, one table per
 * DLL (imports_kernel32.c, imports_msvcrt.c), and the helpers they share.
 *
 * A function row is reached by `call [iat_slot]` (or a `jmp [iat_slot]`
 * thunk), so the return address is on the guest stack: the implementation
 * reads its arguments at esp+4.., sets eax (and edx, or ST(0) for a double),
 * and the dispatcher pops the return address into eip and, for stdcall,
 * releases the argument bytes.
 *
 * A data row (msvcrt's `_iob`, `__initenv` ...) is guest storage with the
 * variable's real layout: its IAT slot holds the guest address of the data,
 * as the Windows loader would write it.
 *
 * Every guest pointer and length an import receives is checked against
 * committed guest memory (host_ptr, host_str): a wild argument stops the
 * program with a message naming the import and the argument, and never
 * becomes a host access. */
#ifndef UMBRA_HOST_IMPORTS_H
#define UMBRA_HOST_IMPORTS_H

#include <stdarg.h>
#include <stdint.h>

#include "guest_heap.h"
#include "guest_memory.h"
#include "recomp_cpu.h"
#include "runtime_settings.h"

typedef void (*HostFn)(CpuState *c);
/* Allocates and fills a data import's guest storage; returns its address. */
typedef uint32_t (*HostDataFn)(void);

typedef enum HostConv {
    HOST_CDECL,   /* the caller releases the arguments */
    HOST_STDCALL, /* the callee releases arg_bytes */
    HOST_DATA,    /* a variable: the slot holds its guest address */
} HostConv;

typedef struct HostImport {
    const char *name;
    HostConv conv;
    uint32_t arg_bytes; /* stdcall: argument bytes released on return */
    HostFn fn;          /* cdecl and stdcall rows */
    HostDataFn data;    /* data rows */
} HostImport;

/* One row per form, so that a table reads as the DLL's export list. */
#define CDECL(name, fn) {#name, HOST_CDECL, 0u, fn, 0}
#define STDCALL(name, bytes, fn) {#name, HOST_STDCALL, bytes, fn, 0}
#define DATA(name, fn) {#name, HOST_DATA, 0u, 0, fn}

typedef struct HostImportTable {
    const char *dll; /* lower case, with ".dll" */
    const HostImport *rows;
    uint32_t count;
    void (*init)(void); /* after host_imports_init has set g_host */
} HostImportTable;

extern const HostImportTable g_kernel32_imports;
extern const HostImportTable g_msvcrt_imports;

/* Guest regions the host functions own. */
typedef struct HostEnv {
    GuestMemory *mem;
    const RuntimeSettings *settings;
    uint32_t image_base;
    uint32_t cmdline_va;    /* NUL-terminated guest command line */
    uint32_t heap_lo, heap_hi;
    uint32_t teb_va, peb_va;
    const char *exe_path;   /* host path of VAULTEX.EXE */
    CpuState *cpu;          /* the run's state */
} HostEnv;

void host_imports_init(const HostEnv *env);

/* The host implementation of DLL!name (DLL compared ignoring ASCII case), or
 * NULL. */
const HostImport *find_host_import(const char *dll, const char *name);

/* Runs a function import with the guest's stack discipline. */
void host_call_import(CpuState *c, const HostImport *imp, const char *dll);

/* Copies the guest's NUL-terminated string at va into buf; 0 when it is not
 * in committed memory or does not fit. */
int read_guest_string(const GuestMemory *m, uint32_t va, char *buf, uint32_t cap);

/* ---- Shared by the tables --------------------------------------------------- */

extern HostEnv g_host;
extern GuestHeap g_host_heap;
extern struct GuestFiles g_host_files; /* below Data/, shared by kernel32 and msvcrt */

/* Argument i (from 0) of the running import. */
RECOMP_INLINE uint32_t host_arg(CpuState *c, unsigned i) {
    return mem_r32(c, c->esp + 4u + 4u * i);
}

/* Stops the program: "umbra_recomp: DLL!name: <message> (called from 0x...)". */
RECOMP_NORETURN void host_stop(CpuState *c, const char *fmt, ...);

/* The host address of guest [va, va + n), checked: a range that is not all
 * in committed guest memory stops the program naming argument `what`. */
void *host_ptr(CpuState *c, uint32_t va, uint32_t n, const char *what);
/* The same, where 0 (NULL) is allowed and gives NULL. */
void *host_ptr_or_null(CpuState *c, uint32_t va, uint32_t n, const char *what);
/* A NUL-terminated guest string, checked to end inside committed memory. */
char *host_str(CpuState *c, uint32_t va, const char *what);
/* A NUL-terminated guest UTF-16 string; *len receives its length in units. */
uint16_t *host_wstr(CpuState *c, uint32_t va, uint32_t *len, const char *what);
/* The guest address of a host pointer into guest memory. */
RECOMP_INLINE uint32_t host_va(const void *p) {
    return (uint32_t)((const uint8_t *)p - g_host.mem->base);
}

/* The heaps the guest sees (HeapAlloc, malloc ...): blocks of the guest
 * heap that remember the size asked for, which HeapSize and _msize report as
 * Windows does. 0 when the heap is exhausted; host_block_size gives
 * UINT32_MAX for an address that is no live block. */
uint32_t host_block_alloc(uint32_t n, int zero);
int host_block_free(uint32_t p);
uint32_t host_block_realloc(uint32_t p, uint32_t n, int zero);
uint32_t host_block_size(uint32_t p);

/* Guest memory from the process heap, or a stop when it is exhausted. */
uint32_t host_alloc(CpuState *c, uint32_t n, int zero);

/* Calls guest code at `target` (a lifted function or an import) with the
 * given 32-bit arguments pushed right to left, as a C call would; returns
 * its eax. stdcall callees release their arguments themselves: the stack
 * pointer is restored either way. */
uint32_t host_call_guest(CpuState *c, uint32_t target, unsigned argc, const uint32_t *argv);

/* The handle GetProcessHeap gives (also PEB's ProcessHeap). */
#define HOST_PROCESS_HEAP 0x00150000u

/* Last-error value of kernel32 (msvcrt sets it too). */
extern uint32_t g_last_error;

#endif
