/* Reports of host faults that the guest caused: an access to guest memory
 * that was never mapped, a write to a read-only page (the image's code and
 * constant data, or what VirtualProtect made so), the guest stack running
 * out, and the host stack running out under deep guest recursion; and of the
 * exceptions lifted code raises itself (recomp_divide_error,
 * recomp_breakpoint). Each report names the guest address or stack pointer and the
 * lifted function whose host code faulted, found by mapping the host address
 * back through the function table. Lifted functions may be inlined into
 * their callers, so the function named is the outermost one at that host
 * address. Faults elsewhere keep their usual meaning. */
#ifndef UMBRA_FAULT_REPORT_H
#define UMBRA_FAULT_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include "guest_memory.h"
#include "recomp_cpu.h"

/* Builds the host-address map of the lifted functions and installs the
 * handlers. Returns NULL or a message. */
const char *fault_report_install(const GuestMemory *m, const CpuState *cpu);

/* Where the image and the guest stack lie, for the reports: a write into a
 * read-only page names its section, an access just below the stack is its
 * overflow. */
void fault_report_set_guest_layout(uint32_t image_base, uint32_t stack_lo, uint32_t stack_hi);

/* For each thread that runs lifted code, at its start: a stack for the
 * handler, and the thread's stack bounds (its size as created). */
void fault_report_thread_init(size_t host_stack_size);

/* The entry address of the lifted function whose host code holds pc, or 0
 * when pc is not in lifted code. Safe inside a signal handler. */
uint32_t fault_report_lifted_function(const void *pc);

/* Appends ", in lifted function sub_%08x (...)" for pc, or a note that pc is
 * in the runtime's own code, to msg at n; returns the new length. msg needs
 * room for 120 more bytes. Safe inside a signal handler. */
size_t fault_report_put_where(char *msg, size_t n, const void *pc);

/* ---- Used by the platform parts (fault_report_posix.c, _win32.c) ---- */

typedef struct FaultContext {
    const GuestMemory *mem;
    const CpuState *cpu;
    uintptr_t stack_lo, stack_hi; /* the lifted code's host stack, with its guard below */
    uint32_t image_base;
    uint32_t guest_stack_lo, guest_stack_hi; /* the guest's stack */
} FaultContext;

extern FaultContext g_fault;

/* Formats and writes the report for a fault at host address `addr` raised by
 * the instruction at `pc`, when it is a guest access or a host stack
 * overflow, and returns 1 (the caller then ends the process); returns 0 for
 * any other fault. stack_overflow: the platform already knows it is one. */
int fault_report_explain(uintptr_t addr, const void *pc, int stack_overflow);

/* For a guest access fault at host address `addr` (a write when `write`) in
 * lifted code under a handler the guest registered: hands it to the guest's
 * structured exception handling (does not return). Returns 0 when the fault
 * is not one to deliver. Called by the platform's fault handler first. */
int fault_report_deliver(uintptr_t addr, const void *pc, int write);

/* Platform: after a jump out of the fault handler, lets the faults through
 * again that the handler had blocked. */
void fault_report_after_jump(void);

/* Platform: writes bytes to standard error without buffering. */
void fault_report_write(const char *msg, size_t n);

/* Platform: installs the fault handlers; NULL or a message. */
const char *fault_report_install_handlers(void);

#endif
