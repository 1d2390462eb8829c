/* The x87 primitives where FpuReal is double (hosts without an x87 unit, or a
 * build that asks for double registers): the C library's functions on doubles.
 * Rounding and integer conversions follow the rounding control of fpu_cw, the
 * precision control is not followed, and the host's floating-point
 * environment is left alone. Included by recomp_x87.h. */
#ifndef UMBRA_RECOMP_X87_PORTABLE_H
#define UMBRA_RECOMP_X87_PORTABLE_H

RECOMP_INLINE uint16_t recomp_x87_host_exceptions(void) { return 0; }
RECOMP_INLINE void recomp_x87_host_clear(void) {}
RECOMP_INLINE uint16_t recomp_x87_host_cw(void) { return 0x037Fu; }
RECOMP_INLINE void recomp_x87_load_host_cw(uint16_t cw) { (void)cw; }
RECOMP_INLINE uint16_t recomp_x87_cw_for(uint16_t cw) { return cw; }

RECOMP_INLINE FpuReal recomp_x87_indefinite(void) {
    const uint64_t bits = 0xFFF8000000000000ull;
    double v;
    memcpy(&v, &bits, 8);
    return v;
}

/* The 80-bit extended real at p (64-bit significand with an explicit integer
 * bit, then sign and a 15-bit exponent biased by 16383), rounded to the nearest
 * double, ties to even: overflow gives an infinity, underflow a denormal or a
 * zero; NaNs keep the top of their payload and come back quiet. */
RECOMP_INLINE FpuReal recomp_x87_ld80(const uint8_t *p) {
    uint64_t m;
    uint16_t top;
    memcpy(&m, p, 8);
    memcpy(&top, p + 8, 2);
    m = RECOMP_LE64(m);
    top = RECOMP_LE16(top);
    const uint64_t sign = (uint64_t)(top >> 15) << 63;
    int32_t e = top & 0x7FFF;
    uint64_t bits;
    if (e == 0x7FFF) {
        bits = (m << 1) == 0 ? sign | 0x7FF0000000000000ull
                             : sign | 0x7FF8000000000000ull | ((m << 1) >> 12);
    } else if (m == 0) {
        bits = sign;
    } else {
        if (e == 0) e = 1; /* denormal: same scale as the smallest normal */
        while (!(m >> 63)) { m <<= 1; --e; }
        const int32_t unbiased = e - 16383; /* value = m * 2^(unbiased - 63) */
        /* bits of m dropped: 11 for a normal double, more below its range */
        const int32_t shift = unbiased >= -1022 ? 11 : 11 + (-1022 - unbiased);
        uint64_t kept, rest, half;
        if (shift > 64) {
            kept = 0; rest = 1; half = 2; /* below half the smallest denormal */
        } else if (shift == 64) {
            kept = 0; rest = m; half = 1ull << 63;
        } else {
            kept = m >> shift; rest = m & ((1ull << shift) - 1u); half = 1ull << (shift - 1);
        }
        if (rest > half || (rest == half && (kept & 1u))) ++kept;
        if (unbiased > 1023) {
            bits = sign | 0x7FF0000000000000ull;
        } else if (unbiased >= -1022) {
            /* kept holds the integer bit, so adding it carries into the exponent */
            const uint64_t exp_field = (uint64_t)(unbiased + 1022) << 52;
            bits = exp_field + kept;
            if ((bits >> 52) >= 0x7FF) bits = 0x7FF0000000000000ull;
            bits |= sign;
        } else {
            bits = sign | kept; /* a carry out of the denormal range makes the smallest normal */
        }
    }
    double v;
    memcpy(&v, &bits, 8);
    return v;
}

/* v stored as an 80-bit extended real at p; every double is exact there (a
 * double denormal becomes a normal extended number). */
RECOMP_INLINE void recomp_x87_st80(uint8_t *p, FpuReal v) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    uint16_t top = (uint16_t)((bits >> 63) << 15);
    const int32_t exp = (int32_t)(bits >> 52) & 0x7FF;
    const uint64_t frac = bits & 0x000FFFFFFFFFFFFFull;
    uint64_t m = 0;
    if (exp == 0x7FF) {
        m = (1ull << 63) | (frac << 11);
        top |= 0x7FFFu;
    } else if (exp != 0 || frac != 0) {
        int32_t e = exp == 0 ? -1022 : exp - 1023;
        m = exp == 0 ? frac << 11 : (1ull << 63) | (frac << 11);
        while (!(m >> 63)) { m <<= 1; --e; }
        top |= (uint16_t)(e + 16383);
    }
    m = RECOMP_LE64(m);
    top = RECOMP_LE16(top);
    memcpy(p, &m, 8);
    memcpy(p + 8, &top, 2);
}

/* v rounded to an integral value by the rounding-control field of fpu_cw:
 * 0 nearest (ties to even), 1 down, 2 up, 3 toward zero. Written without the
 * host's rounding mode so the result does not depend on it. */
RECOMP_INLINE FpuReal recomp_x87_rndint(CpuState *c, FpuReal v) {
    if (!isfinite(v)) return v;
    switch ((c->fpu_cw >> 10) & 3u) {
    case 1: return floor(v);
    case 2: return ceil(v);
    case 3: return trunc(v);
    default: {
        const double f = floor(v);
        const double d = v - f;
        double r = f;
        if (d > 0.5 || (d == 0.5 && fmod(f, 2.0) != 0.0)) r = f + 1.0;
        return copysign(r, v); /* -0.25 rounds to -0.0, as on the x87 */
    }
    }
}

/* FIST: a NaN, an infinity or a rounded value outside the store width gives
 * the integer indefinite (0x8000000000000000, 0x80000000, 0x8000). */
RECOMP_INLINE int64_t recomp_x87_to_int64(CpuState *c, FpuReal v) {
    const double r = recomp_x87_rndint(c, v);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return INT64_MIN;
    return (int64_t)r;
}
RECOMP_INLINE uint32_t recomp_x87_to_int32(CpuState *c, FpuReal v) {
    const double r = recomp_x87_rndint(c, v);
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0x80000000u;
    return (uint32_t)(int32_t)r;
}
RECOMP_INLINE uint16_t recomp_x87_to_int16(CpuState *c, FpuReal v) {
    const double r = recomp_x87_rndint(c, v);
    if (!(r >= -32768.0 && r < 32768.0)) return 0x8000u;
    return (uint16_t)(int16_t)r;
}

RECOMP_INLINE FpuReal recomp_x87_sin(FpuReal x) { return sin(x); }
RECOMP_INLINE FpuReal recomp_x87_cos(FpuReal x) { return cos(x); }
RECOMP_INLINE FpuReal recomp_x87_tan(FpuReal x) { return tan(x); }
RECOMP_INLINE void recomp_x87_sincos(FpuReal x, FpuReal *sine, FpuReal *cosine) {
    *sine = sin(x);
    *cosine = cos(x);
}
RECOMP_INLINE FpuReal fpu_sqrt(FpuReal x) { return sqrt(x); }
RECOMP_INLINE FpuReal fpu_abs(FpuReal x) { return fabs(x); }
RECOMP_INLINE FpuReal fpu_2xm1(FpuReal x) { return expm1(x * 0.69314718055994530942); }
RECOMP_INLINE FpuReal fpu_atan2(FpuReal y, FpuReal x) { return atan2(y, x); }
RECOMP_INLINE FpuReal fpu_yl2x(FpuReal y, FpuReal x) { return y * log2(x); }
RECOMP_INLINE FpuReal fpu_yl2xp1(FpuReal y, FpuReal x) {
    return y * (log1p(x) * 1.44269504088896340736);
}

/* The scale is s truncated toward zero, clamped before the conversion to int,
 * which C leaves undefined out of range: beyond 2^16 every finite double has
 * long overflowed or underflowed. A NaN scale gives NaN, as on the x87. */
RECOMP_INLINE FpuReal fpu_scale(FpuReal x, FpuReal s) {
    if (s != s) return s;
    return ldexp(x, s >= 65536.0 ? 65536 : s <= -65536.0 ? -65536 : (int)s);
}

/* FPREM (ieee 0: the quotient truncated) or FPREM1 (ieee 1: rounded to
 * nearest), complete in one step; C0 C3 C1 receive the quotient's low bits. */
RECOMP_INLINE FpuReal recomp_x87_prem(FpuReal x, FpuReal y, int ieee, uint16_t *sw) {
    if (x != x || y != y || isinf(x) || y == 0.0) return x != x ? x : y != y ? y : NAN;
    const double r = ieee ? remainder(x, y) : fmod(x, y);
    const double q = fabs((x - r) / y);
    const uint32_t bits = isfinite(q) ? (uint32_t)fmod(nearbyint(q), 8.0) : 0u;
    *sw = (uint16_t)(((bits & 4u) ? 0x0100u : 0u) | ((bits & 2u) ? 0x4000u : 0u) |
                     ((bits & 1u) ? 0x0200u : 0u));
    return r;
}

RECOMP_INLINE uint16_t recomp_x87_examine(FpuReal v) {
    uint16_t cc;
    if (isnan(v)) cc = 0x0100u;
    else if (isinf(v)) cc = 0x0500u;
    else if (v == 0.0) cc = 0x4000u;
    else cc = 0x0400u; /* a double denormal is normal as an extended real */
    if (signbit(v)) cc |= 0x0200u;
    return cc;
}

RECOMP_INLINE void recomp_x87_xtract(FpuReal x, FpuReal *exponent, FpuReal *significand) {
    if (x == 0.0) {
        *exponent = -INFINITY;
        *significand = x;
    } else if (!isfinite(x)) {
        *exponent = isnan(x) ? x : INFINITY;
        *significand = x;
    } else {
        int e;
        const double f = frexp(x, &e);
        *exponent = (double)(e - 1);
        *significand = f * 2.0;
    }
}

RECOMP_INLINE FpuReal fpu_ldpi(void) { return 3.14159265358979323846; }
RECOMP_INLINE FpuReal fpu_ldl2e(void) { return 1.44269504088896340736; }
RECOMP_INLINE FpuReal fpu_ldln2(void) { return 0.69314718055994530942; }
RECOMP_INLINE FpuReal fpu_ldl2t(void) { return 3.32192809488736234787; }
RECOMP_INLINE FpuReal fpu_ldlg2(void) { return 0.30102999566398119521; }

#endif /* UMBRA_RECOMP_X87_PORTABLE_H */
