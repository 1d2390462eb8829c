/* Runs one lifted function on a plain register record, so that the harness never needs
 * the runtime's CpuState. */
#ifndef UMBRA_DIFF_LIFTED_BRIDGE_H
#define UMBRA_DIFF_LIFTED_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DiffRegs {
    uint32_t gpr[8]; /* eax ecx edx ebx esp ebp esi edi */
    uint32_t eflags; /* only the modelled bits are read and written */
    uint32_t eip;
    uint32_t fs_base; /* guest address of the segment FS designates */
    /* x87: the eight physical registers as 80-bit extended reals, TOP, control and
     * status words, and the registers in use (bit i: physical register i) */
    uint8_t fpu_regs[8][10];
    uint32_t fpu_top;
    uint16_t fpu_cw;
    uint16_t fpu_sw;
    uint16_t fpu_tags;
    /* SSE: XMM0-7 and MXCSR */
    uint8_t xmm[8][16];
    uint32_t mxcsr;
} DiffRegs;

/* The start of the message of a state that ended in a divide error. */
#define DIFF_DIVIDE_ERROR "divide error"

/* 1 when a lifted function starts at va. */
int diff_has_lifted(uint32_t va);

/* Writable bytes the harness keeps in front of guest memory for the processor state. */
#define DIFF_STATE_SPAN 0x10000u

/* Runs the lifted function at va on regs with guest memory mem (mem_size bytes); the
 * DIFF_STATE_SPAN bytes in front of mem hold the processor state. Returns 0, or 1 with a message in msg when the code called the
 * runtime for something the harness does not provide (an unknown indirect target or an
 * untranslated instruction) or raised the processor's divide error (DIFF_DIVIDE_ERROR). */
int diff_run_lifted(uint32_t va, DiffRegs *regs, uint8_t *mem, uint64_t mem_size, char *msg,
                    size_t msg_size);

#ifdef __cplusplus
}
#endif

#endif
