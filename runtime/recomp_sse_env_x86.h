/* The host's SSE environment for the guest's arithmetic, on x86 hosts with SSE2
 * (included by recomp_sse.h). The host's MXCSR takes the guest's rounding mode
 * and flush-to-zero bit, every exception masked and every flag clear, for one
 * helper's arithmetic only; what the arithmetic raised is added to the guest's
 * flags, and the host's own MXCSR comes back before the helper returns, so
 * nothing outside the helpers ever runs in the guest's environment.
 * Denormal inputs are flushed in software (DAZ), which keeps the host's DAZ off.
 * The host executes the same SSE operations as the guest, so results and flags
 * are the hardware's own. */
#ifndef UMBRA_RECOMP_SSE_ENV_X86_H
#define UMBRA_RECOMP_SSE_ENV_X86_H

typedef uint32_t RecompSseEnv;

RECOMP_INLINE uint32_t recomp_host_mxcsr(void) {
    uint32_t v;
    __asm__ volatile("stmxcsr %0" : "=m"(v));
    return v;
}

RECOMP_INLINE void recomp_set_host_mxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }

RECOMP_INLINE RecompSseEnv recomp_sse_enter(const CpuState *c) {
    const RecompSseEnv host = recomp_host_mxcsr();
    recomp_set_host_mxcsr((c->mxcsr & (RECOMP_MXCSR_RC_MASK | RECOMP_MXCSR_FZ)) | RECOMP_MXCSR_MASKS);
    return host;
}

/* The flags raised since recomp_sse_enter; the host's MXCSR restored. */
RECOMP_INLINE uint32_t recomp_sse_leave(RecompSseEnv host) {
    const uint32_t raised = recomp_host_mxcsr() & RECOMP_MXCSR_FLAGS;
    recomp_set_host_mxcsr(host);
    return raised;
}

/* Keeps the compiler from moving a computation across the environment switch
 * or folding it: the value must be in a register at this point. */
#define RECOMP_SSE_PIN(v) __asm__ volatile("" : "+x"(v))

#define RECOMP_SSE_PIN_INT(v) __asm__ volatile("" : "+r"(v))

/* The approximate reciprocals of this processor: RCPPS and RSQRTPS differ in
 * their low bits from one processor design to the next, so the host's own are
 * what the guest would get on it. No flags, no MXCSR dependence. */
#include <xmmintrin.h>
RECOMP_INLINE RecompXmm recomp_host_rcp(RecompXmm a, int root) {
    __m128 v;
    memcpy(&v, &a, sizeof v);
    v = root ? _mm_rsqrt_ps(v) : _mm_rcp_ps(v);
    memcpy(&a, &v, sizeof v);
    return a;
}

/* The host has DE, FZ and the x86 default NaN of its own. */
#define RECOMP_SSE_HOST_EXACT 1

#endif
