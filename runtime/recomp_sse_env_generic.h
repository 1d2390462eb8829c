/* The host's floating-point environment for the guest's SSE arithmetic, on
 * hosts without SSE (AArch64 and others; included by recomp_sse.h), through
 * <fenv.h>: the guest's rounding mode for one helper's arithmetic, the raised
 * flags added to the guest's, and the host's own environment back before the
 * helper returns. Such a host has no denormal-operand flag and flushes
 * results to zero by rules of its own, so the helpers raise DE and apply
 * flush-to-zero in software here; an invalid operation's default NaN is made
 * the x86 one (negative, quiet) by the helpers. */
#ifndef UMBRA_RECOMP_SSE_ENV_GENERIC_H
#define UMBRA_RECOMP_SSE_ENV_GENERIC_H

#include <fenv.h>

typedef fenv_t RecompSseEnv;

RECOMP_INLINE RecompSseEnv recomp_sse_enter(const CpuState *c) {
    static const int modes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    RecompSseEnv host;
    feholdexcept(&host);
    fesetround(modes[(c->mxcsr & RECOMP_MXCSR_RC_MASK) >> RECOMP_MXCSR_RC_SHIFT]);
    return host;
}

RECOMP_INLINE uint32_t recomp_sse_leave(RecompSseEnv host) {
    const int e = fetestexcept(FE_ALL_EXCEPT);
    fesetenv(&host);
    return ((e & FE_INVALID) ? RECOMP_MXCSR_IE : 0u) | ((e & FE_DIVBYZERO) ? RECOMP_MXCSR_ZE : 0u) |
           ((e & FE_OVERFLOW) ? RECOMP_MXCSR_OE : 0u) | ((e & FE_UNDERFLOW) ? RECOMP_MXCSR_UE : 0u) |
           ((e & FE_INEXACT) ? RECOMP_MXCSR_PE : 0u);
}

#define RECOMP_SSE_PIN(v) __asm__ volatile("" : "+m"(v))
/* RCPPS and RSQRTPS: the processor's approximations are its own; here the
 * exact quotient, which lies within their documented error. */
RECOMP_INLINE RecompXmm recomp_host_rcp(RecompXmm a, int root) {
    for (unsigned i = 0; i < 4u; i++) a.f32[i] = root ? 1.0f / sqrtf(a.f32[i]) : 1.0f / a.f32[i];
    return a;
}

#define RECOMP_SSE_PIN_INT(v) __asm__ volatile("" : "+m"(v))

#define RECOMP_SSE_HOST_EXACT 0

#endif
