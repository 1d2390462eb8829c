#include "fault_report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dispatch.h"
#include "game_image.h"
#include "guest_seh.h"
#include "recomp_dispatch.h"
#include "recomp_status.h"

FaultContext g_fault;

/* Lifted functions by ascending host address. */
typedef struct HostEntry {
    uintptr_t host;
    uint32_t va;
} HostEntry;

static HostEntry *g_by_host;
static uint32_t g_by_host_count;

/* Defined in a source linked after every generated chunk: the end of the
 * lifted code. */
void recomp_lifted_code_end(void);

static int by_host(const void *a, const void *b) {
    const uintptr_t x = ((const HostEntry *)a)->host, y = ((const HostEntry *)b)->host;
    return (x > y) - (x < y);
}

static const char *build_code_map(void) {
    g_by_host_count = g_recomp_fn_count;
    g_by_host = calloc(g_by_host_count ? g_by_host_count : 1, sizeof *g_by_host);
    if (!g_by_host) return "out of host memory for the code map";
    for (uint32_t i = 0; i < g_by_host_count; i++) {
        g_by_host[i].host = (uintptr_t)g_recomp_fn_table[i].fn;
        g_by_host[i].va = g_recomp_fn_table[i].va;
    }
    qsort(g_by_host, g_by_host_count, sizeof *g_by_host, by_host);
    return NULL;
}

uint32_t fault_report_lifted_function(const void *pc) {
    const uintptr_t p = (uintptr_t)pc, end = (uintptr_t)recomp_lifted_code_end;
    if (!g_by_host_count || p < g_by_host[0].host) return 0;
    if (end > g_by_host[g_by_host_count - 1].host && p >= end) return 0;
    uint32_t lo = 0, hi = g_by_host_count;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2u;
        if (g_by_host[mid].host <= p) lo = mid;
        else hi = mid;
    }
    return g_by_host[lo].va;
}

static size_t put_text(char *dst, size_t at, const char *s) {
    while (*s) dst[at++] = *s++;
    return at;
}

/* At most 200 bytes of s: names read from the image. */
static size_t put_name(char *dst, size_t at, const char *s) {
    for (int i = 0; i < 200 && s[i]; i++) dst[at++] = s[i];
    return at;
}

static size_t put_hex(char *dst, size_t at, uint64_t v, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; i--) dst[at++] = hex[(v >> (4 * i)) & 15u];
    return at;
}

size_t fault_report_put_where(char *msg, size_t n, const void *pc) {
    const uint32_t va = fault_report_lifted_function(pc);
    if (!va) return put_text(msg, n, ", in the runtime's host code, not in a lifted function");
    n = put_text(msg, n, ", in lifted function sub_");
    n = put_hex(msg, n, va, 8);
    return put_text(msg, n, " (the outermost one: lifted callees may be inlined into it)");
}

/* Accesses this far below the guest stack count as its overflow. */
#define GUEST_STACK_REACH 0x100000u

void fault_report_set_guest_layout(uint32_t image_base, uint32_t stack_lo, uint32_t stack_hi) {
    g_fault.image_base = image_base;
    g_fault.guest_stack_lo = stack_lo;
    g_fault.guest_stack_hi = stack_hi;
}

/* A fault on a committed page: a write to a read-only one. */
static size_t format_write_fault(char *msg, uint32_t va) {
    size_t n = put_text(msg, 0, "umbra_recomp: guest write to read-only memory at 0x");
    n = put_hex(msg, n, va, 8);
    char section[9];
    if (game_image_section_of(g_fault.mem, g_fault.image_base, va, section)) {
        n = put_text(msg, n, " (section ");
        n = put_name(msg, n, section);
        n = put_text(msg, n, " of the image, which has no write flag)");
    }
    return n;
}

static int below_guest_stack(uint64_t offset) {
    const uint32_t lo = g_fault.guest_stack_lo;
    return lo && offset < lo && lo - offset <= GUEST_STACK_REACH;
}

/* The report of a fault, or 0 when it is none of the guest's. */
static size_t format_report(char *msg, uintptr_t addr, const void *pc, int stack_overflow) {
    size_t n;
    const uintptr_t base = g_fault.mem ? (uintptr_t)g_fault.mem->base : 0;
    if (!stack_overflow && base && addr >= base && addr - base < GUEST_SPACE_SIZE &&
        guest_range_ok(g_fault.mem, (uint32_t)(addr - base), 1u)) {
        n = format_write_fault(msg, (uint32_t)(addr - base));
    } else if (!stack_overflow && base && addr >= base && below_guest_stack(addr - base)) {
        n = put_text(msg, 0, "umbra_recomp: guest stack overflow: access at 0x");
        n = put_hex(msg, n, addr - base, 8);
        n = put_text(msg, n, " below the guest stack 0x");
        n = put_hex(msg, n, g_fault.guest_stack_lo, 8);
        n = put_text(msg, n, "-0x");
        n = put_hex(msg, n, g_fault.guest_stack_hi, 8);
        n = put_text(msg, n, " (its size is the image's SizeOfStackReserve)");
    } else if (!stack_overflow && base && addr >= base &&
        addr - base < GUEST_SPACE_SIZE + GUEST_GUARD_SIZE) {
        const uint64_t offset = addr - base;
        n = put_text(msg, 0, "umbra_recomp: guest access to unmapped memory at 0x");
        if (offset < GUEST_SPACE_SIZE) {
            n = put_hex(msg, n, offset, 8);
            const char *dll, *name;
            if (offset < 0x10000u) n = put_text(msg, n, " (null page)");
            else if (dispatch_thunk_name((uint32_t)offset, &dll, &name)) {
                n = put_text(msg, n, " (read through the import slot of ");
                n = put_name(msg, n, dll);
                n = put_text(msg, n, "!");
                n = put_name(msg, n, name);
                n = put_text(msg, n, ", a data import that has no host storage)");
            }
        } else {
            n = put_hex(msg, n, offset, 9);
            n = put_text(msg, n, " (past the end of the 32-bit space)");
        }
    } else if (stack_overflow ||
               (g_fault.stack_hi && addr >= g_fault.stack_lo && addr < g_fault.stack_hi)) {
        n = put_text(msg, 0, "umbra_recomp: host stack exhausted by deep guest recursion, guest esp 0x");
        n = put_hex(msg, n, g_fault.cpu ? g_fault.cpu->esp : 0u, 8);
#ifdef RECOMP_REGISTERS_IN_LOCALS
        /* The faster form stores the registers into the state only at calls and exits. */
        n = put_text(msg, n, " (as last stored: the lifted code keeps registers in locals)");
#endif
    } else {
        return 0;
    }
    n = fault_report_put_where(msg, n, pc);
    msg[n++] = '\n';
    return n;
}

int fault_report_explain(uintptr_t addr, const void *pc, int stack_overflow) {
    char msg[1024];
    const size_t n = format_report(msg, addr, pc, stack_overflow);
    if (!n) return 0;
    fault_report_write(msg, n);
    return 1;
}

int fault_report_deliver(uintptr_t addr, const void *pc, int write) {
    const uintptr_t base = g_fault.mem ? (uintptr_t)g_fault.mem->base : 0;
    if (!base || addr < base || addr - base >= GUEST_SPACE_SIZE) return 0;
    /* An overflow of the guest stack leaves no room for the exception's
     * records there: it is reported, not delivered. */
    if (below_guest_stack(addr - base) && !guest_range_ok(g_fault.mem, (uint32_t)(addr - base), 1u))
        return 0;
    /* The lifted function that faulted, where the code map knows it (a
     * compiler may place a guarded body's static function apart). */
    const uint32_t fn = fault_report_lifted_function(pc);
    CpuState *c = (CpuState *)g_fault.cpu;
    /* Committed pages are readable: a fault there is a write. */
    if (guest_range_ok(g_fault.mem, (uint32_t)(addr - base), 1u)) write = 1;
    if (!seh_fault_deliverable(c)) {
        seh_filter_fault(c, SEH_ACCESS_VIOLATION, write ? 1u : 0u, (uint32_t)(addr - base), fn);
        return 0;
    }
    char msg[1024];
    seh_set_fault_report(msg, format_report(msg, addr, pc, 0));
    seh_deliver_fault(c, SEH_ACCESS_VIOLATION, write ? 1u : 0u, (uint32_t)(addr - base), fn);
}

/* ---- Exceptions the lifted code raises itself --------------------------- */

/* One guest exception found by lifted code rather than by a host fault: the
 * guest's handlers get it where a guarded frame can take it, else the
 * unhandled-exception filter, then the report and the stop. */
static RECOMP_NORETURN void raise_guest_exception(CpuState *c, uint32_t code, uint32_t info0,
                                                  uint32_t info1, uint32_t addr, const char *msg,
                                                  size_t n) {
    if (seh_fault_deliverable(c)) {
        seh_set_fault_report(msg, n);
        seh_deliver_fault(c, code, info0, info1, addr);
    }
    seh_filter_fault(c, code, info0, info1, addr);
    fflush(stdout);
    fault_report_write(msg, n);
    exit(RECOMP_EXIT_GUEST_FAULT);
}

/* "<what> at 0x%08x" and where in lifted code pc lies, with a line feed. */
static size_t format_raised(char *msg, const char *what, uint32_t addr, const void *pc) {
    size_t n = put_text(msg, 0, "umbra_recomp: ");
    n = put_text(msg, n, what);
    n = put_text(msg, n, " at 0x");
    n = put_hex(msg, n, addr, 8);
    n = fault_report_put_where(msg, n, pc);
    msg[n++] = '\n';
    return n;
}

RECOMP_NOINLINE void recomp_divide_error(CpuState *c, uint32_t addr, uint32_t divisor) {
    char msg[512];
    const int by_zero = divisor == 0u;
    const size_t n = format_raised(msg,
                                   by_zero ? "guest integer division by zero"
                                           : "guest integer division overflow (the quotient does "
                                             "not fit its register)",
                                   addr, __builtin_return_address(0));
    raise_guest_exception(c, by_zero ? SEH_INT_DIVIDE_BY_ZERO : SEH_INT_OVERFLOW, 0u, 0u, addr,
                          msg, n);
}

RECOMP_NOINLINE void recomp_breakpoint(CpuState *c, uint32_t addr) {
    char msg[512];
    const size_t n = format_raised(msg, "guest breakpoint (int3) reached", addr,
                                   __builtin_return_address(0));
    raise_guest_exception(c, SEH_BREAKPOINT, 0u, 0u, addr, msg, n);
}

const char *fault_report_install(const GuestMemory *m, const CpuState *cpu) {
    g_fault.mem = m;
    g_fault.cpu = cpu;
    const char *e = build_code_map();
    return e ? e : fault_report_install_handlers();
}
