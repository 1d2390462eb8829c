/* The x87 unit of CpuState: the register stack of FpuReal values with its tag
 * bits, the control and status words, and every routine the generated x87
 * statements call. Included by recomp_cpu.h after the guest-memory routines.
 *
 * The host's floating-point environment follows the guest's only while lifted
 * code runs: the runtime calls recomp_fpu_enter when it starts lifted code
 * and recomp_fpu_leave when it ends, and recomp_fpu_call_out and
 * recomp_fpu_call_back around every call out of it (imports, the C library,
 * the runtime's own services), which therefore see the host's own rounding. In between, FLDCW, FNINIT, FRSTOR and FLDENV set the guest's word and
 * the host's with it (fpu_set_cw). Loading the host's word costs as much as
 * dozens of operations, and guest code changes it twice around every
 * conversion to an integer; where only integer stores and other operations
 * that do not depend on it follow before the next FLDCW, the lifter writes
 * fpu_set_cw_lazy, which leaves the host's word as it was, and the integer
 * stores round by the guest's word themselves (fpu_cw_loaded says which word
 * the host has). The guest's exception flags accumulate in the host's status
 * word meanwhile and are read through fpu_status. */
#ifndef UMBRA_RECOMP_X87_H
#define UMBRA_RECOMP_X87_H

enum {
    RECOMP_FPU_IE = 0x0001u,
    RECOMP_FPU_SF = 0x0040u,
    RECOMP_FPU_ES = 0x0080u,
    RECOMP_FPU_C0 = 0x0100u,
    RECOMP_FPU_C1 = 0x0200u,
    RECOMP_FPU_C2 = 0x0400u,
    RECOMP_FPU_C3 = 0x4000u,
    RECOMP_FPU_BUSY = 0x8000u,
    RECOMP_FPU_CC = 0x4700u,
    RECOMP_FPU_TOP_MASK = 0x3800u,
    RECOMP_FPU_RC_SHIFT = 10,
};

#if RECOMP_X87_EXTENDED
#include "recomp_x87_x86.h"
#else
#include "recomp_x87_portable.h"
#endif

/* ---- Entering and leaving lifted code -------------------------------------- */

/* Around a call out of lifted code into the runtime's own code (an import's
 * host implementation) and back. Out: the host's control word comes back,
 * except where the word lifted code left differs from it in the precision
 * control only; then it stays (fpu_host_kept), for host code does its
 * arithmetic in SSE registers, and the x87 loads and stores it makes of the
 * guest's extended reals do not depend on the precision. Back: the guest's
 * precision and rounding control take the host's place, the host's word kept
 * in the state. The exception flags stay in the host's status word, where
 * the guest's accumulate anyway (fpu_status reads them, fpu_clex clears
 * them): host code raises x87 flags only by the x87 work it does for the
 * guest, as the guest's own library would. Reading the status word costs as
 * much as the rest of such a call. */
RECOMP_INLINE void recomp_fpu_call_out(CpuState *c) {
    const uint16_t have = recomp_x87_cw_for(c->fpu_cw_loaded);
    if (((have ^ c->fpu_host_cw) & ~0x0300u) == 0) {
        c->fpu_host_kept = 1;
    } else {
        recomp_x87_load_host_cw(c->fpu_host_cw);
    }
}
RECOMP_INLINE void recomp_fpu_call_back(CpuState *c) {
    const uint16_t guest = recomp_x87_cw_for(c->fpu_cw);
    uint16_t have;
    if (c->fpu_host_kept) {
        /* Host code ran under the word lifted code left; the host's own is
         * still the one in the state. */
        c->fpu_host_kept = 0;
        have = recomp_x87_cw_for(c->fpu_cw_loaded);
    } else {
        have = recomp_x87_host_cw();
        c->fpu_host_cw = have;
    }
    /* Loading costs far more than reading, and mostly finds nothing to change. */
    if (guest != have) recomp_x87_load_host_cw(guest);
    c->fpu_cw_loaded = c->fpu_cw;
}

/* Before lifted code runs: as after a call out, with the host's exception
 * flags cleared. */
RECOMP_INLINE void recomp_fpu_enter(CpuState *c) {
    if (recomp_x87_host_exceptions()) recomp_x87_host_clear();
    recomp_fpu_call_back(c);
}

/* After lifted code: the exception flags it raised go into fpu_sw, then the
 * control word as for a call out. */
RECOMP_INLINE void recomp_fpu_leave(CpuState *c) {
    const uint16_t raised = recomp_x87_host_exceptions();
    if (raised) {
        c->fpu_sw = (uint16_t)(c->fpu_sw | raised);
        recomp_x87_host_clear();
    }
    recomp_fpu_call_out(c);
}

/* The host's precision and rounding control brought to the guest's. */
RECOMP_INLINE void recomp_fpu_sync(CpuState *c) {
    if ((c->fpu_cw ^ c->fpu_cw_loaded) & 0x0F00u) {
        recomp_x87_load_host_cw(recomp_x87_cw_for(c->fpu_cw));
        c->fpu_cw_loaded = c->fpu_cw;
    }
}

/* After a jump out of a signal handler back into lifted code: the host kept the
 * handler's floating-point environment, so the guest's control word is loaded
 * again. */
RECOMP_INLINE void recomp_fpu_reload(CpuState *c) {
    recomp_x87_load_host_cw(recomp_x87_cw_for(c->fpu_cw));
    c->fpu_cw_loaded = c->fpu_cw;
}

/* ---- The register stack ---------------------------------------------------- */

RECOMP_INLINE FpuReal *fpu_st(CpuState *c, int i) {
    return &c->fpu_regs[(c->fpu_top + (uint32_t)i) & 7u];
}

RECOMP_INLINE void recomp_fpu_sync_top(CpuState *c) {
    c->fpu_sw = (uint16_t)((c->fpu_sw & ~RECOMP_FPU_TOP_MASK) | ((c->fpu_top & 7u) << 11));
}

/* A push onto a register in use overflows the stack: with the invalid
 * exception masked, the x87 flags IE and SF, sets C1 and loads the real
 * indefinite instead of the value. Otherwise C1 is cleared. */
RECOMP_INLINE void fpu_push(CpuState *c, FpuReal v) {
    const uint32_t top = (c->fpu_top - 1u) & 7u;
    const uint16_t bit = (uint16_t)(1u << top);
    uint16_t sw = (uint16_t)((c->fpu_sw & ~(RECOMP_FPU_TOP_MASK | RECOMP_FPU_C1)) | (top << 11));
    if (c->fpu_tags & bit) {
        v = recomp_x87_indefinite();
        sw |= RECOMP_FPU_IE | RECOMP_FPU_SF | RECOMP_FPU_C1;
    }
    c->fpu_top = top;
    c->fpu_regs[top] = v;
    c->fpu_tags = (uint16_t)(c->fpu_tags | bit);
    c->fpu_sw = sw;
}

/* Popping an empty register underflows the stack: the value is the real
 * indefinite, with IE and SF flagged and C1 cleared. */
RECOMP_INLINE FpuReal fpu_pop(CpuState *c) {
    const uint32_t top = c->fpu_top & 7u;
    const uint16_t bit = (uint16_t)(1u << top);
    FpuReal v = c->fpu_regs[top];
    uint16_t sw = (uint16_t)((c->fpu_sw & ~RECOMP_FPU_TOP_MASK) | (((top + 1u) & 7u) << 11));
    if (!(c->fpu_tags & bit)) {
        v = recomp_x87_indefinite();
        sw = (uint16_t)((sw & ~RECOMP_FPU_C1) | RECOMP_FPU_IE | RECOMP_FPU_SF);
    }
    c->fpu_tags = (uint16_t)(c->fpu_tags & ~bit);
    c->fpu_top = (top + 1u) & 7u;
    c->fpu_sw = sw;
    return v;
}

/* EMMS: every register tagged empty. */
RECOMP_INLINE void fpu_emms(CpuState *c) { c->fpu_tags = 0; }

/* FFREE ST(i): the register is tagged empty; TOP stays. */
RECOMP_INLINE void fpu_free(CpuState *c, int i) {
    c->fpu_tags = (uint16_t)(c->fpu_tags & ~(1u << ((c->fpu_top + (uint32_t)i) & 7u)));
}

/* FINCSTP and FDECSTP: TOP moves, the tags stay; C1 is cleared. */
RECOMP_INLINE void fpu_move_top(CpuState *c, int by) {
    c->fpu_top = (c->fpu_top + (uint32_t)by) & 7u;
    c->fpu_sw = (uint16_t)(c->fpu_sw & ~RECOMP_FPU_C1);
    recomp_fpu_sync_top(c);
}

/* ---- Conversions and rounding ---------------------------------------------- */

/* v converted to an integer the way FIST does, rounding by the rounding-control
 * field of fpu_cw; a NaN, an infinity or a value outside the 64-bit range gives
 * the integer indefinite 0x8000000000000000. */
RECOMP_INLINE int64_t fpu_to_int(CpuState *c, FpuReal v) { return recomp_x87_to_int64(c, v); }

/* FIST to 32 and 16 bits: out of range gives 0x80000000 or 0x8000. */
RECOMP_INLINE uint32_t fpu_to_int32(CpuState *c, FpuReal v) { return recomp_x87_to_int32(c, v); }
RECOMP_INLINE uint16_t fpu_to_int16(CpuState *c, FpuReal v) { return recomp_x87_to_int16(c, v); }

/* FRNDINT: v rounded to an integral value by the rounding-control field. */
RECOMP_INLINE FpuReal fpu_round(CpuState *c, FpuReal v) { return recomp_x87_rndint(c, v); }

/* FLD and FSTP of an 80-bit extended real at addr. */
RECOMP_INLINE FpuReal fpu_ld80(CpuState *c, uint32_t addr) { return recomp_x87_ld80(c->mem + addr); }
RECOMP_INLINE void fpu_st80(CpuState *c, uint32_t addr, FpuReal v) {
    recomp_x87_st80(c->mem + addr, v);
}

/* ---- Compares, examination, remainders ------------------------------------- */

/* Condition bits as FCOM sets them for a compared with b; C1 is cleared. */
RECOMP_INLINE void fpu_set_cmp(CpuState *c, FpuReal a, FpuReal b) {
    uint16_t cc;
    if (a > b) cc = 0u;
    else if (a < b) cc = RECOMP_FPU_C0;
    else if (a == b) cc = RECOMP_FPU_C3;
    else cc = RECOMP_FPU_C0 | RECOMP_FPU_C2 | RECOMP_FPU_C3;
    c->fpu_sw = (uint16_t)((c->fpu_sw & ~RECOMP_FPU_CC) | cc);
}

/* FXAM: C1 is the sign of ST(0); C3, C2, C0 its class: unsupported 000, NaN
 * 001, normal 010, infinity 011, zero 100, empty 101, denormal 110. */
RECOMP_INLINE void fpu_xam(CpuState *c) {
    const uint32_t top = c->fpu_top & 7u;
    uint16_t cc;
    if (c->fpu_tags & (1u << top)) {
        cc = recomp_x87_examine(c->fpu_regs[top]);
    } else {
        cc = RECOMP_FPU_C3 | RECOMP_FPU_C0;
        if (signbit(c->fpu_regs[top])) cc |= RECOMP_FPU_C1;
    }
    c->fpu_sw = (uint16_t)((c->fpu_sw & ~RECOMP_FPU_CC) | cc);
}

/* FPREM (ieee 0) and FPREM1 (ieee 1): ST(0) becomes its partial remainder by
 * ST(1); C0, C3 and C1 the low three bits of the quotient, C2 set while the
 * reduction is incomplete. */
RECOMP_INLINE void fpu_prem(CpuState *c, int ieee) {
    uint16_t sw = c->fpu_sw;
    *fpu_st(c, 0) = recomp_x87_prem(*fpu_st(c, 0), *fpu_st(c, 1), ieee, &sw);
    c->fpu_sw = (uint16_t)((c->fpu_sw & ~RECOMP_FPU_CC) | (sw & RECOMP_FPU_CC));
}

/* FUCOM: as fpu_set_cmp, but a quiet NaN raises no invalid operation. */
RECOMP_INLINE void fpu_set_ucmp(CpuState *c, FpuReal a, FpuReal b) {
    uint16_t cc;
    if (isgreater(a, b)) cc = 0u;
    else if (isless(a, b)) cc = RECOMP_FPU_C0;
    else if (a == b) cc = RECOMP_FPU_C3;
    else cc = RECOMP_FPU_C0 | RECOMP_FPU_C2 | RECOMP_FPU_C3;
    c->fpu_sw = (uint16_t)((c->fpu_sw & ~RECOMP_FPU_CC) | cc);
}

/* The trigonometric instructions reduce a finite operand of magnitude below 2^63; for a
 * larger one they set C2 and leave ST(0) as it is, pushing nothing (FPTAN, FSINCOS). A
 * NaN or an infinity gives a NaN, which FPTAN and FSINCOS also push. */
RECOMP_INLINE int recomp_fpu_reduces(CpuState *c, FpuReal x) {
    const int beyond = isfinite(x) && !(x > -9223372036854775808.0L && x < 9223372036854775808.0L);
    c->fpu_sw = (uint16_t)((c->fpu_sw & ~(RECOMP_FPU_C1 | RECOMP_FPU_C2)) |
                           (beyond ? RECOMP_FPU_C2 : 0u));
    return !beyond;
}

/* FSIN and FCOS. */
RECOMP_INLINE void fpu_sin(CpuState *c) {
    FpuReal *st = fpu_st(c, 0);
    if (recomp_fpu_reduces(c, *st)) *st = recomp_x87_sin(*st);
}
RECOMP_INLINE void fpu_cos(CpuState *c) {
    FpuReal *st = fpu_st(c, 0);
    if (recomp_fpu_reduces(c, *st)) *st = recomp_x87_cos(*st);
}

/* FPTAN: the tangent, then 1.0 pushed. */
RECOMP_INLINE void fpu_tan(CpuState *c) {
    FpuReal *st = fpu_st(c, 0);
    if (!recomp_fpu_reduces(c, *st)) return;
    const FpuReal r = recomp_x87_tan(*st);
    *st = r;
    fpu_push(c, r != r ? r : 1.0);
}

/* FSINCOS: the sine replaces ST(0), then the cosine is pushed. */
RECOMP_INLINE void fpu_sincos(CpuState *c) {
    FpuReal *st = fpu_st(c, 0);
    if (!recomp_fpu_reduces(c, *st)) return;
    FpuReal sine, cosine;
    recomp_x87_sincos(*st, &sine, &cosine);
    *st = sine;
    fpu_push(c, cosine);
}

/* FXTRACT: ST(0) becomes its exponent and its significand is pushed. */
RECOMP_INLINE void fpu_xtract(CpuState *c) {
    FpuReal e, s;
    recomp_x87_xtract(*fpu_st(c, 0), &e, &s);
    *fpu_st(c, 0) = e;
    fpu_push(c, s);
}

/* ---- Control word, status word, environment --------------------------------- */

/* FLDCW: the guest's control word, and the host's precision and rounding
 * control with it. */
RECOMP_INLINE void fpu_set_cw(CpuState *c, uint16_t cw) {
    c->fpu_cw = cw;
    recomp_fpu_sync(c);
}

/* FLDCW before nothing but integer stores and operations that do not depend on
 * the control word, up to the next FLDCW: the host's word is left as it is. */
RECOMP_INLINE void fpu_set_cw_lazy(CpuState *c, uint16_t cw) { c->fpu_cw = cw; }

/* FNINIT: control word 0x037F (64-bit precision, all masked), status 0, every
 * register empty. */
RECOMP_INLINE void fpu_init(CpuState *c) {
    c->fpu_top = 0;
    c->fpu_sw = 0;
    c->fpu_tags = 0;
    recomp_x87_host_clear();
    fpu_set_cw(c, 0x037Fu);
}

/* FNSTSW: the status word with the exception flags the guest's arithmetic
 * raised so far, and the summary bits they give under the control word's
 * masks. */
RECOMP_INLINE uint16_t fpu_status(CpuState *c) {
    uint16_t sw = (uint16_t)(c->fpu_sw | recomp_x87_host_exceptions());
    if (sw & 0x3Fu & ~c->fpu_cw) sw |= RECOMP_FPU_ES | RECOMP_FPU_BUSY;
    return sw;
}

/* FNCLEX: the exception flags, the stack fault, ES and B cleared. */
RECOMP_INLINE void fpu_clex(CpuState *c) {
    c->fpu_sw = (uint16_t)(c->fpu_sw & ~0x80FFu);
    recomp_x87_host_clear();
}

/* The full tag word: two bits per physical register, 00 valid, 01 zero,
 * 10 special (NaN, infinity, denormal, unsupported), 11 empty. */
RECOMP_INLINE uint16_t recomp_fpu_tag_word(const CpuState *c) {
    uint16_t tw = 0;
    for (uint32_t r = 0; r < 8; ++r) {
        uint32_t t = 3u;
        if (c->fpu_tags & (1u << r)) {
            const uint16_t cc = recomp_x87_examine(c->fpu_regs[r]) & (uint16_t)~RECOMP_FPU_C1;
            t = cc == RECOMP_FPU_C2 ? 0u : cc == RECOMP_FPU_C3 ? 1u : 2u;
        }
        tw = (uint16_t)(tw | (t << (2 * r)));
    }
    return tw;
}

/* FNSTENV's 28 bytes at addr (32-bit protected mode): control, status and tag
 * words, each in the low half of a doubleword whose high half reads 0xFFFF;
 * the last instruction and operand pointers are not kept and read 0 (the
 * opcode and selectors too). Afterwards every exception is masked. */
RECOMP_INLINE void fpu_stenv(CpuState *c, uint32_t addr) {
    mem_w32(c, addr + 0u, 0xFFFF0000u | c->fpu_cw);
    mem_w32(c, addr + 4u, 0xFFFF0000u | fpu_status(c));
    mem_w32(c, addr + 8u, 0xFFFF0000u | recomp_fpu_tag_word(c));
    for (uint32_t k = 12u; k < 28u; k += 4u) mem_w32(c, addr + k, 0u);
    fpu_set_cw(c, (uint16_t)(c->fpu_cw | 0x3Fu));
}

/* FLDENV: control and status words, TOP and the empty tags from the 28 bytes
 * at addr. */
RECOMP_INLINE void fpu_ldenv(CpuState *c, uint32_t addr) {
    const uint16_t tw = mem_r16(c, addr + 8u);
    c->fpu_sw = mem_r16(c, addr + 4u);
    c->fpu_top = (c->fpu_sw >> 11) & 7u;
    c->fpu_tags = 0;
    for (uint32_t r = 0; r < 8; ++r) {
        if (((tw >> (2 * r)) & 3u) != 3u) c->fpu_tags = (uint16_t)(c->fpu_tags | (1u << r));
    }
    recomp_x87_host_clear(); /* the flags now live in fpu_sw */
    fpu_set_cw(c, mem_r16(c, addr));
}

/* FNSAVE: the environment and ST(0) to ST(7) as extended reals (108 bytes),
 * then FNINIT. */
RECOMP_INLINE void fpu_save(CpuState *c, uint32_t addr) {
    const uint16_t cw = c->fpu_cw;
    fpu_stenv(c, addr);
    mem_w32(c, addr, 0xFFFF0000u | cw); /* stored before FNSTENV's masking */
    for (uint32_t i = 0; i < 8; ++i) fpu_st80(c, addr + 28u + 10u * i, *fpu_st(c, (int)i));
    fpu_init(c);
}

/* FRSTOR: what FNSAVE stored. */
RECOMP_INLINE void fpu_restore(CpuState *c, uint32_t addr) {
    fpu_ldenv(c, addr);
    for (uint32_t i = 0; i < 8; ++i) *fpu_st(c, (int)i) = fpu_ld80(c, addr + 28u + 10u * i);
}

#endif /* UMBRA_RECOMP_X87_H */
