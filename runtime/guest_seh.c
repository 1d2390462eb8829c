#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* sigsetjmp */
#endif
#include "guest_seh.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dispatch.h"
#include "fault_report.h"
#include "host_imports.h"
#include "recomp_status.h"

uint32_t g_seh_unhandled_filter;

/* The return address of every handler the dispatcher calls: the thunk area's
 * last stride, which no import uses. */
#define SEH_RETURN_VA (IMPORT_THUNK_BASE + IMPORT_THUNK_STRIDE * IMPORT_THUNK_MAX - 8u)
/* Records built on a fault lie this far below the guest stack pointer, which
 * the state may hold a little out of date. */
#define SEH_FAULT_MARGIN 1024u
#define SEH_STATUS_UNWIND 0xC0000027u
#define SEH_EXCEPTION_CONTINUE_EXECUTION 0xFFFFFFFFu /* a filter's answer */

/* ---- Guarded frames --------------------------------------------------------- */

#if defined(_WIN32)
#define GUARD_JMP_BUF jmp_buf
#define GUARD_SETJMP(b) setjmp(b)
#define GUARD_LONGJMP(b) longjmp(b, 1)
#else
#define GUARD_JMP_BUF sigjmp_buf
#define GUARD_SETJMP(b) sigsetjmp(b, 0)
#define GUARD_LONGJMP(b) siglongjmp(b, 1)
#endif

typedef struct Guard {
    struct Guard *outer;
    uint32_t esp0;  /* the guest stack the function was entered with */
    uint32_t entry; /* the lifted entry it runs */
    GUARD_JMP_BUF jb;
} Guard;

static Guard *g_guard; /* the innermost live guarded frame */

static struct {
    uint32_t code, info0, info1, address;
    char msg[1024]; /* the report, for a fault no handler takes */
    size_t msg_len;
} g_fault_pending;

uint32_t seh_chain_head(CpuState *c) { return mem_r32(c, c->fs_base); }

static void set_chain_head(CpuState *c, uint32_t f) { mem_w32(c, c->fs_base, f); }

/* ---- Records ------------------------------------------------------------------ */

static uint32_t eflags_of(const CpuState *c) {
    return 0x202u | c->cf | c->pf << 2 | c->zf << 6 | c->sf << 7 | c->df << 10 | c->of << 11;
}

static void put_context(CpuState *c, uint32_t ctx, uint32_t eip, uint32_t esp) {
    memset(c->mem + ctx, 0, CTX_SIZE);
    mem_w32(c, ctx + CTX_FLAGS, 0x1000Fu); /* i386: control, integer, segments, floating point */
    mem_w32(c, ctx + CTX_FLOAT, c->fpu_cw);
    mem_w32(c, ctx + CTX_FLOAT + 4u, c->fpu_sw);
    mem_w32(c, ctx + CTX_FLOAT + 8u, 0xFFFFu);
    static const struct { uint32_t at, value; } segments[] = {
        {CTX_GS, 0x2Bu}, {CTX_FS, 0x53u}, {CTX_ES, 0x2Bu}, {CTX_DS, 0x2Bu}, {CTX_CS, 0x23u}, {CTX_SS, 0x2Bu},
    };
    for (size_t i = 0; i < sizeof segments / sizeof segments[0]; i++) mem_w32(c, ctx + segments[i].at, segments[i].value);
    mem_w32(c, ctx + CTX_EDI, c->edi);
    mem_w32(c, ctx + CTX_ESI, c->esi);
    mem_w32(c, ctx + CTX_EBX, c->ebx);
    mem_w32(c, ctx + CTX_EDX, c->edx);
    mem_w32(c, ctx + CTX_ECX, c->ecx);
    mem_w32(c, ctx + CTX_EAX, c->eax);
    mem_w32(c, ctx + CTX_EBP, c->ebp);
    mem_w32(c, ctx + CTX_EIP, eip);
    mem_w32(c, ctx + CTX_EFLAGS, eflags_of(c));
    mem_w32(c, ctx + CTX_ESP, esp);
}

/* The state a handler or filter continues with. */
static void take_context(CpuState *c, uint32_t ctx) {
    c->edi = mem_r32(c, ctx + CTX_EDI);
    c->esi = mem_r32(c, ctx + CTX_ESI);
    c->ebx = mem_r32(c, ctx + CTX_EBX);
    c->edx = mem_r32(c, ctx + CTX_EDX);
    c->ecx = mem_r32(c, ctx + CTX_ECX);
    c->eax = mem_r32(c, ctx + CTX_EAX);
    c->ebp = mem_r32(c, ctx + CTX_EBP);
    c->eip = mem_r32(c, ctx + CTX_EIP);
    c->esp = mem_r32(c, ctx + CTX_ESP);
    const uint32_t f = mem_r32(c, ctx + CTX_EFLAGS);
    c->cf = f & 1u;
    c->pf = (f >> 2) & 1u;
    c->zf = (f >> 6) & 1u;
    c->sf = (f >> 7) & 1u;
    c->df = (f >> 10) & 1u;
    c->of = (f >> 11) & 1u;
}

/* Room for a record and a context below `esp`; the handlers' calls go below. */
static uint32_t make_room(CpuState *c, uint32_t esp, uint32_t *rec, uint32_t *ctx) {
    const uint32_t base = (esp - (ER_SIZE + CTX_SIZE + 16u)) & ~15u;
    if (!guest_range_ok(g_host.mem, base - 4096u, ER_SIZE + CTX_SIZE + 4096u)) {
        fprintf(stderr, "umbra_recomp: no guest stack below 0x%08x for an exception's records\n", esp);
        fflush(stderr);
        exit(RECOMP_EXIT_GUEST_FAULT);
    }
    *rec = base;
    *ctx = base + ER_SIZE;
    memset(c->mem + base, 0, ER_SIZE);
    return base - 16u;
}

/* Calls guest `fn` with four arguments (cdecl or stdcall alike); false when a
 * non-local transfer left it, whose state is then the guest's. */
static bool call_guest(CpuState *c, uint32_t fn, unsigned argc, const uint32_t *argv, uint32_t *result) {
    const uint32_t esp = c->esp;
    for (unsigned i = argc; i-- > 0;) cpu_push32(c, argv[i]);
    cpu_push32(c, SEH_RETURN_VA);
    recomp_call_indirect(c, fn);
    if (c->eip != SEH_RETURN_VA) return false;
    *result = c->eax;
    c->esp = esp;
    return true;
}

/* Every frame of the chain in turn, until one continues or leaves. */
static SehOutcome dispatch(CpuState *c, uint32_t rec, uint32_t ctx) {
    for (uint32_t f = seh_chain_head(c), n = 0; f != SEH_CHAIN_END && n < 1000000u; n++) {
        if ((f & 3u) || !guest_range_ok(g_host.mem, f, 8u)) break; /* a broken chain ends the search */
        const uint32_t args[4] = {rec, f, ctx, 0u};
        uint32_t r;
        if (!call_guest(c, mem_r32(c, f + 4u), 4, args, &r)) return SEH_TRANSFERRED;
        if (r == 0u) { /* ExceptionContinueExecution */
            if (mem_r32(c, rec + ER_FLAGS) & SEH_NONCONTINUABLE) {
                fprintf(stderr, "umbra_recomp: the handler at 0x%08x continued the noncontinuable "
                                "exception 0x%08x\n", mem_r32(c, f + 4u), mem_r32(c, rec + ER_CODE));
                fflush(stderr);
                exit(RECOMP_EXIT_GUEST_FAULT);
            }
            take_context(c, ctx);
            return SEH_CONTINUED;
        }
        f = mem_r32(c, f); /* ExceptionContinueSearch and the rest: the next frame */
    }
    return SEH_UNHANDLED;
}

/* The unhandled-exception filter, as the last handler. */
static SehOutcome filter(CpuState *c, uint32_t rec, uint32_t ctx) {
    if (!g_seh_unhandled_filter) return SEH_UNHANDLED;
    const uint32_t pointers = rec - 8u; /* EXCEPTION_POINTERS */
    mem_w32(c, pointers, rec);
    mem_w32(c, pointers + 4u, ctx);
    c->esp = pointers - 16u;
    uint32_t r;
    if (!call_guest(c, g_seh_unhandled_filter, 1, &pointers, &r)) return SEH_TRANSFERRED;
    if (r != SEH_EXCEPTION_CONTINUE_EXECUTION) return SEH_UNHANDLED;
    take_context(c, ctx);
    return SEH_CONTINUED;
}

SehOutcome seh_raise(CpuState *c, uint32_t code, uint32_t flags, uint32_t nparams, uint32_t params_va,
                     uint32_t arg_bytes) {
    const uint32_t ret_addr = mem_r32(c, c->esp), esp = c->esp;
    uint32_t rec, ctx;
    const uint32_t below = make_room(c, esp, &rec, &ctx);
    if (nparams > 15u) nparams = 15u;
    mem_w32(c, rec + ER_CODE, code);
    mem_w32(c, rec + ER_FLAGS, flags & SEH_NONCONTINUABLE);
    mem_w32(c, rec + ER_ADDRESS, ret_addr);
    mem_w32(c, rec + ER_NPARAMS, params_va ? nparams : 0u);
    if (params_va && nparams) {
        host_ptr(c, params_va, 4u * nparams, "exception arguments");
        for (uint32_t i = 0; i < nparams; i++) mem_w32(c, rec + ER_INFO + 4u * i, mem_r32(c, params_va + 4u * i));
    }
    put_context(c, ctx, ret_addr, esp + 4u + arg_bytes);
    c->esp = below;
    SehOutcome o = dispatch(c, rec, ctx);
    if (o == SEH_UNHANDLED) o = filter(c, rec, ctx);
    if (o == SEH_UNHANDLED) c->esp = esp;
    return o;
}

bool seh_unwind(CpuState *c, uint32_t target_frame, uint32_t record_va) {
    const uint32_t esp = c->esp, ret_addr = mem_r32(c, c->esp);
    uint32_t rec, ctx;
    c->esp = make_room(c, esp, &rec, &ctx);
    if (record_va) {
        host_ptr(c, record_va, ER_SIZE, "exception record");
        rec = record_va;
    } else {
        mem_w32(c, rec + ER_CODE, SEH_STATUS_UNWIND);
        mem_w32(c, rec + ER_ADDRESS, ret_addr);
    }
    mem_w32(c, rec + ER_FLAGS,
            mem_r32(c, rec + ER_FLAGS) | SEH_UNWINDING | (target_frame ? 0u : SEH_EXIT_UNWIND));
    put_context(c, ctx, ret_addr, esp + 4u + 16u);
    const uint32_t below = c->esp;
    for (uint32_t f = seh_chain_head(c), n = 0; f != SEH_CHAIN_END && f != target_frame && n < 1000000u; n++) {
        if ((f & 3u) || !guest_range_ok(g_host.mem, f, 8u)) break;
        const uint32_t args[4] = {rec, f, ctx, 0u};
        uint32_t r;
        if (!call_guest(c, mem_r32(c, f + 4u), 4, args, &r)) return false;
        c->esp = below;
        f = mem_r32(c, f);
        set_chain_head(c, f);
    }
    c->esp = esp;
    return true;
}

/* ---- Faults --------------------------------------------------------------------- */

bool seh_fault_deliverable(const CpuState *c) {
    if (!g_guard || !c) return false;
    const uint32_t teb = c->fs_base;
    if (!guest_range_ok(g_host.mem, teb, 4u)) return false;
    uint32_t head;
    memcpy(&head, g_host.mem->base + teb, 4);
    return head != SEH_CHAIN_END;
}

void seh_set_fault_report(const char *msg, size_t n) {
    if (n > sizeof g_fault_pending.msg) n = sizeof g_fault_pending.msg;
    memcpy(g_fault_pending.msg, msg, n);
    g_fault_pending.msg_len = n;
}

void seh_deliver_fault(CpuState *c, uint32_t code, uint32_t info0, uint32_t info1, uint32_t address) {
    (void)c;
    g_fault_pending.code = code;
    g_fault_pending.info0 = info0;
    g_fault_pending.info1 = info1;
    g_fault_pending.address = address ? address : g_guard->entry;
    GUARD_LONGJMP(g_guard->jb);
}

/* The records of the fault in g_fault_pending below the guest stack. */
static void put_fault_records(CpuState *c, uint32_t *rec, uint32_t *ctx) {
    const uint32_t esp = c->esp;
    const uint32_t below = make_room(c, esp - SEH_FAULT_MARGIN, rec, ctx);
    mem_w32(c, *rec + ER_CODE, g_fault_pending.code);
    mem_w32(c, *rec + ER_ADDRESS, g_fault_pending.address);
    mem_w32(c, *rec + ER_NPARAMS, 2u);
    mem_w32(c, *rec + ER_INFO, g_fault_pending.info0);
    mem_w32(c, *rec + ER_INFO + 4u, g_fault_pending.info1);
    put_context(c, *ctx, g_fault_pending.address, esp);
    c->esp = below;
}

void seh_filter_fault(CpuState *c, uint32_t code, uint32_t info0, uint32_t info1, uint32_t address) {
    if (!g_seh_unhandled_filter || !c) return;
    g_fault_pending.code = code;
    g_fault_pending.info0 = info0;
    g_fault_pending.info1 = info1;
    g_fault_pending.address = address;
    uint32_t rec, ctx;
    put_fault_records(c, &rec, &ctx);
    (void)filter(c, rec, ctx); /* the program stops whatever it answers */
}

static RECOMP_NORETURN void stop_with_fault_report(void) {
    fflush(stdout);
    fault_report_write(g_fault_pending.msg, g_fault_pending.msg_len);
    exit(RECOMP_EXIT_GUEST_FAULT);
}

/* In the guarded frame the fault was brought to: the handlers, then where
 * the program goes on. */
static void deliver_here(CpuState *c) {
    uint32_t rec, ctx;
    put_fault_records(c, &rec, &ctx);
    SehOutcome o = dispatch(c, rec, ctx);
    if (o == SEH_UNHANDLED) o = filter(c, rec, ctx);
    if (o == SEH_UNHANDLED) stop_with_fault_report();
    if (o == SEH_CONTINUED && c->eip == g_fault_pending.address) {
        fprintf(stderr, "umbra_recomp: a handler continues exception 0x%08x at the faulting code "
                        "(in sub_%08x), which lifted code cannot resume\n",
                g_fault_pending.code, g_fault_pending.address);
        fflush(stderr);
        exit(RECOMP_EXIT_GUEST_FAULT);
    }
}

void recomp_guarded_run(CpuState *c, RecompJumpFn body, uint32_t entry) {
    Guard g;
    g.outer = g_guard;
    g.esp0 = c->esp;
    g.entry = entry;
    g_guard = &g;
    if (GUARD_SETJMP(g.jb) == 0) {
        body(c, entry);
    } else {
        /* A fault inside: the host frames above this one are gone. */
        fault_report_after_jump();
        recomp_fpu_reload(c);
        g_guard = &g;
        deliver_here(c);
        /* A handler resumes at eip with the stack ESP: in a frame further
         * out, which the transfer then reaches as any other (by returning),
         * or in this one, at the lifted entry of eip. A further fault there
         * comes back here. */
        if (c->esp <= g.esp0) {
            RecompFn fn = dispatch_find_function(c->eip);
            if (!fn) {
                fprintf(stderr, "umbra_recomp: a handler resumes at 0x%08x (esp 0x%08x) after exception "
                                "0x%08x, which is not the entry of a lifted function\n",
                        c->eip, c->esp, g_fault_pending.code);
                fflush(stderr);
                exit(RECOMP_EXIT_GUEST_FAULT);
            }
            fn(c);
        }
    }
    g_guard = g.outer;
}
