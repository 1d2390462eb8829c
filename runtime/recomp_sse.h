/* SSE, SSE2 and MMX over the state's XMM registers, MXCSR and the MMX view of
 * the x87 registers: the routines lifted SSE and MMX forms call (included by
 * recomp_cpu.h after the state and the guest-memory routines).
 *
 * Values travel as RecompXmm by value; an MMX value is a RecompXmm whose high
 * eight bytes are zero. Every operation comes twice, sse_<form> over 16 bytes
 * and mmx_<form> over 8, where the instruction has an MMX form.
 *
 * Floating point is exact with respect to MXCSR: the rounding mode,
 * flush-to-zero, denormals-are-zero and the sticky exception flags. NaN
 * operands, DAZ and the exceptions that need no arithmetic are handled here in
 * C; the arithmetic itself runs in the host's floating-point environment set
 * to the guest's for that one helper (recomp_sse_env_*.h), so that every call
 * out to the runtime or the host's C library sees the host's own. A flag
 * raised while the guest has that exception unmasked stops the program with a
 * fault report, where a processor would deliver #XM. */
#ifndef UMBRA_RECOMP_SSE_H
#define UMBRA_RECOMP_SSE_H

enum {
    RECOMP_MXCSR_IE = 0x0001u,
    RECOMP_MXCSR_DE = 0x0002u,
    RECOMP_MXCSR_ZE = 0x0004u,
    RECOMP_MXCSR_OE = 0x0008u,
    RECOMP_MXCSR_UE = 0x0010u,
    RECOMP_MXCSR_PE = 0x0020u,
    RECOMP_MXCSR_FLAGS = 0x003Fu,
    RECOMP_MXCSR_DAZ = 0x0040u,
    RECOMP_MXCSR_MASKS = 0x1F80u,
    RECOMP_MXCSR_MASK_SHIFT = 7,
    RECOMP_MXCSR_RC_MASK = 0x6000u,
    RECOMP_MXCSR_RC_SHIFT = 13,
    RECOMP_MXCSR_FZ = 0x8000u,
    RECOMP_MXCSR_WRITABLE = 0xFFFFu, /* MXCSR_MASK of a processor with DAZ */
};

/* Stops the program: a misaligned aligned-form access, a reserved MXCSR bit,
 * or an unmasked SIMD floating-point exception (sse_faults.c). */
RECOMP_NORETURN void recomp_sse_fault(CpuState *c, const char *what, uint32_t insn_addr, uint32_t value);

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#include "recomp_sse_env_x86.h"
#else
#include "recomp_sse_env_generic.h"
#endif

/* Adds raised flags to the guest's; an unmasked one is a fault. */
RECOMP_INLINE void recomp_sse_raise(CpuState *c, uint32_t raised) {
    c->mxcsr |= raised;
    if (raised & ~(c->mxcsr >> RECOMP_MXCSR_MASK_SHIFT) & RECOMP_MXCSR_FLAGS) {
        recomp_sse_fault(c, "unmasked SIMD floating-point exception (MXCSR flags)", 0u, c->mxcsr);
    }
}

/* ---- Values --------------------------------------------------------------- */

RECOMP_INLINE RecompXmm xmm_zero(void) {
    RecompXmm r;
    memset(&r, 0, sizeof r);
    return r;
}
RECOMP_INLINE RecompXmm xmm_zx32(uint32_t v) {
    RecompXmm r = xmm_zero();
    r.u32[0] = v;
    return r;
}
RECOMP_INLINE RecompXmm xmm_zx64(uint64_t v) {
    RecompXmm r = xmm_zero();
    r.u64[0] = v;
    return r;
}
/* a with its low 32 or 64 bits, or its high 64 bits, taken from b's low ones. */
RECOMP_INLINE RecompXmm xmm_merge32(RecompXmm a, RecompXmm b) { a.u32[0] = b.u32[0]; return a; }
RECOMP_INLINE RecompXmm xmm_merge64(RecompXmm a, RecompXmm b) { a.u64[0] = b.u64[0]; return a; }
RECOMP_INLINE RecompXmm xmm_sethi64(RecompXmm a, RecompXmm b) { a.u64[1] = b.u64[0]; return a; }
/* a with its low 64 bits taken from b's high ones (MOVHLPS). */
RECOMP_INLINE RecompXmm xmm_lofromhi(RecompXmm a, RecompXmm b) { a.u64[0] = b.u64[1]; return a; }
RECOMP_INLINE RecompXmm xmm_hi64(RecompXmm a) { return xmm_zx64(a.u64[1]); }

/* ---- Guest memory, 128 bits ------------------------------------------------ */

RECOMP_INLINE RecompXmm mem_r128(CpuState *c, uint32_t addr) {
    RecompXmm r;
    r.u64[0] = mem_r64(c, addr);
    r.u64[1] = mem_r64(c, addr + 8u);
    return r;
}
RECOMP_INLINE void mem_w128(CpuState *c, uint32_t addr, RecompXmm v) {
    mem_w64(c, addr, v.u64[0]);
    mem_w64(c, addr + 8u, v.u64[1]);
}
/* The forms that demand a 16-byte aligned operand; insn is the instruction's
 * address, for the report. */
RECOMP_INLINE RecompXmm mem_r128a(CpuState *c, uint32_t addr, uint32_t insn) {
    if (addr & 15u) recomp_sse_fault(c, "misaligned 16-byte operand of an aligned SSE form", insn, addr);
    return mem_r128(c, addr);
}
RECOMP_INLINE void mem_w128a(CpuState *c, uint32_t addr, RecompXmm v, uint32_t insn) {
    if (addr & 15u) recomp_sse_fault(c, "misaligned 16-byte operand of an aligned SSE form", insn, addr);
    mem_w128(c, addr, v);
}

/* ---- MMX registers: the significands of the x87 physical registers ---------- */

/* An MMX instruction sets the x87 stack top to 0 (and every tag valid). */
RECOMP_INLINE void recomp_mmx_touch(CpuState *c) {
    c->fpu_top = 0u;
    c->fpu_tags = 0xFFu;
    recomp_fpu_sync_top(c);
}
RECOMP_INLINE RecompXmm mmx_get(CpuState *c, unsigned i) {
    uint64_t v;
    recomp_mmx_touch(c);
    memcpy(&v, &c->fpu_regs[i & 7u], sizeof v);
    return xmm_zx64(v);
}
/* The low 64 bits of v into MMi; an 80-bit register gets the exponent and
 * sign bits all set, as an MMX write leaves them. */
RECOMP_INLINE void mmx_set(CpuState *c, unsigned i, RecompXmm v) {
    recomp_mmx_touch(c);
    uint8_t *const reg = (uint8_t *)&c->fpu_regs[i & 7u];
    memcpy(reg, &v.u64[0], sizeof v.u64[0]);
    for (size_t k = sizeof v.u64[0]; k < sizeof c->fpu_regs[0] && k < 10u; k++) reg[k] = 0xFFu;
}

/* ---- Packed integer ------------------------------------------------------------ */

RECOMP_INLINE int32_t recomp_sat(int64_t v, int64_t lo, int64_t hi) {
    return (int32_t)(v < lo ? lo : v > hi ? hi : v);
}

/* One element-wise operation over n bytes (16 or 8): lanes of `type` named by
 * `field`, x and y the lanes of a and b, `expr` the result lane. */
#define RECOMP_VEC_LANEWISE(name, field, type, expr)                                  \
    RECOMP_INLINE RecompXmm recomp_vec_##name(RecompXmm a, RecompXmm b, unsigned n) { \
        RecompXmm r = xmm_zero();                                                     \
        for (unsigned i = 0; i < n / sizeof(type); i++) {                            \
            const type x = a.field[i], y = b.field[i];                                \
            (void)x; (void)y;                                                         \
            r.field[i] = (type)(expr);                                                \
        }                                                                             \
        return r;                                                                     \
    }

/* sse_<name> over 16 bytes, mmx_<name> over 8. */
#define RECOMP_VEC_BOTH(name)                                                                         \
    RECOMP_INLINE RecompXmm sse_##name(RecompXmm a, RecompXmm b) { return recomp_vec_##name(a, b, 16u); } \
    RECOMP_INLINE RecompXmm mmx_##name(RecompXmm a, RecompXmm b) { return recomp_vec_##name(a, b, 8u); }

#define RECOMP_VEC_OP(name, field, type, expr) RECOMP_VEC_LANEWISE(name, field, type, expr) RECOMP_VEC_BOTH(name)

RECOMP_VEC_OP(paddb, u8, uint8_t, x + y)
RECOMP_VEC_OP(paddw, u16, uint16_t, x + y)
RECOMP_VEC_OP(paddd, u32, uint32_t, x + y)
RECOMP_VEC_OP(paddq, u64, uint64_t, x + y)
RECOMP_VEC_OP(psubb, u8, uint8_t, x - y)
RECOMP_VEC_OP(psubw, u16, uint16_t, x - y)
RECOMP_VEC_OP(psubd, u32, uint32_t, x - y)
RECOMP_VEC_OP(psubq, u64, uint64_t, x - y)
RECOMP_VEC_OP(paddsb, u8, uint8_t, recomp_sat((int8_t)x + (int8_t)y, -128, 127))
RECOMP_VEC_OP(paddsw, u16, uint16_t, recomp_sat((int16_t)x + (int16_t)y, -32768, 32767))
RECOMP_VEC_OP(paddusb, u8, uint8_t, recomp_sat((int64_t)x + y, 0, 255))
RECOMP_VEC_OP(paddusw, u16, uint16_t, recomp_sat((int64_t)x + y, 0, 65535))
RECOMP_VEC_OP(psubsb, u8, uint8_t, recomp_sat((int8_t)x - (int8_t)y, -128, 127))
RECOMP_VEC_OP(psubsw, u16, uint16_t, recomp_sat((int16_t)x - (int16_t)y, -32768, 32767))
RECOMP_VEC_OP(psubusb, u8, uint8_t, recomp_sat((int64_t)x - y, 0, 255))
RECOMP_VEC_OP(psubusw, u16, uint16_t, recomp_sat((int64_t)x - y, 0, 65535))
RECOMP_VEC_OP(pmullw, u16, uint16_t, (uint32_t)x * y)
RECOMP_VEC_OP(pmulhw, u16, uint16_t, (uint32_t)((int32_t)(int16_t)x * (int16_t)y) >> 16)
RECOMP_VEC_OP(pmulhuw, u16, uint16_t, ((uint32_t)x * y) >> 16)
RECOMP_VEC_OP(pmuludq, u64, uint64_t, (x & 0xFFFFFFFFu) * (y & 0xFFFFFFFFu))
RECOMP_VEC_OP(pmaddwd, u32, uint32_t,
              (uint32_t)((int32_t)(int16_t)x * (int16_t)y) +
                  (uint32_t)((int32_t)(int16_t)(x >> 16) * (int16_t)(y >> 16)))
RECOMP_VEC_OP(pavgb, u8, uint8_t, ((uint32_t)x + y + 1u) >> 1)
RECOMP_VEC_OP(pavgw, u16, uint16_t, ((uint32_t)x + y + 1u) >> 1)
RECOMP_VEC_OP(pminub, u8, uint8_t, x < y ? x : y)
RECOMP_VEC_OP(pmaxub, u8, uint8_t, x > y ? x : y)
RECOMP_VEC_OP(pminsw, u16, uint16_t, (int16_t)x < (int16_t)y ? x : y)
RECOMP_VEC_OP(pmaxsw, u16, uint16_t, (int16_t)x > (int16_t)y ? x : y)
RECOMP_VEC_OP(pcmpeqb, u8, uint8_t, x == y ? 0xFFu : 0u)
RECOMP_VEC_OP(pcmpeqw, u16, uint16_t, x == y ? 0xFFFFu : 0u)
RECOMP_VEC_OP(pcmpeqd, u32, uint32_t, x == y ? 0xFFFFFFFFu : 0u)
RECOMP_VEC_OP(pcmpgtb, u8, uint8_t, (int8_t)x > (int8_t)y ? 0xFFu : 0u)
RECOMP_VEC_OP(pcmpgtw, u16, uint16_t, (int16_t)x > (int16_t)y ? 0xFFFFu : 0u)
RECOMP_VEC_OP(pcmpgtd, u32, uint32_t, (int32_t)x > (int32_t)y ? 0xFFFFFFFFu : 0u)
RECOMP_VEC_OP(pand, u64, uint64_t, x & y)
RECOMP_VEC_OP(pandn, u64, uint64_t, ~x & y)
RECOMP_VEC_OP(por, u64, uint64_t, x | y)
RECOMP_VEC_OP(pxor, u64, uint64_t, x ^ y)

RECOMP_INLINE RecompXmm recomp_vec_psadbw(RecompXmm a, RecompXmm b, unsigned n) {
    RecompXmm r = xmm_zero();
    for (unsigned g = 0; g < n / 8u; g++) {
        uint32_t s = 0;
        for (unsigned i = 0; i < 8u; i++) {
            const unsigned x = a.u8[g * 8u + i], y = b.u8[g * 8u + i];
            s += x > y ? x - y : y - x;
        }
        r.u64[g] = s;
    }
    return r;
}
RECOMP_VEC_BOTH(psadbw)

/* Shifts: the count is the low 64 bits of the source or an immediate; a count
 * beyond the lane clears it (fills it with the sign for psra*). */
#define RECOMP_VEC_SHIFT(name, field, type, bits, expr)                                        \
    RECOMP_INLINE RecompXmm recomp_vec_##name(RecompXmm a, uint64_t count, unsigned n) {       \
        RecompXmm r = xmm_zero();                                                              \
        const unsigned k = count > (bits - 1u) ? bits : (unsigned)count;                       \
        for (unsigned i = 0; i < n / sizeof(type); i++) {                                      \
            const type x = a.field[i];                                                         \
            r.field[i] = (type)(expr);                                                         \
        }                                                                                      \
        return r;                                                                              \
    }                                                                                          \
    RECOMP_INLINE RecompXmm sse_##name(RecompXmm a, uint64_t count) { return recomp_vec_##name(a, count, 16u); } \
    RECOMP_INLINE RecompXmm mmx_##name(RecompXmm a, uint64_t count) { return recomp_vec_##name(a, count, 8u); }

RECOMP_VEC_SHIFT(psllw, u16, uint16_t, 16u, k >= 16u ? 0u : (uint32_t)x << k)
RECOMP_VEC_SHIFT(pslld, u32, uint32_t, 32u, k >= 32u ? 0u : x << k)
RECOMP_VEC_SHIFT(psllq, u64, uint64_t, 64u, k >= 64u ? 0u : x << k)
RECOMP_VEC_SHIFT(psrlw, u16, uint16_t, 16u, k >= 16u ? 0u : (uint32_t)x >> k)
RECOMP_VEC_SHIFT(psrld, u32, uint32_t, 32u, k >= 32u ? 0u : x >> k)
RECOMP_VEC_SHIFT(psrlq, u64, uint64_t, 64u, k >= 64u ? 0u : x >> k)
RECOMP_VEC_SHIFT(psraw, u16, uint16_t, 16u, (uint32_t)((int32_t)(int16_t)x >> (k >= 16u ? 15u : k)))
RECOMP_VEC_SHIFT(psrad, u32, uint32_t, 32u, (uint32_t)((int32_t)x >> (k >= 32u ? 31u : k)))

/* Whole-register byte shifts (XMM only). */
RECOMP_INLINE RecompXmm sse_pslldq(RecompXmm a, uint64_t count) {
    RecompXmm r = xmm_zero();
    if (count < 16u) memcpy(r.u8 + count, a.u8, 16u - (unsigned)count);
    return r;
}
RECOMP_INLINE RecompXmm sse_psrldq(RecompXmm a, uint64_t count) {
    RecompXmm r = xmm_zero();
    if (count < 16u) memcpy(r.u8, a.u8 + count, 16u - (unsigned)count);
    return r;
}

/* Packs: a's lanes narrowed with saturation, then b's. */
#define RECOMP_VEC_PACK(name, wide, wtype, narrow, ntype, lo, hi)                       \
    RECOMP_INLINE RecompXmm recomp_vec_##name(RecompXmm a, RecompXmm b, unsigned n) {   \
        RecompXmm r = xmm_zero();                                                       \
        const unsigned m = n / sizeof(wtype);                                           \
        for (unsigned i = 0; i < m; i++) {                                              \
            r.narrow[i] = (ntype)recomp_sat((wtype)a.wide[i], lo, hi);                  \
            r.narrow[m + i] = (ntype)recomp_sat((wtype)b.wide[i], lo, hi);              \
        }                                                                               \
        return r;                                                                       \
    }                                                                                   \
    RECOMP_VEC_BOTH(name)

RECOMP_VEC_PACK(packsswb, u16, int16_t, u8, uint8_t, -128, 127)
RECOMP_VEC_PACK(packuswb, u16, int16_t, u8, uint8_t, 0, 255)
RECOMP_VEC_PACK(packssdw, u32, int32_t, u16, uint16_t, -32768, 32767)

/* Interleaves of the low halves (punpckl*) and of the high halves (punpckh*). */
#define RECOMP_VEC_UNPACK(name, field, type, high)                                      \
    RECOMP_INLINE RecompXmm recomp_vec_##name(RecompXmm a, RecompXmm b, unsigned n) {   \
        RecompXmm r = xmm_zero();                                                       \
        const unsigned half = n / sizeof(type) / 2u;                                    \
        for (unsigned i = 0; i < half; i++) {                                           \
            r.field[2u * i] = a.field[(high ? half : 0u) + i];                          \
            r.field[2u * i + 1u] = b.field[(high ? half : 0u) + i];                     \
        }                                                                               \
        return r;                                                                       \
    }                                                                                   \
    RECOMP_VEC_BOTH(name)

RECOMP_VEC_UNPACK(punpcklbw, u8, uint8_t, 0)
RECOMP_VEC_UNPACK(punpcklwd, u16, uint16_t, 0)
RECOMP_VEC_UNPACK(punpckldq, u32, uint32_t, 0)
RECOMP_VEC_UNPACK(punpcklqdq, u64, uint64_t, 0)
RECOMP_VEC_UNPACK(punpckhbw, u8, uint8_t, 1)
RECOMP_VEC_UNPACK(punpckhwd, u16, uint16_t, 1)
RECOMP_VEC_UNPACK(punpckhdq, u32, uint32_t, 1)
RECOMP_VEC_UNPACK(punpckhqdq, u64, uint64_t, 1)
/* The float interleaves are the same bit moves. */
#define sse_unpcklps sse_punpckldq
#define sse_unpckhps sse_punpckhdq
#define sse_unpcklpd sse_punpcklqdq
#define sse_unpckhpd sse_punpckhqdq
/* The float logic forms are the integer ones. */
#define sse_andps sse_pand
#define sse_andpd sse_pand
#define sse_andnps sse_pandn
#define sse_andnpd sse_pandn
#define sse_orps sse_por
#define sse_orpd sse_por
#define sse_xorps sse_pxor
#define sse_xorpd sse_pxor

/* Shuffles by an immediate. */
RECOMP_INLINE RecompXmm sse_pshufd(RecompXmm a, unsigned imm) {
    RecompXmm r;
    for (unsigned i = 0; i < 4u; i++) r.u32[i] = a.u32[(imm >> (2u * i)) & 3u];
    return r;
}
RECOMP_INLINE RecompXmm sse_pshuflw(RecompXmm a, unsigned imm) {
    RecompXmm r = a;
    for (unsigned i = 0; i < 4u; i++) r.u16[i] = a.u16[(imm >> (2u * i)) & 3u];
    return r;
}
RECOMP_INLINE RecompXmm sse_pshufhw(RecompXmm a, unsigned imm) {
    RecompXmm r = a;
    for (unsigned i = 0; i < 4u; i++) r.u16[4u + i] = a.u16[4u + ((imm >> (2u * i)) & 3u)];
    return r;
}
RECOMP_INLINE RecompXmm mmx_pshufw(RecompXmm a, unsigned imm) {
    RecompXmm r = xmm_zero();
    for (unsigned i = 0; i < 4u; i++) r.u16[i] = a.u16[(imm >> (2u * i)) & 3u];
    return r;
}
RECOMP_INLINE RecompXmm sse_shufps(RecompXmm a, RecompXmm b, unsigned imm) {
    RecompXmm r;
    r.u32[0] = a.u32[imm & 3u];
    r.u32[1] = a.u32[(imm >> 2) & 3u];
    r.u32[2] = b.u32[(imm >> 4) & 3u];
    r.u32[3] = b.u32[(imm >> 6) & 3u];
    return r;
}
RECOMP_INLINE RecompXmm sse_shufpd(RecompXmm a, RecompXmm b, unsigned imm) {
    RecompXmm r;
    r.u64[0] = a.u64[imm & 1u];
    r.u64[1] = b.u64[(imm >> 1) & 1u];
    return r;
}

/* Word insert and extract; the lane index is the immediate modulo the lanes. */
RECOMP_INLINE RecompXmm sse_pinsrw(RecompXmm a, uint32_t v, unsigned imm) { a.u16[imm & 7u] = (uint16_t)v; return a; }
RECOMP_INLINE RecompXmm mmx_pinsrw(RecompXmm a, uint32_t v, unsigned imm) { a.u16[imm & 3u] = (uint16_t)v; return a; }
RECOMP_INLINE uint32_t sse_pextrw(RecompXmm a, unsigned imm) { return a.u16[imm & 7u]; }
RECOMP_INLINE uint32_t mmx_pextrw(RecompXmm a, unsigned imm) { return a.u16[imm & 3u]; }

/* Sign masks. */
RECOMP_INLINE uint32_t recomp_vec_pmovmskb(RecompXmm a, unsigned n) {
    uint32_t m = 0;
    for (unsigned i = 0; i < n; i++) m |= (uint32_t)(a.u8[i] >> 7) << i;
    return m;
}
RECOMP_INLINE uint32_t sse_pmovmskb(RecompXmm a) { return recomp_vec_pmovmskb(a, 16u); }
RECOMP_INLINE uint32_t mmx_pmovmskb(RecompXmm a) { return recomp_vec_pmovmskb(a, 8u); }
RECOMP_INLINE uint32_t sse_movmskps(RecompXmm a) {
    return (a.u32[0] >> 31) | (a.u32[1] >> 31) << 1 | (a.u32[2] >> 31) << 2 | (a.u32[3] >> 31) << 3;
}
RECOMP_INLINE uint32_t sse_movmskpd(RecompXmm a) { return (uint32_t)(a.u64[0] >> 63) | (uint32_t)(a.u64[1] >> 63) << 1; }

/* Byte-masked store of MASKMOVDQU / MASKMOVQ to [edi]. */
RECOMP_INLINE void recomp_vec_maskmov(CpuState *c, uint32_t addr, RecompXmm v, RecompXmm mask, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
        if (mask.u8[i] & 0x80u) mem_w8(c, addr + i, v.u8[i]);
    }
}
RECOMP_INLINE void sse_maskmov(CpuState *c, uint32_t addr, RecompXmm v, RecompXmm mask) { recomp_vec_maskmov(c, addr, v, mask, 16u); }
RECOMP_INLINE void mmx_maskmov(CpuState *c, uint32_t addr, RecompXmm v, RecompXmm mask) { recomp_vec_maskmov(c, addr, v, mask, 8u); }

/* ---- Floating point: one lane --------------------------------------------------- */

enum {
    RECOMP_SSE_ADD,
    RECOMP_SSE_SUB,
    RECOMP_SSE_MUL,
    RECOMP_SSE_DIV,
    RECOMP_SSE_SQRT,
    RECOMP_SSE_MIN,
    RECOMP_SSE_MAX,
};

/* The bit-level view of one float kind: T the C type, S its suffix, U the
 * unsigned type of its bits. */
#define RECOMP_SSE_FLOAT_KIND(T, S, U, EXP, FRAC, QUIET, SIGN, MINNORM, SQRT)                              \
    RECOMP_INLINE U recomp_bits_##S(T v) { U u; memcpy(&u, &v, sizeof u); return u; }                \
    RECOMP_INLINE T recomp_of_bits_##S(U u) { T v; memcpy(&v, &u, sizeof v); return v; }              \
    RECOMP_INLINE int recomp_isnan_##S(T v) {                                                        \
        const U u = recomp_bits_##S(v);                                                              \
        return (u & (EXP)) == (EXP) && (u & (FRAC)) != 0;                                            \
    }                                                                                                \
    RECOMP_INLINE int recomp_issnan_##S(T v) { return recomp_isnan_##S(v) && !(recomp_bits_##S(v) & (QUIET)); } \
    RECOMP_INLINE int recomp_isdenormal_##S(T v) {                                                   \
        const U u = recomp_bits_##S(v);                                                              \
        return (u & (EXP)) == 0 && (u & (FRAC)) != 0;                                                \
    }                                                                                                \
    RECOMP_INLINE T recomp_quiet_##S(T v) { return recomp_of_bits_##S(recomp_bits_##S(v) | (QUIET)); } \
    RECOMP_INLINE T recomp_default_nan_##S(void) { return recomp_of_bits_##S((SIGN) | (EXP) | (QUIET)); } \
    /* A source operand as the guest reads it: DAZ makes a denormal a zero of its     \
     * sign; otherwise a denormal raises DE where `de` asks for it. */               \
    RECOMP_INLINE T recomp_sse_in_##S(const CpuState *c, T v, uint32_t *raised, int de) {           \
        if (!recomp_isdenormal_##S(v)) return v;                                                     \
        if (c->mxcsr & RECOMP_MXCSR_DAZ) return recomp_of_bits_##S(recomp_bits_##S(v) & (SIGN));     \
        if (de) *raised |= RECOMP_MXCSR_DE;                                                          \
        return v;                                                                                    \
    }                                                                                                \
    /* What a host without the guest's flush-to-zero, default NaN and DE leaves to do. */            \
    RECOMP_INLINE T recomp_sse_out_##S(const CpuState *c, T r, uint32_t *raised) {                  \
        if (RECOMP_SSE_HOST_EXACT) return r;                                                         \
        if (recomp_isnan_##S(r)) return recomp_default_nan_##S();                                    \
        if ((c->mxcsr & RECOMP_MXCSR_FZ) && r != 0 && (r < (MINNORM) && r > -(MINNORM))) {           \
            *raised |= RECOMP_MXCSR_UE | RECOMP_MXCSR_PE;                                            \
            return recomp_of_bits_##S(recomp_bits_##S(r) & (SIGN));                                  \
        }                                                                                            \
        return r;                                                                                    \
    }                                                                                                \
    /* One lane of an arithmetic form; runs between recomp_sse_enter and _leave.      \
     * NaN operands: the first one, quiet, is the result (IE for a signalling one);   \
     * MIN and MAX give the second operand as it is for any NaN or two zeros, and    \
     * raise IE for any NaN. */                                                       \
    RECOMP_INLINE T recomp_sse_lane_##S(const CpuState *c, int op, T a, T b, uint32_t *raised) {    \
        const int binary = op != RECOMP_SSE_SQRT;                                                    \
        if (op == RECOMP_SSE_SQRT) a = b;                                                            \
        if (recomp_isnan_##S(a) || (binary && recomp_isnan_##S(b))) {                                \
            if (op == RECOMP_SSE_MIN || op == RECOMP_SSE_MAX) {                                      \
                *raised |= RECOMP_MXCSR_IE;                                                          \
                return b;                                                                            \
            }                                                                                        \
            if (recomp_issnan_##S(a) || (binary && recomp_issnan_##S(b))) *raised |= RECOMP_MXCSR_IE; \
            return recomp_quiet_##S(recomp_isnan_##S(a) ? a : b);                                    \
        }                                                                                            \
        const int soft_de = op == RECOMP_SSE_MIN || op == RECOMP_SSE_MAX || !RECOMP_SSE_HOST_EXACT; \
        a = recomp_sse_in_##S(c, a, raised, soft_de);                                                \
        b = recomp_sse_in_##S(c, b, raised, soft_de);                                                \
        RECOMP_SSE_PIN(a);                                                                           \
        RECOMP_SSE_PIN(b);                                                                           \
        T r;                                                                                         \
        switch (op) {                                                                                \
        case RECOMP_SSE_ADD: r = a + b; break;                                                       \
        case RECOMP_SSE_SUB: r = a - b; break;                                                       \
        case RECOMP_SSE_MUL: r = a * b; break;                                                       \
        case RECOMP_SSE_DIV: r = a / b; break;                                                       \
        case RECOMP_SSE_MIN: return a < b ? a : b;                                                   \
        case RECOMP_SSE_MAX: return a > b ? a : b;                                                   \
        default:                                                                                     \
            if ((recomp_bits_##S(a) & (SIGN)) && (recomp_bits_##S(a) & ~(U)(SIGN))) {               \
                *raised |= RECOMP_MXCSR_IE; /* a negative operand, zero excepted */                  \
                return recomp_default_nan_##S();                                                     \
            }                                                                                        \
            r = SQRT(a);                                                                             \
            break;                                                                                   \
        }                                                                                            \
        RECOMP_SSE_PIN(r);                                                                           \
        return recomp_sse_out_##S(c, r, raised);                                                     \
    }

RECOMP_SSE_FLOAT_KIND(float, f32, uint32_t, 0x7F800000u, 0x007FFFFFu, 0x00400000u, 0x80000000u,
                      1.17549435e-38f, sqrtf)
RECOMP_SSE_FLOAT_KIND(double, f64, uint64_t, 0x7FF0000000000000ull, 0x000FFFFFFFFFFFFFull,
                      0x0008000000000000ull, 0x8000000000000000ull, 2.2250738585072014e-308, sqrt)

/* A whole arithmetic form: `lanes` lanes of kind S from lane 0 (1 for the
 * scalar forms, whose other lanes stay a's). */
#define RECOMP_SSE_ARITH_FORM(S, n)                                                                \
    RECOMP_INLINE RecompXmm recomp_sse_arith_##S(CpuState *c, int op, RecompXmm a, RecompXmm b, unsigned lanes) { \
        uint32_t raised = 0;                                                                       \
        const RecompSseEnv host = recomp_sse_enter(c);                                             \
        for (unsigned i = 0; i < lanes; i++) a.S[i] = recomp_sse_lane_##S(c, op, a.S[i], b.S[i], &raised); \
        raised |= recomp_sse_leave(host);                                                          \
        recomp_sse_raise(c, raised);                                                               \
        return a;                                                                                  \
    }
RECOMP_SSE_ARITH_FORM(f32, 4)
RECOMP_SSE_ARITH_FORM(f64, 2)

#define RECOMP_SSE_ARITH(op, OP)                                                                                   \
    RECOMP_INLINE RecompXmm sse_##op##ps(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_arith_f32(c, OP, a, b, 4u); } \
    RECOMP_INLINE RecompXmm sse_##op##ss(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_arith_f32(c, OP, a, b, 1u); } \
    RECOMP_INLINE RecompXmm sse_##op##pd(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_arith_f64(c, OP, a, b, 2u); } \
    RECOMP_INLINE RecompXmm sse_##op##sd(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_arith_f64(c, OP, a, b, 1u); }
RECOMP_SSE_ARITH(add, RECOMP_SSE_ADD)
RECOMP_SSE_ARITH(sub, RECOMP_SSE_SUB)
RECOMP_SSE_ARITH(mul, RECOMP_SSE_MUL)
RECOMP_SSE_ARITH(div, RECOMP_SSE_DIV)
RECOMP_SSE_ARITH(sqrt, RECOMP_SSE_SQRT)
RECOMP_SSE_ARITH(min, RECOMP_SSE_MIN)
RECOMP_SSE_ARITH(max, RECOMP_SSE_MAX)

/* Approximate reciprocals, DAZ applied to the sources; the scalar forms keep
 * the destination's upper lanes. */
RECOMP_INLINE RecompXmm recomp_sse_rcp(CpuState *c, RecompXmm a, RecompXmm b, int root, unsigned lanes) {
    uint32_t raised = 0;
    for (unsigned i = 0; i < 4u; i++) b.f32[i] = recomp_sse_in_f32(c, b.f32[i], &raised, 0);
    const RecompXmm r = recomp_host_rcp(b, root);
    for (unsigned i = 0; i < lanes; i++) a.f32[i] = r.f32[i];
    return a;
}
RECOMP_INLINE RecompXmm sse_rcpps(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_rcp(c, a, b, 0, 4u); }
RECOMP_INLINE RecompXmm sse_rcpss(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_rcp(c, a, b, 0, 1u); }
RECOMP_INLINE RecompXmm sse_rsqrtps(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_rcp(c, a, b, 1, 4u); }
RECOMP_INLINE RecompXmm sse_rsqrtss(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_rcp(c, a, b, 1, 1u); }

/* ---- Compares ------------------------------------------------------------------------ */

/* CMPPS/CMPSS/CMPPD/CMPSD predicate p (0-7: eq, lt, le, unord, neq, nlt, nle,
 * ord) of one lane; lt, le, nlt and nle signal IE for a quiet NaN too. */
#define RECOMP_SSE_CMP_KIND(T, S, U)                                                                      \
    RECOMP_INLINE int recomp_sse_cmp_##S(const CpuState *c, T a, T b, unsigned p, uint32_t *raised) {   \
        p &= 7u;                                                                                        \
        if (recomp_isnan_##S(a) || recomp_isnan_##S(b)) {                                               \
            const int signalling = p == 1u || p == 2u || p == 5u || p == 6u;                            \
            if (signalling || recomp_issnan_##S(a) || recomp_issnan_##S(b)) *raised |= RECOMP_MXCSR_IE; \
            return p == 3u || p == 4u || p == 5u || p == 6u;                                            \
        }                                                                                               \
        a = recomp_sse_in_##S(c, a, raised, 1);                                                         \
        b = recomp_sse_in_##S(c, b, raised, 1);                                                         \
        switch (p) {                                                                                    \
        case 0: return a == b;                                                                          \
        case 1: return a < b;                                                                           \
        case 2: return a <= b;                                                                          \
        case 3: return 0;                                                                               \
        case 4: return a != b;                                                                          \
        case 5: return !(a < b);                                                                        \
        case 6: return !(a <= b);                                                                       \
        default: return 1;                                                                              \
        }                                                                                               \
    }                                                                                                   \
    RECOMP_INLINE RecompXmm recomp_sse_cmp_form_##S(CpuState *c, RecompXmm a, RecompXmm b, unsigned p, unsigned lanes) { \
        uint32_t raised = 0;                                                                            \
        for (unsigned i = 0; i < lanes; i++) {                                                          \
            const int t = recomp_sse_cmp_##S(c, a.S[i], b.S[i], p, &raised);                            \
            a.S[i] = recomp_of_bits_##S(t ? (U)~(U)0 : (U)0);                                            \
        }                                                                                               \
        recomp_sse_raise(c, raised);                                                                    \
        return a;                                                                                       \
    }                                                                                                   \
    /* COMIS* (ordered: IE for any NaN) and UCOMIS* (IE for a signalling NaN) into     \
     * ZF, PF and CF; OF and SF cleared. */                                             \
    RECOMP_INLINE void recomp_sse_comi_##S(CpuState *c, T a, T b, int ordered) {                        \
        uint32_t raised = 0;                                                                            \
        if (recomp_isnan_##S(a) || recomp_isnan_##S(b)) {                                               \
            if (ordered || recomp_issnan_##S(a) || recomp_issnan_##S(b)) raised |= RECOMP_MXCSR_IE;     \
            c->zf = c->pf = c->cf = 1u;                                                                 \
        } else {                                                                                        \
            a = recomp_sse_in_##S(c, a, &raised, 1);                                                    \
            b = recomp_sse_in_##S(c, b, &raised, 1);                                                    \
            c->zf = a == b;                                                                             \
            c->cf = a < b;                                                                              \
            c->pf = 0u;                                                                                 \
        }                                                                                               \
        c->of = c->sf = 0u;                                                                             \
        recomp_sse_raise(c, raised);                                                                    \
    }
RECOMP_SSE_CMP_KIND(float, f32, uint32_t)
RECOMP_SSE_CMP_KIND(double, f64, uint64_t)

RECOMP_INLINE RecompXmm sse_cmpps(CpuState *c, RecompXmm a, RecompXmm b, unsigned p) { return recomp_sse_cmp_form_f32(c, a, b, p, 4u); }
RECOMP_INLINE RecompXmm sse_cmpss(CpuState *c, RecompXmm a, RecompXmm b, unsigned p) { return recomp_sse_cmp_form_f32(c, a, b, p, 1u); }
RECOMP_INLINE RecompXmm sse_cmppd(CpuState *c, RecompXmm a, RecompXmm b, unsigned p) { return recomp_sse_cmp_form_f64(c, a, b, p, 2u); }
RECOMP_INLINE RecompXmm sse_cmpsd(CpuState *c, RecompXmm a, RecompXmm b, unsigned p) { return recomp_sse_cmp_form_f64(c, a, b, p, 1u); }
RECOMP_INLINE void sse_comiss(CpuState *c, RecompXmm a, RecompXmm b) { recomp_sse_comi_f32(c, a.f32[0], b.f32[0], 1); }
RECOMP_INLINE void sse_ucomiss(CpuState *c, RecompXmm a, RecompXmm b) { recomp_sse_comi_f32(c, a.f32[0], b.f32[0], 0); }
RECOMP_INLINE void sse_comisd(CpuState *c, RecompXmm a, RecompXmm b) { recomp_sse_comi_f64(c, a.f64[0], b.f64[0], 1); }
RECOMP_INLINE void sse_ucomisd(CpuState *c, RecompXmm a, RecompXmm b) { recomp_sse_comi_f64(c, a.f64[0], b.f64[0], 0); }

/* ---- Conversions ------------------------------------------------------------------------- */

/* v rounded to an integer by MXCSR's rounding mode, or toward zero where
 * `truncate`, as a 32-bit integer: a NaN or a result outside the range gives
 * the integer indefinite 0x80000000 with IE; an inexact one raises PE. The
 * rounding is done without the host's environment. */
RECOMP_INLINE uint32_t recomp_sse_to_i32(CpuState *c, double v, int truncate, uint32_t *raised) {
    double r;
    switch (truncate ? 3u : (c->mxcsr & RECOMP_MXCSR_RC_MASK) >> RECOMP_MXCSR_RC_SHIFT) {
    case 1: r = floor(v); break;
    case 2: r = ceil(v); break;
    case 3: r = trunc(v); break;
    default: {
        r = floor(v);
        const double d = v - r;
        if (d > 0.5 || (d == 0.5 && fmod(r, 2.0) != 0.0)) r += 1.0;
        break;
    }
    }
    if (!(r >= -2147483648.0 && r < 2147483648.0)) {
        *raised |= RECOMP_MXCSR_IE;
        return 0x80000000u;
    }
    if (r != v) *raised |= RECOMP_MXCSR_PE;
    return (uint32_t)(int32_t)r;
}

/* The float sources of the integer conversions, DAZ applied (they raise no DE). */
#define RECOMP_SSE_TO_INT(name, S, lanes, truncate)                                             \
    RECOMP_INLINE RecompXmm sse_##name(CpuState *c, RecompXmm a) {                              \
        uint32_t raised = 0;                                                                    \
        RecompXmm r = xmm_zero();                                                               \
        for (unsigned i = 0; i < lanes; i++) {                                                  \
            r.u32[i] = recomp_sse_to_i32(c, (double)recomp_sse_in_##S(c, a.S[i], &raised, 0), truncate, &raised); \
        }                                                                                       \
        recomp_sse_raise(c, raised);                                                            \
        return r;                                                                               \
    }
RECOMP_SSE_TO_INT(cvtps2dq, f32, 4u, 0)
RECOMP_SSE_TO_INT(cvttps2dq, f32, 4u, 1)
RECOMP_SSE_TO_INT(cvtpd2dq, f64, 2u, 0)
RECOMP_SSE_TO_INT(cvttpd2dq, f64, 2u, 1)
RECOMP_SSE_TO_INT(cvtps2pi, f32, 2u, 0)
RECOMP_SSE_TO_INT(cvttps2pi, f32, 2u, 1)
#define sse_cvtpd2pi sse_cvtpd2dq
#define sse_cvttpd2pi sse_cvttpd2dq
/* The scalar forms convert lane 0 alone. */
#define RECOMP_SSE_SCALAR_TO_INT(name, S, truncate)                                              \
    RECOMP_INLINE uint32_t sse_##name(CpuState *c, RecompXmm a) {                                \
        uint32_t raised = 0;                                                                     \
        const uint32_t r = recomp_sse_to_i32(c, (double)recomp_sse_in_##S(c, a.S[0], &raised, 0), truncate, &raised); \
        recomp_sse_raise(c, raised);                                                             \
        return r;                                                                                \
    }
RECOMP_SSE_SCALAR_TO_INT(cvtss2si, f32, 0)
RECOMP_SSE_SCALAR_TO_INT(cvttss2si, f32, 1)
RECOMP_SSE_SCALAR_TO_INT(cvtsd2si, f64, 0)
RECOMP_SSE_SCALAR_TO_INT(cvttsd2si, f64, 1)

/* Integers to floats: into double exact; into float rounded by MXCSR (PE). */
RECOMP_INLINE float recomp_sse_i32_to_f32(CpuState *c, uint32_t v, uint32_t *raised) {
    int32_t i = (int32_t)v;
    RECOMP_SSE_PIN_INT(i);
    float r = (float)i;
    RECOMP_SSE_PIN(r);
    (void)c;
    (void)raised;
    return r;
}
RECOMP_INLINE RecompXmm recomp_sse_i32s_to_f32(CpuState *c, RecompXmm dst, RecompXmm src, unsigned lanes) {
    uint32_t raised = 0;
    const RecompSseEnv host = recomp_sse_enter(c);
    for (unsigned i = 0; i < lanes; i++) dst.f32[i] = recomp_sse_i32_to_f32(c, src.u32[i], &raised);
    raised |= recomp_sse_leave(host);
    recomp_sse_raise(c, raised);
    return dst;
}
RECOMP_INLINE RecompXmm sse_cvtsi2ss(CpuState *c, RecompXmm a, uint32_t v) { return recomp_sse_i32s_to_f32(c, a, xmm_zx32(v), 1u); }
RECOMP_INLINE RecompXmm sse_cvtdq2ps(CpuState *c, RecompXmm a) { return recomp_sse_i32s_to_f32(c, a, a, 4u); }
RECOMP_INLINE RecompXmm sse_cvtpi2ps(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_i32s_to_f32(c, a, b, 2u); }
RECOMP_INLINE RecompXmm sse_cvtsi2sd(CpuState *c, RecompXmm a, uint32_t v) {
    (void)c;
    a.f64[0] = (double)(int32_t)v;
    return a;
}
RECOMP_INLINE RecompXmm sse_cvtdq2pd(CpuState *c, RecompXmm a) {
    (void)c;
    RecompXmm r;
    r.f64[0] = (double)(int32_t)a.u32[0];
    r.f64[1] = (double)(int32_t)a.u32[1];
    return r;
}
#define sse_cvtpi2pd sse_cvtdq2pd

/* Float to double: exact; a NaN comes out quiet (IE for a signalling one), a
 * denormal raises DE unless DAZ makes it a zero. */
RECOMP_INLINE double recomp_sse_f32_to_f64(CpuState *c, float v, uint32_t *raised) {
    if (recomp_isnan_f32(v)) {
        if (recomp_issnan_f32(v)) *raised |= RECOMP_MXCSR_IE;
        const uint64_t sign = (uint64_t)(recomp_bits_f32(v) >> 31) << 63;
        const uint64_t payload = (uint64_t)(recomp_bits_f32(v) & 0x003FFFFFu) << 29;
        return recomp_of_bits_f64(sign | 0x7FF8000000000000ull | payload);
    }
    return (double)recomp_sse_in_f32(c, v, raised, 1);
}
/* Double to float, rounded by MXCSR (OE, UE, PE, FZ); a NaN keeps the top of
 * its payload and comes out quiet. */
RECOMP_INLINE float recomp_sse_f64_to_f32(CpuState *c, double v, uint32_t *raised) {
    if (recomp_isnan_f64(v)) {
        if (recomp_issnan_f64(v)) *raised |= RECOMP_MXCSR_IE;
        const uint32_t sign = (uint32_t)(recomp_bits_f64(v) >> 63) << 31;
        const uint32_t payload = (uint32_t)((recomp_bits_f64(v) >> 29) & 0x003FFFFFu);
        return recomp_of_bits_f32(sign | 0x7FC00000u | payload);
    }
    v = recomp_sse_in_f64(c, v, raised, !RECOMP_SSE_HOST_EXACT);
    RECOMP_SSE_PIN(v);
    float r = (float)v;
    RECOMP_SSE_PIN(r);
    return recomp_sse_out_f32(c, r, raised);
}
RECOMP_INLINE RecompXmm recomp_sse_widen(CpuState *c, RecompXmm dst, RecompXmm src, unsigned lanes) {
    uint32_t raised = 0;
    RecompXmm r = dst;
    for (unsigned i = 0; i < lanes; i++) r.f64[i] = recomp_sse_f32_to_f64(c, src.f32[i], &raised);
    recomp_sse_raise(c, raised);
    return r;
}
RECOMP_INLINE RecompXmm recomp_sse_narrow(CpuState *c, RecompXmm dst, RecompXmm src, unsigned lanes) {
    uint32_t raised = 0;
    const RecompSseEnv host = recomp_sse_enter(c);
    for (unsigned i = 0; i < lanes; i++) dst.f32[i] = recomp_sse_f64_to_f32(c, src.f64[i], &raised);
    raised |= recomp_sse_leave(host);
    recomp_sse_raise(c, raised);
    return dst;
}
RECOMP_INLINE RecompXmm sse_cvtss2sd(CpuState *c, RecompXmm a, RecompXmm b) {
    RecompXmm r = recomp_sse_widen(c, a, b, 1u);
    r.u64[1] = a.u64[1];
    return r;
}
RECOMP_INLINE RecompXmm sse_cvtps2pd(CpuState *c, RecompXmm a) { return recomp_sse_widen(c, a, a, 2u); }
RECOMP_INLINE RecompXmm sse_cvtsd2ss(CpuState *c, RecompXmm a, RecompXmm b) { return recomp_sse_narrow(c, a, b, 1u); }
RECOMP_INLINE RecompXmm sse_cvtpd2ps(CpuState *c, RecompXmm a) { return recomp_sse_narrow(c, xmm_zero(), a, 2u); }

/* ---- Control ----------------------------------------------------------------------------- */

RECOMP_INLINE void sse_ldmxcsr(CpuState *c, uint32_t v, uint32_t insn) {
    if (v & ~(uint32_t)RECOMP_MXCSR_WRITABLE) recomp_sse_fault(c, "LDMXCSR of a reserved MXCSR bit", insn, v);
    c->mxcsr = v;
}

/* FXSAVE / FXRSTOR: the 512-byte area at a 16-byte aligned address: x87
 * control and status words, the abridged tag byte (a bit per register in use), the
 * x87 registers as extended reals from offset 32, MXCSR and its mask at 24 and
 * 28, XMM0-7 from offset 160. */
RECOMP_INLINE void sse_fxsave(CpuState *c, uint32_t addr, uint32_t insn) {
    if (addr & 15u) recomp_sse_fault(c, "misaligned FXSAVE area", insn, addr);
    for (uint32_t i = 0; i < 512u; i += 8u) mem_w64(c, addr + i, 0);
    mem_w16(c, addr, c->fpu_cw);
    mem_w16(c, addr + 2u, fpu_status(c));
    mem_w8(c, addr + 4u, (uint8_t)c->fpu_tags);
    mem_w32(c, addr + 24u, c->mxcsr);
    mem_w32(c, addr + 28u, RECOMP_MXCSR_WRITABLE);
    for (int i = 0; i < 8; i++) fpu_st80(c, addr + 32u + 16u * (uint32_t)i, *fpu_st(c, i));
    for (uint32_t i = 0; i < 8u; i++) mem_w128(c, addr + 160u + 16u * i, c->xmm[i]);
}
RECOMP_INLINE void sse_fxrstor(CpuState *c, uint32_t addr, uint32_t insn) {
    if (addr & 15u) recomp_sse_fault(c, "misaligned FXRSTOR area", insn, addr);
    sse_ldmxcsr(c, mem_r32(c, addr + 24u), insn);
    c->fpu_sw = mem_r16(c, addr + 2u);
    c->fpu_top = (c->fpu_sw >> 11) & 7u;
    c->fpu_tags = mem_r8(c, addr + 4u);
    recomp_x87_host_clear(); /* the flags now live in fpu_sw */
    fpu_set_cw(c, mem_r16(c, addr));
    for (int i = 0; i < 8; i++) *fpu_st(c, i) = fpu_ld80(c, addr + 32u + 16u * (uint32_t)i);
    for (uint32_t i = 0; i < 8u; i++) c->xmm[i] = mem_r128(c, addr + 160u + 16u * i);
}

#endif /* UMBRA_RECOMP_SSE_H */
