/* Effects of the CpuState helpers the generated code relies on. */
#include "recomp_cpu.h"

#include <float.h>

/* Runs the CpuState helpers on small inputs and compares the results, flags and x87 status bits
   with values worked out by hand. The tests that need a state take it from fresh(), which builds
   it over the one g_space buffer, so they use one state at a time. A mismatch is printed and
   counted in g_failures but does not stop the run, so a single run reports as many wrong values as
   it can. main turns the count into the exit status at the end. */
static int g_failures;

/* The do/while (0) wrapper makes the macro a single statement, so it can stand in an unbraced for
   loop, as the pop loop in test_fpu_stack does. */
#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            g_failures++;                                                    \
        }                                                                    \
    } while (0)

/* Each operand is evaluated once, so calls that change the state, such as cpu_pop32, can be passed
   directly. Both sides are widened to unsigned long long; a negative signed value is
   sign-extended, so INT64_MIN compares as 0x8000000000000000. */
#define CHECK_EQ_U(a, b, what)                                                        \
    do {                                                                              \
        unsigned long long va_ = (unsigned long long)(a), vb_ = (unsigned long long)(b); \
        if (va_ != vb_) {                                                             \
            fprintf(stderr, "%s:%d: %s: got 0x%llx, want 0x%llx\n", __FILE__, __LINE__, \
                    what, va_, vb_);                                                  \
            g_failures++;                                                             \
        }                                                                             \
    } while (0)

/* The state with 256 bytes of guest memory behind it, as the runtime lays it out. */
#define GUEST_BYTES 256u
/* Guest address 0 is g_mem[0], just past the RECOMP_STATE_ROOM bytes. The tests can therefore look
   at guest memory both through the helpers and directly through g_mem. */
static _Alignas(16) uint8_t g_space[RECOMP_STATE_ROOM + GUEST_BYTES];
#define g_mem (g_space + RECOMP_STATE_ROOM)

/* The control word 0x037F is what FNINIT sets: every x87 exception masked, 64-bit precision, round
   to nearest. The stack overflow test depends on the masking. */
static CpuState *fresh(void) {
    CpuState *c = cpu_state_create(g_mem, GUEST_BYTES);
    c->fpu_cw = 0x037Fu;
    return c;
}

/* One value is carried through the three writes, so each expected result also proves that the
   neighbouring bits survive: 0x11223344 becomes 0x1122AB44, then 0x1122ABCD, and w16 then replaces
   only the low half. */
static void test_register_parts(void) {
    uint32_t r = 0x11223344u;
    w8_hi(&r, 0xAB);
    CHECK_EQ_U(r, 0x1122AB44u, "w8_hi");
    w8_lo(&r, 0xCD);
    CHECK_EQ_U(r, 0x1122ABCDu, "w8_lo");
    w16(&r, 0x5566);
    CHECK_EQ_U(r, 0x11225566u, "w16");
    CHECK_EQ_U(r8_hi(0x11223344u), 0x33u, "r8_hi");
    CHECK_EQ_U(r8_lo(0x11223344u), 0x44u, "r8_lo");
    CHECK_EQ_U(r16(0x11223344u), 0x3344u, "r16");
}

static void test_memory_and_stack(void) {
    CpuState *c = fresh();
    /* The clear starts at g_mem, so the room in front of it is left alone. */
    memset(g_mem, 0, GUEST_BYTES);
    /* Little-endian and unaligned. */
    mem_w32(c, 3, 0x11223344u);
    CHECK_EQ_U(g_mem[3], 0x44u, "low byte first");
    CHECK_EQ_U(g_mem[6], 0x11u, "high byte last");
    /* Bytes 3 to 6 hold 44 33 22 11, so the 16-bit read at 4 picks up 33 22, which is 0x2233. */
    CHECK_EQ_U(mem_r16(c, 4), 0x2233u, "mem_r16 unaligned");
    mem_w64(c, 17, UINT64_C(0x0102030405060708));
    CHECK_EQ_U(mem_r64(c, 17), UINT64_C(0x0102030405060708), "mem_r64");
    /* The qword fills addresses 17 to 24 with its low half first, which puts the high half at 17 +
       4 = 21. */
    CHECK_EQ_U(mem_r32(c, 21), 0x01020304u, "high half of a qword");
    mem_wf32(c, 41, 1.5f);
    CHECK(mem_rf32(c, 41) == 1.5f);
    CHECK_EQ_U(mem_r32(c, 41), 0x3FC00000u, "single bits");
    mem_wf64(c, 50, -2.25);
    CHECK(mem_rf64(c, 50) == -2.25);

    /* Starting in the middle of the 256 guest bytes leaves room for the pushes below. */
    c->esp = 128;
    cpu_push32(c, 0xDEADBEEFu);
    CHECK_EQ_U(c->esp, 124u, "push32 moves esp by 4");
    CHECK_EQ_U(mem_r32(c, 124), 0xDEADBEEFu, "pushed value at new esp");
    CHECK_EQ_U(cpu_pop32(c), 0xDEADBEEFu, "pop32 returns the pushed value");
    CHECK_EQ_U(c->esp, 128u, "pop32 restores esp");
    /* PUSH ESP as the generated code emits it stores the old value. */
    cpu_push32(c, (uint32_t)(c->esp));
    /* The argument is evaluated before the call lowers esp, so address 124 receives 128, not 124.
       The pop that follows rebalances the stack for the 16-bit case. */
    CHECK_EQ_U(mem_r32(c, 124), 128u, "push esp stores esp before the push");
    (void)cpu_pop32(c);
    cpu_push16(c, 0xBEEF);
    CHECK_EQ_U(c->esp, 126u, "push16 moves esp by 2");
    CHECK_EQ_U(cpu_pop16(c), 0xBEEFu, "pop16");
    CHECK_EQ_U(c->esp, 128u, "pop16 restores esp");
}

typedef enum { OP_ADD, OP_SUB, OP_LOGIC } AluOp;

/* One row of the table: inputs, then the expected result and flags. carry is the carry or borrow
   going in. The flags must be exactly 0 or 1, because test_alu derives the starting values from
   them with !. */
typedef struct {
    AluOp op;
    unsigned bits;
    uint32_t a, b, carry;
    uint32_t result;
    uint32_t cf, zf, sf, of, pf;
} AluCase;

/* Any width other than 8 or 16 selects the 32-bit helper. For OP_LOGIC, a is the already computed
   result of the operation, and b and carry are ignored. */
static uint32_t run_alu(CpuState *c, const AluCase *k, int with_pf) {
    switch (k->op) {
    case OP_ADD:
        switch (k->bits) {
        case 8: return with_pf ? alu_add8(c, k->a, k->b, k->carry) : alu_add8_nopf(c, k->a, k->b, k->carry);
        case 16: return with_pf ? alu_add16(c, k->a, k->b, k->carry) : alu_add16_nopf(c, k->a, k->b, k->carry);
        default: return with_pf ? alu_add32(c, k->a, k->b, k->carry) : alu_add32_nopf(c, k->a, k->b, k->carry);
        }
    case OP_SUB:
        switch (k->bits) {
        case 8: return with_pf ? alu_sub8(c, k->a, k->b, k->carry) : alu_sub8_nopf(c, k->a, k->b, k->carry);
        case 16: return with_pf ? alu_sub16(c, k->a, k->b, k->carry) : alu_sub16_nopf(c, k->a, k->b, k->carry);
        default: return with_pf ? alu_sub32(c, k->a, k->b, k->carry) : alu_sub32_nopf(c, k->a, k->b, k->carry);
        }
    default:
        switch (k->bits) {
        case 8: return with_pf ? alu_logic8(c, k->a) : alu_logic8_nopf(c, k->a);
        case 16: return with_pf ? alu_logic16(c, k->a) : alu_logic16_nopf(c, k->a);
        default: return with_pf ? alu_logic32(c, k->a) : alu_logic32_nopf(c, k->a);
        }
    }
}

/* The rows sit on the flag boundaries. 0x7F + 0x01 in 8 bits gives 0x80: no carry, but sign and
   overflow are set because two positive numbers gave a negative one. In 16 bits, 0 - 0xFFFF - 1
   takes away 0x10000, leaving 0 with the borrow set. Parity looks at the low byte alone, so 0x8000
   has pf 1. */
static void test_alu(void) {
    static const AluCase cases[] = {
        /* op    bits  a            b            cin  result       cf zf sf of pf */
        {OP_ADD, 8, 0x7Fu, 0x01u, 0, 0x80u, 0, 0, 1, 1, 0},
        {OP_ADD, 8, 0xFFu, 0x01u, 0, 0x00u, 1, 1, 0, 0, 1},
        {OP_ADD, 16, 0xFFFFu, 0x0000u, 1, 0x0000u, 1, 1, 0, 0, 1},
        {OP_ADD, 16, 0x7FFFu, 0x0000u, 1, 0x8000u, 0, 0, 1, 1, 1},
        {OP_ADD, 32, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 1, 0, 1, 0, 1},
        {OP_ADD, 32, 0x80000000u, 0x80000000u, 0, 0u, 1, 1, 0, 1, 1},
        {OP_ADD, 32, 0x7FFFFFFFu, 0u, 1, 0x80000000u, 0, 0, 1, 1, 1},
        {OP_SUB, 8, 0x00u, 0x01u, 0, 0xFFu, 1, 0, 1, 0, 1},
        {OP_SUB, 8, 0x80u, 0x01u, 0, 0x7Fu, 0, 0, 0, 1, 0},
        {OP_SUB, 8, 0x05u, 0x05u, 0, 0x00u, 0, 1, 0, 0, 1},
        {OP_SUB, 16, 0x0000u, 0xFFFFu, 1, 0x0000u, 1, 1, 0, 0, 1},
        {OP_SUB, 32, 0x80000000u, 1u, 0, 0x7FFFFFFFu, 0, 0, 0, 1, 1},
        {OP_SUB, 32, 0u, 0u, 1, 0xFFFFFFFFu, 1, 0, 1, 0, 1},
        {OP_SUB, 32, 0u, 0x80000000u, 0, 0x80000000u, 1, 0, 1, 1, 1},
        {OP_LOGIC, 8, 0x80u, 0, 0, 0x80u, 0, 0, 1, 0, 0},
        {OP_LOGIC, 16, 0x0000u, 0, 0, 0x0000u, 0, 1, 0, 0, 1},
        {OP_LOGIC, 32, 0x80000003u, 0, 0, 0x80000003u, 0, 0, 1, 0, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const AluCase *k = &cases[i];
        for (int with_pf = 0; with_pf <= 1; with_pf++) {
            CpuState *c = fresh();
            /* Flags start inverted so that every flag must be written. */
            c->cf = !k->cf; c->zf = !k->zf; c->sf = !k->sf; c->of = !k->of;
            c->pf = !k->pf;
            const uint32_t r = run_alu(c, k, with_pf);
            char what[64];
            /* The label names the table row by its index, counted from 0, and the form that was
               called, as in "case 3 nopf". */
            snprintf(what, sizeof what, "case %zu%s", i, with_pf ? "" : " nopf");
            CHECK_EQ_U(r, k->result, what);
            CHECK_EQ_U(c->cf, k->cf, what);
            CHECK_EQ_U(c->zf, k->zf, what);
            CHECK_EQ_U(c->sf, k->sf, what);
            CHECK_EQ_U(c->of, k->of, what);
            /* The _nopf forms leave pf exactly as it was. */
            CHECK_EQ_U(c->pf, with_pf ? k->pf : !k->pf, what);
        }
    }
}

/* calc_pf returns 1 for an even number of set bits: 0x03 has two and gives 1, 0x01 has one and
   gives 0. */
static void test_parity(void) {
    static const struct { uint8_t v; uint32_t pf; } cases[] = {
        {0x00, 1}, {0x01, 0}, {0x03, 1}, {0x80, 0}, {0xFF, 1}, {0xFE, 0}, {0x96, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        CHECK_EQ_U(calc_pf(cases[i].v), cases[i].pf, "calc_pf");
    }
    /* Against a bit count for every byte. */
    for (unsigned v = 0; v < 256; v++) {
        /* v is wider than a byte so that the loop can reach 256 and end; a uint8_t would wrap to
           0. */
        unsigned n = 0;
        for (unsigned b = v; b; b >>= 1) n += b & 1u;
        CHECK_EQ_U(calc_pf((uint8_t)v), (n % 2u) == 0u, "calc_pf by bit count");
    }
}

static void test_fpu_stack(void) {
    CpuState *c = fresh();
    fpu_push(c, 1.0);
    fpu_push(c, 2.0);
    CHECK(*fpu_st(c, 0) == 2.0);
    CHECK(*fpu_st(c, 1) == 1.0);
    /* TOP occupies bits 11 to 13 of the status word and each push lowers it modulo 8: 0, then 7,
       then 6. */
    CHECK_EQ_U((c->fpu_sw >> 11) & 7u, 6u, "TOP field after two pushes");
    CHECK(fpu_pop(c) == 2.0);
    CHECK(*fpu_st(c, 0) == 1.0);
    CHECK_EQ_U(c->fpu_sw & 0x0241u, 0u, "no stack fault yet");
    /* Eight registers in use; a ninth push overflows the stack: with the invalid
     * exception masked the x87 loads the real indefinite and flags IE, SF and C1. */
    (void)fpu_pop(c);
    /* The two earlier pops emptied the stack, so the values 0 to 7 fill it and 8 is the push that
       overflows. */
    for (int i = 0; i < 9; i++) fpu_push(c, (double)i);
    /* The real indefinite is a quiet NaN with its sign bit set, hence both tests. */
    CHECK(isnan(*fpu_st(c, 0)) && signbit(*fpu_st(c, 0)));
    CHECK_EQ_U(c->fpu_sw & 0x0241u, 0x0241u, "IE, SF and C1 after the overflow");
    /* TOP wrapped round to the register that held 0.0 and overwrote it, so the oldest value left
       is 1.0. */
    CHECK(*fpu_st(c, 7) == 1.0);
    (void)fpu_pop(c);
    for (int i = 7; i >= 1; i--) CHECK(fpu_pop(c) == (double)i);
    /* FXAM of an empty register: C3 and C0 (101). */
    c = fresh();
    fpu_push(c, -2.0);
    fpu_xam(c);
    /* The mask keeps C3, C2, C1 and C0. C2 (0x0400) alone among the class bits means a normal
       number, and C1 (0x0200) carries the sign. */
    CHECK_EQ_U(c->fpu_sw & 0x4700u, 0x0600u, "FXAM of -2: normal, negative");
    /* This empties the register without popping it, so the next fpu_xam examines the same ST(0).
       C1 is left out of the mask below, so the sign is not checked there. */
    fpu_free(c, 0);
    fpu_xam(c);
    CHECK_EQ_U(c->fpu_sw & 0x4500u, 0x4100u, "FXAM of an empty register");
}

static void test_fpu_compare(void) {
    const double nan = NAN;
    /* C0 (0x0100) means a < b, C3 (0x4000) means equal, and neither means a > b. Zeros of opposite
       sign compare equal. */
    static const struct { double a, b; uint16_t cc; } order[] = {
        {2.0, 1.0, 0x0000u}, {1.0, 2.0, 0x0100u}, {3.0, 3.0, 0x4000u}, {-0.0, 0.0, 0x4000u},
    };
    for (size_t i = 0; i < sizeof order / sizeof order[0]; i++) {
        CpuState *c = fresh();
        /* For 1.0 against 2.0 the word must go from 0x4521 to 0x0121: the old condition bits are
           replaced and 0x0021 survives. */
        c->fpu_sw = 0x4500u | 0x0021u;  /* stale condition bits, other bits set */
        fpu_set_cmp(c, order[i].a, order[i].b);
        CHECK_EQ_U(c->fpu_sw, (uint16_t)(order[i].cc | 0x0021u), "fpu_set_cmp ordered");
    }
    CpuState *c = fresh();
    fpu_set_cmp(c, nan, 1.0);
    CHECK_EQ_U(c->fpu_sw & 0x4500u, 0x4500u, "NaN on the left is unordered");
    /* The first comparison left all three condition bits set; without this reset the next check
       could pass on them. */
    c->fpu_sw = 0;
    fpu_set_cmp(c, 1.0, nan);
    CHECK_EQ_U(c->fpu_sw & 0x4500u, 0x4500u, "NaN on the right is unordered");
}

static void test_fpu_rounding(void) {
    /* Rounding-control field: 0 nearest-even, 1 down, 2 up, 3 toward zero. */
    static const struct { double v; double r[4]; } cases[] = {
        {2.5, {2.0, 2.0, 3.0, 2.0}},
        {3.5, {4.0, 3.0, 4.0, 3.0}},
        {-2.5, {-2.0, -3.0, -2.0, -2.0}},
        {-1.25, {-1.0, -2.0, -1.0, -1.0}},
        {0.75, {1.0, 0.0, 1.0, 0.0}},
        {7.0, {7.0, 7.0, 7.0, 7.0}},
        {4503599627370497.0, {4503599627370497.0, 4503599627370497.0, 4503599627370497.0,
                              4503599627370497.0}},
    };
    /* 2.5 and 3.5 together tell nearest-even (2 and 4) from rounding halves upward (3 and 4).
       4503599627370497 is 2^52 + 1, where doubles have no fraction bits left, so every mode must
       return it unchanged. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        for (unsigned rc = 0; rc < 4; rc++) {
            CpuState *c = fresh();
            /* Rounding control is bits 10 and 11: rc 2 gives 0x027F | 0x0800 = 0x0A7F. */
            c->fpu_cw = (uint16_t)(0x027Fu | (rc << 10));
            char what[64];
            snprintf(what, sizeof what, "case %zu rc %u", i, rc);
            CHECK_EQ_U(fpu_to_int(c, cases[i].v), (int64_t)cases[i].r[rc], what);
            CHECK(fpu_round(c, cases[i].v) == cases[i].r[rc]);
        }
    }
    CpuState *c = fresh();
    CHECK_EQ_U(fpu_to_int(c, NAN), INT64_MIN, "NaN gives integer indefinite");
    CHECK_EQ_U(fpu_to_int(c, 1e300), INT64_MIN, "overflow gives integer indefinite");
    /* -2^63 is in range, yet its result equals the integer indefinite, so the returned value alone
       cannot tell it from an overflow. */
    CHECK_EQ_U(fpu_to_int(c, -9223372036854775808.0), INT64_MIN, "INT64_MIN itself");
    CHECK_EQ_U((uint32_t)(int32_t)fpu_to_int(c, -3.0), 0xFFFFFFFDu, "negative narrowed");
    CHECK(isinf(fpu_round(c, INFINITY)));
    CHECK(signbit(fpu_round(c, -0.25)));  /* rounds to -0.0 like FRNDINT */
}

int main(void) {
    test_register_parts();
    test_memory_and_stack();
    test_alu();
    test_parity();
    test_fpu_stack();
    test_fpu_compare();
    test_fpu_rounding();
    /* The status is 1 rather than the count, since a system that keeps only eight bits of it would
       see 256 failures as 0. */
    if (g_failures) {
        fprintf(stderr, "%d check(s) failed\n", g_failures);
        return 1;
    }
    printf("cpu helpers: all checks passed\n");
    return 0;
}
