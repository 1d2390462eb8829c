/* The stand-in game: a console program that exercises what the lifter
 * translates and prints results that must be the same whether it runs
 * natively, as VAULTEX.EXE on Windows, or lifted into umbra_recomp.
 *
 *   (no arguments)   every section, then a small workload
 *   bench N          only the CPU-bound workload, N rounds
 *
 * Only fixed-width integer types: `long` differs between the targets. */
#include <stdarg.h>
#include <stdint.h>

#include "platform.h"

/* ---- Output ------------------------------------------------------------- */

static char g_out[8192];
/* Bytes waiting in g_out, and the index of the next free one. */
static uint32_t g_out_len;

static void flush_out(void) {
    plat_write(1, g_out, g_out_len);
    g_out_len = 0;
}

static void put_char(char ch) {
    /* Flushing before the store keeps the index in range. The newline flush below sends text line
       by line, and both paths through sample_main end with a newline, so no text is left in the
       buffer at exit. */
    if (g_out_len == sizeof g_out) flush_out();
    g_out[g_out_len++] = ch;
    if (ch == '\n') flush_out();
}

static void put_str(const char *s) {
    while (*s) put_char(*s++);
}

/* Digits are produced lowest first into buf and printed backwards; the do loop makes 0 print as
   one digit. The 24 bytes cover the 20 decimal digits of the largest 64-bit value, and callers use
   base 10 or 16. Padding counts width down to n: three digits in a width of 8 get five pad
   characters. */
static void put_u64(uint64_t v, unsigned base, int width, char pad) {
    char buf[24];
    int n = 0;
    do {
        const unsigned d = (unsigned)(v % base);
        buf[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v);
    while (n < width--) put_char(pad);
    while (n) put_char(buf[--n]);
}

static void put_i64(int64_t v) {
    if (v < 0) {
        put_char('-');
        /* Negating as unsigned gives the magnitude even for the smallest int64_t, whose positive
           counterpart does not fit the signed type. */
        put_u64(0u - (uint64_t)v, 10, 0, ' ');
    } else {
        put_u64((uint64_t)v, 10, 0, ' ');
    }
}

/* Limits kept in variables: under x87 excess precision an inexact literal in
 * an expression would be an 80-bit constant, which the lifter does not load. */
static const double k_big = 1e15, k_huge = 1e300;

/* Fixed-point text of v with `decimals` digits, rounded half away from 0. */
static void put_double(double v, int decimals) {
    /* NaN is sorted out first because the comparisons below are all false for it, and it would
       reach the integer conversion. */
    if (v != v) {
        put_str("nan");
        return;
    }
    if (v < 0) {
        put_char('-');
        v = -v;
    }
    /* The digits come from a 64-bit integer, so larger values print a word after their sign:
       -1e300 gives "-big". */
    if (v > k_big) {
        put_str(v - v != 0.0 ? "inf" : "big"); /* inf - inf is NaN */
        return;
    }
    uint64_t scale = 1;
    for (int i = 0; i < decimals; i++) scale *= 10u;
    /* Adding 0.5 before the cut rounds halves up on the magnitude: 1.25 with one decimal gives 13,
       printed as "1" and "3". */
    const uint64_t fixed = (uint64_t)(v * (double)scale + 0.5);
    put_u64(fixed / scale, 10, 0, ' ');
    if (decimals) {
        put_char('.');
        /* Zero padding keeps leading zeros of the fraction: 105 with two decimals prints "1.05",
           not "1.5". */
        put_u64(fixed % scale, 10, decimals, '0');
    }
}

/* printf subset: %d %u %x %08x %s %c %lld %llu %llx %.Nf */
static void out(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            put_char(*p);
            continue;
        }
        p++;
        int width = 0, decimals = 6, ll = 0;
        char pad = ' ';
        /* The zero is not consumed here; the width loop reads it as a digit that adds nothing, so
           "%08x" gives pad '0' and width 8. */
        if (*p == '0') pad = '0';
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        if (*p == '.') {
            decimals = 0;
            for (p++; *p >= '0' && *p <= '9'; p++) decimals = decimals * 10 + (*p - '0');
        }
        if (p[0] == 'l' && p[1] == 'l') {
            ll = 1;
            p += 2;
        }
        /* The type read must match what the caller passed: a 64-bit argument needs ll, or on a
           32-bit stack every later argument would be read from the wrong place. Width and padding
           act only on u and x. */
        switch (*p) {
        case 'd': put_i64(ll ? va_arg(ap, int64_t) : va_arg(ap, int32_t)); break;
        case 'u': put_u64(ll ? va_arg(ap, uint64_t) : va_arg(ap, uint32_t), 10, width, pad); break;
        case 'x': put_u64(ll ? va_arg(ap, uint64_t) : va_arg(ap, uint32_t), 16, width, pad); break;
        case 's': put_str(va_arg(ap, const char *)); break;
        case 'c': put_char((char)va_arg(ap, int)); break;
        case 'f': put_double(va_arg(ap, double), decimals); break;
        /* An unknown letter prints itself, which is also how "%%" yields a percent sign. */
        default: put_char(*p); break;
        }
    }
    va_end(ap);
}

/* ---- Small library of our own -------------------------------------------- */

static uint32_t str_len(const char *s) {
    uint32_t n = 0;
    while (s[n]) n++;
    return n;
}

static int str_cmp(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    /* Compares as unsigned, so bytes above 127 sort after ASCII whether or not char is signed. */
    return (unsigned char)*a - (unsigned char)*b;
}

static char *str_cpy(char *d, const char *s) {
    char *r = d;
    while ((*d++ = *s++) != 0) {}
    return r;
}

/* d must already hold a terminated string and have room for both texts. */
static char *str_cat(char *d, const char *s) {
    str_cpy(d + str_len(d), s);
    return d;
}

static void str_reverse(char *s) {
    /* j is one past the right-hand character, so an empty string ends at once without j going
       below zero. For length 5 it swaps 0 with 4 and 1 with 3, and the middle stays. */
    for (uint32_t i = 0, j = str_len(s); i + 1 < j; i++, j--) {
        char t = s[i];
        s[i] = s[j - 1];
        s[j - 1] = t;
    }
}

/* Skips blanks, reads an optional minus and digits, and moves the caller's pointer to the first
   character not used. Without digits the result is 0, so a caller tells "no number" from zero by
   the pointer alone. */
static int32_t parse_int(const char **pp) {
    const char *p = *pp;
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') p++;
    int neg = 0;
    if (*p == '-') neg = 1, p++;
    int32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    *pp = p;
    return neg ? -v : v;
}

/* Generator state, which must not be zero, since the shifts and XORs would then yield zero for
   ever. Several sections draw from this one sequence, so changing their order or the number of
   draws changes later results. */
static uint32_t g_rng = 2463534242u;

static uint32_t xorshift32(void) {
    uint32_t x = g_rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return g_rng = x;
}

/* FNV-1a: XOR first, then multiply. It lets a whole buffer be compared between builds by one
   printed number. */
static uint32_t fnv1a(const void *data, uint32_t n) {
    const uint8_t *p = data;
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

/* x87 instructions where gcc would otherwise call the C library; the same
 * operations from libm natively. Both round as IEEE double does. */
#if defined(__i386__)
static double fp_sqrt(double x) {
    /* The operand sits on top of the x87 stack and the instruction replaces it in place. */
    __asm__("fsqrt" : "+t"(x));
    return x;
}
static double fp_rint(double x) {
    __asm__("frndint" : "+t"(x));
    return x;
}
#else
double sqrt(double);
double nearbyint(double);
static double fp_sqrt(double x) { return sqrt(x); }
static double fp_rint(double x) { return nearbyint(x); }
#endif

/* ---- Sections -------------------------------------------------------------- */

static void section_integers(void) {
    /* The smallest value is written as a subtraction because 2147483648 does not fit an int. */
    static const int32_t vals[] = {0, 1, -1, 7, -7, 100, -100, 2147483647, -2147483647 - 1,
                                   123456789, -987654321, 65536};
    const uint32_t n = sizeof vals / sizeof vals[0];
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; i++) {
        for (uint32_t j = 0; j < n; j++) {
            const int32_t a = vals[i], b = vals[j];
            const uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
            /* Each result is folded in after a multiplication by 31, so the final number depends
               on every value and on their order. */
            h = h * 31u + ua * ub;
            h = h * 31u + (uint32_t)((int64_t)a * b >> 32);
            /* Differs from the signed high half above: for -1 times -1 that one is 0, while this
               one is 0xFFFFFFFE. */
            h = h * 31u + (uint32_t)(((uint64_t)ua * ub) >> 32);
            /* Leaves out division by zero and the one quotient that does not fit, 2147483648; x86
               IDIV faults on both. */
            if (b != 0 && !(a == -2147483647 - 1 && b == -1)) {
                h = h * 31u + (uint32_t)(a / b) + (uint32_t)(a % b) * 7u;
            }
            if (ub != 0) h = h * 31u + ua / ub + (ua % ub) * 3u;
            /* One bit per comparison: for -1 and 1 only the signed "less" is set, as -1 is the
               largest value when unsigned. */
            h ^= (uint32_t)(a < b) | (uint32_t)(ua < ub) << 1 | (uint32_t)(a == b) << 2;
        }
    }
    out("int32 mix: %08x\n", h);

    static const int64_t wide[] = {0, 1, -1, 3, -3, 1000000007, -1000000007,
                                   INT64_C(0x123456789abcdef), -INT64_C(0x7edcba987654321),
                                   INT64_C(9223372036854775807), INT64_C(4294967296),
                                   INT64_C(-4294967295)};
    const uint32_t m = sizeof wide / sizeof wide[0];
    uint64_t h64 = 1469598103934665603u;
    for (uint32_t i = 0; i < m; i++) {
        for (uint32_t j = 0; j < m; j++) {
            const int64_t a = wide[i], b = wide[j];
            const uint64_t ua = (uint64_t)a, ub = (uint64_t)b;
            h64 = (h64 ^ (ua * ub)) * 1099511628211u;
            h64 = (h64 ^ (ua + ub) ^ (ua - ub)) * 1099511628211u;
            if (b != 0 && !(b == -1 && a == INT64_MIN)) {
                h64 = (h64 ^ (uint64_t)(a / b)) * 1099511628211u;
                h64 = (h64 ^ (uint64_t)(a % b)) * 1099511628211u;
            }
            if (ub != 0) h64 = (h64 ^ (ua / ub) ^ (ua % ub)) * 1099511628211u;
            h64 += (uint64_t)(a < b) + (uint64_t)(ua > ub) * 2u;
        }
    }
    out("int64 mix: %llx\n", h64);
    out("int64 div: %lld %lld %llu %llu\n", (int64_t)-1000000000000 / 7, (int64_t)-1000000000000 % 7,
        UINT64_C(18446744073709551615) / (uint64_t)(wide[5] + 0), UINT64_C(18446744073709551615) % 1000003u);

    uint32_t sum = 0;
    for (uint32_t i = 0; i < 1000; i++) sum += xorshift32() % 1000u;
    out("xorshift sum: %u\n", sum);
}

static void section_shifts_and_bits(void) {
    uint32_t h = 0;
    uint64_t h64 = 0;
    for (uint32_t s = 0; s < 32; s++) {
        const uint32_t x = 0x9E3779B9u * (s + 1u);
        const int32_t sx = (int32_t)x;
        /* The last term shifts the signed copy, which brings in sign bits where the unsigned shift
           brings in zeros. */
        h = h * 33u + (x << s) + (x >> s) + (uint32_t)(sx >> s);
        /* Masking the count turns 32 into 0 when s is 0; a shift by 32 is undefined in C. */
        h = h * 33u + ((x << s) | (x >> ((32u - s) & 31u)));   /* rotate left */
        h = h * 33u + ((x >> s) | (x << ((32u - s) & 31u)));   /* rotate right */
        /* The bit OR-ed in keeps the argument nonzero, because both builtins are undefined for 0. */
        h = h * 33u + (uint32_t)__builtin_clz(x | 1u) + (uint32_t)__builtin_ctz(x | 0x80000000u) * 64u;
        h = h * 33u + (uint32_t)__builtin_popcount(x) + (uint32_t)__builtin_parity(x) * 100u;
        h = h * 33u + __builtin_bswap32(x);
        h = h * 33u + (uint32_t)((uint16_t)x >> (s & 15u)) + (uint8_t)(x >> 3) * 5u;
        /* t takes 0, 7, 14 up to 63, so counts fall on both sides of 32, where a 32-bit target has
           to move bits between the two halves. */
        for (uint32_t t = 0; t < 64; t += 7) {
            const uint64_t w = (uint64_t)x * 0x100000001b3u + t;
            h64 = h64 * 31u + (w << t) + (w >> t) + (uint64_t)((int64_t)w >> t);
        }
    }
    out("shift mix: %08x %llx\n", h, h64);
    uint32_t bits[] = {1u, 0x80000000u, 0x00010000u, 0x12345678u, 0xF0000000u};
    for (uint32_t i = 0; i < 5; i++) {
        out("bits %08x: clz %u ctz %u pop %u\n", bits[i], (uint32_t)__builtin_clz(bits[i]),
            (uint32_t)__builtin_ctz(bits[i]), (uint32_t)__builtin_popcount(bits[i]));
    }
}

/* A dense switch: gcc compiles it to a jump table. */
static const char *day_kind(int32_t d) {
    switch (d) {
    case 0: return "new moon";
    case 1: return "waxing";
    case 2: return "first quarter";
    case 3: return "gibbous";
    case 4: return "full moon";
    case 5: return "waning";
    case 6: return "last quarter";
    case 7: return "crescent";
    case 8: return "eclipse";
    case 9: return "festival";
    case 10: return "market";
    case 11: return "rest";
    default: return "unknown";
    }
}

static int32_t weird(int32_t v) {
    /* The mask also brings negative values into 0..15: -500 gives 12, whose case returns -500 &
       0xff, again 12. */
    switch (v & 15) {
    case 0: return v * 3;
    case 1: return v - 11;
    case 2: return v ^ 0x5a5a;
    case 3: return v << 3;
    case 4: return -v;
    case 5: return v / 3;
    case 6: return v % 7;
    case 7: return v + 1000;
    case 8: return ~v;
    case 9: return v * v;
    case 10: return v >> 2;
    case 11: return v | 0x100;
    case 12: return v & 0xff;
    case 13: return 42;
    case 14: return v * 17 + 5;
    default: return v;
    }
}

static void section_switch(void) {
    /* Visits -1, 2, 5, 8 and 11, so the first call takes the default and the last one the highest
       case. */
    for (int32_t d = -1; d <= 12; d += 3) out("day %d: %s\n", d, day_kind(d));
    int32_t acc = 0;
    for (int32_t v = -500; v < 500; v += 7) acc = acc * 3 + weird(v);
    out("switch acc: %d\n", acc);
}

typedef int32_t (*BinOp)(int32_t, int32_t);
static int32_t op_add(int32_t a, int32_t b) { return a + b; }
static int32_t op_sub(int32_t a, int32_t b) { return a - b; }
static int32_t op_mul(int32_t a, int32_t b) { return a * b; }
static int32_t op_max(int32_t a, int32_t b) { return a > b ? a : b; }
static int32_t op_xor(int32_t a, int32_t b) { return a ^ b; }

typedef int (*Compare)(const void *, const void *);

/* Insertion sort through a comparison callback. */
static void sort_any(void *base, uint32_t n, uint32_t size, Compare cmp) {
    char *b = base;
    /* Holds the element being placed, so size must not exceed 64. */
    char tmp[64];
    for (uint32_t i = 1; i < n; i++) {
        memcpy(tmp, b + i * size, size);
        uint32_t j = i;
        /* The element in tmp leaves a hole that moves down while larger ones slide up. Stopping at
           equality keeps equal elements in their original order. */
        while (j > 0 && cmp(b + (j - 1) * size, tmp) > 0) {
            memcpy(b + j * size, b + (j - 1) * size, size);
            j--;
        }
        memcpy(b + j * size, tmp, size);
    }
}

static int cmp_i32(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    /* Gives -1, 0 or 1 without the overflow that x - y could have for values far apart. */
    return (x > y) - (x < y);
}

static int cmp_str(const void *a, const void *b) {
    /* The elements are themselves string pointers, so the arguments point to pointers and need one
       more dereference. */
    return str_cmp(*(const char *const *)a, *(const char *const *)b);
}

static void section_function_pointers(void) {
    static const BinOp ops[] = {op_add, op_sub, op_mul, op_max, op_xor};
    /* Parallel to ops: the loop uses one index for both, so the order must agree. */
    static const char *const names[] = {"add", "sub", "mul", "max", "xor"};
    for (uint32_t i = 0; i < 5; i++) {
        int32_t acc = 1;
        /* The right operands run -4, -1, 2 up to 23, so the add fold goes from 1 to 96. */
        for (int32_t k = 1; k <= 10; k++) acc = ops[i](acc, k * 3 - 7);
        out("fold %s: %d\n", names[i], acc);
    }
    int32_t arr[24];
    for (uint32_t i = 0; i < 24; i++) arr[i] = (int32_t)(xorshift32() % 2001u) - 1000;
    sort_any(arr, 24, sizeof arr[0], cmp_i32);
    out("sorted:");
    for (uint32_t i = 0; i < 24; i += 4) out(" %d", arr[i]);
    out(" .. %d\n", arr[23]);
}

static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* Recursion nested inside an argument; ackermann(2, 3) is 9. */
static uint32_t ackermann(uint32_t m, uint32_t n) {
    if (m == 0) return n + 1;
    if (n == 0) return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

/* Returns the number of moves, 2^n - 1, so 4095 for 12 discs. sig is updated between the two
   recursive calls and thus records the order of the moves, not just their count. */
static uint32_t hanoi(uint32_t n, uint32_t from, uint32_t to, uint32_t via, uint32_t *sig) {
    if (n == 0) return 0;
    uint32_t moves = hanoi(n - 1, from, via, to, sig);
    *sig = *sig * 7u + from * 3u + to;
    return moves + 1 + hanoi(n - 1, via, to, from, sig);
}

static void quicksort(int32_t *a, int32_t lo, int32_t hi) {
    if (lo >= hi) return;
    /* The pivot is kept by value, since the swaps may move its slot. */
    const int32_t pivot = a[(lo + hi) / 2];
    int32_t i = lo, j = hi;
    while (i <= j) {
        while (a[i] < pivot) i++;
        while (a[j] > pivot) j--;
        /* Equal indices also count: the swap is then with itself, but both must step past each
           other to end the loop. Afterwards lo..j holds nothing above the pivot and i..hi nothing
           below it. */
        if (i <= j) {
            int32_t t = a[i];
            a[i++] = a[j];
            a[j--] = t;
        }
    }
    quicksort(a, lo, j);
    quicksort(a, i, hi);
}

static void section_recursion(void) {
    uint32_t sig = 0;
    /* Called before out(), because the order in which arguments are evaluated is unspecified and
       sig has to be final when it is read. */
    const uint32_t moves = hanoi(12, 1, 3, 2, &sig);
    out("fib(25) %u, ackermann(2,3) %u, hanoi(12) %u moves sig %08x\n", fib(25), ackermann(2, 3),
        moves, sig);
    int32_t *a = plat_alloc(1000 * sizeof *a);
    /* The shift leaves 28 bits, so subtracting 2^27 centres the values on zero: -134217728 to
       134217727. */
    for (uint32_t i = 0; i < 1000; i++) a[i] = (int32_t)(xorshift32() >> 4) - (1 << 27);
    quicksort(a, 0, 999);
    int ordered = 1;
    /* One pair out of order clears the flag for good. */
    for (uint32_t i = 1; i < 1000; i++) ordered &= a[i - 1] <= a[i];
    out("quicksort: ordered %d first %d last %d sum %08x\n", ordered, a[0], a[999],
        fnv1a(a, 1000 * sizeof *a));
    plat_free(a);
}

static void section_strings(void) {
    char buf[128];
    str_cpy(buf, "Gloamhold");
    str_cat(buf, " vault");
    str_cat(buf, " keeper");
    out("concat: '%s' len %u\n", buf, str_len(buf));
    str_reverse(buf);
    out("reversed: '%s'\n", buf);
    out("cmp: %d %d %d\n", str_cmp("apple", "apricot") < 0, str_cmp("same", "same"),
        str_cmp("zeta", "alpha") > 0);

    char block[64];
    memset(block, 'x', sizeof block);
    /* The steps below give "x012345673456789xxxx": the digits are placed at 4, shifted up to 6,
       and then the eight from 6 on are copied down to 1. A copy in the wrong direction would
       repeat digits. */
    memcpy(block + 4, "0123456789", 10);
    memmove(block + 6, block + 4, 10);  /* overlapping, destination above */
    memmove(block + 1, block + 6, 8);   /* overlapping, destination below */
    block[20] = 0;
    out("memmove: '%s'\n", block);
    /* C fixes only the sign of an unequal memcmp result, so the tests print 0 or 1 and not the
       value itself. */
    out("memcmp: %d %d %d\n", memcmp("abcd", "abce", 4) < 0, memcmp("abcd", "abcd", 4),
        memcmp("b", "a", 1) > 0);

    static char text[4096];
    /* One byte is held back for the terminator stored at text[n]. */
    int32_t n = plat_read_file("Data/words.txt", text, sizeof text - 1);
    if (n < 0) {
        out("words: missing\n");
        return;
    }
    text[n] = 0;
    const char *words[128];
    uint32_t count = 0;
    /* Splits in place: blanks become terminators, which also end the word before them, and words
       points into text. Splitting stops after 128 words. */
    for (char *p = text; *p && count < 128;) {
        while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') *p++ = 0;
        if (!*p) break;
        words[count++] = p;
        while (*p && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') p++;
    }
    sort_any(words, count, sizeof words[0], cmp_str);
    /* The hash is taken after the split, so it covers the text with the blanks before each word
       already zeroed; sorting moved only the pointers. */
    out("words: %u, first '%s', last '%s', hash %08x\n", count, words[0], words[count - 1],
        fnv1a(text, (uint32_t)n));
}

static void section_data(void) {
    static char text[2048];
    int32_t n = plat_read_file("Data/numbers.txt", text, sizeof text - 1);
    if (n < 0) {
        out("numbers: missing\n");
        return;
    }
    text[n] = 0;
    int64_t sum = 0;
    /* Each bound starts at the opposite extreme, so the first value replaces both. */
    int32_t lo = 2147483647, hi = -2147483647 - 1, count = 0;
    for (const char *p = text; *p;) {
        const char *before = p;
        const int32_t v = parse_int(&p);
        /* A character that cannot start a number leaves p in place; without this exit the loop
           would not end. */
        if (p == before) break;
        sum += v;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        count++;
        while (*p == ' ' || *p == '\n' || *p == '\r') p++;
    }
    /* The test on count avoids a division by zero when the file holds no number. */
    out("numbers: %d values, sum %lld, min %d, max %d, mean %.3f\n", count, sum, lo, hi,
        count ? (double)sum / count : 0.0);
}

/* Series with a fixed number of terms: the same operations in every build. */
static double my_sin(double x) {
    double term = x, sum = x;
    for (int k = 1; k < 12; k++) {
        /* Each term follows from the one before: k = 1 divides by 2 * 3 and k = 2 by 4 * 5, which
           gives x^5 / 120 without computing powers or factorials. */
        term = -term * x * x / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

static double my_exp(double x) {
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 30; k++) {
        /* Turns x^(k-1)/(k-1)! into x^k/k!, so the thirty terms need no factorial. */
        term = term * x / k;
        sum += term;
    }
    return sum;
}

static void section_floating_point(void) {
    double s = 0;
    for (int32_t i = 1; i <= 100; i++) s += fp_sqrt((double)i);
    out("sum sqrt(1..100): %.9f\n", s);
    out("sin(0.5) %.12f sin(2) %.12f exp(1) %.12f exp(-3.5) %.12f\n", my_sin(0.5), my_sin(2.0),
        my_exp(1.0), my_exp(-3.5));

    /* Newton's method for the cube root of 10. */
    double r = 2.0;
    /* Starting from 2, the first step gives 2 + 2/12, about 2.1667. A fixed count instead of a
       tolerance keeps the number of operations the same in every build. */
    for (int i = 0; i < 20; i++) r = r - (r * r * r - 10.0) / (3.0 * r * r);
    out("cbrt(10): %.12f\n", r);

    /* Several values are ties: rint goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4,
       while the casts cut towards zero and make 3.5 into 3. */
    static const double vals[] = {2.5, 3.5, -2.5, -0.5, 0.49999, 1e9 + 0.5, -7.75, 123.456};
    for (uint32_t i = 0; i < sizeof vals / sizeof vals[0]; i++) {
        const double v = vals[i];
        const int32_t trunc = (int32_t)v;
        const int64_t trunc64 = (int64_t)(v * 1000.0);
        out("round %.5f: trunc %d rint %.1f trunc64 %lld\n", v, trunc, fp_rint(v), trunc64);
    }

    /* Comparisons, including against NaN and infinity. */
    volatile double zero = 0.0;
    /* Dividing by the volatile variable keeps the compiler from working out infinity and NaN in
       advance. */
    const double inf = 1.0 / zero, nan = zero / zero;
    /* Every comparison with NaN is false except "not equal", so the line reads 1 1 0 0 1 1. */
    out("cmp: %d %d %d %d %d %d\n", 1.0 < 2.0, 2.0 <= 2.0, nan == nan, nan < 1.0, nan != nan,
        inf > k_huge);
    /* 0/0 may carry a sign bit, but put_double tests for NaN before the sign and prints plain
       "nan". */
    out("inf %f, -inf %f, nan %f\n", inf, -inf, nan);

    double mn = k_huge, mx = -k_huge;
    for (uint32_t i = 0; i < 50; i++) {
        /* The unsigned subtraction wraps for small remainders and the cast to int32_t undoes it: 0
           becomes -10000. The range is -10000 to 10000 before the division. */
        const double v = (double)(int32_t)(xorshift32() % 20001u - 10000u) / 7.0;
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
    out("min %.6f max %.6f\n", mn, mx);

    /* Single precision storage: each value rounds once to float. */
    float f = 0.1f;
    float acc = 0.0f;
    for (int i = 0; i < 10; i++) {
        acc += f;
    }
    const float third = (float)(1.0 / 3.0);
    out("float: acc %.9f third %.9f\n", (double)acc, (double)third);
    /* Lies above the largest int64_t, so a signed conversion would not do. */
    const uint64_t big = (uint64_t)(1.5e19);
    /* The last number is beyond k_big in magnitude, so it prints as "-big". */
    out("to uint64: %llu from int64: %.1f\n", big, (double)INT64_C(-9007199254740993));
}

/* ---- The CPU-bound workload ------------------------------------------------ */

enum { VM_PUSH, VM_ADD, VM_SUB, VM_MUL, VM_DUP, VM_SWAP, VM_JNZ, VM_DEC, VM_XOR, VM_SHL,
       VM_SHR, VM_LOAD, VM_STORE, VM_HALT, VM_ROT, VM_MOD };

/* What arg means depends on op: a constant, a register index, a jump target or a shift count; the
   other operations ignore it. */
typedef struct { uint8_t op; int32_t arg; } VmInsn;

/* A stack machine; the dispatch switch is a jump table. The loop tests its
 * bound on every instruction, so every case lies inside a conditional
 * branch's span, as in the game's own interpreters. */
static uint32_t vm_run(const VmInsn *code, uint32_t len, uint32_t *regs) {
    uint32_t stack[64];
    /* sp is the next free slot, so the top is stack[sp - 1]. Nothing checks it: a program must
       keep to 64 values and pop no more than it pushed. */
    uint32_t sp = 0, pc = 0, result = 0;
    while (pc < len) {
        /* pc moves on before the instruction runs, so a jump simply overwrites it. */
        const VmInsn in = code[pc++];
        switch (in.op) {
        case VM_PUSH: stack[sp++] = (uint32_t)in.arg; break;
        case VM_ADD: sp--; stack[sp - 1] += stack[sp]; break;
        /* The value below the top is the left operand and receives the result; the other
           two-operand cases work the same way. */
        case VM_SUB: sp--; stack[sp - 1] -= stack[sp]; break;
        case VM_MUL: sp--; stack[sp - 1] *= stack[sp]; break;
        case VM_DUP: stack[sp] = stack[sp - 1]; sp++; break;
        case VM_SWAP: { uint32_t t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; } break;
        case VM_JNZ: if (stack[--sp]) pc = (uint32_t)in.arg; break;
        /* Pushes the new count as well, so that a following VM_JNZ can test it. */
        case VM_DEC: regs[in.arg]--; stack[sp++] = regs[in.arg]; break;
        case VM_XOR: sp--; stack[sp - 1] ^= stack[sp]; break;
        case VM_SHL: stack[sp - 1] <<= in.arg & 31; break;
        case VM_SHR: stack[sp - 1] >>= in.arg & 31; break;
        case VM_LOAD: stack[sp++] = regs[in.arg]; break;
        case VM_STORE: regs[in.arg] = stack[--sp]; break;
        case VM_ROT: stack[sp - 1] = (stack[sp - 1] << 7) | (stack[sp - 1] >> 25); break;
        /* A zero divisor gives 0, as the division itself would fault. */
        case VM_MOD: sp--; stack[sp - 1] = stack[sp] ? stack[sp - 1] % stack[sp] : 0; break;
        /* VM_HALT has no case of its own and ends here: the top of the stack becomes the result,
           and setting pc to len stops the loop. Running off the end returns 0. */
        default: result = stack[sp ? sp - 1 : 0]; pc = len; break;
        }
    }
    return result;
}

static uint32_t workload(uint32_t rounds) {
    /* r1 = hash, r0 = counter: hash = rot(hash * 33 ^ counter) + (hash >> 3) % 1009 */
    static const VmInsn prog[] = {
        {VM_LOAD, 1}, {VM_PUSH, 33}, {VM_MUL, 0}, {VM_LOAD, 0}, {VM_XOR, 0}, {VM_ROT, 0},
        {VM_LOAD, 1}, {VM_SHR, 3}, {VM_PUSH, 1009}, {VM_MOD, 0}, {VM_ADD, 0}, {VM_STORE, 1},
        {VM_DEC, 0}, {VM_JNZ, 0}, {VM_LOAD, 1}, {VM_HALT, 0},
    };
    uint32_t check = 0;
    for (uint32_t r = 0; r < rounds; r++) {
        /* r0 makes the program loop 20000 times, since its VM_JNZ goes back to index 0. In round 0
           the hash starts at 0, so the first pass stores 20000 rotated left by 7, which is
           2560000. */
        uint32_t regs[4] = {20000u, r * 2654435761u, 0, 0};
        check ^= vm_run(prog, sizeof prog / sizeof prog[0], regs) + r;

        /* Sieve of Eratosthenes. */
        static uint8_t composite[20000];
        /* The array is static and still holds the marks of the previous round. */
        memset(composite, 0, sizeof composite);
        uint32_t primes = 0;
        for (uint32_t i = 2; i < sizeof composite; i++) {
            if (composite[i]) continue;
            primes++;
            /* Smaller multiples were already marked by smaller primes. For the largest i the
               square is about 4 * 10^8 and still fits 32 bits. */
            for (uint32_t j = i * i; j < sizeof composite; j += i) composite[j] = 1;
        }
        check = check * 31u + primes;

        /* Collatz lengths with 64-bit steps. */
        uint64_t longest = 0;
        for (uint32_t n = 1; n < 3000; n++) {
            /* n starts at 1 because 0 would never reach 1 in the loop below. Starting from 6, for
               instance, takes 8 steps. */
            uint64_t x = n + r, steps = 0;
            while (x != 1) {
                x = (x & 1) ? 3 * x + 1 : x >> 1;
                steps++;
            }
            if (steps > longest) longest = steps;
        }
        check = check * 31u + (uint32_t)longest;

        /* A small double-precision matrix product. */
        static double ma[16][16], mb[16][16], mc[16][16];
        for (uint32_t i = 0; i < 16; i++) {
            for (uint32_t j = 0; j < 16; j++) {
                ma[i][j] = (double)((i * 7 + j * 3 + r) % 11) - 5.0;
                mb[i][j] = (double)((i * 5 + j * 9 + r) % 13) * 0.25;
            }
        }
        for (uint32_t i = 0; i < 16; i++) {
            for (uint32_t j = 0; j < 16; j++) {
                double s = 0.0;
                for (uint32_t k = 0; k < 16; k++) s += ma[i][k] * mb[k][j];
                mc[i][j] = s;
            }
        }
        double trace = 0.0;
        for (uint32_t i = 0; i < 16; i++) trace += mc[i][i];
        /* Entries are whole numbers and quarters, so four times the trace is an exact integer. It
           passes through int32_t because it may be negative, and converting a negative double to
           unsigned is undefined. */
        check = check * 31u + (uint32_t)(int32_t)(trace * 4.0);
    }
    return check;
}

int sample_main(void) {
    const char *args = plat_arguments();
    /* Only the prefix is tested, so "bench" and "bench 20" both match. */
    if (args[0] == 'b' && args[1] == 'e' && args[2] == 'n' && args[3] == 'c' && args[4] == 'h') {
        const char *p = args + 5;
        int32_t rounds = parse_int(&p);
        /* A missing, zero or negative count runs one round. */
        if (rounds <= 0) rounds = 1;
        const uint32_t t0 = plat_ticks_ms();
        const uint32_t check = workload((uint32_t)rounds);
        out("workload %d rounds: %08x\n", rounds, check);
        (void)t0;
        return 0;
    }
    out("Gloamhold 2 sample, arguments: '%s'\n", args);
    section_integers();
    section_shifts_and_bits();
    section_switch();
    section_function_pointers();
    section_recursion();
    section_strings();
    section_data();
    section_floating_point();
    out("workload: %08x\n", workload(3));
    out("done\n");
    return 0;
}
