/*
 * Provides the same host services through the Win32 API when built for Windows. Standard streams
 * are numbered 0 to 2 and turned into Windows handles on every use. Paths already have the guest's
 * form, apart from forward slashes.
 */
#if defined(_WIN32)
#include "host_platform.h"

#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

uint64_t host_now_ns(void) {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    /* The product is formed in floating point because ticks times 1e9 can exceed 64 bits. At 10
       MHz, 10,000,000 ticks give 1e9 ns. */
    return (uint64_t)((double)t.QuadPart * 1e9 / (double)f.QuadPart);
}

uint64_t host_filetime_now(void) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

void host_sleep_ms(uint32_t ms) { Sleep(ms); }

static HANDLE std_handle(int fd) {
    return GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

int host_write(int fd, const uint8_t *p, uint32_t n) {
    HANDLE h = std_handle(fd);
    while (n) {
        DWORD done = 0;
        if (!WriteFile(h, p, n, &done, NULL) || done == 0) return 0;
        p += done;
        n -= done;
    }
    return 1;
}

int64_t host_read(int fd, uint8_t *p, uint32_t n) {
    HANDLE h = std_handle(fd);
    /* A process without a standard input reads as end of input. Below, a pipe whose writer has
       closed does too, though ReadFile reports it as an error. */
    if (h == NULL || h == INVALID_HANDLE_VALUE) return 0;
    DWORD got = 0;
    if (!ReadFile(h, p, n, &got, NULL))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return (int64_t)got;
}

int host_isatty(int fd) { return _isatty(fd); }

int host_std_kind(int fd) {
    const DWORD t = GetFileType(std_handle(fd));
    return t == FILE_TYPE_DISK ? 1 : t == FILE_TYPE_CHAR ? 2 : 3;
}

uint32_t host_process_id(void) { return (uint32_t)GetCurrentProcessId(); }

char **host_environment(void) { return _environ; }

/* Carries the function pointer inside an object, so that CreateThread's data pointer need not hold
   a function pointer. It lives on the caller's stack, which stays valid because the caller waits
   for the thread. */
typedef struct ThreadStart {
    void (*fn)(void);
} ThreadStart;

static DWORD WINAPI thread_main(LPVOID start) {
    ((ThreadStart *)start)->fn();
    return 0;
}

int host_run_thread(void (*fn)(void), size_t stack_size, size_t guard_size) {
    (void)guard_size; /* Windows places its own guard page */
    ThreadStart start = {fn};
    /* The flag makes stack_size the reserved size; without it the value would be the initially
       committed size. */
    HANDLE t = CreateThread(NULL, stack_size, thread_main, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (!t) return 0;
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    return 1;
}

const char *host_base_name(const char *path) {
    const char *slash = strrchr(path, '/'), *bslash = strrchr(path, '\\');
    /* Both separators are accepted, and the later one in the path wins. */
    if (bslash && (!slash || bslash > slash)) slash = bslash;
    return slash ? slash + 1 : path;
}

/* Exit codes are 32 bits wide. */
int host_exit_status(uint32_t guest_status) { return (int)guest_status; }

uint32_t host_windows_path(const char *p, char *out, uint32_t cap) {
    uint32_t n = 0;
    for (; *p && n + 1 < cap; p++) out[n++] = *p == '/' ? '\\' : *p;
    out[n] = 0;
    return n;
}

#endif
