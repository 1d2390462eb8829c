#if !defined(_WIN32)
#define _DEFAULT_SOURCE 1
#endif
#include "host_imports.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "guest_heap.h"
#include "guest_files.h"
#include "recomp_status.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

static HostEnv g_env;
static GuestHeap g_heap;
static GuestFiles g_files;
static uint32_t g_last_error;
static uint64_t g_start_ns;

/* Windows values the guest sees. */
enum {
    WIN_STD_INPUT = 0xFFFFFFF6u,
    WIN_STD_OUTPUT = 0xFFFFFFF5u,
    WIN_STD_ERROR = 0xFFFFFFF4u,
    WIN_INVALID_HANDLE = 0xFFFFFFFFu,
    WIN_ERROR_FILE_NOT_FOUND = 2,
    WIN_ERROR_ACCESS_DENIED = 5,
    WIN_ERROR_INVALID_HANDLE = 6,
    WIN_ERROR_NOT_ENOUGH_MEMORY = 8,
    WIN_ERROR_INVALID_PARAMETER = 87,
    WIN_GENERIC_READ = 0x80000000u,
    WIN_OPEN_EXISTING = 3,
    WIN_HEAP_ZERO_MEMORY = 0x8u,
    WIN_MEM_COMMIT = 0x1000u,
    WIN_MEM_RELEASE = 0x8000u,
    HANDLE_STDIN = 0x10u,
    HANDLE_STDOUT = 0x14u,
    HANDLE_STDERR = 0x18u,
    HANDLE_PROCESS_HEAP = 0x00150000u,
};

static uint64_t now_ns(void) {
#if defined(_WIN32)
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (uint64_t)((double)t.QuadPart * 1e9 / (double)f.QuadPart);
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
#endif
}

void host_imports_init(const HostEnv *env) {
    g_env = *env;
    guest_heap_init(&g_heap, env->mem, env->heap_lo, env->heap_hi);
    guest_files_init(&g_files, env->settings->game_dir);
    g_start_ns = now_ns();
}

int read_guest_string(const GuestMemory *m, uint32_t va, char *buf, uint32_t cap) {
    for (uint32_t i = 0; i < cap; i++) {
        const uint32_t a = va + i;
        if (a < va || !guest_range_ok(m, a, 1)) return 0;
        buf[i] = (char)m->base[a];
        if (!buf[i]) return 1;
    }
    return 0;
}

static uint32_t arg(CpuState *c, unsigned i) { return mem_r32(c, c->esp + 4u + 4u * i); }

/* Stores a 32-bit result through a guest pointer argument that may be 0. */
static int put_out32(uint32_t va, uint32_t v) {
    if (!va) return 1;
    if (!guest_range_ok(g_env.mem, va, 4)) return 0;
    uint32_t le = v;
    memcpy(g_env.mem->base + va, &le, 4);
    return 1;
}

static void ret(CpuState *c, uint32_t v) { c->eax = v; }

static void fail(CpuState *c, uint32_t error, uint32_t v) {
    g_last_error = error;
    c->eax = v;
}

/* ---- Process and console ----------------------------------------------- */

static void host_ExitProcess(CpuState *c) { recomp_exit_guest(arg(c, 0)); }

static void host_GetCommandLineA(CpuState *c) { ret(c, g_env.cmdline_va); }

static void host_GetStdHandle(CpuState *c) {
    switch (arg(c, 0)) {
    case WIN_STD_INPUT: ret(c, HANDLE_STDIN); break;
    case WIN_STD_OUTPUT: ret(c, HANDLE_STDOUT); break;
    case WIN_STD_ERROR: ret(c, HANDLE_STDERR); break;
    default: fail(c, WIN_ERROR_INVALID_HANDLE, WIN_INVALID_HANDLE); break;
    }
}

static int write_all(int fd, const uint8_t *p, uint32_t n) {
#if defined(_WIN32)
    HANDLE h = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    while (n) {
        DWORD done = 0;
        if (!WriteFile(h, p, n, &done, NULL) || done == 0) return 0;
        p += done;
        n -= done;
    }
    return 1;
#else
    while (n) {
        ssize_t done = write(fd, p, n);
        if (done <= 0) return 0;
        p += done;
        n -= (uint32_t)done;
    }
    return 1;
#endif
}

/* WriteFile and WriteConsoleA share their first four arguments. */
static void host_WriteFile(CpuState *c) {
    const uint32_t h = arg(c, 0), buf = arg(c, 1), n = arg(c, 2), pdone = arg(c, 3);
    if (h != HANDLE_STDOUT && h != HANDLE_STDERR) {
        fail(c, WIN_ERROR_ACCESS_DENIED, 0);
        return;
    }
    if (!guest_range_ok(g_env.mem, buf, n)) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
        return;
    }
    if (!write_all(h == HANDLE_STDOUT ? 1 : 2, g_env.mem->base + buf, n)) {
        fail(c, WIN_ERROR_INVALID_HANDLE, 0);
        return;
    }
    ret(c, put_out32(pdone, n));
}

static void host_GetLastError(CpuState *c) { ret(c, g_last_error); }
static void host_SetLastError(CpuState *c) { g_last_error = arg(c, 0); }

static void host_GetModuleHandleA(CpuState *c) {
    if (arg(c, 0) == 0) ret(c, g_env.image_base);
    else fail(c, WIN_ERROR_FILE_NOT_FOUND, 0);
}

/* ---- Time ----------------------------------------------------------------- */

static void host_GetTickCount(CpuState *c) {
    ret(c, (uint32_t)((now_ns() - g_start_ns) / 1000000u));
}

static void host_QueryPerformanceCounter(CpuState *c) {
    const uint32_t p = arg(c, 0);
    if (!guest_range_ok(g_env.mem, p, 8)) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
        return;
    }
    mem_w64(c, p, now_ns() - g_start_ns);
    ret(c, 1);
}

static void host_QueryPerformanceFrequency(CpuState *c) {
    const uint32_t p = arg(c, 0);
    if (!guest_range_ok(g_env.mem, p, 8)) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
        return;
    }
    mem_w64(c, p, 1000000000u);
    ret(c, 1);
}

static void host_Sleep(CpuState *c) {
    const uint32_t ms = arg(c, 0);
#if defined(_WIN32)
    Sleep(ms);
#else
    struct timespec ts = {(time_t)(ms / 1000u), (long)(ms % 1000u) * 1000000L};
    nanosleep(&ts, NULL);
#endif
}

/* ---- Memory --------------------------------------------------------------- */

static void host_GetProcessHeap(CpuState *c) { ret(c, HANDLE_PROCESS_HEAP); }

static void host_HeapAlloc(CpuState *c) {
    const uint32_t flags = arg(c, 1), n = arg(c, 2);
    uint32_t p = guest_heap_alloc(&g_heap, n, 16, (flags & WIN_HEAP_ZERO_MEMORY) != 0);
    if (!p) fail(c, WIN_ERROR_NOT_ENOUGH_MEMORY, 0);
    else ret(c, p);
}

static void host_HeapFree(CpuState *c) {
    const uint32_t p = arg(c, 2);
    if (!p) { ret(c, 1); return; }
    if (guest_heap_free(&g_heap, p)) ret(c, 1);
    else fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
}

static void host_HeapReAlloc(CpuState *c) {
    const uint32_t flags = arg(c, 1), p = arg(c, 2), n = arg(c, 3);
    uint32_t q = guest_heap_realloc(&g_heap, p, n, (flags & WIN_HEAP_ZERO_MEMORY) != 0);
    if (!q) fail(c, WIN_ERROR_NOT_ENOUGH_MEMORY, 0);
    else ret(c, q);
}

static void host_HeapSize(CpuState *c) {
    const uint32_t n = guest_heap_size(&g_heap, arg(c, 2));
    if (n == UINT32_MAX) fail(c, WIN_ERROR_INVALID_PARAMETER, UINT32_MAX);
    else ret(c, n);
}

static void host_VirtualAlloc(CpuState *c) {
    const uint32_t addr = arg(c, 0), n = arg(c, 1), type = arg(c, 2);
    /* Only fresh committed regions anywhere in the heap area. */
    if (addr != 0 || !(type & WIN_MEM_COMMIT)) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
        return;
    }
    uint32_t p = guest_heap_alloc(&g_heap, n, GUEST_PAGE_SIZE, 1);
    if (!p) fail(c, WIN_ERROR_NOT_ENOUGH_MEMORY, 0);
    else ret(c, p);
}

static void host_VirtualFree(CpuState *c) {
    const uint32_t addr = arg(c, 0), type = arg(c, 2);
    if (!(type & WIN_MEM_RELEASE)) { ret(c, 1); return; } /* decommit: keep the pages */
    if (guest_heap_free(&g_heap, addr)) ret(c, 1);
    else fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
}

/* ---- Files (read-only, below the game folder's Data/) ---------------------- */

static void host_CreateFileA(CpuState *c) {
    const uint32_t name_va = arg(c, 0), access = arg(c, 1), disposition = arg(c, 4);
    char name[1024];
    if (!read_guest_string(g_env.mem, name_va, name, sizeof name)) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, WIN_INVALID_HANDLE);
        return;
    }
    if ((access & ~WIN_GENERIC_READ) != 0 || disposition != WIN_OPEN_EXISTING) {
        fail(c, WIN_ERROR_ACCESS_DENIED, WIN_INVALID_HANDLE);
        return;
    }
    uint32_t h = guest_files_open(&g_files, name);
    if (!h) fail(c, WIN_ERROR_FILE_NOT_FOUND, WIN_INVALID_HANDLE);
    else ret(c, h);
}

static void host_ReadFile(CpuState *c) {
    const uint32_t h = arg(c, 0), buf = arg(c, 1), n = arg(c, 2), pdone = arg(c, 3);
    if (!guest_range_ok(g_env.mem, buf, n) || (pdone && !guest_range_ok(g_env.mem, pdone, 4))) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
        return;
    }
    int64_t got = guest_files_read(&g_files, h, g_env.mem->base + buf, n);
    if (got < 0) {
        fail(c, WIN_ERROR_INVALID_HANDLE, 0);
        return;
    }
    put_out32(pdone, (uint32_t)got);
    ret(c, 1);
}

static void host_GetFileSize(CpuState *c) {
    const uint32_t h = arg(c, 0), phigh = arg(c, 1);
    int64_t size = guest_files_size(&g_files, h);
    if (size < 0) {
        fail(c, WIN_ERROR_INVALID_HANDLE, UINT32_MAX);
        return;
    }
    if (!put_out32(phigh, (uint32_t)((uint64_t)size >> 32))) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, UINT32_MAX);
        return;
    }
    ret(c, (uint32_t)size);
}

static void host_SetFilePointer(CpuState *c) {
    const uint32_t h = arg(c, 0), low = arg(c, 1), phigh = arg(c, 2), method = arg(c, 3);
    int64_t dist = (int32_t)low;
    if (phigh) {
        if (!guest_range_ok(g_env.mem, phigh, 4)) {
            fail(c, WIN_ERROR_INVALID_PARAMETER, UINT32_MAX);
            return;
        }
        dist = (int64_t)(((uint64_t)mem_r32(c, phigh) << 32) | low);
    }
    int64_t pos = guest_files_seek(&g_files, h, dist, method);
    if (pos < 0) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, UINT32_MAX);
        return;
    }
    put_out32(phigh, (uint32_t)((uint64_t)pos >> 32));
    ret(c, (uint32_t)pos);
}

static void host_CloseHandle(CpuState *c) {
    const uint32_t h = arg(c, 0);
    if (h == HANDLE_STDIN || h == HANDLE_STDOUT || h == HANDLE_STDERR) { ret(c, 1); return; }
    if (guest_files_close(&g_files, h)) ret(c, 1);
    else fail(c, WIN_ERROR_INVALID_HANDLE, 0);
}

/* ---- Table ------------------------------------------------------------------ */

static const HostImport k_imports[] = {
    {"kernel32.dll", "CloseHandle", 4, host_CloseHandle},
    {"kernel32.dll", "CreateFileA", 28, host_CreateFileA},
    {"kernel32.dll", "ExitProcess", 4, host_ExitProcess},
    {"kernel32.dll", "GetCommandLineA", 0, host_GetCommandLineA},
    {"kernel32.dll", "GetFileSize", 8, host_GetFileSize},
    {"kernel32.dll", "GetLastError", 0, host_GetLastError},
    {"kernel32.dll", "GetModuleHandleA", 4, host_GetModuleHandleA},
    {"kernel32.dll", "GetProcessHeap", 0, host_GetProcessHeap},
    {"kernel32.dll", "GetStdHandle", 4, host_GetStdHandle},
    {"kernel32.dll", "GetTickCount", 0, host_GetTickCount},
    {"kernel32.dll", "HeapAlloc", 12, host_HeapAlloc},
    {"kernel32.dll", "HeapFree", 12, host_HeapFree},
    {"kernel32.dll", "HeapReAlloc", 16, host_HeapReAlloc},
    {"kernel32.dll", "HeapSize", 12, host_HeapSize},
    {"kernel32.dll", "QueryPerformanceCounter", 4, host_QueryPerformanceCounter},
    {"kernel32.dll", "QueryPerformanceFrequency", 4, host_QueryPerformanceFrequency},
    {"kernel32.dll", "ReadFile", 20, host_ReadFile},
    {"kernel32.dll", "SetFilePointer", 16, host_SetFilePointer},
    {"kernel32.dll", "SetLastError", 4, host_SetLastError},
    {"kernel32.dll", "Sleep", 4, host_Sleep},
    {"kernel32.dll", "VirtualAlloc", 16, host_VirtualAlloc},
    {"kernel32.dll", "VirtualFree", 12, host_VirtualFree},
    {"kernel32.dll", "WriteConsoleA", 20, host_WriteFile},
    {"kernel32.dll", "WriteFile", 20, host_WriteFile},
};

static int ascii_ieq(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return 0;
        if (!x) return 1;
    }
}

const HostImport *find_host_import(const char *dll, const char *name) {
    for (size_t i = 0; i < sizeof k_imports / sizeof k_imports[0]; i++) {
        if (ascii_ieq(k_imports[i].dll, dll) && strcmp(k_imports[i].name, name) == 0)
            return &k_imports[i];
    }
    return NULL;
}

static int g_import_transferred;

void recomp_import_transfer(CpuState *c) {
    (void)c;
    g_import_transferred = 1;
}

void host_call_import(CpuState *c, const HostImport *imp) {
    g_import_transferred = 0;
    imp->fn(c);
    if (g_import_transferred) {
        /* eip and the stack are the transfer's own. */
        g_import_transferred = 0;
        return;
    }
    c->eip = cpu_pop32(c);
    c->esp += imp->arg_bytes;
}
