/* The kernel32 functions that MSVC's and MinGW's static C runtimes call at
 * start-up and for their I/O, each called as those runtimes call it, with
 * what it answers printed (only what is the same on every run and machine). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* Calls kernel32 in groups, from thread storage to module handles, and prints the answers. Values
   that differ between runs, such as handles, ids and addresses, are reduced to yes-or-no tests
   before printing. Results are mostly stored in variables first, because the order in which
   printf's arguments are evaluated is unspecified and a later call may change the state or the
   last error. The two callbacks serve the exception filter and one-time initialisation steps. */
static LONG volatile counter;
/* Only the address of this function matters here: main installs it and checks that the same
   pointer comes back. */
static LONG WINAPI filter(EXCEPTION_POINTERS *e) { (void)e; return EXCEPTION_EXECUTE_HANDLER; }
static int once_calls;
/* Adds its parameter to once_calls, so the total shows how often it ran. Returning TRUE marks the
   initialisation as complete; FALSE would let a later call try again. */
static BOOL CALLBACK once_fn(PINIT_ONCE once, PVOID parameter, PVOID *context) {
    (void)once;
    (void)context;
    once_calls += (int)(INT_PTR)parameter;
    return TRUE;
}

int main(void) {
    /* TLS and fiber-local storage */
    DWORD t = TlsAlloc();
    /* A newly allocated slot reads as NULL until the thread sets it. */
    void *fresh = TlsGetValue(t);
    BOOL set = TlsSetValue(t, (void *)0x1234);
    void *got = TlsGetValue(t);
    printf("tls: index ok %d, fresh %p, set %d, get %p, free %d\n", t != TLS_OUT_OF_INDEXES,
           fresh, set, got, TlsFree(t));
    /* critical sections and interlocked operations */
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    /* The owning thread may enter again without blocking; the recursion count becomes 2 and needs
       two matching leaves. */
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    printf("critical section: recursion %ld\n", (long)cs.RecursionCount);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    LONG r[6];
    /* Increment and decrement return the new value, the other three the old one. The results are
       1, 2, 1, 1, 10, 20 and the counter ends at 25. */
    r[0] = InterlockedIncrement(&counter);
    r[1] = InterlockedIncrement(&counter);
    r[2] = InterlockedDecrement(&counter);
    r[3] = InterlockedExchange(&counter, 10);
    r[4] = InterlockedCompareExchange(&counter, 20, 10);
    r[5] = InterlockedExchangeAdd(&counter, 5);
    printf("interlocked: %ld %ld %ld %ld %ld %ld, counter %ld\n", r[0], r[1], r[2], r[3], r[4], r[5],
           (long)counter);
    /* environment */
    char value[64];
    /* A NULL value deletes the variable, so the queries here and further down miss even if it was
       inherited. */
    SetEnvironmentVariableA("UMBRA_UNSET_HERE", NULL);
    /* Clearing the error first ensures that a code printed afterwards comes from the query. */
    SetLastError(0);
    DWORD missing = GetEnvironmentVariableA("UMBRA_UNSET_HERE", value, sizeof value);
    printf("environment: missing %lu (error %lu)\n", missing, GetLastError());
    char *block = GetEnvironmentStringsA();
    wchar_t *wblock = GetEnvironmentStringsW();
    printf("environment blocks: %d %d\n", block != NULL, wblock != NULL);
    FreeEnvironmentStringsA(block);
    FreeEnvironmentStringsW(wblock);
    /* code pages */
    CPINFO cp;
    BOOL cp_ok = GetCPInfo(CP_ACP, &cp);
    printf("code pages: ACP %u OEMCP %u, GetCPInfo %d max %u default %02x, valid 1252 %d\n",
           GetACP(), GetOEMCP(), cp_ok, cp.MaxCharSize, cp.DefaultChar[0], IsValidCodePage(1252));
    wchar_t wide[32];
    /* A length of -1 includes the terminator in the count: six characters and the NUL make 7. In
       code page 1252, byte 0x80 is the euro sign, U+20AC. */
    int n = MultiByteToWideChar(CP_ACP, 0, "caf\xe9 \x80", -1, wide, 32);
    printf("MultiByteToWideChar %d:", n);
    for (int i = 0; i < n; i++) printf(" %04x", wide[i]);
    /* With a zero-sized destination the call only returns the size needed: two characters and the
       NUL, 3. */
    n = MultiByteToWideChar(CP_UTF8, 0, "\xc3\xa9\xe2\x82\xac", -1, NULL, 0);
    printf("; UTF-8 needs %d\n", n);
    char narrow[32];
    BOOL used = FALSE;
    /* U+4E2D has no 1252 byte, so the default character replaces it and used becomes TRUE. */
    n = WideCharToMultiByte(CP_ACP, 0, L"d\x00e9j\x20ac\x4e2d", -1, narrow, sizeof narrow, NULL, &used);
    printf("WideCharToMultiByte %d:", n);
    for (int i = 0; i < n; i++) printf(" %02x", (unsigned char)narrow[i]);
    /* The UTF-8 size is 2 + 3 + 1 = 6 bytes, terminator included. */
    n = WideCharToMultiByte(CP_UTF8, 0, L"\x00e9\x20ac", -1, NULL, 0, NULL, NULL);
    printf(" default used %d; UTF-8 %d\n", used, n);
    char mapped[16];
    n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, "MiXed 1", -1, mapped, sizeof mapped);
    printf("LCMapStringA %d [%s]", n, mapped);
    wchar_t wmapped[16];
    n = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, L"MiXed 1", -1, wmapped, 16);
    printf(" LCMapStringW %d [%ls]\n", n, wmapped);
    WORD types[8];
    /* The explicit length 6 leaves the terminator out, so six entries of types are filled, one set
       of flags per character. */
    GetStringTypeW(CT_CTYPE1, L"aZ5 \t.", 6, types);
    printf("GetStringTypeW:");
    for (int i = 0; i < 6; i++) printf(" %03x", types[i]);
    GetStringTypeA(LOCALE_USER_DEFAULT, CT_CTYPE1, "aZ5 \t.", 6, types);
    printf("; A:");
    for (int i = 0; i < 6; i++) printf(" %03x", types[i]);
    printf("\n");
    /* time, process, module */
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    /* The high half is enough for this test: it advances once every 2^32 units of 100 ns, about
       429 seconds. */
    printf("system time after 2020: %d\n", ft.dwHighDateTime > 0x01D5C000u);
    printf("ids: process %d thread %d\n", GetCurrentProcessId() != 0, GetCurrentThreadId() != 0);
    char path[MAX_PATH];
    wchar_t wpath[MAX_PATH];
    DWORD len = GetModuleFileNameA(NULL, path, sizeof path);
    DWORD wlen = GetModuleFileNameW(NULL, wpath, MAX_PATH);
    const char *base = strrchr(path, '\\');
    printf("module file: %s, lengths agree %d", base ? base + 1 : path, len == wlen);
    SetLastError(0);
    /* The marker bytes show how far the next call writes: any # still printed was not touched. */
    memset(path, '#', 8);
    DWORD short_len = GetModuleFileNameA(NULL, path, 4);
    /* The fourth byte is the path's own (the folder this runs in): only whether it was written. */
    const char fourth = path[3] == '#' ? '#' : path[3] ? '*' : '0';
    printf(", short buffer %lu (error %lu) [%.3s%c%.2s]\n", short_len, GetLastError(), path, fourth,
           path + 4);
    HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
    printf("modules: self %d, kernel32 %d, missing %d\n", GetModuleHandleW(NULL) == GetModuleHandleA(NULL),
           k32 != NULL, GetModuleHandleA("no-such-module.dll") == NULL);
    FARPROC fls = GetProcAddress(k32, "FlsAlloc");
    FARPROC none = GetProcAddress(k32, "NoSuchFunction");
    /* Read straight after the failed lookup, before another call can replace the error. */
    DWORD none_error = GetLastError();
    printf("GetProcAddress: FlsAlloc %d, missing %d (error %lu)\n", fls != NULL, none == NULL, none_error);
    if (fls) {
        /* FARPROC carries no parameter list, so the pointer is cast to the function's real
           signature; WINAPI must be part of it, or the stack would be unbalanced on 32-bit x86. */
        DWORD (WINAPI *fls_alloc)(void *) = (DWORD (WINAPI *)(void *))fls;
        printf("FlsAlloc through it: %d\n", fls_alloc(NULL) != 0xFFFFFFFFu);
    }
    STARTUPINFOA si;
    GetStartupInfoA(&si);
    STARTUPINFOW siw;
    GetStartupInfoW(&siw);
    printf("startup info: cb %lu %lu, flags %lu\n", si.cb, siw.cb, si.dwFlags & STARTF_USESTDHANDLES);
    printf("file types: out %lu, SetHandleCount %u\n", GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)),
           SetHandleCount(20));
    DWORD v = GetVersion();
    OSVERSIONINFOA vi;
    /* The size tells GetVersionExA which structure it was given and must be set before the call. */
    vi.dwOSVersionInfoSize = sizeof vi;
    GetVersionExA(&vi);
    /* GetVersion packs the major version in the low byte, the minor in the next and the build in
       the high word: 0x1DB10106 would print as 6.1 build 7601. */
    printf("version: %lu.%lu build %lu, GetVersionExA %lu.%lu.%lu platform %lu [%s]\n", v & 0xFF,
           (v >> 8) & 0xFF, v >> 16, vi.dwMajorVersion, vi.dwMinorVersion, vi.dwBuildNumber,
           vi.dwPlatformId, vi.szCSDVersion);
    /* (MMX and SSE: what the lifted code's CPUID says, not the host's; crt_stops checks them) */
    printf("features: cmpxchg8b %d rdtsc %d; debugger %d\n",
           IsProcessorFeaturePresent(PF_COMPARE_EXCHANGE_DOUBLE),
           IsProcessorFeaturePresent(PF_RDTSC_INSTRUCTION_AVAILABLE), IsDebuggerPresent());
    LPTOP_LEVEL_EXCEPTION_FILTER old = SetUnhandledExceptionFilter(filter);
    /* Restores the earlier filter and, in doing so, returns the one just installed. */
    LPTOP_LEVEL_EXCEPTION_FILTER back = SetUnhandledExceptionFilter(old);
    printf("exception filter: previous set %d, ours back %d\n", old != NULL, back == filter);
    HANDLE heap = HeapCreate(0, 0, 0);
    void *block2 = HeapAlloc(heap, HEAP_ZERO_MEMORY, 100);
    /* These three results are taken before printf, whose argument list destroys the heap and the
       block with it. */
    const int zeroed = ((unsigned char *)block2)[99] == 0;
    const unsigned long size = (unsigned long)HeapSize(heap, 0, block2);
    const BOOL freed = HeapFree(heap, 0, block2);
    printf("HeapCreate %d, zeroed %d, size %lu, free %d, destroy %d\n", heap != NULL, zeroed, size,
           freed, HeapDestroy(heap));
    DWORD mode;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    printf("console: mode of redirected output %d\n", GetConsoleMode(out, &mode));
    /* WriteFile goes past stdio's buffer, so pending text must be flushed first to keep the output
       in order. */
    fflush(stdout);
    DWORD written;
    /* The CR is spelled out because WriteFile does no newline translation; the 11 bytes are 9
       letters, CR and LF. */
    WriteFile(out, "WriteFile\r\n", 11, &written, NULL);
    FlushFileBuffers(out);
    BOOL set_std = SetStdHandle(STD_ERROR_HANDLE, out);
    printf("SetStdHandle %d, GetStdHandle back %d\n", set_std, GetStdHandle(STD_ERROR_HANDLE) == out);
    int cmp[4];
    /* The answers are 1 for less, 2 for equal and 3 for greater, so these four give 1, 2, 3, 2. A
       result of 0 would mean failure. */
    cmp[0] = CompareStringW(LOCALE_USER_DEFAULT, 0, L"abc", -1, L"abd", -1);
    cmp[1] = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, L"ABC", 3, L"abc", 3);
    cmp[2] = CompareStringA(LOCALE_USER_DEFAULT, 0, "abcd", -1, "abc", -1);
    cmp[3] = CompareStringA(LOCALE_USER_DEFAULT, 0, "same", 4, "same", 4);
    printf("CompareString: %d %d %d %d\n", cmp[0], cmp[1], cmp[2], cmp[3]);
    wchar_t wvalue[8];
    SetLastError(0);
    DWORD wmissing = GetEnvironmentVariableW(L"UMBRA_UNSET_HERE", wvalue, 8);
    printf("GetEnvironmentVariableW missing %lu (error %lu)\n", wmissing, GetLastError());
    /* Static, because the completed mark has to persist between the calls that share it. */
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    BOOL first = InitOnceExecuteOnce(&once, once_fn, (PVOID)5, NULL);
    /* The callback is not run again, yet the call still succeeds, so once_calls stays at 5 instead
       of 10. */
    BOOL second = InitOnceExecuteOnce(&once, once_fn, (PVOID)5, NULL);
    printf("InitOnceExecuteOnce %d %d, called %d\n", first, second, once_calls);
    HMODULE self = NULL;
    /* With this flag the reference count is not raised, so the handle needs no FreeLibrary. */
    BOOL got_self = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, NULL, &self);
    printf("GetModuleHandleExW %d, the image %d\n", got_self, self == GetModuleHandleA(NULL));
    return 0;
}
