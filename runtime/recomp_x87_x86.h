/* The x87 primitives on an x86 host (GCC or clang): FpuReal is the host's
 * 80-bit extended real and every operation is the host's own x87
 * instruction. While lifted code runs the host's control word carries the
 * guest's precision and rounding control (recomp_fpu_enter), so results,
 * including those of the transcendental instructions and of the constants
 * under every rounding mode, are the processor's. The exception masks stay
 * set on the host: an exception the guest unmasked is flagged, not raised.
 *
 * Every statement that reads or writes the control or status word is a
 * volatile asm, so the compiler keeps them in program order; values reach
 * the registers of CpuState through memory, so no arithmetic of one side of a
 * control-word change is moved to the other. Included by recomp_x87.h. */
#ifndef UMBRA_RECOMP_X87_X86_H
#define UMBRA_RECOMP_X87_X86_H

RECOMP_INLINE uint16_t recomp_x87_host_cw(void) {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

RECOMP_INLINE void recomp_x87_load_host_cw(uint16_t cw) {
    __asm__ volatile("fldcw %0" : : "m"(cw) : "memory");
}

/* The host's sticky exception flags (IE DE ZE OE UE PE, bits 0-5). */
RECOMP_INLINE uint16_t recomp_x87_host_exceptions(void) {
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw) : : "memory");
    return (uint16_t)(sw & 0x3Fu);
}

RECOMP_INLINE void recomp_x87_host_clear(void) { __asm__ volatile("fnclex" : : : "memory"); }

/* The host's control word for guest control word cw: its precision and
 * rounding control, every exception masked. */
RECOMP_INLINE uint16_t recomp_x87_cw_for(uint16_t cw) { return (uint16_t)((cw & 0x0F00u) | 0x007Fu); }

/* Runs one statement under the rounding control of c->fpu_cw where the host's
 * has another: the host's word is changed for it and back. */
#define RECOMP_X87_UNDER_GUEST_RC(c, stmt)                                                   \
    do {                                                                                     \
        if (!(((c)->fpu_cw ^ (c)->fpu_cw_loaded) & 0x0C00u)) {                              \
            stmt;                                                                            \
            break;                                                                           \
        }                                                                                    \
        const uint16_t have_ = recomp_x87_host_cw();                                         \
        recomp_x87_load_host_cw((uint16_t)((have_ & ~0x0C00u) | ((c)->fpu_cw & 0x0C00u)));   \
        stmt;                                                                                \
        recomp_x87_load_host_cw(have_);                                                      \
    } while (0)

RECOMP_INLINE FpuReal recomp_x87_indefinite(void) {
    const uint8_t bytes[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
    FpuReal v = 0;
    memcpy(&v, bytes, 10);
    return v;
}

/* Extended reals in guest memory are the host's own format: exact both ways. */
RECOMP_INLINE FpuReal recomp_x87_ld80(const uint8_t *p) {
    FpuReal v = 0;
    memcpy(&v, p, 10);
    return v;
}
RECOMP_INLINE void recomp_x87_st80(uint8_t *p, FpuReal v) { memcpy(p, &v, 10); }

RECOMP_INLINE int64_t recomp_x87_fist64(FpuReal v) {
    int64_t r;
    __asm__ volatile("fistpll %0" : "=m"(r) : "t"(v) : "st");
    return r;
}

/* FIST to 64 bits by the rounding control of c->fpu_cw. Guest code changes the
 * control word around each conversion (round toward zero for a C cast), which
 * the host's word does not follow there (fpu_set_cw_lazy): the host rounds by
 * the word last loaded (fpu_cw_loaded), toward zero with FISTTP where the
 * processor has it (SSE3), else the integer the host gives, within one of the
 * value, is moved to the guest's rounding by comparing it with the value. A
 * NaN, an infinity or a value beyond the width gives the integer indefinite,
 * as the instruction itself does. */
RECOMP_INLINE int64_t recomp_x87_to_int64(CpuState *c, FpuReal v) {
    int64_t r = recomp_x87_fist64(v);
    const uint32_t rc = (c->fpu_cw >> 10) & 3u;
    if (rc == ((c->fpu_cw_loaded >> 10) & 3u)) return r;
    if (rc == 3u && __builtin_cpu_supports("sse3")) {
        int64_t t;
        __asm__ volatile("fisttpll %0" : "=m"(t) : "t"(v) : "st");
        return t;
    }
    if (r == INT64_MIN || rc == 0u) {
        RECOMP_X87_UNDER_GUEST_RC(c, r = recomp_x87_fist64(v));
        return r;
    }
    const FpuReal f = (FpuReal)r; /* exact: |r| < 2^63 */
    if (rc == 1u) r -= f > v;
    else if (rc == 2u) r += f < v;
    else r += v >= 0 ? -(int64_t)(f > v) : (int64_t)(f < v);
    return r;
}

/* FIST to 32 and 16 bits: a rounded value beyond the width is the integer
 * indefinite of the width, with the invalid operation flagged. */
RECOMP_INLINE uint32_t recomp_x87_to_int32(CpuState *c, FpuReal v) {
    if (!((c->fpu_cw ^ c->fpu_cw_loaded) & 0x0C00u)) {
        int32_t r;
        __asm__ volatile("fistpl %0" : "=m"(r) : "t"(v) : "st");
        return (uint32_t)r;
    }
    const int64_t r = recomp_x87_to_int64(c, v);
    if (r == INT64_MIN) return 0x80000000u;
    if (r < INT32_MIN || r > INT32_MAX) {
        c->fpu_sw = (uint16_t)(c->fpu_sw | 0x0001u);
        return 0x80000000u;
    }
    return (uint32_t)(int32_t)r;
}
RECOMP_INLINE uint16_t recomp_x87_to_int16(CpuState *c, FpuReal v) {
    if (!((c->fpu_cw ^ c->fpu_cw_loaded) & 0x0C00u)) {
        int16_t r;
        __asm__ volatile("fistps %0" : "=m"(r) : "t"(v) : "st");
        return (uint16_t)r;
    }
    const int64_t r = recomp_x87_to_int64(c, v);
    if (r == INT64_MIN) return 0x8000u;
    if (r < INT16_MIN || r > INT16_MAX) {
        c->fpu_sw = (uint16_t)(c->fpu_sw | 0x0001u);
        return 0x8000u;
    }
    return (uint16_t)(int16_t)r;
}
RECOMP_INLINE FpuReal recomp_x87_rndint(CpuState *c, FpuReal v) {
    RECOMP_X87_UNDER_GUEST_RC(c, __asm__ volatile("frndint" : "+t"(v)));
    return v;
}

#define RECOMP_X87_UNARY(name, insn)                         \
    RECOMP_INLINE FpuReal name(FpuReal x) {                  \
        __asm__ volatile(insn : "+t"(x));                    \
        return x;                                            \
    }
RECOMP_X87_UNARY(recomp_x87_sin, "fsin")
RECOMP_X87_UNARY(recomp_x87_cos, "fcos")
RECOMP_X87_UNARY(recomp_x87_tan, "fptan\n\tfstp %%st(0)") /* the 1.0 it pushes is the caller's */
RECOMP_X87_UNARY(fpu_sqrt, "fsqrt")
RECOMP_X87_UNARY(fpu_abs, "fabs")
RECOMP_X87_UNARY(fpu_2xm1, "f2xm1")
#undef RECOMP_X87_UNARY

/* FSINCOS of an operand it reduces: the sine and the cosine. */
RECOMP_INLINE void recomp_x87_sincos(FpuReal x, FpuReal *sine, FpuReal *cosine) {
    FpuReal s;
    __asm__ volatile("fsincos" : "=t"(x), "=u"(s) : "0"(x));
    *sine = s;
    *cosine = x;
}

/* Instructions of ST(0) = x and ST(1) = y that pop and leave their result. */
#define RECOMP_X87_BINARY_POP(name, insn)                                   \
    RECOMP_INLINE FpuReal name(FpuReal y, FpuReal x) {                      \
        FpuReal r;                                                          \
        __asm__ volatile(insn : "=t"(r) : "0"(x), "u"(y) : "st(1)");        \
        return r;                                                           \
    }
RECOMP_X87_BINARY_POP(fpu_atan2, "fpatan")   /* arctan(y / x) in the quadrant of (x, y) */
RECOMP_X87_BINARY_POP(fpu_yl2x, "fyl2x")     /* y * log2(x) */
RECOMP_X87_BINARY_POP(fpu_yl2xp1, "fyl2xp1") /* y * log2(x + 1) */
#undef RECOMP_X87_BINARY_POP

/* FSCALE: x * 2^trunc(s). */
RECOMP_INLINE FpuReal fpu_scale(FpuReal x, FpuReal s) {
    __asm__ volatile("fscale" : "+t"(x) : "u"(s));
    return x;
}

/* FPREM (ieee 0) or FPREM1 (ieee 1) of x by y; *sw receives the status word
 * with C0 C3 C1 the low quotient bits and C2 set while the reduction is
 * incomplete. */
RECOMP_INLINE FpuReal recomp_x87_prem(FpuReal x, FpuReal y, int ieee, uint16_t *sw) {
    /* Where the operands are invalid the condition bits stay as they were: the host's
     * start as the guest's. */
    uint16_t env[14];
    __asm__ volatile("fnstenv %0" : "=m"(env));
    env[2] = (uint16_t)((env[2] & ~0x4700u) | (*sw & 0x4700u));
    __asm__ volatile("fldenv %0" : : "m"(env) : "memory");
    uint16_t s;
    if (ieee) __asm__ volatile("fprem1\n\tfnstsw %%ax" : "+t"(x), "=a"(s) : "u"(y));
    else __asm__ volatile("fprem\n\tfnstsw %%ax" : "+t"(x), "=a"(s) : "u"(y));
    *sw = s;
    return x;
}

/* FXAM's C3 C2 C0 (and C1) for a value in a register in use. */
RECOMP_INLINE uint16_t recomp_x87_examine(FpuReal x) {
    uint16_t s;
    __asm__ volatile("fxam\n\tfnstsw %%ax" : "=a"(s) : "t"(x));
    return (uint16_t)(s & 0x4700u);
}

/* FXTRACT: the exponent and the significand of x. */
RECOMP_INLINE void recomp_x87_xtract(FpuReal x, FpuReal *exponent, FpuReal *significand) {
    FpuReal e;
    __asm__ volatile("fxtract" : "=t"(x), "=u"(e) : "0"(x));
    *exponent = e;
    *significand = x;
}

/* The constants, rounded by the rounding control as the instructions round them. */
#define RECOMP_X87_CONSTANT(name, insn)                 \
    RECOMP_INLINE FpuReal name(void) {                  \
        FpuReal r;                                      \
        __asm__ volatile(insn : "=t"(r));               \
        return r;                                       \
    }
RECOMP_X87_CONSTANT(fpu_ldpi, "fldpi")
RECOMP_X87_CONSTANT(fpu_ldl2e, "fldl2e")
RECOMP_X87_CONSTANT(fpu_ldln2, "fldln2")
RECOMP_X87_CONSTANT(fpu_ldl2t, "fldl2t")
RECOMP_X87_CONSTANT(fpu_ldlg2, "fldlg2")
#undef RECOMP_X87_CONSTANT

#endif /* UMBRA_RECOMP_X87_X86_H */
