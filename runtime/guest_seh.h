/* Structured exception handling as Windows does it for 32-bit programs: the
 * chain of registration records at fs:[0] (each { next, handler } on the
 * guest stack, the end 0xFFFFFFFF), an EXCEPTION_RECORD and a CONTEXT built
 * below the guest stack, each handler called as
 * handler(record, frame, context, dispatcher) until one continues, and the
 * unwind that calls the handlers above a target frame with the unwinding
 * flag and takes them off the chain.
 *
 * Raised exceptions (RaiseException) run the handlers from the import. An
 * access fault in lifted code cannot continue in the host frames it happened
 * in; it is delivered from the frame of the innermost lifted function that
 * registered a handler itself (its C function is guarded: the lifter writes
 * "recomp_guarded_run" for a function that stores to fs:[0]): the host frames
 * above it are left, the handlers run from there, and a handler that resumes
 * the program (an __except-style unwind, or a continuation with a CONTEXT
 * whose EIP it changed) goes on at the lifted entry of its target from the
 * guarded frame that owns the target's stack. Continuing at the faulting
 * instruction itself is not possible and stops with a message.
 *
 * CONTEXT on a fault holds the registers as the state has them; lifted code
 * may keep newer values of some in host registers within a function, and
 * EIP is the entry of the lifted function that faulted. */
#ifndef UMBRA_GUEST_SEH_H
#define UMBRA_GUEST_SEH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "recomp_cpu.h"

#define SEH_CHAIN_END 0xFFFFFFFFu
#define SEH_ACCESS_VIOLATION 0xC0000005u
#define SEH_INT_DIVIDE_BY_ZERO 0xC0000094u
#define SEH_INT_OVERFLOW 0xC0000095u
#define SEH_BREAKPOINT 0x80000003u

enum { SEH_NONCONTINUABLE = 1u, SEH_UNWINDING = 2u, SEH_EXIT_UNWIND = 4u };

/* EXCEPTION_RECORD and CONTEXT (x86) offsets. */
enum {
    ER_CODE = 0, ER_FLAGS = 4, ER_RECORD = 8, ER_ADDRESS = 12, ER_NPARAMS = 16, ER_INFO = 20,
    ER_SIZE = 80,
    CTX_FLAGS = 0x00, CTX_FLOAT = 0x1C, CTX_GS = 0x8C, CTX_FS = 0x90, CTX_ES = 0x94, CTX_DS = 0x98,
    CTX_EDI = 0x9C, CTX_ESI = 0xA0, CTX_EBX = 0xA4, CTX_EDX = 0xA8, CTX_ECX = 0xAC,
    CTX_EAX = 0xB0, CTX_EBP = 0xB4, CTX_EIP = 0xB8, CTX_CS = 0xBC, CTX_EFLAGS = 0xC0,
    CTX_ESP = 0xC4, CTX_SS = 0xC8, CTX_SIZE = 0x2CC,
};

/* The registration head, in the TEB at fs:[0]. */
uint32_t seh_chain_head(CpuState *c);

/* What a raise ended in. */
typedef enum SehOutcome {
    SEH_CONTINUED,   /* a handler (or the filter) continues: the state is the CONTEXT's */
    SEH_TRANSFERRED, /* a handler left by a non-local transfer: the state is the guest's */
    SEH_UNHANDLED,   /* every handler and the filter declined */
} SehOutcome;

/* Raises `code` as RaiseException does, from an import whose caller's return
 * address is at ESP: the CONTEXT has EIP that address and ESP above the
 * import's `arg_bytes` of arguments. */
SehOutcome seh_raise(CpuState *c, uint32_t code, uint32_t flags, uint32_t nparams, uint32_t params_va,
                     uint32_t arg_bytes);

/* RtlUnwind(target frame, target ip, record, return value): calls the
 * handlers above the target frame with the unwinding flag and takes them off
 * the chain. False when a handler left by a non-local transfer. */
bool seh_unwind(CpuState *c, uint32_t target_frame, uint32_t record_va);

/* Whether a guest fault can be delivered to the guest's handlers: a guarded
 * frame is live and the chain is not empty. Safe inside a signal handler. */
bool seh_fault_deliverable(const CpuState *c);

/* Leaves the faulting host frames for the innermost guarded one, which then
 * delivers the fault (code, its two parameters, the guest address it is
 * reported at). Called from the fault handler; does not return. */
RECOMP_NORETURN void seh_deliver_fault(CpuState *c, uint32_t code, uint32_t info0, uint32_t info1,
                                       uint32_t address);

/* For a fault that no guarded frame can take: calls the unhandled-exception
 * filter, if the guest set one, before the program stops. Runs in the fault
 * handler. */
void seh_filter_fault(CpuState *c, uint32_t code, uint32_t info0, uint32_t info1, uint32_t address);

/* The report to print when no handler takes the fault being delivered. */
void seh_set_fault_report(const char *msg, size_t n);

/* The filter SetUnhandledExceptionFilter installed (0 for none). */
extern uint32_t g_seh_unhandled_filter;

#endif
