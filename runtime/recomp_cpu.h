/* The emulated x86-32 processor that every lifted function works on, and the
 * small routines the generated statements call. C11; every helper is a
 * static inline function so that the generated chunks compile to straight-line
 * host code.
 *
 * Guest memory is the flat 32-bit space behind `mem`: guest address a lives at
 * c->mem + a. Loads and stores go through memcpy, so unaligned guest accesses
 * are well defined on the host. The game runtime reserves the whole 4 GiB plus
 * a guard behind `mem` (guest_memory.c), so no guest address, and no
 * multi-byte access that starts below 4 GiB, can reach host memory. The state
 * itself lies in front of guest address 0 (cpu_state_create). */
#ifndef UMBRA_RECOMP_CPU_H
#define UMBRA_RECOMP_CPU_H

#include <math.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#include "recomp_x87_type.h"

#if defined(__GNUC__) || defined(__clang__)
#define RECOMP_INLINE static inline __attribute__((always_inline))
#define RECOMP_NORETURN __attribute__((noreturn))
#define RECOMP_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define RECOMP_NOINLINE __attribute__((noinline))
#else
#define RECOMP_NOINLINE
#define RECOMP_INLINE static inline
#define RECOMP_NORETURN
#define RECOMP_UNLIKELY(x) (x)
#endif

/* Where guest memory lies for the compiler. With clang, `mem` is the state's
 * last member, an array that runs on over the whole guest space: every guest
 * access is then c plus an offset beyond the registers, which clang's alias
 * analysis tells apart from every register and flag by offset alone, so guest
 * stores need not reload the state and a loop may keep registers in host
 * registers. GCC does not separate accesses of one object by a variable
 * offset; there `mem` is a pointer to the guest space and the generated
 * sources' state parameter is restrict-qualified instead
 * (recomp_lifted_unit.h). Generated text reads both forms alike: "c->mem + a",
 * "c->mem[a]". */
#ifndef RECOMP_GUEST_IN_STATE /* the game build may set it, for every source alike */
#if defined(__clang__)
#define RECOMP_GUEST_IN_STATE 1
#else
#define RECOMP_GUEST_IN_STATE 0
#endif
#endif

/* One 128-bit XMM register (an MMX value is one whose high half is zero),
 * seen as lanes of every width; C reads any member of what was stored. */
typedef union RecompXmm {
    uint8_t u8[16];
    uint16_t u16[8];
    uint32_t u32[4];
    uint64_t u64[2];
    float f32[4];
    double f64[2];
} RecompXmm;

typedef struct recomp_cpu_state {
    /* General registers, in x86 encoding order. */
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
    uint32_t eip;

    /* Flags, each exactly 0 or 1. AF and the system flags are not modelled. */
    uint32_t cf, zf, sf, of, pf, df;

    /* x87: eight slots of the runtime's x87 type (FpuReal, recomp_x87_type.h);
     * fpu_top is the slot that is ST(0). The TOP field of fpu_sw (bits 11-13)
     * follows fpu_top on every push and pop. Bit i of fpu_tags is set while
     * physical register i is in use (0: empty, as after FNINIT). While lifted
     * code runs, fpu_host_cw is the host's own control word and fpu_cw_loaded
     * the guest control word whose precision and rounding the host's x87 has
     * (recomp_x87.h); fpu_host_kept is set while host code runs under that
     * word, which differs from the host's own in its precision only. */
    uint16_t fpu_cw;
    uint16_t fpu_sw;
    uint32_t fpu_top;
    uint16_t fpu_tags;
    uint16_t fpu_host_cw;
    uint16_t fpu_cw_loaded;
    uint16_t fpu_host_kept;
    FpuReal fpu_regs[8];

    /* SSE: XMM0-7 and MXCSR (recomp_sse.h). MMX registers are the x87
     * registers' significands. */
    RecompXmm xmm[8];
    uint32_t mxcsr;

    /* Guest base address of the segment FS designates. */
    uint32_t fs_base;

    /* Number of bytes behind mem. */
    uint64_t mem_size;

    /* The flat guest address space. */
#if RECOMP_GUEST_IN_STATE
    uint8_t mem[];
#else
    uint8_t *mem;
#endif
} CpuState;

/* Room a state needs in front of guest address 0. */
#define RECOMP_STATE_ROOM 512u
_Static_assert(sizeof(CpuState) <= RECOMP_STATE_ROOM, "RECOMP_STATE_ROOM holds the state");

/* The state of the guest space at guest_base (size bytes), zeroed, placed in
 * the RECOMP_STATE_ROOM bytes in front of guest_base, which its creator keeps
 * writable for as long as the state is used; guest_base is aligned to 8.
 * The runtime makes one for the whole run; generated code never does. */
RECOMP_INLINE CpuState *cpu_state_create(uint8_t *guest_base, uint64_t size) {
#if RECOMP_GUEST_IN_STATE
    CpuState *c = (CpuState *)(void *)(guest_base - offsetof(CpuState, mem));
    memset(c, 0, offsetof(CpuState, mem));
#else
    CpuState *c = (CpuState *)(void *)(guest_base - sizeof(CpuState));
    memset(c, 0, sizeof *c);
    c->mem = guest_base;
#endif
    c->mem_size = size;
    c->fpu_cw = 0x027Fu; /* what Windows gives a new process: 53-bit precision, all masked */
    c->mxcsr = 0x1F80u; /* every exception masked, round to nearest, as Windows starts a thread */
    return c;
}

/* ---- Register parts ---------------------------------------------------- */

RECOMP_INLINE uint8_t r8_lo(uint32_t v) { return (uint8_t)(v & 0xFFu); }
RECOMP_INLINE uint8_t r8_hi(uint32_t v) { return (uint8_t)((v >> 8) & 0xFFu); }
RECOMP_INLINE uint16_t r16(uint32_t v) { return (uint16_t)(v & 0xFFFFu); }

RECOMP_INLINE void w8_lo(uint32_t *r, uint8_t v) { *r = (*r & 0xFFFFFF00u) | (uint32_t)v; }
RECOMP_INLINE void w8_hi(uint32_t *r, uint8_t v) { *r = (*r & 0xFFFF00FFu) | ((uint32_t)v << 8); }
RECOMP_INLINE void w16(uint32_t *r, uint16_t v) { *r = (*r & 0xFFFF0000u) | (uint32_t)v; }

/* ---- Guest memory (little-endian) --------------------------------------- */

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define RECOMP_LE16(v) __builtin_bswap16(v)
#define RECOMP_LE32(v) __builtin_bswap32(v)
#define RECOMP_LE64(v) __builtin_bswap64(v)
#else
#define RECOMP_LE16(v) (v)
#define RECOMP_LE32(v) (v)
#define RECOMP_LE64(v) (v)
#endif

RECOMP_INLINE uint8_t mem_r8(CpuState *c, uint32_t addr) { return c->mem[addr]; }
RECOMP_INLINE uint16_t mem_r16(CpuState *c, uint32_t addr) {
    uint16_t v;
    memcpy(&v, c->mem + addr, sizeof v);
    return RECOMP_LE16(v);
}
RECOMP_INLINE uint32_t mem_r32(CpuState *c, uint32_t addr) {
    uint32_t v;
    memcpy(&v, c->mem + addr, sizeof v);
    return RECOMP_LE32(v);
}
RECOMP_INLINE uint64_t mem_r64(CpuState *c, uint32_t addr) {
    uint64_t v;
    memcpy(&v, c->mem + addr, sizeof v);
    return RECOMP_LE64(v);
}

RECOMP_INLINE void mem_w8(CpuState *c, uint32_t addr, uint8_t v) { c->mem[addr] = v; }
RECOMP_INLINE void mem_w16(CpuState *c, uint32_t addr, uint16_t v) {
    v = RECOMP_LE16(v);
    memcpy(c->mem + addr, &v, sizeof v);
}
RECOMP_INLINE void mem_w32(CpuState *c, uint32_t addr, uint32_t v) {
    v = RECOMP_LE32(v);
    memcpy(c->mem + addr, &v, sizeof v);
}
RECOMP_INLINE void mem_w64(CpuState *c, uint32_t addr, uint64_t v) {
    v = RECOMP_LE64(v);
    memcpy(c->mem + addr, &v, sizeof v);
}

/* The faster form's accesses at addr + off for a displacement off below
 * 64 KiB, the sum formed in 64 bits (the host folds off into its addressing).
 * Where it passes 4 GiB it lands in the guard after the guest space, a fault,
 * as the 32-bit sum would in the never-mapped first 64 KiB. */
RECOMP_INLINE uint8_t mem_r8_off(CpuState *c, uint32_t addr, uint32_t off) {
    return c->mem[(uint64_t)addr + off];
}
RECOMP_INLINE uint16_t mem_r16_off(CpuState *c, uint32_t addr, uint32_t off) {
    uint16_t v;
    memcpy(&v, c->mem + ((uint64_t)addr + off), sizeof v);
    return RECOMP_LE16(v);
}
RECOMP_INLINE uint32_t mem_r32_off(CpuState *c, uint32_t addr, uint32_t off) {
    uint32_t v;
    memcpy(&v, c->mem + ((uint64_t)addr + off), sizeof v);
    return RECOMP_LE32(v);
}
RECOMP_INLINE uint64_t mem_r64_off(CpuState *c, uint32_t addr, uint32_t off) {
    uint64_t v;
    memcpy(&v, c->mem + ((uint64_t)addr + off), sizeof v);
    return RECOMP_LE64(v);
}
RECOMP_INLINE void mem_w8_off(CpuState *c, uint32_t addr, uint32_t off, uint8_t v) {
    c->mem[(uint64_t)addr + off] = v;
}
RECOMP_INLINE void mem_w16_off(CpuState *c, uint32_t addr, uint32_t off, uint16_t v) {
    v = RECOMP_LE16(v);
    memcpy(c->mem + ((uint64_t)addr + off), &v, sizeof v);
}
RECOMP_INLINE void mem_w32_off(CpuState *c, uint32_t addr, uint32_t off, uint32_t v) {
    v = RECOMP_LE32(v);
    memcpy(c->mem + ((uint64_t)addr + off), &v, sizeof v);
}
RECOMP_INLINE void mem_w64_off(CpuState *c, uint32_t addr, uint32_t off, uint64_t v) {
    v = RECOMP_LE64(v);
    memcpy(c->mem + ((uint64_t)addr + off), &v, sizeof v);
}

RECOMP_INLINE float mem_rf32(CpuState *c, uint32_t addr) {
    uint32_t bits = mem_r32(c, addr);
    float v;
    memcpy(&v, &bits, sizeof v);
    return v;
}
RECOMP_INLINE double mem_rf64(CpuState *c, uint32_t addr) {
    uint64_t bits = mem_r64(c, addr);
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}
RECOMP_INLINE void mem_wf32(CpuState *c, uint32_t addr, float v) {
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    mem_w32(c, addr, bits);
}
RECOMP_INLINE void mem_wf64(CpuState *c, uint32_t addr, double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    mem_w64(c, addr, bits);
}

/* ---- Guest stack --------------------------------------------------------- */

/* The same over a stack pointer held elsewhere than in the state (the faster
 * form of the generated text keeps it in a local). */
RECOMP_INLINE void cpu_push32_at(CpuState *c, uint32_t *esp, uint32_t v) {
    *esp -= 4u;
    mem_w32(c, *esp, v);
}
RECOMP_INLINE void cpu_push16_at(CpuState *c, uint32_t *esp, uint16_t v) {
    *esp -= 2u;
    mem_w16(c, *esp, v);
}
RECOMP_INLINE uint32_t cpu_pop32_at(CpuState *c, uint32_t *esp) {
    uint32_t v = mem_r32(c, *esp);
    *esp += 4u;
    return v;
}
RECOMP_INLINE uint16_t cpu_pop16_at(CpuState *c, uint32_t *esp) {
    uint16_t v = mem_r16(c, *esp);
    *esp += 2u;
    return v;
}

RECOMP_INLINE void cpu_push32(CpuState *c, uint32_t v) {
    c->esp -= 4u;
    mem_w32(c, c->esp, v);
}
RECOMP_INLINE void cpu_push16(CpuState *c, uint16_t v) {
    c->esp -= 2u;
    mem_w16(c, c->esp, v);
}
RECOMP_INLINE uint32_t cpu_pop32(CpuState *c) {
    uint32_t v = mem_r32(c, c->esp);
    c->esp += 4u;
    return v;
}
RECOMP_INLINE uint16_t cpu_pop16(CpuState *c) {
    uint16_t v = mem_r16(c, c->esp);
    c->esp += 2u;
    return v;
}

/* ---- Flag arithmetic ------------------------------------------------------ */

/* 1 when v has an even number of set bits (the x86 parity flag). */
RECOMP_INLINE uint32_t calc_pf(uint8_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return (uint32_t)!__builtin_parity(v); /* on x86 hosts: test and setnp */
#else
    uint32_t x = v;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return (~x) & 1u;
#endif
}

/* The five arithmetic flags held elsewhere than in the state (the faster form
 * of the generated text keeps them in a local of this type). */
typedef struct RecompFlags {
    uint32_t cf, zf, sf, of, pf;
} RecompFlags;

/* One body per operation, written once for flags in the state (recomp_alu_add,
 * over c->) and once for flags in a RecompFlags (recomp_alu_at_add, over f->);
 * `bits` and `with_pf` are constants at every call site, so each named helper
 * folds to its own straight-line code. Sums are formed in 64 bits so that the
 * carry out of bit 31 is visible. */
#define RECOMP_ALU_BODIES(prefix, holder, F)                                                   \
    RECOMP_INLINE uint32_t prefix##add(holder, uint32_t a, uint32_t b, uint32_t carry_in,      \
                                       unsigned bits, int with_pf) {                           \
        const uint64_t mask = (UINT64_C(1) << bits) - 1u;                                      \
        const uint64_t sum = ((uint64_t)a & mask) + ((uint64_t)b & mask) + (carry_in & 1u);    \
        const uint32_t r = (uint32_t)(sum & mask);                                             \
        F cf = (uint32_t)((sum >> bits) & 1u);                                                 \
        F of = ((((a ^ r) & (b ^ r)) >> (bits - 1u)) & 1u);                                    \
        F zf = (r == 0u);                                                                      \
        F sf = (r >> (bits - 1u)) & 1u;                                                        \
        if (with_pf) F pf = calc_pf((uint8_t)r);                                               \
        return r;                                                                              \
    }                                                                                          \
    RECOMP_INLINE uint32_t prefix##sub(holder, uint32_t a, uint32_t b, uint32_t borrow_in,     \
                                       unsigned bits, int with_pf) {                           \
        const uint64_t mask = (UINT64_C(1) << bits) - 1u;                                      \
        const uint64_t am = (uint64_t)a & mask;                                                \
        const uint64_t bm = ((uint64_t)b & mask) + (borrow_in & 1u);                           \
        const uint32_t r = (uint32_t)((am - bm) & mask);                                       \
        F cf = (am < bm);                                                                      \
        F of = ((((a ^ b) & (a ^ r)) >> (bits - 1u)) & 1u);                                    \
        F zf = (r == 0u);                                                                      \
        F sf = (r >> (bits - 1u)) & 1u;                                                        \
        if (with_pf) F pf = calc_pf((uint8_t)r);                                               \
        return r;                                                                              \
    }                                                                                          \
    RECOMP_INLINE uint32_t prefix##logic(holder, uint32_t v, unsigned bits, int with_pf) {     \
        const uint32_t r = (uint32_t)((uint64_t)v & ((UINT64_C(1) << bits) - 1u));            \
        F cf = 0u;                                                                             \
        F of = 0u;                                                                             \
        F zf = (r == 0u);                                                                      \
        F sf = (r >> (bits - 1u)) & 1u;                                                        \
        if (with_pf) F pf = calc_pf((uint8_t)r);                                               \
        return r;                                                                              \
    }
RECOMP_ALU_BODIES(recomp_alu_, CpuState *c, c->)
RECOMP_ALU_BODIES(recomp_alu_at_, RecompFlags *f, f->)
#undef RECOMP_ALU_BODIES

/* Each operation over the state's flags, and (_at) over a RecompFlags. */
#define RECOMP_ALU_FORM(name, op, bits, with_pf)                                            \
    RECOMP_INLINE uint32_t name(CpuState *c, uint32_t a, uint32_t b, uint32_t ci) {         \
        return recomp_alu_##op(c, a, b, ci, bits, with_pf);                                 \
    }                                                                                       \
    RECOMP_INLINE uint32_t name##_at(RecompFlags *f, uint32_t a, uint32_t b, uint32_t ci) { \
        return recomp_alu_at_##op(f, a, b, ci, bits, with_pf);                              \
    }
#define RECOMP_LOGIC_FORM(name, bits, with_pf)                                 \
    RECOMP_INLINE uint32_t name(CpuState *c, uint32_t v) {                     \
        return recomp_alu_logic(c, v, bits, with_pf);                          \
    }                                                                          \
    RECOMP_INLINE uint32_t name##_at(RecompFlags *f, uint32_t v) {             \
        return recomp_alu_at_logic(f, v, bits, with_pf);                       \
    }
#define RECOMP_ALU_FAMILY(bits)                         \
    RECOMP_ALU_FORM(alu_add##bits, add, bits, 1)        \
    RECOMP_ALU_FORM(alu_add##bits##_nopf, add, bits, 0) \
    RECOMP_ALU_FORM(alu_sub##bits, sub, bits, 1)        \
    RECOMP_ALU_FORM(alu_sub##bits##_nopf, sub, bits, 0) \
    RECOMP_LOGIC_FORM(alu_logic##bits, bits, 1)         \
    RECOMP_LOGIC_FORM(alu_logic##bits##_nopf, bits, 0)

RECOMP_ALU_FAMILY(8)
RECOMP_ALU_FAMILY(16)
RECOMP_ALU_FAMILY(32)
#undef RECOMP_ALU_FAMILY
#undef RECOMP_ALU_FORM
#undef RECOMP_LOGIC_FORM

/* ---- x87 ------------------------------------------------------------------- */

#include "recomp_x87.h"

/* ---- 16-bit counters --------------------------------------------------------- */

/* The counter of a LOOP with an address-size prefix: CX decremented, the upper
 * half of ECX untouched; returns the new CX. */
RECOMP_INLINE uint32_t cpu_dec_cx(CpuState *c) {
    c->ecx = (c->ecx & 0xFFFF0000u) | ((c->ecx - 1u) & 0xFFFFu);
    return c->ecx & 0xFFFFu;
}

#include "recomp_sse.h"

/* ---- Control transfer and reporting (recomp_runtime.c) -------------------- */

/* Runs the guest code at `target` (a lifted function or an import slot's
 * host implementation) and returns when it returns. A target that is no
 * lifted entry is a transfer that abandons frames (a longjmp written in guest
 * code, a jump to a resume point): eip is set to it and the call returns at
 * once, and the lifted frames return in turn until the one that owns the
 * transfer's stack resumes it (below).
 *
 * Non-local transfers. Guest code may leave frames other than by returning:
 * a longjmp restores ESP and jumps or returns to a saved address, an unwinder
 * returns to a landing pad with the stack of the frame it resumes. Every RET
 * leaves the address it returned to in eip, so after each call a lifted
 * function compares eip with its return address; when they differ, the
 * function's resumption block takes over: if ESP lies above the stack the
 * function was entered with, the transfer belongs to a frame further out and
 * the function returns; otherwise it goes to the label of eip (a return
 * address of one of its calls, or an entry inside it), or, when ESP lies
 * below that stack, to recomp_resume. (At the entry stack itself the transfer
 * belongs to this frame only at a label: a frame entered by a call holds
 * nothing there but its return address.) Host frames of abandoned guest
 * frames are left by returning, so any number of transfers runs in constant
 * host stack. */
void recomp_call_indirect(CpuState *c, uint32_t target);

/* Resumes a transfer in the frame of the lifted function entered at
 * frame_entry, whose stack holds ESP but which has no label for eip: runs the
 * lifted entry at eip from this frame, or stops the program with a message
 * naming the target and the frame when eip is no lifted entry. */
void recomp_resume(CpuState *c, uint32_t frame_entry);

/* Called by an import's host implementation that transfers control itself
 * (longjmp, an unwind) once it has set eip, ESP and the registers: the import
 * then returns to eip with that stack instead of popping its return address.
 * A call back into guest code from an import that a transfer leaves does the
 * same by itself (host_call_guest). */
void recomp_import_transfer(CpuState *c);

/* Stops the program for a transfer that no lifted frame resumed (host code
 * found eip elsewhere than where its guest call was to come back). */
RECOMP_NORETURN void recomp_transfer_escaped(CpuState *c);

/* Jumps between lifted bodies that can loop through one another. Such a body
 * has the form void body(CpuState *c, uint32_t entry); its function runs it
 * with recomp_run_jumps, and its jumps to other such bodies are written
 * "recomp_jump(c, body, entry); return;", so that a loop whose back edge
 * crosses from one C function to another runs in constant host stack: a
 * guaranteed tail call where the compiler has one (clang's musttail), else
 * the jump is handed to the dispatch loop of recomp_run_jumps. */
typedef void (*RecompJumpFn)(CpuState *c, uint32_t entry);


/* Runs body at entry as the C function of a lifted function that registers
 * an exception handler itself (it stores to fs:[0]): a guest fault in it or
 * below it is brought back to this frame and delivered to the guest's
 * handlers from here (guest_seh.h). */
void recomp_guarded_run(CpuState *c, RecompJumpFn body, uint32_t entry);


#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(musttail)
#define RECOMP_HAS_MUSTTAIL 1
#endif
#endif
#ifdef RECOMP_HAS_MUSTTAIL
#define recomp_jump(c, body, entry) __attribute__((musttail)) return (body)((c), (entry))
/* Runs body at entry. Its jumps are tail calls that hand nothing back, so
 * running it is calling it, inlined into the function that runs it. */
RECOMP_INLINE void recomp_run_jumps(CpuState *c, RecompJumpFn body, uint32_t entry) { body(c, entry); }
#else
/* Runs body at entry, then every jump it hands on, until one returns. */
void recomp_run_jumps(CpuState *c, RecompJumpFn body, uint32_t entry);
extern RecompJumpFn g_recomp_jump_body;
extern uint32_t g_recomp_jump_entry;
#define recomp_jump(c, body, entry) \
    ((void)(c), g_recomp_jump_body = (body), g_recomp_jump_entry = (entry))
#endif

/* Called in place of an instruction the lifter could not translate: reports
 * the address and disassembly and stops the program. */
RECOMP_NORETURN void recomp_unimplemented(CpuState *c, uint32_t addr, const char *text);

/* The processor's exceptions that lifted code finds itself: a DIV or IDIV at
 * guest address addr with a zero divisor (divisor 0) or a quotient that does
 * not fit, and a reached INT3. Each goes to the guest's exception handlers
 * where a guarded frame can take it (integer divide by zero 0xC0000094,
 * integer overflow 0xC0000095, breakpoint 0x80000003), else stops the program
 * with a report naming the address and the lifted function. */
RECOMP_NORETURN void recomp_divide_error(CpuState *c, uint32_t addr, uint32_t divisor);
RECOMP_NORETURN void recomp_breakpoint(CpuState *c, uint32_t addr);

/* ---- Hooks of the hand-written function bodies and patches ---------------- */

bool recomp_cfg_hor_plus_fov(void);
bool recomp_cfg_disable_border_scroll(void);
int32_t recomp_scale_key_pan_vel(int32_t v);
uint32_t recomp_scale_key_pan_dt(uint32_t dt);
void win32_play_movie(CpuState *c, uint32_t path_address);
void win32_input_register_camera(uint32_t cam_va);
int32_t win32_cursor_ref_dim(int32_t width, int32_t height, bool height_axis);

/* Generated sources only, where guest memory lies outside the state: the
 * state parameter of every lifted function is restrict-qualified (see
 * recomp_lifted_unit.h). */
#if defined(RECOMP_LIFTED_UNIT) && !RECOMP_GUEST_IN_STATE
#include "recomp_lifted_unit.h"
#endif

#ifdef __cplusplus
}
#endif

#endif /* UMBRA_RECOMP_CPU_H */
