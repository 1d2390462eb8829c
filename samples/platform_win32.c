/* kernel32-only platform layer for the stand-in VAULTEX.EXE: its own entry
 * point, no C runtime. The memory routines use the x86 string instructions. */
#include "platform.h"

typedef void *HANDLE;
typedef unsigned long DWORD;
/* These functions pop their own arguments, so each prototype must match the real one in argument
   sizes or the stack pointer ends up wrong. */
#define IMPORT __declspec(dllimport) __stdcall
IMPORT __attribute__((noreturn)) void ExitProcess(unsigned code);
IMPORT HANDLE GetStdHandle(DWORD which);
IMPORT int WriteFile(HANDLE h, const void *buf, DWORD n, DWORD *done, void *overlapped);
IMPORT char *GetCommandLineA(void);
IMPORT HANDLE CreateFileA(const char *name, DWORD access, DWORD share, void *security,
                          DWORD disposition, DWORD flags, HANDLE tmpl);
IMPORT int ReadFile(HANDLE h, void *buf, DWORD n, DWORD *done, void *overlapped);
IMPORT int CloseHandle(HANDLE h);
IMPORT HANDLE GetProcessHeap(void);
IMPORT void *HeapAlloc(HANDLE heap, DWORD flags, uint32_t n);
IMPORT int HeapFree(HANDLE heap, DWORD flags, void *p);
IMPORT DWORD GetTickCount(void);

void plat_write(int fd, const char *s, uint32_t n) {
    DWORD done = 0;
    /* A single call without a retry; its result is ignored. */
    WriteFile(GetStdHandle(fd == 2 ? (DWORD)-12 : (DWORD)-11), s, n, &done, 0);
}

const char *plat_arguments(void) {
    const char *p = GetCommandLineA();
    /* Skip the program name, quoted or not, then the blanks after it. */
    if (*p == '"') {
        p++;
        while (*p && *p != '"') p++;
        /* Steps over the closing quote; if there is none, p is at the terminator and the arguments
           are empty. */
        if (*p) p++;
    } else {
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

int32_t plat_read_file(const char *name, void *buf, uint32_t cap) {
    char path[260];
    uint32_t i = 0;
    /* Changes slashes to backslashes and keeps one byte for the terminator, so a name is cut after
       259 characters. */
    for (; name[i] && i + 1 < sizeof path; i++) path[i] = name[i] == '/' ? '\\' : name[i];
    path[i] = 0;
    HANDLE h = CreateFileA(path, 0x80000000u /* GENERIC_READ */, 1u, 0, 3u /* OPEN_EXISTING */,
                           0x80u, 0);
    /* CreateFileA reports failure with an all-ones handle, not with null. */
    if (h == (HANDLE)-1) return -1;
    DWORD got = 0;
    int ok = ReadFile(h, buf, cap, &got, 0);
    CloseHandle(h);
    return ok ? (int32_t)got : -1;
}

void *plat_alloc(uint32_t n) { return HeapAlloc(GetProcessHeap(), 0, n); }
void plat_free(void *p) { HeapFree(GetProcessHeap(), 0, p); }
uint32_t plat_ticks_ms(void) { return GetTickCount(); }

/* Without a C runtime this must exist under its standard name, because the compiler may emit calls
   to it for plain structure copies. */
void *memcpy(void *dst, const void *src, size_t n) {
    void *d = dst;
    /* The instruction advances both pointers and counts n down, so all three are in-out operands
       and dst is kept apart for the result. */
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
    /* An ascending copy is right when the destination starts at or below the source, or at or past
       its end. */
    if ((const char *)dst <= (const char *)src || (const char *)dst >= (const char *)src + n)
        return memcpy(dst, src, n);
    /* Overlap with the destination above: copy downwards. */
    void *d = (char *)dst + n - 1;
    const void *s = (const char *)src + n - 1;
    /* STD makes MOVSB walk down from the last byte; CLD must follow, since compiled code and the
       other routines here expect the direction flag clear. */
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dst;
}

void *memset(void *dst, int v, size_t n) {
    void *d = dst;
    /* Copies the byte into all four lanes: 0x78 becomes 0x78787878. For n = 10 that makes two
       words and two single bytes. */
    const uint32_t word = 0x01010101u * (uint8_t)v;
    size_t words = n / 4u, rest = n % 4u;
    __asm__ volatile("rep stosl" : "+D"(d), "+c"(words) : "a"(word) : "memory");
    /* d already points past the stored words, so the remaining bytes follow on. */
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(rest) : "a"(word) : "memory");
    return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
    /* With a zero count CMPSB would not run, and pa[-1] below would read before the buffer. */
    if (n == 0) return 0;
    const unsigned char *pa = a, *pb = b;
    /* REPE CMPSB stops past the first unequal pair. */
    __asm__ volatile("repe cmpsb" : "+S"(pa), "+D"(pb), "+c"(n) : : "memory", "cc");
    /* The last pair compared decides: if it is equal, the count ran out and all n bytes match. */
    if (pa[-1] == pb[-1]) return 0;
    return pa[-1] < pb[-1] ? -1 : 1;
}

/* Ends the process explicitly, because there is no C runtime to turn a returned value into the
   exit code. */
void __stdcall sample_start(void) { ExitProcess((unsigned)sample_main()); }
