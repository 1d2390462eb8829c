/* The runtime side of the harness: the generated tables, the two control routines that
 * the lifted code may call, and the hooks of the hand-written texts. Anything the forms
 * should never reach stops the state with a message. */
#include "lifted_bridge.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "recomp_decls.h"
#include "recomp_dispatch.h"

/* Armed by diff_run_lifted just before it calls a lifted function; the two control routines jump
   back through it, so they may run only while that call is active. */
static jmp_buf g_escape;
/* The caller's message buffer for the current run, kept here because the control routines are not
   passed one. */
static char *g_msg;
static size_t g_msg_size;

_Static_assert(RECOMP_STATE_ROOM <= DIFF_STATE_SPAN, "the state fits in front of mem");

/* Lower-bound search, so the table must be sorted by ascending va. With entries 0x3000, 0x3040 and
   0x3080, a search for 0x3050 ends at lo = 2, where 0x3080 does not match, and gives NULL. The
   bounds test comes first because lo equals the count when the table is empty or va lies above
   every entry. */
static RecompFn find_fn(uint32_t va) {
    uint32_t lo = 0, hi = g_recomp_fn_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2u;
        if (g_recomp_fn_table[mid].va < va) lo = mid + 1u;
        else hi = mid;
    }
    return (lo < g_recomp_fn_count && g_recomp_fn_table[lo].va == va) ? g_recomp_fn_table[lo].fn
                                                                       : NULL;
}

int diff_has_lifted(uint32_t va) { return find_fn(va) != NULL; }

void recomp_call_indirect(CpuState *c, uint32_t target) {
    (void)c;
    snprintf(g_msg, g_msg_size, "unexpected recomp_call_indirect to 0x%08x", target);
    longjmp(g_escape, 1);
}

void recomp_resume(CpuState *c, uint32_t frame_entry) {
    snprintf(g_msg, g_msg_size, "unexpected resumption at 0x%08x in the frame of 0x%08x", c->eip,
             frame_entry);
    longjmp(g_escape, 1);
}

/* A form that stores to fs:[0] runs guarded; here no fault is delivered. */
void recomp_guarded_run(CpuState *c, RecompJumpFn body, uint32_t entry) { body(c, entry); }

void recomp_unimplemented(CpuState *c, uint32_t addr, const char *text) {
    (void)c;
    snprintf(g_msg, g_msg_size, "recomp_unimplemented at 0x%08x: %s", addr, text);
    longjmp(g_escape, 1);
}

/* The processor's exceptions: the state ends with the message, which the harness
 * compares with what Unicorn raised. */
void recomp_divide_error(CpuState *c, uint32_t addr, uint32_t divisor) {
    (void)c;
    snprintf(g_msg, g_msg_size, "%s at 0x%08x (divisor 0x%08x)", DIFF_DIVIDE_ERROR, addr, divisor);
    longjmp(g_escape, 1);
}

void recomp_breakpoint(CpuState *c, uint32_t addr) {
    (void)c;
    snprintf(g_msg, g_msg_size, "unexpected breakpoint at 0x%08x", addr);
    longjmp(g_escape, 1);
}

void recomp_sse_fault(CpuState *c, const char *what, uint32_t insn_addr, uint32_t value) {
    (void)c;
    snprintf(g_msg, g_msg_size, "SSE fault at 0x%08x: %s (0x%08x)", insn_addr, what, value);
    longjmp(g_escape, 1);
}

/* Ends the whole process, not just the current state. As it does not return, the hooks with a
   result need no return statement. */
static RECOMP_NORETURN void unexpected_hook(const char *name) {
    fprintf(stderr, "unexpected call of %s from a lifted form\n", name);
    abort();
}

bool recomp_cfg_hor_plus_fov(void) { unexpected_hook("recomp_cfg_hor_plus_fov"); }
bool recomp_cfg_disable_border_scroll(void) { unexpected_hook("recomp_cfg_disable_border_scroll"); }
int32_t recomp_scale_key_pan_vel(int32_t v) { (void)v; unexpected_hook("recomp_scale_key_pan_vel"); }
uint32_t recomp_scale_key_pan_dt(uint32_t dt) { (void)dt; unexpected_hook("recomp_scale_key_pan_dt"); }
void win32_play_movie(CpuState *c, uint32_t path_address) {
    (void)c;
    (void)path_address;
    unexpected_hook("win32_play_movie");
}
void win32_input_register_camera(uint32_t cam_va) {
    (void)cam_va;
    unexpected_hook("win32_input_register_camera");
}
int32_t win32_cursor_ref_dim(int32_t width, int32_t height, bool height_axis) {
    (void)width;
    (void)height;
    (void)height_axis;
    unexpected_hook("win32_cursor_ref_dim");
}

int diff_run_lifted(uint32_t va, DiffRegs *regs, uint8_t *mem, uint64_t mem_size, char *msg,
                    size_t msg_size) {
    RecompFn fn = find_fn(va);
    if (!fn) {
        snprintf(msg, msg_size, "no lifted function at 0x%08x", va);
        return 1;
    }
    /* The state in front of guest address 0, as the runtime lays it out: the harness
     * keeps room for it there (lifted_bridge.h). */
    CpuState *const c = cpu_state_create(mem, mem_size);
    c->eax = regs->gpr[0];
    c->ecx = regs->gpr[1];
    c->edx = regs->gpr[2];
    c->ebx = regs->gpr[3];
    c->esp = regs->gpr[4];
    c->ebp = regs->gpr[5];
    c->esi = regs->gpr[6];
    c->edi = regs->gpr[7];
    c->eip = regs->eip;
    c->cf = regs->eflags & 1u;
    c->pf = (regs->eflags >> 2) & 1u;
    c->zf = (regs->eflags >> 6) & 1u;
    c->sf = (regs->eflags >> 7) & 1u;
    c->df = (regs->eflags >> 10) & 1u;
    c->of = (regs->eflags >> 11) & 1u;
    c->fs_base = regs->fs_base;
    for (int r = 0; r < 8; ++r) c->fpu_regs[r] = recomp_x87_ld80(regs->fpu_regs[r]);
    c->fpu_top = regs->fpu_top & 7u;
    c->fpu_cw = regs->fpu_cw;
    c->fpu_sw = regs->fpu_sw;
    c->fpu_tags = regs->fpu_tags;
    memcpy(c->xmm, regs->xmm, sizeof c->xmm);
    c->mxcsr = regs->mxcsr;
    g_msg = msg;
    g_msg_size = msg_size;
    /* The host's floating-point environment follows the guest's while it runs, as in
     * the runtime. */
    recomp_fpu_enter(c);
    if (setjmp(g_escape) != 0) {
        recomp_fpu_leave(c);
        return 1;
    }
    fn(c);
    recomp_fpu_leave(c);
    regs->gpr[0] = c->eax;
    regs->gpr[1] = c->ecx;
    regs->gpr[2] = c->edx;
    regs->gpr[3] = c->ebx;
    regs->gpr[4] = c->esp;
    regs->gpr[5] = c->ebp;
    regs->gpr[6] = c->esi;
    regs->gpr[7] = c->edi;
    regs->eip = c->eip;
    for (int r = 0; r < 8; ++r) recomp_x87_st80(regs->fpu_regs[r], c->fpu_regs[r]);
    regs->fpu_top = c->fpu_top;
    regs->fpu_cw = c->fpu_cw;
    regs->fpu_sw = c->fpu_sw;
    regs->fpu_tags = c->fpu_tags;
    memcpy(regs->xmm, c->xmm, sizeof regs->xmm);
    regs->mxcsr = c->mxcsr;
    regs->eflags = c->cf | (c->pf << 2) | (c->zf << 6) | (c->sf << 7) | (c->df << 10) | (c->of << 11);
    return 0;
}
