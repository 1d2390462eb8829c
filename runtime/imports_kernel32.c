/* kernel32.dll: what a freestanding program, MinGW's start-up code and the
 * static C runtimes of MinGW and MSVC call. The guest is one thread on one
 * processor, so critical sections never wait and the Interlocked functions
 * are plain read-modify-writes of guest memory. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "code_watch.h"
#include "dispatch.h"
#include "guest_files.h"
#include "guest_seh.h"
#include "guest_teb.h"
#include "host_imports.h"
#include "host_platform.h"
#include "recomp_status.h"
#include "text_codec.h"

/* Implements the kernel32 functions the guest imports: each handler reads its arguments from the
   guest stack, checks guest pointers, does the work on the host or in guest memory and leaves its
   result in eax. Failures go through fail, which also sets the last error that GetLastError reads.
   Handles come from separate sources: fixed values for the standard streams and modules, a small
   table for semaphores, events and mutexes, and the shared file layer for files. The rows at the
   end tie export names to handlers and give the argument bytes to release, so several names can
   share one handler. kernel32_init sets the zero point of the clocks before they are read. */
#define g_files g_host_files
/* The tick counts and the performance counter are measured from here, so they start near zero in
   every run. */
static uint64_t g_start_ns;
/* Zero until first asked for; afterwards the same blocks are handed out again, which is why
   freeing them does nothing. */
static uint32_t g_env_a, g_env_w;     /* GetEnvironmentStrings blocks */
static uint32_t g_cmdline_w;
/* Bit i stands for slot i, so the 64 slots fill the word exactly. */
static uint64_t g_tls_used;          /* TlsAlloc's slots in use */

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
    WIN_ERROR_INSUFFICIENT_BUFFER = 122,
    WIN_ERROR_MOD_NOT_FOUND = 126,
    WIN_ERROR_PROC_NOT_FOUND = 127,
    WIN_ERROR_ENVVAR_NOT_FOUND = 203,
    WIN_ERROR_NO_MORE_ITEMS = 259,
    WIN_GENERIC_READ = 0x80000000u,
    WIN_OPEN_EXISTING = 3,
    WIN_HEAP_ZERO_MEMORY = 0x8u,
    WIN_MEM_COMMIT = 0x1000u,
    WIN_MEM_RELEASE = 0x8000u,
    WIN_MEM_IMAGE = 0x1000000u,
    WIN_MEM_PRIVATE = 0x20000u,
    WIN_MEM_FREE = 0x10000u,
    WIN_PAGE_READONLY = 0x02u,
    WIN_PAGE_READWRITE = 0x04u,
    WIN_PAGE_WRITECOPY = 0x08u,
    WIN_PAGE_EXECUTE_READ = 0x20u,
    WIN_PAGE_EXECUTE_READWRITE = 0x40u,
    WIN_PAGE_EXECUTE_WRITECOPY = 0x80u,
    WIN_FILE_TYPE_DISK = 1,
    WIN_FILE_TYPE_CHAR = 2,
    WIN_FILE_TYPE_PIPE = 3,
    WIN_TLS_OUT_OF_INDEXES = 0xFFFFFFFFu,
    /* GetStdHandle turns the WIN_STD_ ids into these values, and std_fd turns these into host
       descriptors 0 to 2. */
    HANDLE_STDIN = 0x10u,
    HANDLE_STDOUT = 0x14u,
    HANDLE_STDERR = 0x18u,
    HANDLE_CURRENT_PROCESS = 0xFFFFFFFFu,
    HANDLE_CURRENT_THREAD = 0xFFFFFFFEu,
    HANDLE_HEAP_FIRST = 0x00160000u, /* HeapCreate's handles, 0x10000 apart */
    /* Module handles for the DLLs whose tables the runtime has. */
    MODULE_KERNEL32 = 0x7B000000u,
    MODULE_MSVCRT = 0x7B100000u,
    MODULE_NTDLL = 0x7B200000u,
};

#define ARG(i) host_arg(c, i)

static void ret(CpuState *c, uint32_t v) { c->eax = v; }

/* Sets eax to the value that means failure for the function at hand: 0 for many, 0xFFFFFFFF where
   0 could be a valid result. */
static void fail(CpuState *c, uint32_t error, uint32_t v) {
    g_last_error = error;
    c->eax = v;
}

/* Stores a 32-bit result through a guest pointer argument that may be 0. */
static void put_out32(CpuState *c, uint32_t va, uint32_t v, const char *what) {
    /* A nonzero pointer has to cover four committed bytes, or host_ptr stops the program. */
    if (va) mem_w32(c, host_va(host_ptr(c, va, 4, what)), v);
}

/* ---- Process, module and start-up ------------------------------------------ */

static void host_ExitProcess(CpuState *c) { recomp_exit_guest(ARG(0)); }

static void host_TerminateProcess(CpuState *c) {
    /* Another process handle cannot be ended and gets ERROR_ACCESS_DENIED. */
    if (ARG(0) == HANDLE_CURRENT_PROCESS) recomp_exit_guest(ARG(1));
    fail(c, WIN_ERROR_ACCESS_DENIED, 0);
}

static void host_GetCommandLineA(CpuState *c) { ret(c, g_host.cmdline_va); }

static void host_GetCommandLineW(CpuState *c) {
    /* Converted once and kept, so repeated calls return the same address. */
    if (!g_cmdline_w) {
        const char *s = host_str(c, g_host.cmdline_va, "command line");
        /* Passing strlen + 1 makes n count the terminator: "abc" gives 4 units and an 8-byte
           block. */
        const uint32_t n = text_utf8_to_utf16(s, (uint32_t)strlen(s) + 1u, NULL, 0);
        g_cmdline_w = host_alloc(c, 2u * n, 1);
        text_utf8_to_utf16(s, (uint32_t)strlen(s) + 1u, host_ptr(c, g_cmdline_w, 2u * n, "buffer"), n);
    }
    ret(c, g_cmdline_w);
}

static void host_GetCurrentProcessId(CpuState *c) { ret(c, host_process_id()); }
/* The same id that EnterCriticalSection writes as the owning thread. */
static void host_GetCurrentThreadId(CpuState *c) { ret(c, 1u); }
static void host_GetCurrentProcess(CpuState *c) { ret(c, HANDLE_CURRENT_PROCESS); }
static void host_GetCurrentThread(CpuState *c) { ret(c, HANDLE_CURRENT_THREAD); }
static void host_GetLastError(CpuState *c) { ret(c, g_last_error); }
static void host_SetLastError(CpuState *c) { g_last_error = ARG(0); }
static void host_IsDebuggerPresent(CpuState *c) { ret(c, 0); }
static void host_return_true(CpuState *c) { ret(c, 1); }
static void host_return_zero(CpuState *c) { ret(c, 0); }
/* Encoding and decoding both return the argument, so a pointer passed through the pair comes back
   as it was. SetHandleCount uses it too, to grant the count asked for. */
static void host_identity(CpuState *c) { ret(c, ARG(0)); } /* EncodePointer and the like */

static void host_SetUnhandledExceptionFilter(CpuState *c) {
    /* The filter is stored where the exception code looks for it, and the guest gets the previous
       one back so that it can chain to it or restore it. */
    const uint32_t old = g_seh_unhandled_filter;
    g_seh_unhandled_filter = ARG(0);
    ret(c, old);
}

/* The handlers on the fs:[0] chain, then the unhandled-exception filter; the
 * call returns to the CONTEXT a handler continues with, or wherever a
 * handler's unwind took the program. */
static void host_RaiseException(CpuState *c) {
    /* Read before seh_raise runs, because handlers can move ESP and ARG reads relative to it. The
       16 passed below equals the argument bytes in this function's table row. */
    const uint32_t code = ARG(0), flags = ARG(1);
    switch (seh_raise(c, code, flags, ARG(2), ARG(3), 16u)) {
    case SEH_CONTINUED:
    case SEH_TRANSFERRED:
        /* Tells host_call_import to leave eip and ESP as the handler set them, and not to pop a
           return address. */
        recomp_import_transfer(c);
        return;
    case SEH_UNHANDLED:
        break;
    }
    host_stop(c, "unhandled exception 0x%08x (flags 0x%x): no handler took it", code, flags);
}

/* RtlUnwind(target frame, target ip, record, return value). */
static void host_RtlUnwind(CpuState *c) {
    /* Taken before the unwind, which may change ESP. */
    const uint32_t value = ARG(3);
    /* A zero result means that control has already gone elsewhere, so nothing may be popped.
       Otherwise the call returns normally with the requested value in eax. */
    if (!seh_unwind(c, ARG(0), ARG(2))) {
        recomp_import_transfer(c);
        return;
    }
    ret(c, value);
}

static void host_UnhandledExceptionFilter(CpuState *c) { ret(c, 1); /* EXCEPTION_EXECUTE_HANDLER */ }

/* Names stand here with and without the extension, both leading to one handle. They have to be
   lower case, because module_by_name folds the name asked for and not the one in the table. */
static const struct {
    const char *name; /* lower case */
    uint32_t handle;
    const char *dll;  /* the table that serves GetProcAddress */
} k_modules[] = {
    {"kernel32.dll", MODULE_KERNEL32, "kernel32.dll"},
    {"kernel32", MODULE_KERNEL32, "kernel32.dll"},
    {"msvcrt.dll", MODULE_MSVCRT, "msvcrt.dll"},
    {"msvcrt", MODULE_MSVCRT, "msvcrt.dll"},
    {"ntdll.dll", MODULE_NTDLL, "ntdll.dll"},
    {"ntdll", MODULE_NTDLL, "ntdll.dll"},
};

static uint32_t module_by_name(const char *name) {
    for (size_t i = 0; i < sizeof k_modules / sizeof k_modules[0]; i++) {
        const char *a = k_modules[i].name, *b = name;
        while (*a && (*b == *a || (*b >= 'A' && *b <= 'Z' && *b - 'A' + 'a' == *a))) a++, b++;
        /* Both strings have to end together, so "kernel32.dllx" and "kernel" find nothing. A
           folder in front of the name is not stripped, so a full path finds nothing either. */
        if (!*a && !*b) return k_modules[i].handle;
    }
    return 0;
}

static void module_handle(CpuState *c, const char *name) {
    /* No name means the program itself, whose handle is its image base. */
    if (!name) { ret(c, g_host.image_base); return; }
    const uint32_t h = module_by_name(name);
    if (h) ret(c, h);
    else fail(c, WIN_ERROR_MOD_NOT_FOUND, 0);
}

static void host_GetModuleHandleA(CpuState *c) {
    module_handle(c, ARG(0) ? host_str(c, ARG(0), "module name") : NULL);
}

static void host_GetModuleHandleW(CpuState *c) {
    char name[256];
    if (!ARG(0)) { module_handle(c, NULL); return; }
    uint32_t n;
    const uint16_t *w = host_wstr(c, ARG(0), &n, "module name");
    /* A name that does not fit the 256 bytes is treated as an unknown module; the longest name in
       the table has 12 characters. */
    if (text_utf16_to_utf8(w, n + 1u, name, sizeof name) == 0) { fail(c, WIN_ERROR_MOD_NOT_FOUND, 0); return; }
    module_handle(c, name);
}

/* Loading a DLL is not possible; the ones the runtime serves have handles. */
static void host_LoadLibraryA(CpuState *c) {
    const uint32_t h = module_by_name(host_str(c, ARG(0), "library name"));
    if (h) ret(c, h);
    else fail(c, WIN_ERROR_MOD_NOT_FOUND, 0);
}

static void host_LoadLibraryW(CpuState *c) {
    char name[256];
    uint32_t n;
    const uint16_t *w = host_wstr(c, ARG(0), &n, "library name");
    /* A failed conversion gives handle 0 and so ends in the same error as an unknown library. */
    const uint32_t h = text_utf16_to_utf8(w, n + 1u, name, sizeof name) ? module_by_name(name) : 0;
    if (h) ret(c, h);
    else fail(c, WIN_ERROR_MOD_NOT_FOUND, 0);
}

/* The name is argument 0 in both forms. The two further arguments are not read, and the table row
   releases all 12 bytes. */
static void host_LoadLibraryExA(CpuState *c) { host_LoadLibraryA(c); }

/* No folder listings: the data folder is read by name. */
static void host_FindFirstFile(CpuState *c) { fail(c, WIN_ERROR_FILE_NOT_FOUND, WIN_INVALID_HANDLE); }
/* FindFirstFile hands out no search handle, so there is never a next entry. */
static void host_FindNextFile(CpuState *c) { fail(c, WIN_ERROR_NO_MORE_ITEMS, 0); }
static void host_DeviceIoControl(CpuState *c) { fail(c, 50 /* ERROR_NOT_SUPPORTED */, 0); }

static void host_GetProcAddress(CpuState *c) {
    const uint32_t h = ARG(0), name_va = ARG(1);
    /* Windows passes an ordinal as a value below 0x10000 in place of the name's address. Testing
       this first keeps host_str from reading such a number as a pointer. */
    if (name_va < 0x10000u) { fail(c, WIN_ERROR_PROC_NOT_FOUND, 0); return; } /* by ordinal */
    const char *name = host_str(c, name_va, "procedure name");
    for (size_t i = 0; i < sizeof k_modules / sizeof k_modules[0]; i++) {
        if (k_modules[i].handle != h) continue;
        const uint32_t va = dispatch_proc_address(k_modules[i].dll, name);
        if (va) { ret(c, va); return; }
        /* The two rows of one handle name the same table, so trying the second would repeat the
           search. */
        break;
    }
    fail(c, WIN_ERROR_PROC_NOT_FOUND, 0);
}

static uint32_t module_path(char *out, uint32_t cap) {
    return host_windows_path(g_host.exe_path, out, cap);
}

static void host_GetModuleFileNameA(CpuState *c) {
    const uint32_t h = ARG(0), buf = ARG(1), size = ARG(2);
    /* Handle 0 and the image base both mean the program. The paths of the served DLLs are not
       given. */
    if (h && h != g_host.image_base) { fail(c, WIN_ERROR_MOD_NOT_FOUND, 0); return; }
    char path[4096];
    uint32_t n = module_path(path, sizeof path);
    char *dst = host_ptr(c, buf, size, "buffer");
    if (size == 0) { fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, 0); return; }
    /* n leaves out the terminator: a path of 10 characters needs size 11, and size 10 takes this
       branch and returns 10. */
    if (n >= size) { /* as Wine (and Windows XP): size bytes, no terminator */
        memcpy(dst, path, size);
        fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, size);
        return;
    }
    memcpy(dst, path, n + 1u);
    ret(c, n);
}

static void host_GetModuleFileNameW(CpuState *c) {
    const uint32_t h = ARG(0), buf = ARG(1), size = ARG(2);
    if (h && h != g_host.image_base) { fail(c, WIN_ERROR_MOD_NOT_FOUND, 0); return; }
    char path[4096];
    const uint32_t n8 = module_path(path, sizeof path);
    uint16_t *dst = host_ptr(c, buf, 2u * size, "buffer");
    /* The conversion counts the terminator, which is taken off so that n has the same meaning as
       in the A form. */
    const uint32_t n = text_utf8_to_utf16(path, n8 + 1u, NULL, 0) - 1u;
    if (size == 0) { fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, 0); return; }
    if (n >= size) {
        /* The path is longer than the guest's buffer, so it is converted into a host array first
           and its leading size units are copied, without a terminator. */
        uint16_t tmp[4096];
        text_utf8_to_utf16(path, n8 + 1u, tmp, 4096);
        memcpy(dst, tmp, 2u * size);
        fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, size);
        return;
    }
    text_utf8_to_utf16(path, n8 + 1u, dst, size);
    ret(c, n);
}

/* STARTUPINFOA and STARTUPINFOW have one layout of 68 bytes. */
static void host_GetStartupInfo(CpuState *c) {
    uint8_t *si = host_ptr(c, ARG(0), 68, "STARTUPINFO");
    /* Everything but the size field stays zero, so the guest sees no flags, no title and no
       standard handles here. */
    memset(si, 0, 68);
    mem_w32(c, ARG(0), 68u);
}

/* The build is in the high word, the minor version in the second byte and the major in the lowest:
   0x1DB10106 for 6.1 build 7601. */
static void host_GetVersion(CpuState *c) { ret(c, (7601u << 16) | (1u << 8) | 6u); }

/* OSVERSIONINFO(EX)A: the size field says which; Windows 7 SP1 as Wine 8 reports. */
static void version_info(CpuState *c, int wide) {
    const uint32_t p = ARG(0);
    const uint32_t size = mem_r32(c, host_va(host_ptr(c, p, 4, "OSVERSIONINFO")));
    /* Five 32-bit fields take 20 bytes and the 128-character service pack text 128 or 256 more,
       hence 148 and 276. The extended form adds 8 bytes. */
    const uint32_t base = wide ? 276u : 148u, ex = wide ? 284u : 156u;
    if (size != base && size != ex) { fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, 0); return; }
    uint8_t *v = host_ptr(c, p, size, "OSVERSIONINFO");
    /* Starts at offset 4 to keep the caller's size field. Clearing the rest also terminates the
       service pack text written below. */
    memset(v + 4, 0, size - 4u);
    mem_w32(c, p + 4, 6u);
    mem_w32(c, p + 8, 1u);
    mem_w32(c, p + 12, 7601u);
    mem_w32(c, p + 16, 2u);
    static const char sp[] = "Service Pack 1";
    for (uint32_t i = 0; sp[i]; i++) {
        if (wide) mem_w16(c, p + 20u + 2u * i, (uint16_t)sp[i]);
        else mem_w8(c, p + 20u + i, (uint8_t)sp[i]);
    }
    if (size == ex) mem_w16(c, p + base, 1u); /* wServicePackMajor */
    if (size == ex) mem_w8(c, p + base + 6u, 1u); /* wProductType: workstation */
    ret(c, 1);
}
static void host_GetVersionExA(CpuState *c) { version_info(c, 0); }
static void host_GetVersionExW(CpuState *c) { version_info(c, 1); }

/* PF_ values, agreeing with what CPUID reports to lifted code (the feature
 * bits 0x0103f9ff: FPU, TSC, CX8, CMOV, FXSR; no MMX, no SSE). */
static void host_IsProcessorFeaturePresent(CpuState *c) {
    /* The two features answered with 1 match the CX8 and TSC bits; other numbers, known or not,
       are answered with 0. */
    switch (ARG(0)) {
    case 2:  /* PF_COMPARE_EXCHANGE_DOUBLE */
    case 8:  /* PF_RDTSC_INSTRUCTION_AVAILABLE */
        ret(c, 1);
        break;
    default: ret(c, 0); break;
    }
}

static void host_GetSystemInfo(CpuState *c) {
    const uint32_t p = ARG(0);
    memset(host_ptr(c, p, 36, "SYSTEM_INFO"), 0, 36);
    mem_w32(c, p + 4, GUEST_PAGE_SIZE);
    /* The lowest and highest addresses open to the program come first, then the processor mask and
       count, both 1 to agree with the single-processor guest. */
    mem_w32(c, p + 8, 0x10000u);
    mem_w32(c, p + 12, 0x7FFEFFFFu);
    mem_w32(c, p + 16, 1u);
    mem_w32(c, p + 20, 1u);
    mem_w32(c, p + 24, 586u);
    mem_w32(c, p + 28, 0x10000u);
    mem_w16(c, p + 32, 6u);
}

/* ---- Console and standard handles --------------------------------------------- */

static uint32_t g_std[3] = {HANDLE_STDIN, HANDLE_STDOUT, HANDLE_STDERR};

static void host_GetStdHandle(CpuState *c) {
    const uint32_t which = ARG(0);
    /* The ids count downwards, so the subtraction gives the index: 0xFFFFFFF6 - 0xFFFFFFF5 = 1 for
       output. */
    if (which >= WIN_STD_ERROR && which <= WIN_STD_INPUT) ret(c, g_std[WIN_STD_INPUT - which]);
    else fail(c, WIN_ERROR_INVALID_HANDLE, WIN_INVALID_HANDLE);
}

static void host_SetStdHandle(CpuState *c) {
    const uint32_t which = ARG(0);
    if (which >= WIN_STD_ERROR && which <= WIN_STD_INPUT) {
        /* Changes what GetStdHandle returns. The host stream behind a handle is fixed by std_fd,
           so storing HANDLE_STDERR as the output sends later output to descriptor 2. */
        g_std[WIN_STD_INPUT - which] = ARG(1);
        ret(c, 1);
    } else {
        fail(c, WIN_ERROR_INVALID_HANDLE, 0);
    }
}

/* Returns -1 for a handle that is no standard stream, so callers can test the sign before trying
   files or objects. */
static int std_fd(uint32_t h) {
    return h == HANDLE_STDIN ? 0 : h == HANDLE_STDOUT ? 1 : h == HANDLE_STDERR ? 2 : -1;
}

static void host_GetFileType(CpuState *c) {
    const int fd = std_fd(ARG(0));
    /* host_std_kind numbers files, terminals and pipes as the WIN_FILE_TYPE_ values do, so the
       result passes through unchanged. */
    if (fd >= 0) ret(c, (uint32_t)host_std_kind(fd));
    else if (guest_files_size(&g_files, ARG(0)) >= 0) ret(c, WIN_FILE_TYPE_DISK);
    else fail(c, WIN_ERROR_INVALID_HANDLE, 0);
}

/* Only a terminal is a console. */
static void host_GetConsoleMode(CpuState *c) {
    const int fd = std_fd(ARG(0));
    /* Programs use this call to tell a console from a redirected stream; a file or pipe has to
       fail here so that they take the redirected path. */
    if (fd < 0 || !host_isatty(fd)) { fail(c, WIN_ERROR_INVALID_HANDLE, 0); return; }
    put_out32(c, ARG(1), fd == 0 ? 0x1F7u : 0x3u, "mode");
    ret(c, 1);
}

static void host_GetConsoleCP(CpuState *c) { ret(c, 437u); }

/* WriteFile and WriteConsoleA share their first four arguments. */
static void host_WriteFile(CpuState *c) {
    const uint32_t h = ARG(0), buf = ARG(1), n = ARG(2), pdone = ARG(3);
    const uint8_t *p = host_ptr(c, buf, n, "buffer");
    const int fd = std_fd(h);
    /* Refuses standard input (0) as well as handles that are no stream (-1). Files opened through
       CreateFile are read-only and end here too. */
    if (fd < 1) { fail(c, WIN_ERROR_ACCESS_DENIED, 0); return; }
    if (!host_write(fd, p, n)) { fail(c, WIN_ERROR_INVALID_HANDLE, 0); return; }
    /* host_write writes all bytes or fails, so the count is n on success. The overlapped argument
       is not read. */
    put_out32(c, pdone, n, "count written");
    ret(c, 1);
}

static void host_WriteConsoleW(CpuState *c) {
    const uint32_t h = ARG(0), buf = ARG(1), n = ARG(2), pdone = ARG(3);
    const uint16_t *w = host_ptr(c, buf, 2u * n, "buffer");
    const int fd = std_fd(h);
    if (fd < 1) { fail(c, WIN_ERROR_INVALID_HANDLE, 0); return; }
    char out[4096];
    for (uint32_t i = 0; i < n;) {
        /* At up to 3 bytes of UTF-8 per unit, 1000 units need at most 3000 bytes and fit in out. A
           text of 2500 units is written in pieces of 1000, 1000 and 500. */
        const uint32_t take = n - i > 1000u ? 1000u : n - i;
        const uint32_t len = text_utf16_to_utf8(w + i, take, out, sizeof out);
        if (!host_write(fd, (const uint8_t *)out, len)) { fail(c, WIN_ERROR_INVALID_HANDLE, 0); return; }
        i += take;
    }
    /* The count is in UTF-16 units, as the caller passed it, and not in the bytes written to the
       host. */
    put_out32(c, pdone, n, "count written");
    ret(c, 1);
}

static void host_ReadFile(CpuState *c) {
    const uint32_t h = ARG(0), buf = ARG(1), n = ARG(2), pdone = ARG(3);
    uint8_t *p = host_ptr(c, buf, n, "buffer");
    /* Checked before reading, so that a bad count pointer stops the program before input is
       consumed. */
    if (pdone) host_ptr(c, pdone, 4, "count read");
    int64_t got;
    if (h == HANDLE_STDIN) got = host_read(0, p, n);
    else got = guest_files_read(&g_files, h, p, n);
    if (got < 0) { fail(c, WIN_ERROR_INVALID_HANDLE, 0); return; }
    /* End of input is a success with a count of 0; a negative result is the error case. */
    put_out32(c, pdone, (uint32_t)got, "count read");
    ret(c, 1);
}

static void host_FlushFileBuffers(CpuState *c) { ret(c, 1); }

/* Declared early because CloseHandle serves these objects as well as files. */
static int obj_index(uint32_t h);
static void close_object(uint32_t h);

/* ---- Files (read-only, below the game folder's Data/) ------------------------ */

static void create_file(CpuState *c, const char *name) {
    const uint32_t access = ARG(1), disposition = ARG(4);
    /* Refuses any access bit besides GENERIC_READ, and any disposition that could create or
       truncate a file. An access of 0 passes. */
    if ((access & ~WIN_GENERIC_READ) != 0 || disposition != WIN_OPEN_EXISTING) {
        fail(c, WIN_ERROR_ACCESS_DENIED, WIN_INVALID_HANDLE);
        return;
    }
    const uint32_t h = guest_files_open(&g_files, name);
    if (!h) fail(c, WIN_ERROR_FILE_NOT_FOUND, WIN_INVALID_HANDLE);
    else ret(c, h);
}

static void host_CreateFileA(CpuState *c) { create_file(c, host_str(c, ARG(0), "file name")); }

static void host_CreateFileW(CpuState *c) {
    uint32_t n;
    const uint16_t *w = host_wstr(c, ARG(0), &n, "file name");
    char name[1024];
    /* create_file takes its other arguments from the guest stack, so the W form has to supply no
       more than the converted name. */
    if (!text_utf16_to_utf8(w, n + 1u, name, sizeof name)) {
        fail(c, WIN_ERROR_FILE_NOT_FOUND, WIN_INVALID_HANDLE);
        return;
    }
    create_file(c, name);
}

static void host_GetFileSize(CpuState *c) {
    const uint32_t h = ARG(0), phigh = ARG(1);
    const int64_t size = guest_files_size(&g_files, h);
    /* 0xFFFFFFFF can also be the low half of a real size, so the last error is what marks the
       failure. */
    if (size < 0) { fail(c, WIN_ERROR_INVALID_HANDLE, UINT32_MAX); return; }
    put_out32(c, phigh, (uint32_t)((uint64_t)size >> 32), "size high");
    ret(c, (uint32_t)size);
}

static void host_SetFilePointer(CpuState *c) {
    const uint32_t h = ARG(0), low = ARG(1), phigh = ARG(2), method = ARG(3);
    /* Without a high part the distance is a signed 32-bit value: 0xFFFFFFF0 moves back 16 bytes.
       With one, the two halves form a 64-bit distance, and the same move needs 0xFFFFFFFF as the
       high half. */
    int64_t dist = (int32_t)low;
    if (phigh) dist = (int64_t)(((uint64_t)mem_r32(c, host_va(host_ptr(c, phigh, 4, "distance high"))) << 32) | low);
    const int64_t pos = guest_files_seek(&g_files, h, dist, method);
    if (pos < 0) { fail(c, WIN_ERROR_INVALID_PARAMETER, UINT32_MAX); return; }
    /* The same guest variable is input and output: it held the high half of the distance and now
       receives that of the new position. */
    put_out32(c, phigh, (uint32_t)((uint64_t)pos >> 32), "distance high");
    ret(c, (uint32_t)pos);
}

static void host_CloseHandle(CpuState *c) {
    const uint32_t h = ARG(0);
    /* Standard streams and the two pseudo handles are not closed; the call reports success and the
       host stream stays usable. */
    if (std_fd(h) >= 0 || h == HANDLE_CURRENT_PROCESS || h == HANDLE_CURRENT_THREAD) { ret(c, 1); return; }
    /* Objects are tried before files, and a handle that neither knows is an error. */
    if (obj_index(h) >= 0) { close_object(h); ret(c, 1); return; }
    if (guest_files_close(&g_files, h)) ret(c, 1);
    else fail(c, WIN_ERROR_INVALID_HANDLE, 0);
}

/* ---- Time ------------------------------------------------------------------------ */

static void host_GetTickCount(CpuState *c) { ret(c, (uint32_t)((host_now_ns() - g_start_ns) / 1000000u)); }

static void host_GetTickCount64(CpuState *c) {
    const uint64_t ms = (host_now_ns() - g_start_ns) / 1000000u;
    /* A 64-bit result is returned in the register pair edx:eax, so ret, which sets eax alone, is
       not enough. */
    c->eax = (uint32_t)ms;
    c->edx = (uint32_t)(ms >> 32);
}

static void host_QueryPerformanceCounter(CpuState *c) {
    /* Counts nanoseconds, which is why the frequency below is 1,000,000,000. The two have to
       change together, since the guest divides one by the other. */
    mem_w64(c, host_va(host_ptr(c, ARG(0), 8, "counter")), host_now_ns() - g_start_ns);
    ret(c, 1);
}

static void host_QueryPerformanceFrequency(CpuState *c) {
    mem_w64(c, host_va(host_ptr(c, ARG(0), 8, "frequency")), 1000000000u);
    ret(c, 1);
}

static void host_GetSystemTimeAsFileTime(CpuState *c) {
    mem_w64(c, host_va(host_ptr(c, ARG(0), 8, "FILETIME")), host_filetime_now());
}

/* SYSTEMTIME from a FILETIME (100 ns since 1601-01-01). */
static void put_systemtime(CpuState *c, uint32_t p, uint64_t ft) {
    /* One check covers all eight 16-bit fields written below. */
    host_ptr(c, p, 16, "SYSTEMTIME");
    const uint64_t ms_all = ft / 10000u;
    /* Whole days since 1601 less the 134774 days up to 1970 give the day number that
       text_civil_from_days expects. Earlier dates come out negative. */
    const int64_t days = (int64_t)(ms_all / 86400000u) - 134774; /* days since 1970-01-01 */
    const uint32_t ms_day = (uint32_t)(ms_all % 86400000u);
    int y, m, d;
    text_civil_from_days(days, &y, &m, &d);
    mem_w16(c, p, (uint16_t)y);
    mem_w16(c, p + 2, (uint16_t)m);
    /* days % 7 can be as low as -6 in C, and adding 11 keeps the sum positive. Day 0 gives 11 % 7
       = 4, Thursday; day -1 gives 10 % 7 = 3, Wednesday. */
    mem_w16(c, p + 4, (uint16_t)(((days % 7) + 11) % 7)); /* 1970-01-01 was a Thursday */
    mem_w16(c, p + 6, (uint16_t)d);
    /* For example 45,296,789 ms into the day give 12, 34, 56 and 789 in the four fields. */
    mem_w16(c, p + 8, (uint16_t)(ms_day / 3600000u));
    mem_w16(c, p + 10, (uint16_t)(ms_day / 60000u % 60u));
    mem_w16(c, p + 12, (uint16_t)(ms_day / 1000u % 60u));
    mem_w16(c, p + 14, (uint16_t)(ms_day % 1000u));
}

/* Local time is UTC. */
static void host_GetSystemTime(CpuState *c) { put_systemtime(c, ARG(0), host_filetime_now()); }

static void host_FileTimeToSystemTime(CpuState *c) {
    /* The FILETIME is read in full before the output is written, so the two may overlap. */
    put_systemtime(c, ARG(1), mem_r64(c, host_va(host_ptr(c, ARG(0), 8, "FILETIME"))));
    ret(c, 1);
}

static void host_GetTimeZoneInformation(CpuState *c) {
    /* Zero bias and empty names describe UTC, in keeping with GetLocalTime and GetSystemTime
       sharing one handler. */
    memset(host_ptr(c, ARG(0), 172, "TIME_ZONE_INFORMATION"), 0, 172);
    ret(c, 0); /* TIME_ZONE_ID_UNKNOWN: UTC */
}

static void host_Sleep(CpuState *c) { host_sleep_ms(ARG(0)); }

/* ---- Thread-local storage (the TEB's slots) --------------------------------------- */

static uint32_t tls_slot_va(uint32_t i) { return g_host.teb_va + TEB_TLS_SLOTS + 4u * i; }

static void host_TlsAlloc(CpuState *c) {
    /* The lowest free index is taken. Its slot is cleared because a freed index may still hold its
       old value, and a new index has to read as 0. */
    for (uint32_t i = 0; i < TEB_TLS_SLOT_COUNT; i++) {
        if (!(g_tls_used >> i & 1u)) {
            g_tls_used |= UINT64_C(1) << i;
            mem_w32(c, tls_slot_va(i), 0);
            ret(c, i);
            return;
        }
    }
    fail(c, WIN_ERROR_NO_MORE_ITEMS, WIN_TLS_OUT_OF_INDEXES);
}

/* Sets the error and a zero result itself, so callers simply return when it gives 0. The range
   test comes first because shifting by 64 or more is undefined in C. */
static int tls_index_ok(CpuState *c, uint32_t i) {
    if (i < TEB_TLS_SLOT_COUNT && (g_tls_used >> i & 1u)) return 1;
    fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
    return 0;
}

static void host_TlsGetValue(CpuState *c) {
    if (!tls_index_ok(c, ARG(0))) return;
    /* A stored value may be 0, the same as the failure result. Clearing the last error lets the
       guest tell the two apart. */
    g_last_error = 0;
    ret(c, mem_r32(c, tls_slot_va(ARG(0))));
}

static void host_TlsSetValue(CpuState *c) {
    if (!tls_index_ok(c, ARG(0))) return;
    mem_w32(c, tls_slot_va(ARG(0)), ARG(1));
    ret(c, 1);
}

static void host_TlsFree(CpuState *c) {
    if (!tls_index_ok(c, ARG(0))) return;
    /* The slot's value stays in the TEB until TlsAlloc hands the index out again. FlsFree shares
       this handler, since both kinds of index come from one set of slots. */
    g_tls_used &= ~(UINT64_C(1) << ARG(0));
    ret(c, 1);
}

/* FlsAlloc(callback) takes one argument more than TlsAlloc; the rest agree. */
static void host_FlsAlloc(CpuState *c) { host_TlsAlloc(c); }

/* ---- Critical sections and interlocked operations ------------------------------------ */

/* RTL_CRITICAL_SECTION: 24 bytes; LockCount -1 when free. */
static void host_InitializeCriticalSection(CpuState *c) {
    const uint32_t p = ARG(0);
    memset(host_ptr(c, p, 24, "critical section"), 0, 24);
    /* LockCount at offset 4 starts at -1; the recursion count at 8 and the owner at 12 stay 0. The
       result 1 is for the Ex and SpinCount forms that share this handler. */
    mem_w32(c, p + 4, 0xFFFFFFFFu);
    ret(c, 1);
}

static void host_EnterCriticalSection(CpuState *c) {
    const uint32_t p = ARG(0);
    host_ptr(c, p, 24, "critical section");
    /* A first entry takes LockCount from -1 to 0 and the recursion count from 0 to 1; a nested
       entry makes them 1 and 2. With a single guest thread, the owner never needs checking. */
    mem_w32(c, p + 4, mem_r32(c, p + 4) + 1u);
    mem_w32(c, p + 8, mem_r32(c, p + 8) + 1u);
    mem_w32(c, p + 12, 1u); /* owning thread */
    ret(c, 1);
}

static void host_LeaveCriticalSection(CpuState *c) {
    const uint32_t p = ARG(0);
    host_ptr(c, p, 24, "critical section");
    mem_w32(c, p + 4, mem_r32(c, p + 4) - 1u);
    const uint32_t rec = mem_r32(c, p + 8) - 1u;
    mem_w32(c, p + 8, rec);
    /* The owner is cleared when the outermost entry is left; an inner leave keeps it. */
    if (!rec) mem_w32(c, p + 12, 0);
}

static void host_DeleteCriticalSection(CpuState *c) { host_ptr(c, ARG(0), 24, "critical section"); }

/* Gives a host pointer to the guest's 32-bit target, checked to lie in committed memory, so the
   functions below can work on it directly. */
static uint32_t *interlocked(CpuState *c) { return host_ptr(c, ARG(0), 4, "target"); }

/* Increment and decrement return the new value, while the exchange functions below return the old
   one. */
static void host_InterlockedIncrement(CpuState *c) { uint32_t *p = interlocked(c); ret(c, ++*p); }
static void host_InterlockedDecrement(CpuState *c) { uint32_t *p = interlocked(c); ret(c, --*p); }
static void host_InterlockedExchange(CpuState *c) {
    uint32_t *p = interlocked(c);
    const uint32_t old = *p;
    *p = ARG(1);
    ret(c, old);
}
static void host_InterlockedExchangeAdd(CpuState *c) {
    uint32_t *p = interlocked(c);
    const uint32_t old = *p;
    *p = old + ARG(1);
    ret(c, old);
}
static void host_InterlockedCompareExchange(CpuState *c) {
    uint32_t *p = interlocked(c);
    const uint32_t old = *p;
    /* The arguments are target, new value, comparand. The old value is returned in both cases, and
       the guest compares it with the comparand to learn whether the store happened. */
    if (old == ARG(2)) *p = ARG(1);
    ret(c, old);
}

/* ---- Memory ------------------------------------------------------------------------ */

static void host_GetProcessHeap(CpuState *c) { ret(c, HOST_PROCESS_HEAP); }

/* Every heap is the process heap's allocator; HeapCreate hands out new handles. */
static uint32_t g_next_heap = HANDLE_HEAP_FIRST;
static void host_HeapCreate(CpuState *c) {
    /* The handle is a fresh number with no memory behind it; the heap functions below never read
       it. */
    ret(c, g_next_heap);
    g_next_heap += 0x10000u;
}
/* Blocks taken through the handle stay allocated, because no record links a block to a handle. */
static void host_HeapDestroy(CpuState *c) { ret(c, 1); }

static void host_HeapAlloc(CpuState *c) {
    const uint32_t flags = ARG(1), n = ARG(2);
    /* Argument 0, the heap handle, is skipped. A zero result from the allocator is turned into the
       last error here, as host_block_alloc does not set it. */
    const uint32_t p = host_block_alloc(n, (flags & WIN_HEAP_ZERO_MEMORY) != 0);
    if (!p) fail(c, WIN_ERROR_NOT_ENOUGH_MEMORY, 0);
    else ret(c, p);
}

static void host_HeapFree(CpuState *c) {
    const uint32_t p = ARG(2);
    /* Freeing a null pointer succeeds, and it must not reach host_block_free, which looks for a
       live block. */
    if (!p) { ret(c, 1); return; }
    if (host_block_free(p)) ret(c, 1);
    else fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
}

static void host_HeapReAlloc(CpuState *c) {
    const uint32_t flags = ARG(1), p = ARG(2), n = ARG(3);
    const uint32_t q = host_block_realloc(p, n, (flags & WIN_HEAP_ZERO_MEMORY) != 0);
    if (!q) fail(c, WIN_ERROR_NOT_ENOUGH_MEMORY, 0);
    else ret(c, q);
}

static void host_HeapSize(CpuState *c) {
    /* Gives the size the guest asked for and not the rounded size of the block. */
    const uint32_t n = host_block_size(ARG(2));
    if (n == UINT32_MAX) fail(c, WIN_ERROR_INVALID_PARAMETER, UINT32_MAX);
    else ret(c, n);
}

static void host_HeapValidate(CpuState *c) {
    /* A null block asks about the heap as a whole, which is answered with 1; otherwise the address
       has to be a live block. */
    ret(c, !ARG(2) || guest_heap_size(&g_host_heap, ARG(2)) != UINT32_MAX);
}

static void host_VirtualAlloc(CpuState *c) {
    const uint32_t addr = ARG(0), n = ARG(1), type = ARG(2);
    /* Only fresh committed regions anywhere in the heap area. */
    if (addr != 0 || !(type & WIN_MEM_COMMIT)) { fail(c, WIN_ERROR_INVALID_PARAMETER, 0); return; }
    /* Page alignment and zeroed contents are what VirtualAlloc promises. */
    const uint32_t p = guest_heap_alloc(&g_host_heap, n, GUEST_PAGE_SIZE, 1);
    if (!p) fail(c, WIN_ERROR_NOT_ENOUGH_MEMORY, 0);
    else ret(c, p);
}

static void host_VirtualFree(CpuState *c) {
    const uint32_t addr = ARG(0), type = ARG(2);
    /* A release gives the block back to the heap; any other request reports success and leaves the
       contents in place. */
    if (!(type & WIN_MEM_RELEASE)) { ret(c, 1); return; } /* decommit: keep the pages */
    if (guest_heap_free(&g_host_heap, addr)) ret(c, 1);
    else fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
}

/* Every committed page is readable, writable and executable. */
/* The protection of a committed page as Windows names it: read-only pages
 * (the image's headers, code and constant data, or what VirtualProtect made
 * so) take no writes; every other committed page is reported as
 * PAGE_EXECUTE_READWRITE. */
static uint32_t page_protection(uint32_t va) {
    if (!guest_page_readonly(g_host.mem, va)) return WIN_PAGE_EXECUTE_READWRITE;
    /* Of the read-only pages, those holding code are named execute-read and the others plain
       read-only. */
    return code_watch_is_code(va) ? WIN_PAGE_EXECUTE_READ : WIN_PAGE_READONLY;
}

/* Writes are taken or refused page by page; execution and access rights
 * beyond that are not modelled (PAGE_NOACCESS and PAGE_GUARD leave a page
 * readable). Code made writable is watched (code_watch.h). */
static void host_VirtualProtect(CpuState *c) {
    /* The mask keeps the basic protection and drops modifier bits such as PAGE_GUARD (0x100). */
    const uint32_t addr = ARG(0), n = ARG(1), prot = ARG(2) & 0xFFu;
    const uint32_t page = addr & ~(GUEST_PAGE_SIZE - 1u);
    /* Covers every page the range touches, with length 0 counted as 1. With pages of 0x1000 bytes,
       address 0x401FFE and length 4 start at page 0x401000 and give size 0x2000, two pages. The
       64-bit sum avoids a wrap before rounding. */
    const uint32_t size = (uint32_t)(((uint64_t)addr + (n ? n : 1u) - page + GUEST_PAGE_SIZE - 1u) &
                                     ~(uint64_t)(GUEST_PAGE_SIZE - 1u));
    if (!guest_range_ok(g_host.mem, page, size)) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
        return;
    }
    /* Read before anything changes, since it is the protection being replaced that the guest gets.
       It describes the first page, even when later pages differ. */
    const uint32_t old = page_protection(page);
    const int writable = (prot & (WIN_PAGE_READWRITE | WIN_PAGE_WRITECOPY | WIN_PAGE_EXECUTE_READWRITE |
                                  WIN_PAGE_EXECUTE_WRITECOPY)) != 0;
    code_watch_protect(page, size, writable);
    /* A nonzero result means failure here, unlike the guest_range_ok check above. */
    if (guest_memory_set_writable(g_host.mem, page, size, writable)) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
        return;
    }
    put_out32(c, ARG(3), old, "old protection");
    ret(c, 1);
}

/* MEMORY_BASIC_INFORMATION of the page holding addr. */
static void host_VirtualQuery(CpuState *c) {
    const uint32_t addr = ARG(0), p = ARG(1), size = ARG(2);
    /* The structure has seven 32-bit fields, 28 bytes, and 28 is also the success result. */
    if (size < 28u) { fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, 0); return; }
    host_ptr(c, p, 28, "MEMORY_BASIC_INFORMATION");
    const uint32_t page = addr & ~(GUEST_PAGE_SIZE - 1u);
    const int committed = guest_range_ok(g_host.mem, page, 1);
    const uint32_t prot = committed ? page_protection(page) : 0u;
    uint32_t end = page;
    /* The region grows a page at a time while commitment and protection stay the same. It ends at
       0x10000000 bytes, and before the address would wrap past 4 GB. */
    while (end - page < 0x10000000u && guest_range_ok(g_host.mem, end, 1) == committed &&
           (!committed || page_protection(end) == prot) && end + GUEST_PAGE_SIZE > end)
        end += GUEST_PAGE_SIZE;
    /* Committed memory within 0x10000000 bytes above the image base is reported as part of the
       image, the rest as private. */
    const int image = addr >= g_host.image_base && addr - g_host.image_base < 0x10000000u && committed;
    mem_w32(c, p, page);
    /* Base address and allocation base are both the queried page: the true start of the allocation
       is not looked up. */
    mem_w32(c, p + 4, committed ? page : 0);
    mem_w32(c, p + 8, committed ? WIN_PAGE_EXECUTE_READWRITE : 0);
    mem_w32(c, p + 12, end - page);
    mem_w32(c, p + 16, committed ? WIN_MEM_COMMIT : WIN_MEM_FREE);
    mem_w32(c, p + 20, committed ? prot : 1u /* PAGE_NOACCESS */);
    mem_w32(c, p + 24, committed ? (image ? WIN_MEM_IMAGE : WIN_MEM_PRIVATE) : 0);
    ret(c, 28);
}

/* ---- Environment --------------------------------------------------------------------- */

/* The host's environment as the guest's block "A=1\0B=2\0\0". */
static uint32_t env_block_a(CpuState *c) {
    if (g_env_a) return g_env_a;
    /* Starts at 1 for the extra NUL that ends the block: "A=1" and "B=2" need 4 + 4 + 1 = 9 bytes. */
    size_t n = 1;
    char **environ_list = host_environment();
    for (char **e = environ_list; e && *e; e++) n += strlen(*e) + 1u;
    g_env_a = host_alloc(c, (uint32_t)n, 1);
    char *dst = host_ptr(c, g_env_a, (uint32_t)n, "environment");
    for (char **e = environ_list; e && *e; e++) {
        /* Includes the entry's own NUL, so dst always stands where the next entry or the final NUL
           goes. */
        const size_t len = strlen(*e) + 1u;
        memcpy(dst, *e, len);
        dst += len;
    }
    *dst = 0;
    return g_env_a;
}

static void host_GetEnvironmentStringsA(CpuState *c) { ret(c, env_block_a(c)); }

static void host_GetEnvironmentStringsW(CpuState *c) {
    if (!g_env_w) {
        const uint32_t a = env_block_a(c);
        /* The loop stops at the first of two NULs in a row, and adding 2 takes both in. For
           "A=1\0B=2\0\0" it stops at 7 and the block is 9 bytes. */
        uint32_t n = 0;
        while (mem_r8(c, a + n) || mem_r8(c, a + n + 1u)) n++;
        n += 2u;
        const char *src = host_ptr(c, a, n, "environment");
        const uint32_t units = text_utf8_to_utf16(src, n, NULL, 0);
        g_env_w = host_alloc(c, 2u * units, 1);
        /* The whole block is converted in one call with its inner NULs, so the separators keep
           their places between the entries. */
        text_utf8_to_utf16(src, n, host_ptr(c, g_env_w, 2u * units, "environment"), units);
    }
    ret(c, g_env_w);
}

/* The blocks are cached in g_env_a and g_env_w and may be handed out again, so they must not be
   released. */
static void host_FreeEnvironmentStrings(CpuState *c) { ret(c, 1); }

static void host_GetEnvironmentVariableA(CpuState *c) {
    const char *name = host_str(c, ARG(0), "variable name");
    const uint32_t size = ARG(2);
    char *buf = host_ptr_or_null(c, ARG(1), size, "buffer");
    const char *v = getenv(name);
    if (!v) { fail(c, WIN_ERROR_ENVVAR_NOT_FOUND, 0); return; }
    const uint32_t n = (uint32_t)strlen(v);
    /* Without enough room the result is the size needed, terminator included; on success it is the
       length without it. For "abc", size 3 returns 4 and size 4 returns 3. */
    if (!buf || n >= size) { ret(c, n + 1u); return; }
    memcpy(buf, v, n + 1u);
    ret(c, n);
}

static void host_SetEnvironmentVariableA(CpuState *c) {
    /* The strings are checked for validity and then dropped, so a later GetEnvironmentVariable
       still answers from the host's environment. */
    host_str(c, ARG(0), "variable name");
    if (ARG(1)) host_str(c, ARG(1), "value");
    ret(c, 1); /* the guest's changes stay with its own C runtime's copy */
}

/* ---- Code pages (1252 as the ANSI page, UTF-8 and UTF-16) ---------------------------------- */

static void host_GetACP(CpuState *c) { ret(c, 1252u); }
static void host_GetOEMCP(CpuState *c) { ret(c, 437u); }
static void host_IsValidCodePage(CpuState *c) {
    const uint32_t cp = ARG(0);
    /* Code pages 437, 20127 and 28591 are accepted here, but the conversions below treat every
       page other than 65001 as 1252. */
    ret(c, cp == 1252u || cp == 437u || cp == 65001u || cp == 20127u || cp == 28591u);
}
static void host_IsDBCSLeadByte(CpuState *c) { ret(c, 0); }

/* CPINFO: MaxCharSize, DefaultChar[2], LeadByte[12]. */
static void host_GetCPInfo(CpuState *c) {
    const uint32_t cp = ARG(0), p = ARG(1);
    memset(host_ptr(c, p, 20, "CPINFO"), 0, 20);
    /* UTF-8 is reported with up to 4 bytes per character, other pages with 1. No lead bytes are
       listed, in line with IsDBCSLeadByte answering 0. */
    mem_w32(c, p, cp == 65001u ? 4u : 1u);
    mem_w8(c, p + 4, '?');
    ret(c, 1);
}

static int is_utf8_page(uint32_t cp) { return cp == 65001u; }

static void host_MultiByteToWideChar(CpuState *c) {
    const uint32_t cp = ARG(0), src_va = ARG(2), dst_va = ARG(4), cap = ARG(5);
    int32_t n = (int32_t)ARG(3);
    const char *src = n < 0 ? host_str(c, src_va, "source") : host_ptr(c, src_va, (uint32_t)n, "source");
    /* A negative length means a NUL-terminated source, and the terminator is then converted and
       counted: "abc" gives len 4. An explicit length is taken as it stands. */
    const uint32_t len = n < 0 ? (uint32_t)strlen(src) + 1u : (uint32_t)n;
    uint16_t *dst = cap ? host_ptr(c, dst_va, 2u * cap, "destination") : NULL;
    /* A single-byte page gives one unit per byte, so the need is known without converting. UTF-8
       has to be measured by a first pass without a destination. */
    const uint32_t need = is_utf8_page(cp) ? text_utf8_to_utf16(src, len, NULL, 0) : len;
    /* A capacity of 0 asks for the size, and the destination pointer is not looked at. */
    if (!cap) { ret(c, need); return; }
    /* Tested before writing, so a destination that is too small stays untouched. */
    if (need > cap) { fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, 0); return; }
    if (is_utf8_page(cp)) text_utf8_to_utf16(src, len, dst, cap);
    else for (uint32_t i = 0; i < len; i++) dst[i] = text_cp1252_to_unicode((uint8_t)src[i]);
    ret(c, need);
}

static void host_WideCharToMultiByte(CpuState *c) {
    const uint32_t cp = ARG(0), src_va = ARG(2), dst_va = ARG(4), cap = ARG(5), used = ARG(7);
    int32_t n = (int32_t)ARG(3);
    uint32_t len;
    const uint16_t *src;
    if (n < 0) {
        src = host_wstr(c, src_va, &len, "source");
        /* host_wstr gives the length without the terminator, which a negative count asks to have
           converted as well. */
        len++;
    } else {
        len = (uint32_t)n;
        src = host_ptr(c, src_va, 2u * len, "source");
    }
    char *dst = cap ? host_ptr(c, dst_va, cap, "destination") : NULL;
    int defaulted = 0;
    uint32_t need;
    if (is_utf8_page(cp)) {
        need = text_utf16_to_utf8(src, len, NULL, 0);
        if (cap && need <= cap) text_utf16_to_utf8(src, len, dst, cap);
    } else {
        need = len;
        /* Stops at the smaller of len and cap, so a short buffer receives the leading characters
           before the call fails below. The UTF-8 branch writes nothing in that case. */
        for (uint32_t i = 0; cap && i < len && i < cap; i++) {
            const int b = text_unicode_to_cp1252(src[i]);
            /* A character without a place in the page becomes '?', and the guest learns of it
               through the last argument. The default character it may have passed is not read. */
            if (b < 0) defaulted = 1;
            dst[i] = (char)(b < 0 ? '?' : b);
        }
    }
    if (used) put_out32(c, used, (uint32_t)defaulted, "default used");
    if (cap && need > cap) { fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, 0); return; }
    ret(c, need);
}

/* LCMapString: the case maps of the "C" locale (LCMAP_LOWERCASE 0x100,
 * LCMAP_UPPERCASE 0x200); other maps copy. */
static uint32_t map_case(uint32_t flags, uint32_t ch) {
    /* In ASCII the two cases lie 32 apart: 'a' (97) becomes 'A' (65). Letters outside ASCII are
       returned as they are. */
    if ((flags & 0x200u) && ch >= 'a' && ch <= 'z') return ch - 32u;
    if ((flags & 0x100u) && ch >= 'A' && ch <= 'Z') return ch + 32u;
    return ch;
}

static void host_LCMapStringA(CpuState *c) {
    const uint32_t flags = ARG(1), src_va = ARG(2), dst_va = ARG(4), cap = ARG(5);
    int32_t n = (int32_t)ARG(3);
    const char *src = n < 0 ? host_str(c, src_va, "source") : host_ptr(c, src_va, (uint32_t)n, "source");
    const uint32_t len = n < 0 ? (uint32_t)strlen(src) + 1u : (uint32_t)n;
    /* With no capacity the answer is the length needed, which equals the source length because the
       mapping never changes the number of characters. */
    if (!cap) { ret(c, len); return; }
    char *dst = host_ptr(c, dst_va, cap, "destination");
    if (len > cap) { fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, 0); return; }
    /* The uint8_t cast keeps bytes from 0x80 up positive, so they are not sign-extended into large
       code values. */
    for (uint32_t i = 0; i < len; i++) dst[i] = (char)map_case(flags, (uint8_t)src[i]);
    ret(c, len);
}

static void host_LCMapStringW(CpuState *c) {
    const uint32_t flags = ARG(1), src_va = ARG(2), dst_va = ARG(4), cap = ARG(5);
    int32_t n = (int32_t)ARG(3);
    uint32_t len;
    const uint16_t *src;
    /* As in the A form, a negative count takes in the terminator, so the mapped copy is terminated
       too. */
    if (n < 0) { src = host_wstr(c, src_va, &len, "source"); len++; }
    else { len = (uint32_t)n; src = host_ptr(c, src_va, 2u * len, "source"); }
    if (!cap) { ret(c, len); return; }
    uint16_t *dst = host_ptr(c, dst_va, 2u * cap, "destination");
    if (len > cap) { fail(c, WIN_ERROR_INSUFFICIENT_BUFFER, 0); return; }
    for (uint32_t i = 0; i < len; i++) dst[i] = (uint16_t)map_case(flags, src[i]);
    ret(c, len);
}

/* GetStringType's CT_CTYPE1 classes: upper 1, lower 2, digit 4, space 8,
 * punct 0x10, control 0x20, blank 0x40, xdigit 0x80, alpha 0x100. */
static uint16_t ctype1(uint32_t ch) {
    /* The bits add up: 'A' gives 0x200 + 0x101 + 0x80 = 0x381, '7' gives 0x284, and a tab 0x268 as
       control, space and blank. */
    uint16_t t = 0x200; /* C1_DEFINED */
    if (ch >= 'A' && ch <= 'Z') t |= 0x101u;
    if (ch >= 'a' && ch <= 'z') t |= 0x102u;
    if (ch >= '0' && ch <= '9') t |= 0x4u;
    if ((ch >= 9 && ch <= 13) || ch == ' ') t |= 0x8u;
    if (ch == ' ' || ch == '\t') t |= 0x40u;
    if (ch < 32 || ch == 127) t |= 0x20u;
    /* Punctuation is what remains of the printable range; the mask 0x105 holds the alpha, digit
       and upper bits. It depends on the letter and digit tests above having run. */
    if (ch > 32 && ch < 127 && !(t & 0x105u)) t |= 0x10u;
    if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')) t |= 0x80u;
    return t;
}

static void host_GetStringTypeW(CpuState *c) {
    const uint32_t type = ARG(0), src_va = ARG(1), out_va = ARG(3);
    int32_t n = (int32_t)ARG(2);
    uint32_t len;
    const uint16_t *src;
    if (n < 0) { src = host_wstr(c, src_va, &len, "source"); len++; }
    else { len = (uint32_t)n; src = host_ptr(c, src_va, 2u * len, "source"); }
    uint16_t *out = host_ptr(c, out_va, 2u * len, "types");
    /* For the other information types each character gets 0, meaning no special property, and the
       call still succeeds. */
    for (uint32_t i = 0; i < len; i++) out[i] = type == 1u ? ctype1(src[i]) : 0u;
    ret(c, 1);
}

/* GetStringTypeA(locale, type, src, n, out). */
static void host_GetStringTypeA(CpuState *c) {
    const uint32_t type = ARG(1), src_va = ARG(2), out_va = ARG(4);
    int32_t n = (int32_t)ARG(3);
    const char *src = n < 0 ? host_str(c, src_va, "source") : host_ptr(c, src_va, (uint32_t)n, "source");
    const uint32_t len = n < 0 ? (uint32_t)strlen(src) + 1u : (uint32_t)n;
    uint16_t *out = host_ptr(c, out_va, 2u * len, "types");
    /* Bytes are classed by value, so those from 0x80 up get no more than the defined bit. */
    for (uint32_t i = 0; i < len; i++) out[i] = type == 1u ? ctype1((uint8_t)src[i]) : 0u;
    ret(c, 1);
}

static void host_GetUserDefaultLCID(CpuState *c) { ret(c, 0x0409u); }

/* ---- Waitable objects: one thread, so a wait that cannot be satisfied now
 * never will be ---------------------------------------------------------------------- */

enum { OBJ_MAX = 256, OBJ_BASE = 0x2000u, OBJ_SEMAPHORE = 1, OBJ_EVENT, OBJ_MUTEX };
/* Kind 0 marks a free entry, so the zeroed array starts out empty. The index also determines the
   handle. */
static struct {
    int kind;
    int32_t count, max; /* semaphore count, event state (manual reset: max 1), mutex depth */
} g_obj[OBJ_MAX];

static uint32_t obj_new(CpuState *c, int kind, int32_t count, int32_t max) {
    for (uint32_t i = 0; i < OBJ_MAX; i++) {
        if (!g_obj[i].kind) {
            g_obj[i].kind = kind;
            g_obj[i].count = count;
            g_obj[i].max = max;
            /* Handles are 4 apart: entry 3 has handle 0x200C. obj_index reverses this. */
            return OBJ_BASE + 4u * i;
        }
    }
    /* All 256 entries are in use. The callers pass the 0 on to ret, which leaves eax as fail set
       it. */
    fail(c, WIN_ERROR_NOT_ENOUGH_MEMORY, 0);
    return 0;
}

static int obj_index(uint32_t h) {
    /* The test against OBJ_BASE comes first, because the unsigned subtraction would wrap for
       smaller handles. A well-formed handle of a closed object still gives -1 through its kind. */
    if (h < OBJ_BASE || (h - OBJ_BASE) % 4u || (h - OBJ_BASE) / 4u >= OBJ_MAX) return -1;
    const int i = (int)((h - OBJ_BASE) / 4u);
    return g_obj[i].kind ? i : -1;
}

/* CreateSemaphore(attributes, initial, maximum, name) */
static void host_CreateSemaphore(CpuState *c) {
    ret(c, obj_new(c, OBJ_SEMAPHORE, (int32_t)ARG(1), (int32_t)ARG(2)));
}

static void host_ReleaseSemaphore(CpuState *c) {
    const int i = obj_index(ARG(0));
    /* The sum is formed in 64 bits so that a large release count cannot overflow. A release beyond
       the maximum changes nothing. */
    if (i < 0 || g_obj[i].kind != OBJ_SEMAPHORE || (int64_t)g_obj[i].count + (int32_t)ARG(1) > g_obj[i].max) {
        fail(c, WIN_ERROR_INVALID_PARAMETER, 0);
        return;
    }
    /* Stored before the addition, because the guest is promised the count from before the release. */
    put_out32(c, ARG(2), (uint32_t)g_obj[i].count, "previous count");
    g_obj[i].count += (int32_t)ARG(1);
    ret(c, 1);
}

/* CreateEvent(attributes, manual_reset, initial_state, name) */
static void host_CreateEvent(CpuState *c) {
    /* count takes the initial state and max the reset mode: max 0 makes a successful wait clear
       the event, max 1 leaves it set. */
    ret(c, obj_new(c, OBJ_EVENT, ARG(2) ? 1 : 0, ARG(1) ? 1 : 0));
}

static void set_event(CpuState *c, int32_t state) {
    const int i = obj_index(ARG(0));
    if (i < 0 || g_obj[i].kind != OBJ_EVENT) { fail(c, WIN_ERROR_INVALID_HANDLE, 0); return; }
    g_obj[i].count = state;
    ret(c, 1);
}
static void host_SetEvent(CpuState *c) { set_event(c, 1); }
static void host_ResetEvent(CpuState *c) { set_event(c, 0); }

/* CreateMutex(attributes, initial_owner, name) */
static void host_CreateMutex(CpuState *c) { ret(c, obj_new(c, OBJ_MUTEX, ARG(1) ? 1 : 0, 0)); }

static void host_ReleaseMutex(CpuState *c) {
    const int i = obj_index(ARG(0));
    /* A count of 0 means that nobody holds the mutex. With one thread, any other count means that
       the caller does. */
    if (i < 0 || g_obj[i].kind != OBJ_MUTEX || g_obj[i].count == 0) { fail(c, 288 /* ERROR_NOT_OWNER */, 0); return; }
    g_obj[i].count--;
    ret(c, 1);
}

static void host_WaitForSingleObject(CpuState *c) {
    const int i = obj_index(ARG(0));
    const uint32_t timeout = ARG(1);
    if (i < 0) { fail(c, WIN_ERROR_INVALID_HANDLE, 0xFFFFFFFFu); return; }
    int ready = 0;
    switch (g_obj[i].kind) {
    /* A successful wait takes one from the semaphore. */
    case OBJ_SEMAPHORE: ready = g_obj[i].count > 0; if (ready) g_obj[i].count--; break;
    case OBJ_EVENT: ready = g_obj[i].count != 0; if (ready && !g_obj[i].max) g_obj[i].count = 0; break;
    /* The single thread can always take a mutex, and count records how often, so it needs as many
       releases. */
    case OBJ_MUTEX: ready = 1; g_obj[i].count++; break;
    default: break;
    }
    if (ready) { ret(c, 0); return; } /* WAIT_OBJECT_0 */
    /* Nothing can change the object during the wait, so an endless wait would hang; the program
       stops with a message instead. A finite wait sleeps its full time and reports a timeout. */
    if (timeout == 0xFFFFFFFFu)
        host_stop(c, "waiting forever on handle 0x%08x, which no other thread can signal", ARG(0));
    host_sleep_ms(timeout);
    ret(c, 0x102u); /* WAIT_TIMEOUT */
}

static void close_object(uint32_t h) {
    const int i = obj_index(h);
    /* Clearing the kind frees the entry, and its handle value may then be given to a new object. */
    if (i >= 0) g_obj[i].kind = 0;
}

static void host_FormatMessage(CpuState *c) { fail(c, 317 /* ERROR_MR_MID_NOT_FOUND */, 0); }
static void host_LocalFree(CpuState *c) {
    /* Uses the same blocks as HeapAlloc. The result 0 stands for success, whether or not the
       address was a live block. */
    if (ARG(0)) host_block_free(ARG(0));
    ret(c, 0);
}

/* ---- Smaller calls of MSVC's static C runtime ------------------------------------------- */

static void host_InitializeSListHead(CpuState *c) { memset(host_ptr(c, ARG(0), 8, "list head"), 0, 8); }

static void host_LoadLibraryExW(CpuState *c) { host_LoadLibraryW(c); }

static void host_GetFileSizeEx(CpuState *c) {
    const int64_t size = guest_files_size(&g_files, ARG(0));
    /* A negative size marks a handle that the file layer does not know; the guest's variable is
       not written then. */
    if (size < 0) { fail(c, WIN_ERROR_INVALID_HANDLE, 0); return; }
    mem_w64(c, host_va(host_ptr(c, ARG(1), 8, "size")), (uint64_t)size);
    ret(c, 1);
}

/* SetFilePointerEx(handle, distance (64 bits), new position out, method). */
static void host_SetFilePointerEx(CpuState *c) {
    /* The 64-bit distance takes two stack slots, low half first, so the position pointer is
       argument 3 and the method argument 4. */
    const int64_t dist = (int64_t)((uint64_t)ARG(2) << 32 | ARG(1));
    const int64_t pos = guest_files_seek(&g_files, ARG(0), dist, ARG(4));
    if (pos < 0) { fail(c, WIN_ERROR_INVALID_PARAMETER, 0); return; }
    if (ARG(3)) mem_w64(c, host_va(host_ptr(c, ARG(3), 8, "new position")), (uint64_t)pos);
    ret(c, 1);
}

/* GetModuleHandleExW(flags, name, module out): the image or the DLLs of the tables. */
static void host_GetModuleHandleExW(CpuState *c) {
    const uint32_t flags = ARG(0), out = ARG(2);
    uint32_t h = 0;
    /* The address is not looked up: whatever it points to, the answer is the program's image. */
    if (flags & 4u) { /* GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS */
        h = g_host.image_base;
    } else if (!ARG(1)) {
        h = g_host.image_base;
    } else {
        char name[256];
        uint32_t n;
        const uint16_t *w = host_wstr(c, ARG(1), &n, "module name");
        if (text_utf16_to_utf8(w, n + 1u, name, sizeof name)) h = module_by_name(name);
    }
    /* Written on failure as well, so the guest then finds 0 in its variable. */
    put_out32(c, out, h, "module");
    if (h) ret(c, 1);
    else fail(c, WIN_ERROR_MOD_NOT_FOUND, 0);
}

/* CompareString in the "C" locale: code units in order; NORM_IGNORECASE (1) folds ASCII.
 * CSTR_LESS_THAN 1, CSTR_EQUAL 2, CSTR_GREATER_THAN 3. */
static uint32_t compare_units(const uint16_t *a, uint32_t na, const uint16_t *b, uint32_t nb, uint32_t flags) {
    for (uint32_t i = 0;; i++) {
        /* When one string runs out first it is the lesser: "ab" against "abc" reaches i = 2 = na
           and gives 1. Equal lengths at this point mean equal strings. */
        if (i == na || i == nb) return na == nb ? 2u : i == na ? 1u : 3u;
        uint32_t x = a[i], y = b[i];
        if (flags & 1u) { x = map_case(0x100u, x); y = map_case(0x100u, y); }
        if (x != y) return x < y ? 1u : 3u;
    }
}

static const uint16_t *wide_arg(CpuState *c, uint32_t va, int32_t n, uint32_t *len, const char *what) {
    /* Here the terminator is left out of the length, unlike in the conversion functions, so a
       counted "abc" and a terminated one compare equal. */
    if (n < 0) return host_wstr(c, va, len, what);
    *len = (uint32_t)n;
    return host_ptr(c, va, 2u * *len, what);
}

/* CompareStringW(locale, flags, a, na, b, nb) and CompareStringEx(name, flags, a, na, b, nb, ...). */
static void host_CompareStringW(CpuState *c) {
    uint32_t na, nb;
    const uint16_t *a = wide_arg(c, ARG(2), (int32_t)ARG(3), &na, "first string");
    const uint16_t *b = wide_arg(c, ARG(4), (int32_t)ARG(5), &nb, "second string");
    /* The first argument, a locale or its name, is not read, which lets CompareStringEx share this
       handler. Its further arguments just need releasing, and its table row does so with 36 bytes. */
    ret(c, compare_units(a, na, b, nb, ARG(1)));
}

static void host_CompareStringA(CpuState *c) {
    const int32_t n1 = (int32_t)ARG(3), n2 = (int32_t)ARG(5);
    const char *a = n1 < 0 ? host_str(c, ARG(2), "first string") : host_ptr(c, ARG(2), (uint32_t)n1, "first string");
    const char *b = n2 < 0 ? host_str(c, ARG(4), "second string") : host_ptr(c, ARG(4), (uint32_t)n2, "second string");
    const uint32_t na = n1 < 0 ? (uint32_t)strlen(a) : (uint32_t)n1, nb = n2 < 0 ? (uint32_t)strlen(b) : (uint32_t)n2;
    /* The same order as compare_units, but on bytes. The casts to uint8_t make bytes from 0x80 up
       sort after ASCII and not before it. */
    for (uint32_t i = 0;; i++) {
        if (i == na || i == nb) { ret(c, na == nb ? 2u : i == na ? 1u : 3u); return; }
        uint32_t x = (uint8_t)a[i], y = (uint8_t)b[i];
        if (ARG(1) & 1u) { x = map_case(0x100u, x); y = map_case(0x100u, y); }
        if (x != y) { ret(c, x < y ? 1u : 3u); return; }
    }
}

/* LCMapStringEx(name, flags, src, n, dst, cap, ...): LCMapStringW's arguments after the name. */
static void host_LCMapStringEx(CpuState *c) { host_LCMapStringW(c); }

static void host_GetEnvironmentVariableW(CpuState *c) {
    uint32_t n;
    const uint16_t *wname = host_wstr(c, ARG(0), &n, "variable name");
    char name[512];
    /* A name of up to 169 units needs at most 169 * 3 + 1 = 508 bytes of UTF-8, so the conversion
       below always fits in name. */
    if (n >= 170) { fail(c, WIN_ERROR_ENVVAR_NOT_FOUND, 0); return; }
    text_utf16_to_utf8(wname, n + 1u, name, sizeof name);
    const char *v = getenv(name);
    if (!v) { fail(c, WIN_ERROR_ENVVAR_NOT_FOUND, 0); return; }
    const uint32_t len = (uint32_t)strlen(v);
    const uint32_t units = text_utf8_to_utf16(v, len + 1u, NULL, 0);
    const uint32_t size = ARG(2);
    /* units includes the terminator, so this result is the size needed, while the success result
       below leaves the terminator out. */
    if (!ARG(1) || units > size) { ret(c, units); return; }
    text_utf8_to_utf16(v, len + 1u, host_ptr(c, ARG(1), 2u * size, "buffer"), size);
    ret(c, units - 1u);
}

static void host_SetEnvironmentVariableW(CpuState *c) {
    host_wstr(c, ARG(0), NULL, "variable name");
    if (ARG(1)) host_wstr(c, ARG(1), NULL, "value");
    ret(c, 1);
}

/* InitOnceExecuteOnce(once, fn, parameter, context): fn(once, parameter, context) the first time. */
static void host_InitOnceExecuteOnce(CpuState *c) {
    const uint32_t once = ARG(0), fn = ARG(1), param = ARG(2), ctx = ARG(3);
    host_ptr(c, once, 4, "INIT_ONCE");
    /* The value 2 in the guest's INIT_ONCE marks a finished initialisation, and fn is not called
       again. */
    if (mem_r32(c, once) == 2u) { ret(c, 1); return; } /* done */
    const uint32_t args[3] = {once, param, ctx};
    const uint32_t ok = host_call_guest(c, fn, 3, args);
    /* Marked after fn reports success, so a failed run is tried again on the next call.
       host_call_guest also gives 0 when a transfer left fn, and the mark is then not set either. */
    if (ok) mem_w32(c, once, 2u);
    ret(c, ok ? 1u : 0u);
}

static void host_HeapQueryInformation(CpuState *c) { fail(c, 50 /* ERROR_NOT_SUPPORTED */, 0); }

/* ---- Table -------------------------------------------------------------------------------- */

static const HostImport k_rows[] = {
    STDCALL(AreFileApisANSI, 0, host_return_true),
    STDCALL(CloseHandle, 4, host_CloseHandle),
    STDCALL(CompareStringA, 24, host_CompareStringA),
    STDCALL(CompareStringEx, 36, host_CompareStringW),
    STDCALL(CompareStringW, 24, host_CompareStringW),
    STDCALL(CreateEventA, 16, host_CreateEvent),
    STDCALL(CreateEventW, 16, host_CreateEvent),
    STDCALL(CreateFileA, 28, host_CreateFileA),
    STDCALL(CreateFileW, 28, host_CreateFileW),
    STDCALL(CreateMutexA, 12, host_CreateMutex),
    STDCALL(CreateMutexW, 12, host_CreateMutex),
    STDCALL(CreateSemaphoreA, 16, host_CreateSemaphore),
    STDCALL(CreateSemaphoreW, 16, host_CreateSemaphore),
    STDCALL(DecodePointer, 4, host_identity),
    STDCALL(DeleteCriticalSection, 4, host_DeleteCriticalSection),
    STDCALL(DeviceIoControl, 32, host_DeviceIoControl),
    STDCALL(EncodePointer, 4, host_identity),
    STDCALL(EnterCriticalSection, 4, host_EnterCriticalSection),
    STDCALL(ExitProcess, 4, host_ExitProcess),
    STDCALL(FileTimeToSystemTime, 8, host_FileTimeToSystemTime),
    STDCALL(FindClose, 4, host_return_true),
    STDCALL(FindFirstFileA, 8, host_FindFirstFile),
    STDCALL(FindFirstFileW, 8, host_FindFirstFile),
    STDCALL(FindNextFileA, 8, host_FindNextFile),
    STDCALL(FindNextFileW, 8, host_FindNextFile),
    STDCALL(FlsAlloc, 4, host_FlsAlloc),
    STDCALL(FlsFree, 4, host_TlsFree),
    STDCALL(FlsGetValue, 4, host_TlsGetValue),
    STDCALL(FlsSetValue, 8, host_TlsSetValue),
    STDCALL(FlushFileBuffers, 4, host_FlushFileBuffers),
    STDCALL(FormatMessageA, 28, host_FormatMessage),
    STDCALL(FormatMessageW, 28, host_FormatMessage),
    STDCALL(FreeEnvironmentStringsA, 4, host_FreeEnvironmentStrings),
    STDCALL(FreeEnvironmentStringsW, 4, host_FreeEnvironmentStrings),
    STDCALL(FreeLibrary, 4, host_return_true),
    STDCALL(GetACP, 0, host_GetACP),
    STDCALL(GetCPInfo, 8, host_GetCPInfo),
    STDCALL(GetCommandLineA, 0, host_GetCommandLineA),
    STDCALL(GetCommandLineW, 0, host_GetCommandLineW),
    STDCALL(GetConsoleCP, 0, host_GetConsoleCP),
    STDCALL(GetConsoleMode, 8, host_GetConsoleMode),
    STDCALL(GetConsoleOutputCP, 0, host_GetConsoleCP),
    STDCALL(GetCurrentProcess, 0, host_GetCurrentProcess),
    STDCALL(GetCurrentProcessId, 0, host_GetCurrentProcessId),
    STDCALL(GetCurrentThread, 0, host_GetCurrentThread),
    STDCALL(GetCurrentThreadId, 0, host_GetCurrentThreadId),
    STDCALL(GetEnvironmentStrings, 0, host_GetEnvironmentStringsA),
    STDCALL(GetEnvironmentStringsA, 0, host_GetEnvironmentStringsA),
    STDCALL(GetEnvironmentStringsW, 0, host_GetEnvironmentStringsW),
    STDCALL(GetEnvironmentVariableA, 12, host_GetEnvironmentVariableA),
    STDCALL(GetEnvironmentVariableW, 12, host_GetEnvironmentVariableW),
    STDCALL(GetFileSize, 8, host_GetFileSize),
    STDCALL(GetFileSizeEx, 8, host_GetFileSizeEx),
    STDCALL(GetFileType, 4, host_GetFileType),
    STDCALL(GetLastError, 0, host_GetLastError),
    STDCALL(GetLocalTime, 4, host_GetSystemTime),
    STDCALL(GetModuleFileNameA, 12, host_GetModuleFileNameA),
    STDCALL(GetModuleFileNameW, 12, host_GetModuleFileNameW),
    STDCALL(GetModuleHandleA, 4, host_GetModuleHandleA),
    STDCALL(GetModuleHandleExW, 12, host_GetModuleHandleExW),
    STDCALL(GetModuleHandleW, 4, host_GetModuleHandleW),
    STDCALL(GetOEMCP, 0, host_GetOEMCP),
    STDCALL(GetProcAddress, 8, host_GetProcAddress),
    STDCALL(GetProcessHeap, 0, host_GetProcessHeap),
    STDCALL(GetStartupInfoA, 4, host_GetStartupInfo),
    STDCALL(GetStartupInfoW, 4, host_GetStartupInfo),
    STDCALL(GetStdHandle, 4, host_GetStdHandle),
    STDCALL(GetStringTypeA, 20, host_GetStringTypeA),
    STDCALL(GetStringTypeW, 16, host_GetStringTypeW),
    STDCALL(GetSystemInfo, 4, host_GetSystemInfo),
    STDCALL(GetSystemTime, 4, host_GetSystemTime),
    STDCALL(GetSystemTimeAsFileTime, 4, host_GetSystemTimeAsFileTime),
    STDCALL(GetTickCount, 0, host_GetTickCount),
    STDCALL(GetTickCount64, 0, host_GetTickCount64),
    STDCALL(GetTimeZoneInformation, 4, host_GetTimeZoneInformation),
    STDCALL(GetUserDefaultLCID, 0, host_GetUserDefaultLCID),
    STDCALL(GetVersion, 0, host_GetVersion),
    STDCALL(GetVersionExA, 4, host_GetVersionExA),
    STDCALL(GetVersionExW, 4, host_GetVersionExW),
    STDCALL(HeapAlloc, 12, host_HeapAlloc),
    STDCALL(HeapCreate, 12, host_HeapCreate),
    STDCALL(HeapDestroy, 4, host_HeapDestroy),
    STDCALL(HeapFree, 12, host_HeapFree),
    STDCALL(HeapQueryInformation, 20, host_HeapQueryInformation),
    STDCALL(HeapReAlloc, 16, host_HeapReAlloc),
    STDCALL(HeapSize, 12, host_HeapSize),
    STDCALL(HeapValidate, 12, host_HeapValidate),
    STDCALL(InitOnceExecuteOnce, 16, host_InitOnceExecuteOnce),
    STDCALL(InitializeCriticalSection, 4, host_InitializeCriticalSection),
    STDCALL(InitializeCriticalSectionAndSpinCount, 8, host_InitializeCriticalSection),
    STDCALL(InitializeCriticalSectionEx, 12, host_InitializeCriticalSection),
    STDCALL(InitializeSListHead, 4, host_InitializeSListHead),
    STDCALL(InterlockedCompareExchange, 12, host_InterlockedCompareExchange),
    STDCALL(InterlockedDecrement, 4, host_InterlockedDecrement),
    STDCALL(InterlockedExchange, 8, host_InterlockedExchange),
    STDCALL(InterlockedExchangeAdd, 8, host_InterlockedExchangeAdd),
    STDCALL(InterlockedIncrement, 4, host_InterlockedIncrement),
    STDCALL(IsDBCSLeadByte, 4, host_IsDBCSLeadByte),
    STDCALL(IsDBCSLeadByteEx, 8, host_IsDBCSLeadByte),
    STDCALL(IsDebuggerPresent, 0, host_IsDebuggerPresent),
    STDCALL(IsProcessorFeaturePresent, 4, host_IsProcessorFeaturePresent),
    STDCALL(IsValidCodePage, 4, host_IsValidCodePage),
    STDCALL(LCMapStringA, 24, host_LCMapStringA),
    STDCALL(LCMapStringEx, 36, host_LCMapStringEx),
    STDCALL(LCMapStringW, 24, host_LCMapStringW),
    STDCALL(LeaveCriticalSection, 4, host_LeaveCriticalSection),
    STDCALL(LoadLibraryA, 4, host_LoadLibraryA),
    STDCALL(LoadLibraryExA, 12, host_LoadLibraryExA),
    STDCALL(LoadLibraryExW, 12, host_LoadLibraryExW),
    STDCALL(LoadLibraryW, 4, host_LoadLibraryW),
    STDCALL(LocalFree, 4, host_LocalFree),
    STDCALL(MultiByteToWideChar, 24, host_MultiByteToWideChar),
    STDCALL(OutputDebugStringA, 4, host_return_zero),
    STDCALL(OutputDebugStringW, 4, host_return_zero),
    STDCALL(QueryPerformanceCounter, 4, host_QueryPerformanceCounter),
    STDCALL(QueryPerformanceFrequency, 4, host_QueryPerformanceFrequency),
    STDCALL(RaiseException, 16, host_RaiseException),
    STDCALL(ReadFile, 20, host_ReadFile),
    STDCALL(ReleaseMutex, 4, host_ReleaseMutex),
    STDCALL(ReleaseSemaphore, 12, host_ReleaseSemaphore),
    STDCALL(ResetEvent, 4, host_ResetEvent),
    STDCALL(RtlUnwind, 16, host_RtlUnwind),
    STDCALL(SetConsoleCtrlHandler, 8, host_return_true),
    STDCALL(SetEnvironmentVariableA, 8, host_SetEnvironmentVariableA),
    STDCALL(SetEnvironmentVariableW, 8, host_SetEnvironmentVariableW),
    STDCALL(SetEvent, 4, host_SetEvent),
    STDCALL(SetFilePointer, 16, host_SetFilePointer),
    STDCALL(SetFilePointerEx, 20, host_SetFilePointerEx),
    STDCALL(SetHandleCount, 4, host_identity),
    STDCALL(SetLastError, 4, host_SetLastError),
    STDCALL(SetPriorityClass, 8, host_return_true),
    STDCALL(SetStdHandle, 8, host_SetStdHandle),
    STDCALL(SetUnhandledExceptionFilter, 4, host_SetUnhandledExceptionFilter),
    STDCALL(Sleep, 4, host_Sleep),
    STDCALL(TerminateProcess, 8, host_TerminateProcess),
    STDCALL(TlsAlloc, 0, host_TlsAlloc),
    STDCALL(TlsFree, 4, host_TlsFree),
    STDCALL(TlsGetValue, 4, host_TlsGetValue),
    STDCALL(TlsSetValue, 8, host_TlsSetValue),
    STDCALL(UnhandledExceptionFilter, 4, host_UnhandledExceptionFilter),
    STDCALL(VirtualAlloc, 16, host_VirtualAlloc),
    STDCALL(VirtualFree, 12, host_VirtualFree),
    STDCALL(VirtualProtect, 16, host_VirtualProtect),
    STDCALL(VirtualQuery, 12, host_VirtualQuery),
    STDCALL(WaitForSingleObject, 8, host_WaitForSingleObject),
    STDCALL(WideCharToMultiByte, 32, host_WideCharToMultiByte),
    STDCALL(WriteConsoleA, 20, host_WriteFile),
    STDCALL(WriteConsoleW, 20, host_WriteConsoleW),
    STDCALL(WriteFile, 20, host_WriteFile),
};

/* Reached through the table's init pointer from host_imports_init. Until it has run, g_start_ns is
   0 and the counters would show the host's raw clock. */
static void kernel32_init(void) {
    g_start_ns = host_now_ns();
}

const HostImportTable g_kernel32_imports = {"kernel32.dll", k_rows, sizeof k_rows / sizeof k_rows[0],
                                            kernel32_init};
