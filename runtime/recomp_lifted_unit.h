/* Included at the end of recomp_cpu.h when a generated source is compiled
 * (RECOMP_LIFTED_UNIT, set by the game build for the generated files only)
 * and guest memory lies outside the state (RECOMP_GUEST_IN_STATE 0: GCC).
 *
 * It lets the compiler know that the one CpuState and guest memory are
 * distinct objects, without a change to the generated text. Every lifted
 * function is written "void sub_XXXXXXXX(CpuState *c)" (or with more
 * parameters after c); here that parameter becomes
 * "struct recomp_cpu_state *restrict c". The restrict promise holds: while a
 * lifted function runs, its CpuState is reached only through c and pointers
 * made from it (the runtime passes that same pointer on to every lifted
 * function and host routine it runs), and guest memory, reached through
 * c->mem, lies outside the CpuState. So a store to guest memory no longer
 * forces the registers, the flags and c->mem itself to be reloaded from the
 * CpuState, and within a loop the compiler may keep them in host registers.
 *
 * How: CpuState is a macro that opens a call of RECOMP_LIFTED_PARAMETERS,
 * whose arguments are the rest of the parameter list up to its closing
 * parenthesis ("*c" alone, or "*c" and the further parameters); it writes the
 * list again with the restrict-qualified first parameter and closes it.
 * Generated text names CpuState only as the first parameter, as "CpuState *c".
 * Runtime sources never include this header. */
#ifndef UMBRA_RECOMP_LIFTED_UNIT_H
#define UMBRA_RECOMP_LIFTED_UNIT_H

#define CpuState RECOMP_LIFTED_PARAMETERS(
#define RECOMP_LIFTED_PARAMETERS(...)                                                         \
    RECOMP_LIFTED_PICK(__VA_ARGS__, RECOMP_LIFTED_MORE, RECOMP_LIFTED_MORE, RECOMP_LIFTED_MORE, \
                       RECOMP_LIFTED_MORE, RECOMP_LIFTED_MORE, RECOMP_LIFTED_MORE,              \
                       RECOMP_LIFTED_MORE, RECOMP_LIFTED_ONLY, unused)(__VA_ARGS__))
#define RECOMP_LIFTED_PICK(p1, p2, p3, p4, p5, p6, p7, p8, chosen, ...) chosen
#define RECOMP_LIFTED_ONLY(state) struct recomp_cpu_state *restrict c
#define RECOMP_LIFTED_MORE(state, ...) struct recomp_cpu_state *restrict c, __VA_ARGS__

#endif
