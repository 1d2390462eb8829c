/* The generated sources' view of recomp_cpu.h (RECOMP_LIFTED_UNIT): functions in the
 * lifter's forms, "void sub_XXXXXXXX(CpuState *c)" and with further parameters after c,
 * get a restrict-qualified state parameter where guest memory lies outside the state (GCC),
 * and compute what they compute with either layout; the file is built with each C compiler
 * at -O2 and the strict warning level. */
#define RECOMP_LIFTED_UNIT 1
#include "recomp_cpu.h"

/* Declarations as recomp_decls.h writes them, then definitions in the chunks' form. */
void sub_00401000(CpuState *c);
void body_00401100(CpuState *c, uint32_t __entry);
void sub_00401200(CpuState *c);

/* 1 when the parameter's type is a restrict-qualified pointer to the state. */
#define STATE_IS_RESTRICT(p) _Generic(&(p), struct recomp_cpu_state *restrict *: 1, default: 0)

static int g_restrict_seen;

/* Fills guest memory with a running sum while registers and flags change: guest stores
 * in a loop, registers read back after each. */
void sub_00401000(CpuState *c) {
    g_restrict_seen += STATE_IS_RESTRICT(c);
L_00401000:;
    mem_w32(c, c->edi, c->eax);
    { uint32_t __r = alu_add32(c, c->eax, c->ecx, 0); c->eax = __r; }
    c->edi += 4u;
    { uint32_t __r = alu_sub32(c, c->ecx, 1u, 0); c->ecx = __r; }
    if (!c->zf) goto L_00401000;
    c->eip = cpu_pop32(c);
}

void body_00401100(CpuState *c, uint32_t __entry) {
    g_restrict_seen += STATE_IS_RESTRICT(c);
    c->ebx = __entry;
}

/* A store through c->mem that lands on guest bytes, never on the state. */
void sub_00401200(CpuState *c) {
    g_restrict_seen += STATE_IS_RESTRICT(c);
    uint32_t __dst = 0x10u, __src = 0x20u, __len = 8u;
    if ((uint64_t)__dst + __len <= c->mem_size) memmove(c->mem + __dst, c->mem + __src, __len);
    c->esi = mem_r32(c, 0x10u);
}

/* The state with 4 KiB of guest memory behind it, as the runtime lays it out. */
static _Alignas(16) uint8_t g_space[RECOMP_STATE_ROOM + 4096u];

int main(void) {
    struct recomp_cpu_state *const state = cpu_state_create(g_space + RECOMP_STATE_ROOM, 4096u);
    state->esp = 0x800u;
    state->edi = 0x100u;
    state->ecx = 10u;
    state->esp -= 4u;
    mem_w32(state, state->esp, 0x00401234u);
    sub_00401000(state);
    int failures = 0;
    /* sums 0, 10, 19, ..., 54 at 0x100 ... 0x124 */
    uint32_t want = 0;
    for (uint32_t i = 0; i < 10u; i++) {
        if (mem_r32(state, 0x100u + 4u * i) != want) failures++;
        want += 10u - i;
    }
    if (state->eax != 55u || state->ecx != 0u || state->zf != 1u || state->edi != 0x128u ||
        state->eip != 0x00401234u || state->esp != 0x800u) {
        failures++;
    }
    /* Bodies are handed to recomp_run_jumps as RecompJumpFn: the lifted form of the state
     * parameter must convert to it without a diagnostic (the file builds with -Werror). */
    RecompJumpFn jump = body_00401100;
    jump(state, 0x00401100u);
    mem_w32(state, 0x20u, 0xCAFEF00Du);
    sub_00401200(state);
    if (state->ebx != 0x00401100u || state->esi != 0xCAFEF00Du) failures++;
    /* restrict where guest memory lies outside the state, and only there. */
    const int want_restrict = RECOMP_GUEST_IN_STATE ? 0 : 3;
    if (g_restrict_seen != want_restrict) {
        fprintf(stderr, "state parameter restrict-qualified in %d of 3 functions, want %d\n",
                g_restrict_seen, want_restrict);
        failures++;
    }
    if (failures) fprintf(stderr, "lifted_unit_test: %d failures\n", failures);
    return failures ? 1 : 0;
}
