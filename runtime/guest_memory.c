/*
 * Reserves the guest's whole address space as inaccessible host memory, then opens it page by page
 * as ranges are committed. A bitmap records the open pages, so a range can be checked without
 * touching it. A fault handler turns a bad access inside the reservation into a message with the
 * guest address and ends the process. Reserving must come first, because committing writes through
 * both the base pointer and the bitmap. The handler keeps only a pointer to the GuestMemory, which
 * therefore has to outlive it.
 */
#if !defined(_WIN32)
/* Must precede every system header; under a strict -std=c11 it exposes names such as MAP_ANONYMOUS
   and sigaltstack. */
#define _DEFAULT_SOURCE 1
#endif
#include "guest_memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "recomp_status.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

_Static_assert(sizeof(void *) == 8, "the guest space needs a 64-bit host");

/* 2^32 / 2^12 = 1048576 pages, so the bitmap takes 131072 bytes. */
static const uint64_t k_pages = GUEST_SPACE_SIZE / GUEST_PAGE_SIZE;

/* If the reservation fails, the bitmap stays allocated and base stays NULL, a state
   guest_memory_release can clean up. */
const char *guest_memory_reserve(GuestMemory *m) {
    const size_t total = (size_t)(GUEST_SPACE_SIZE + GUEST_GUARD_SIZE);
    memset(m, 0, sizeof *m);
    m->committed = calloc((size_t)(k_pages / 8u), 1);
    if (!m->committed) return "out of host memory for the guest page map";
#if defined(_WIN32)
    void *p = VirtualAlloc(NULL, total, MEM_RESERVE, PAGE_NOACCESS);
    if (!p) return "cannot reserve 4 GiB of address space for the guest";
#else
    void *p = mmap(NULL, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return "cannot reserve 4 GiB of address space for the guest";
#endif
    m->base = p;
    return NULL;
}

void guest_memory_release(GuestMemory *m) {
    if (m->base) {
#if defined(_WIN32)
        VirtualFree(m->base, 0, MEM_RELEASE);
#else
        munmap(m->base, (size_t)(GUEST_SPACE_SIZE + GUEST_GUARD_SIZE));
#endif
    }
    free(m->committed);
    /* Clearing both pointers makes a second release harmless. */
    memset(m, 0, sizeof *m);
}

const char *guest_memory_commit(GuestMemory *m, uint32_t addr, uint32_t size) {
    if (size == 0) return NULL;
    const uint64_t first = addr / GUEST_PAGE_SIZE;
    /* Summed in 64 bits so the end cannot wrap: addr 0xFFFFF000 with size 0x2000 gives page
       0x100000, which equals k_pages and is refused. */
    const uint64_t last = ((uint64_t)addr + size - 1u) / GUEST_PAGE_SIZE;
    if (last >= k_pages) return "guest range runs past 4 GiB";
    uint8_t *start = m->base + first * GUEST_PAGE_SIZE;
    /* Both end pages count: addr 0x1FFF with size 2 touches pages 1 and 2, so 8192 bytes are
       opened. */
    const size_t len = (size_t)((last - first + 1u) * GUEST_PAGE_SIZE);
#if defined(_WIN32)
    if (!VirtualAlloc(start, len, MEM_COMMIT, PAGE_READWRITE)) return "cannot commit guest memory";
#else
    if (mprotect(start, len, PROT_READ | PROT_WRITE) != 0) return "cannot commit guest memory";
#endif
    /* Bits are set only after the host call succeeded, so a set bit means an accessible page. Page
       10 is bit 2 of byte 1. */
    for (uint64_t p = first; p <= last; p++) m->committed[p / 8u] |= (uint8_t)(1u << (p % 8u));
    return NULL;
}

bool guest_range_ok(const GuestMemory *m, uint32_t addr, uint32_t size) {
    if (size == 0) return true;
    const uint64_t last = ((uint64_t)addr + size - 1u) / GUEST_PAGE_SIZE;
    if (last >= k_pages) return false;
    for (uint64_t p = addr / GUEST_PAGE_SIZE; p <= last; p++) {
        if (!(m->committed[p / 8u] & (1u << (p % 8u)))) return false;
    }
    return true;
}

/* ---- Fault reporting ------------------------------------------------------ */

static const GuestMemory *g_reported;

/* Formats the message with nothing but stack buffers: it runs inside a
 * signal handler. */
static size_t put_text(char *dst, size_t at, const char *s) {
    while (*s) dst[at++] = *s++;
    /* No terminator is written; the result is the position for the next append. */
    return at;
}

static size_t put_hex(char *dst, size_t at, uint64_t v, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; i--) dst[at++] = hex[(v >> (4 * i)) & 15u];
    return at;
}

static void report_guest_fault(uint64_t offset) {
    /* The longest message, the one for an address past 4 GiB, takes 96 bytes. */
    char msg[160];
    size_t n = put_text(msg, 0, "umbra_recomp: guest access to unmapped memory at 0x");
    if (offset < GUEST_SPACE_SIZE) {
        n = put_hex(msg, n, offset, 8);
        if (offset < 0x10000u) n = put_text(msg, n, " (null page)");
    } else {
        n = put_hex(msg, n, offset, 9);
        n = put_text(msg, n, " (past the end of the 32-bit space)");
    }
    msg[n++] = '\n';
#if defined(_WIN32)
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), msg, (DWORD)n, &written, NULL);
#else
    ssize_t r = write(2, msg, n);
    (void)r;
#endif
}

#if defined(_WIN32)

static LONG CALLBACK on_access_violation(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *rec = info->ExceptionRecord;
    /* Returning the search value passes the exception on to the other handlers. */
    if (rec->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || rec->NumberParameters < 2 || !g_reported)
        return EXCEPTION_CONTINUE_SEARCH;
    const uint8_t *addr = (const uint8_t *)rec->ExceptionInformation[1];
    if (addr < g_reported->base || addr >= g_reported->base + GUEST_SPACE_SIZE + GUEST_GUARD_SIZE)
        return EXCEPTION_CONTINUE_SEARCH;
    report_guest_fault((uint64_t)(addr - g_reported->base));
    ExitProcess(RECOMP_EXIT_GUEST_FAULT);
    return EXCEPTION_CONTINUE_SEARCH;
}

void guest_memory_install_fault_report(const GuestMemory *m) {
    g_reported = m;
    AddVectoredExceptionHandler(1, on_access_violation);
}

void guest_memory_thread_init(void) {}

#else

static void on_fault(int sig, siginfo_t *info, void *ctx) {
    (void)ctx;
    const uint8_t *addr = (const uint8_t *)info->si_addr;
    if (g_reported && addr >= g_reported->base &&
        addr < g_reported->base + GUEST_SPACE_SIZE + GUEST_GUARD_SIZE) {
        report_guest_fault((uint64_t)(addr - g_reported->base));
        /* write and _exit may be called from a signal handler; exit would run atexit handlers and
           flush stdio, which may not. */
        _exit(RECOMP_EXIT_GUEST_FAULT);
    }
    /* Not a guest access (a host fault or host stack overflow): let the
     * default action happen with the original signal. */
    signal(sig, SIG_DFL);
    /* The signal is blocked while its handler runs, so this one stays pending and takes the
       default action on return. */
    raise(sig);
}

/* An alternate signal stack belongs to one thread, so each new thread that runs guest code has to
   call this itself. */
void guest_memory_thread_init(void) {
    /* Faults from a host stack overflow need a stack of their own. */
    static _Thread_local char alt[64 * 1024];
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = alt;
    ss.ss_size = sizeof alt;
    sigaltstack(&ss, NULL);
}

void guest_memory_install_fault_report(const GuestMemory *m) {
    g_reported = m;
    guest_memory_thread_init();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, NULL);
    /* Some hosts, macOS among them, can report a protected page as SIGBUS instead of SIGSEGV. */
    sigaction(SIGBUS, &sa, NULL);
}

#endif
