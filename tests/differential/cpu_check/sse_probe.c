/* What this CPU does where Unicorn does not model it: the sticky exception flags of
 * MXCSR, flush-to-zero, denormals-are-zero, the approximate reciprocals and the fault of
 * an aligned form on a misaligned address. Every case sets MXCSR, runs one instruction
 * on two operands and prints the destination's bits and MXCSR afterwards; run natively
 * (under Wine) and lifted, the two outputs must be equal. "misaligned" as the argument
 * runs MOVDQA on an address that is not a multiple of 16 instead, "unmasked" a division by
 * zero with the zero-divide exception unmasked: both fault. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void (*Op)(uint32_t csr, const uint32_t *a, const uint32_t *b, uint32_t *out, uint32_t *csr_out);

/* xmm0 = a, xmm1 = b, then "insn xmm0, xmm1" (or the text given), xmm0 and MXCSR out. */
#define OP(name, insn)                                                                        \
    static void name(uint32_t csr, const uint32_t *a, const uint32_t *b, uint32_t *out,       \
                     uint32_t *csr_out) {                                                     \
        __asm__ volatile("ldmxcsr %[c]\n\t"                                                   \
                         "movups %[a], %%xmm0\n\t"                                            \
                         "movups %[b], %%xmm1\n\t" insn "\n\t"                                \
                         "movups %%xmm0, %[o]\n\t"                                            \
                         "stmxcsr %[co]\n\t"                                                  \
                         "ldmxcsr %[d]"                                                       \
                         : [o] "=m"(*(uint32_t(*)[4])out), [co] "=m"(*csr_out)                \
                         : [c] "m"(csr), [a] "m"(*(const uint32_t(*)[4])a),                   \
                           [b] "m"(*(const uint32_t(*)[4])b), [d] "m"(kDefault)               \
                         : "xmm0", "xmm1", "eax", "memory");                                  \
    }

static const uint32_t kDefault = 0x1F80u;

OP(op_addps, "addps %%xmm1, %%xmm0")
OP(op_addss, "addss %%xmm1, %%xmm0")
OP(op_subpd, "subpd %%xmm1, %%xmm0")
OP(op_mulps, "mulps %%xmm1, %%xmm0")
OP(op_mulsd, "mulsd %%xmm1, %%xmm0")
OP(op_divps, "divps %%xmm1, %%xmm0")
OP(op_divsd, "divsd %%xmm1, %%xmm0")
OP(op_sqrtps, "sqrtps %%xmm1, %%xmm0")
OP(op_sqrtsd, "sqrtsd %%xmm1, %%xmm0")
OP(op_minps, "minps %%xmm1, %%xmm0")
OP(op_maxsd, "maxsd %%xmm1, %%xmm0")
OP(op_cmpltps, "cmpps $1, %%xmm1, %%xmm0")
OP(op_cmpeqpd, "cmppd $0, %%xmm1, %%xmm0")
OP(op_cmpunordss, "cmpss $3, %%xmm1, %%xmm0")
OP(op_comiss, "comiss %%xmm1, %%xmm0\n\tpushfl\n\tpopl %%eax\n\tmovd %%eax, %%xmm0")
OP(op_ucomisd, "ucomisd %%xmm1, %%xmm0\n\tpushfl\n\tpopl %%eax\n\tmovd %%eax, %%xmm0")
OP(op_cvtsd2si, "cvtsd2si %%xmm1, %%eax\n\tmovd %%eax, %%xmm0")
OP(op_cvttss2si, "cvttss2si %%xmm1, %%eax\n\tmovd %%eax, %%xmm0")
OP(op_cvtps2dq, "cvtps2dq %%xmm1, %%xmm0")
OP(op_cvtsi2ss, "movd %%xmm1, %%eax\n\tcvtsi2ss %%eax, %%xmm0")
OP(op_cvtsd2ss, "cvtsd2ss %%xmm1, %%xmm0")
OP(op_cvtss2sd, "cvtss2sd %%xmm1, %%xmm0")
OP(op_cvtpd2ps, "cvtpd2ps %%xmm1, %%xmm0")
OP(op_rcpps, "rcpps %%xmm1, %%xmm0")
OP(op_rsqrtss, "rsqrtss %%xmm1, %%xmm0")

static const struct {
    const char *name;
    Op op;
} kOps[] = {
    {"addps", op_addps},       {"addss", op_addss},       {"subpd", op_subpd},
    {"mulps", op_mulps},       {"mulsd", op_mulsd},       {"divps", op_divps},
    {"divsd", op_divsd},       {"sqrtps", op_sqrtps},     {"sqrtsd", op_sqrtsd},
    {"minps", op_minps},       {"maxsd", op_maxsd},       {"cmpltps", op_cmpltps},
    {"cmpeqpd", op_cmpeqpd},   {"cmpunordss", op_cmpunordss}, {"comiss", op_comiss},
    {"ucomisd", op_ucomisd},   {"cvtsd2si", op_cvtsd2si}, {"cvttss2si", op_cvttss2si},
    {"cvtps2dq", op_cvtps2dq}, {"cvtsi2ss", op_cvtsi2ss}, {"cvtsd2ss", op_cvtsd2ss},
    {"cvtss2sd", op_cvtss2sd}, {"cvtpd2ps", op_cvtpd2ps}, {"rcpps", op_rcpps},
    {"rsqrtss", op_rsqrtss},
};

/* Operand pairs, as four 32-bit lanes each (two doubles where the form reads doubles):
 * ordinary values, inexact results, quiet and signalling NaNs, infinities, zeros,
 * float and double denormals and results that underflow or overflow, integer limits. */
static const uint32_t kOperands[][2][4] = {
    {{0x3f800000u, 0x40000000u, 0x3eaaaaabu, 0x00000000u}, {0x3f800000u, 0x40400000u, 0x3f2aaaabu, 0x80000000u}},
    {{0x7fc00001u, 0xffa00000u, 0x7f800000u, 0xff800000u}, {0x3f800000u, 0x7fc00002u, 0xff800000u, 0xff800000u}},
    {{0x00000001u, 0x807fffffu, 0x00800000u, 0x3f800000u}, {0x3f000000u, 0x00000003u, 0x3f000000u, 0x00400000u}},
    {{0x00000000u, 0x3ff00000u, 0x00000000u, 0x00100000u}, {0x00000001u, 0x3fe00000u, 0xffffffffu, 0x3fdfffffu}},
    {{0x00000000u, 0x7ff00000u, 0x00000000u, 0xfff80000u}, {0x00000000u, 0x7ff00000u, 0x00000001u, 0x7ff00000u}},
    {{0xbf800000u, 0x00000000u, 0x80000000u, 0x4f000000u}, {0x00000000u, 0x00000000u, 0xcf000000u, 0x4effffffu}},
    {{0x00000000u, 0x41e00000u, 0x7f7fffffu, 0x7f7fffffu}, {0xffc00000u, 0xc1e00000u, 0x40000000u, 0x00000000u}},
    {{0xe0000000u, 0x3810000fu, 0x12345678u, 0x47efffffu}, {0xe0000000u, 0x380fffffu, 0x12345678u, 0x3690000fu}},
    {{0x7fffffffu, 0x80000000u, 0x3f7fffffu, 0x4b000001u}, {0x7fffffffu, 0x3f7fffffu, 0x4ec00001u, 0xcb7fffffu}},
};

/* MXCSR settings: every rounding mode, flush-to-zero, denormals-are-zero, both. */
static const uint32_t kControls[] = {0x1F80u, 0x3F80u, 0x5F80u, 0x7F80u, 0x9F80u, 0x1FC0u, 0x9FC0u};

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "misaligned") == 0) {
        static uint8_t room[48] __attribute__((aligned(16)));
        printf("movdqa on 0x%x\n", (unsigned)((uintptr_t)(room + 4) & 15u));
        fflush(stdout);
        __asm__ volatile("movdqa %0, %%xmm0" : : "m"(*(uint8_t(*)[16])(room + 4)) : "xmm0");
        printf("no fault\n");
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "unmasked") == 0) {
        static const uint32_t one[4] = {0x3f800000u}, zero[4] = {0};
        uint32_t out[4], csr = 0;
        printf("divss by zero under MXCSR 0x1d80\n");
        fflush(stdout);
        op_divps(0x1D80u, one, zero, out, &csr);
        printf("no fault\n");
        return 0;
    }
    for (size_t o = 0; o < sizeof kOps / sizeof kOps[0]; o++) {
        for (size_t p = 0; p < sizeof kOperands / sizeof kOperands[0]; p++) {
            for (size_t k = 0; k < sizeof kControls / sizeof kControls[0]; k++) {
                uint32_t out[4], csr = 0;
                kOps[o].op(kControls[k], kOperands[p][0], kOperands[p][1], out, &csr);
                /* comiss/ucomisd leave EFLAGS in lane 0: ZF, PF, CF, OF, SF only. */
                if (kOps[o].op == op_comiss || kOps[o].op == op_ucomisd) out[0] &= 0x8C5u;
                printf("%s %u %04x: %08x %08x %08x %08x mxcsr %04x\n", kOps[o].name, (unsigned)p,
                       (unsigned)kControls[k], (unsigned)out[3], (unsigned)out[2], (unsigned)out[1],
                       (unsigned)out[0], (unsigned)csr);
            }
        }
    }
    return 0;
}
