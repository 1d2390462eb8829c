/* long double and 64-bit integers as C code mixes them, and the x87
 * instructions of long double code, over values that a double cannot hold,
 * under every precision and rounding control. Every real is printed through
 * its bits (10 bytes of an extended real, 8 of a double). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Prints the raw bits of x87 results, so a difference of one rounding shows. main runs the
   compiled C arithmetic twice, at 64-bit and then at 53-bit precision, and after it the part that
   drives single instructions through inline assembly. The control word, exception flags and
   register stack are processor state shared by all of this, so each step relies on what earlier
   steps loaded, cleared or popped. */
typedef long double ld;

static void put80(const char *what, ld v) {
    /* Only 10 bytes of a long double carry its value; the rest is padding without fixed content
       and stays out. */
    uint8_t b[16] = {0};
    memcpy(b, &v, 10);
    uint64_t m;
    uint16_t e;
    memcpy(&m, b, 8);
    memcpy(&e, b + 8, 2);
    printf("%s %04x%016llx\n", what, e, (unsigned long long)m);
}

static void put64(const char *what, double v) {
    uint64_t b;
    memcpy(&b, &v, 8);
    printf("%s %016llx\n", what, (unsigned long long)b);
}

static ld make80(uint16_t e, uint64_t m) {
    uint8_t b[16] = {0};
    memcpy(b, &m, 8);
    memcpy(b + 8, &e, 2);
    ld v;
    memcpy(&v, b, sizeof v);
    return v;
}

static void set_cw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
static uint16_t status(void) {
    uint16_t s;
    __asm__ volatile("fnstsw %0" : "=m"(s));
    return s;
}
static void clear(void) { __asm__ volatile("fnclex"); }

/* ---- C code over long double and long long ---------------------------------- */

__attribute__((noinline)) int compare(long long i, double r) {
    /* The 64-bit significand holds any long long exactly. 9007199254740993 is 2^53 + 1, which a
       double would round to 2^53 and find equal to r; here the result is 1. A NaN in r fails both
       tests and gives 0. */
    const ld x = (ld)i;
    return x < r ? -1 : x > r ? 1 : 0;
}

/* A decimal literal read the way a parser reads it, in long double. */
__attribute__((noinline)) double parse(const char *s) {
    ld v = 0;
    int scale = 0, neg = 0, exp = 0, eneg = 0;
    if (*s == '-') neg = 1, s++;
    for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + (*s - '0');
    if (*s == '.') {
        for (s++; *s >= '0' && *s <= '9'; s++) v = v * 10 + (*s - '0'), scale--;
    }
    if (*s == 'e') {
        s++;
        if (*s == '-') eneg = 1, s++;
        for (; *s >= '0' && *s <= '9'; s++) exp = exp * 10 + (*s - '0');
    }
    scale += eneg ? -exp : exp;
    ld p = 1, ten = 10;
    /* Squares ten once per bit of k and multiplies in the powers whose bit is set: k = 5 takes
       10^1 and 10^4. The literal ending in e-324 has 16 fraction digits and reaches 10^340, beyond
       a double's range. */
    for (int k = scale < 0 ? -scale : scale; k; k >>= 1, ten *= ten) {
        if (k & 1) p *= ten;
    }
    v = scale < 0 ? v / p : v * p;
    return (double)(neg ? -v : v);
}

/* Values that mix integers and reals, sorted through long double. */
struct Value {
    int is_int;
    long long i;
    double r;
};
static ld as_ld(const struct Value *v) { return v->is_int ? (ld)v->i : (ld)v->r; }

__attribute__((noinline)) void sort(struct Value *v, int n) {
    for (int a = 1; a < n; a++) {
        struct Value t = v[a];
        int b = a;
        /* The strict comparison stops at an equal key, so ties keep their input order: the real
           2^53 stays ahead of the integer 2^53. */
        for (; b > 0 && as_ld(&v[b - 1]) > as_ld(&t); b--) v[b] = v[b - 1];
        v[b] = t;
    }
}

static void c_code(void) {
    printf("cmp %d %d %d\n", compare(9007199254740993LL, 9007199254740992.0),
           compare(-9007199254740993LL, -9007199254740992.0),
           compare(9223372036854775807LL, 9223372036854775808.0));
    static const long long ints[] = {9007199254740993LL, -9223372036854775807LL - 1,
                                     9223372036854775807LL, 123456789012345678LL, -3LL};
    for (unsigned k = 0; k < sizeof ints / sizeof ints[0]; k++) {
        const ld x = (ld)ints[k];
        const unsigned long long u = (unsigned long long)ints[k];
        put80("ll->ld", x);
        /* FILD loads signed integers only, so a value with the top bit set, such as 2^64 - 3 from
           -3, needs a correction after the load. */
        put80("ull->ld", (ld)u);
        printf("ld->ll %lld ld->ull %llu\n", (long long)(x / 3), (unsigned long long)((ld)u / 7));
        put64("ll/1e18", (double)(x / 1e18L));
    }
    static const char *const literals[] = {"3.14159265358979323846", "2.718281828459045235360",
                                           "0.1", "1e-300", "1.7976931348623157e308",
                                           "123456789.987654321", "-4.9406564584124654e-324",
                                           "9007199254740993", "0.30000000000000004"};
    for (unsigned k = 0; k < sizeof literals / sizeof literals[0]; k++) {
        put64(literals[k], parse(literals[k]));
    }
    struct Value v[] = {{1, 9007199254740993LL, 0}, {0, 0, 9007199254740992.0},
                        {1, 9007199254740992LL, 0}, {0, 0, 9007199254740994.0},
                        {1, -1, 0},                 {0, 0, -0.5},
                        {1, 4611686018427387905LL, 0}, {0, 0, 4611686018427387904.0}};
    sort(v, 8);
    printf("sorted");
    for (int k = 0; k < 8; k++) printf(" %c%d", v[k].is_int ? 'i' : 'r', k);
    for (int k = 0; k < 8; k++) printf(" %llx", v[k].is_int ? (unsigned long long)v[k].i : (unsigned long long)(long long)v[k].r);
    printf("\n");
    ld h = 0;
    for (int k = 1; k <= 2000; k++) h += 1.0L / k;
    put80("harmonic", h);
}

/* ---- The x87 instructions of long double code ---------------------------- */

#define UNARY(name, insn)                            \
    static ld name(ld x) {                           \
        __asm__ volatile(insn : "+t"(x));            \
        return x;                                    \
    }
/* Among these, FPTAN pushes 1.0 above the tangent, and the added FSTP drops it. For an operand of
   magnitude 2^63 or more nothing is pushed and FSTP would pop the operand itself; the arguments
   used below stay under that limit. */
UNARY(x_sin, "fsin")
UNARY(x_cos, "fcos")
UNARY(x_tan, "fptan\n\tfstp %%st(0)")
UNARY(x_sqrt, "fsqrt")
UNARY(x_2xm1, "f2xm1")
UNARY(x_rndint, "frndint")

#define BINARY_POP(name, insn)                                         \
    static ld name(ld y, ld x) {                                       \
        ld r;                                                          \
        __asm__ volatile(insn : "=t"(r) : "0"(x), "u"(y) : "st(1)");   \
        return r;                                                      \
    }
BINARY_POP(x_atan, "fpatan")
BINARY_POP(x_yl2x, "fyl2x")
BINARY_POP(x_yl2xp1, "fyl2xp1")

static ld x_scale(ld x, ld s) {
    __asm__ volatile("fscale" : "+t"(x) : "u"(s));
    return x;
}

/* FPREM truncates the quotient, FPREM1 rounds it to nearest. One execution reduces the exponent
   difference by at most 63 and sets C2 when unfinished; with no loop here, the result can be a
   partial remainder. The status word is read in the same asm block, before other x87 instructions
   can change the codes. */
static ld x_prem(ld x, ld y, int ieee, uint16_t *sw) {
    if (ieee) __asm__ volatile("fprem1\n\tfnstsw %%ax" : "+t"(x), "=a"(*sw) : "u"(y));
    else __asm__ volatile("fprem\n\tfnstsw %%ax" : "+t"(x), "=a"(*sw) : "u"(y));
    return x;
}

#define CONSTANT(name, insn)               \
    static ld name(void) {                 \
        ld r;                              \
        __asm__ volatile(insn : "=t"(r));  \
        return r;                          \
    }
CONSTANT(x_pi, "fldpi")
CONSTANT(x_l2e, "fldl2e")
CONSTANT(x_ln2, "fldln2")
CONSTANT(x_l2t, "fldl2t")
CONSTANT(x_lg2, "fldlg2")

static uint16_t examine(ld x) {
    uint16_t s;
    __asm__ volatile("fxam\n\tfnstsw %%ax" : "=a"(s) : "t"(x));
    return (uint16_t)(s & 0x4700u);
}

static void instructions(void) {
    const ld third = make80(0x3FFD, 0xAAAAAAAAAAAAAAABull);     /* 1/3 to 64 bits */
    const ld near_one = make80(0x3FFF, 0x8000000000000001ull);  /* 1 + 2^-63 */
    const ld big = make80(0x403D, 0xFFFFFFFFFFFFFFFFull);       /* 2^63 - 1 */
    const ld tiny = make80(0x0001, 0x8000000000000000ull);      /* smallest normal */
    const ld args[] = {third, near_one, big, make80(0x4000, 0xC90FDAA22168C235ull), tiny,
                       make80(0xBFFE, 0xB17217F7D1CF79ACull)};
    for (unsigned k = 0; k < sizeof args / sizeof args[0]; k++) {
        const ld a = args[k], b = args[(k + 1) % 6];
        printf("arg %u\n", k);
        put80(" sin", x_sin(a));
        put80(" cos", x_cos(a));
        put80(" tan", x_tan(a));
        put80(" atan", x_atan(a, b));
        put80(" yl2x", x_yl2x(b, a < 0 ? -a : a));
        put80(" yl2xp1", x_yl2xp1(b, third * a / (big + 1)));
        put80(" 2xm1", x_2xm1(third * (k & 1 ? -1 : 1)));
        put80(" scale", x_scale(a, (ld)(int)(k * 7) - 20));
        uint16_t sw = 0;
        put80(" prem", x_prem(big * a, b, 0, &sw));
        printf(" prem sw %04x\n", sw & 0x4700u);
        put80(" prem1", x_prem(big, a, 1, &sw));
        printf(" prem1 sw %04x\n", sw & 0x4700u);
    }
    /* Arithmetic under every precision and rounding control. */
    for (unsigned pc = 0; pc < 4; pc++) {
        if (pc == 1) continue; /* reserved */
        for (unsigned rc = 0; rc < 4; rc++) {
            /* The low bits mask all exceptions, pc fills bits 8-9 and rc bits 10-11: pc = 2 with
               rc = 1 gives 067f, 53 bits rounded down. */
            const uint16_t cw = (uint16_t)(0x007F | (pc << 8) | (rc << 10));
            set_cw(cw);
            clear();
            /* The compiler does not know that arithmetic depends on the control word; volatile
               operands keep it from folding these operations or moving them ahead of set_cw. */
            volatile ld a = third, b = near_one, c = big;
            char what[32];
            snprintf(what, sizeof what, "cw %04x", cw);
            printf("%s\n", what);
            put80(" add", a + b);
            put80(" sub", c - b);
            put80(" mul", a * c);
            put80(" div", b / a);
            put80(" sqrt", x_sqrt(c));
            put80(" rndint", x_rndint(a * 7));
            put64(" dbl", (double)(a * b));
            put80(" pi", x_pi());
            put80(" l2e", x_l2e());
            put80(" ln2", x_ln2());
            put80(" l2t", x_l2t());
            put80(" lg2", x_lg2());
            /* The C conversion truncates whatever the rounding control says, while FISTP below
               follows it. At 64-bit precision c / 3 lies between 3074457345618258602 and the next
               integer, so under rounding up FISTP ends in 3 and this line in 2. */
            printf(" ll %lld\n", (long long)(c / 3));
            long long r;
            __asm__ volatile("fistpll %0" : "=m"(r) : "t"(c / 3) : "st");
            printf(" fistp %lld\n", r);
            printf(" flags %02x\n", status() & 0x3Fu);
        }
    }
    set_cw(0x037F);
    clear();
    /* The classes FXAM reports, an empty register included. */
    const ld classes[] = {third, -third, 0.0L, -0.0L, make80(0x7FFF, 0x8000000000000000ull),
                          make80(0xFFFF, 0xC000000000000000ull), make80(0x0000, 0x0000000000000001ull),
                          make80(0x3FFF, 0x0000000000000001ull)};
    printf("fxam");
    /* C1 takes the sign and the other codes the class: third gives 0400, -third 0600. The last
       entry has a nonzero exponent but a clear integer bit, which FXAM reports as unsupported,
       0000. */
    for (unsigned k = 0; k < sizeof classes / sizeof classes[0]; k++) printf(" %04x", examine(classes[k]));
    uint16_t s;
    /* FFREE marks the register empty without moving the stack top, so FINCSTP moves it back; a pop
       would raise a stack fault. */
    __asm__ volatile("fld1\n\tffree %%st(0)\n\tfxam\n\tfnstsw %%ax\n\tfincstp" : "=a"(s));
    printf(" empty %04x\n", s & 0x4700u);
    /* Nine pushes overflow the stack: the real indefinite and IE, SF, C1. */
    uint8_t top9[10];
    /* The ninth push wraps onto the first register. Eight pops then empty the stack for compiled
       code, but nine pushes against eight pops leave the top at 7, not the 0 that FNINIT set,
       which shows in later status and tag words. */
    __asm__ volatile("fninit\n\t"
                     "fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfldz\n\t"
                     "fnstsw %%ax\n\tfstpt %1\n\t"
                     "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
                     "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfnclex"
                     : "=a"(s), "=m"(top9));
    printf("overflow sw %04x top %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", s, top9[9], top9[8],
           top9[7], top9[6], top9[5], top9[4], top9[3], top9[2], top9[1], top9[0]);
    /* Exception flags of plain arithmetic. */
    volatile ld one = 1.0L, zero = 0.0L;
    clear();
    /* One third is inexact (20), one / zero a division by zero (04), zero / zero invalid (01);
       each flag is read before the next clear. */
    volatile ld q = one / 3;
    const uint16_t pe = status() & 0x3Fu;
    clear();
    q = one / zero;
    const uint16_t ze = status() & 0x3Fu;
    clear();
    q = zero / zero;
    printf("flags %02x %02x %02x\n", pe, ze, status() & 0x3Fu);
    (void)q;
    /* Condition codes of compares as FNSTSW reads them. */
    __asm__ volatile("fld1\n\tfldz\n\tfcompp\n\tfnstsw %%ax" : "=a"(s));
    printf("fcom 0 1 %04x\n", s & 0x4500u);
    __asm__ volatile("fldz\n\tftst\n\tfnstsw %%ax\n\tfstp %%st(0)" : "=a"(s));
    printf("ftst 0 %04x\n", s & 0x4500u);
    /* The environment and the whole state through memory. */
    uint16_t env[14];
    uint8_t save[108];
    const uint16_t cw = 0x0B7F;
    set_cw(cw);
    /* FNSTENV masks all exceptions after storing, so the control word is loaded again. The two
       pushed constants stay on the stack, unknown to the compiler, until FNSAVE. */
    __asm__ volatile("fldpi\n\tfld1\n\tfnstenv %0\n\tfldcw %1" : "=m"(env) : "m"(cw));
    printf("fnstenv cw %04x sw %04x tw %04x\n", env[0], env[2], env[4]);
    __asm__ volatile("fnstcw %0" : "=m"(s));
    printf("after fnstenv cw %04x\n", s);
    /* FNSAVE also resets the unit as FNINIT does, so the reads after it show 037f, not 0b7f. */
    __asm__ volatile("fnsave %0" : "=m"(save));
    __asm__ volatile("fnstcw %0" : "=m"(s));
    uint16_t w;
    __asm__ volatile("fnstsw %0" : "=m"(w));
    printf("fnsave cw %02x%02x sw %02x%02x tw %02x%02x; after fnsave cw %04x sw %04x\n", save[1],
           save[0], save[5], save[4], save[9], save[8], s, w);
    for (int r = 0; r < 2; r++) {
        ld v;
        memcpy(&v, save + 28 + 10 * r, 10);
        put80(" saved", v);
    }
    __asm__ volatile("frstor %0" : : "m"(save));
    ld top0, top1;
    __asm__ volatile("fstpt %0\n\tfstpt %1" : "=m"(top0), "=m"(top1));
    put80("restored", top0);
    put80("restored", top1);
    __asm__ volatile("fldenv %0" : : "m"(env));
    __asm__ volatile("fnstcw %0\n\tfnstsw %1" : "=m"(s), "=m"(w));
    printf("fldenv cw %04x sw %04x\n", s, w);
    /* FLDENV brought back tags that mark the two popped registers as in use; without FNINIT later
       pushes could overflow. */
    __asm__ volatile("fninit");
    set_cw(0x037F);
}

int main(void) {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    printf("initial cw %04x\n", cw);
    set_cw(0x037F);
    c_code();
    /* This word also governs the argument loop of instructions, where big * a therefore rounds to
       53 bits. */
    set_cw(0x027F);
    c_code();
    instructions();
    return 0;
}
