/* What stops lifted SSE code: an aligned form on a misaligned address, a
 * reserved MXCSR bit, a SIMD floating-point exception the guest unmasked. */
#include <stdio.h>
#include <stdlib.h>

#include "recomp_cpu.h"
#include "recomp_status.h"

void recomp_sse_fault(CpuState *c, const char *what, uint32_t insn_addr, uint32_t value) {
    (void)c;
    if (insn_addr != 0u) {
        fprintf(stderr, "umbra_recomp: %s at 0x%08x (0x%08x)\n", what, insn_addr, value);
    } else {
        fprintf(stderr, "umbra_recomp: %s (0x%08x)\n", what, value);
    }
    fflush(stdout);
    fflush(stderr);
    exit(RECOMP_EXIT_GUEST_FAULT);
}
