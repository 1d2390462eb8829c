/*
 * Turns a format and an argument list in guest memory into text for a sink, and parses characters
 * from a source into guest memory, after the manner of msvcrt's printf and scanf. Both printf
 * entry points end in format_with, which reads each conversion into a Spec, fetches its arguments
 * through a cursor that moves forward, and leaves padding to emit_field. Arguments are therefore
 * consumed in a fixed order: a '*' width, a '*' precision, then the value. Floating-point
 * conversions first produce exact decimal digits and round those themselves instead of relying on
 * the host's rounding. crt_scan works on its own, with the same argument cursor.
 */
#include "crt_format.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_imports.h"

/* Room for the longest number: the largest double has 309 digits before the point and a precision
   is cut to 1000, so %f asks for at most 1309 digits. PREC_MAX also sizes the integer buffer. */
#define DIGITS_MAX 2400
#define PREC_MAX 1000

typedef struct Spec {
    int left, plus, space, alt, zero;
    int width, prec; /* prec -1: none */
    int size;        /* 1 h, 4 default, 8 ll/I64 */
    char conv;
} Spec;

/* Where the text goes and how much of it there was. failed latches: after the sink refuses a
   piece, emit drops the rest and format_with returns -1, whatever count says. */
typedef struct Out {
    CrtSink sink;
    void *ctx;
    int64_t count;
    int failed;
} Out;

static void emit(Out *o, const char *p, size_t n) {
    if (o->failed || !n) return;
    if (!o->sink(o->ctx, p, n)) o->failed = 1;
    o->count += (int64_t)n;
}

static void emit_pad(Out *o, char ch, int n) {
    char buf[64];
    memset(buf, ch, sizeof buf);
    while (n > 0) {
        const int k = n > 64 ? 64 : n;
        emit(o, buf, (size_t)k);
        n -= k;
    }
}

/* prefix (sign, "0x") and body, padded to the width. */
static void emit_field(Out *o, const Spec *s, const char *prefix, const char *body, size_t n,
                       int zero_ok) {
    /* Zero padding goes between prefix and body, blanks outside both, and '-' overrides '0'. Width
       8 with prefix "-" and body "42" gives "-0000042". Callers pass zero_ok 0 for strings,
       characters and pointers. */
    const size_t pn = strlen(prefix);
    const int pad = s->width - (int)(pn + n);
    if (!s->left && !(s->zero && zero_ok)) emit_pad(o, ' ', pad);
    emit(o, prefix, pn);
    if (!s->left && s->zero && zero_ok) emit_pad(o, '0', pad);
    emit(o, body, n);
    if (s->left) emit_pad(o, ' ', pad);
}

/* ---- Guest arguments ---- */

typedef struct Args {
    CpuState *c;
    /* Guest address of the next unread argument. It moves forward by what each read takes, so a
       read of the wrong size would shift the arguments after it. */
    uint32_t va;
} Args;

static uint32_t next32(Args *a) {
    const uint32_t v = mem_r32(a->c, host_va(host_ptr(a->c, a->va, 4, "format argument")));
    a->va += 4;
    return v;
}

static uint64_t next64(Args *a) {
    const uint64_t v = mem_r64(a->c, host_va(host_ptr(a->c, a->va, 8, "format argument")));
    a->va += 8;
    return v;
}

/* ---- Floating point, as msvcrt writes it ---- */

/* The exact decimal digits of |v| (d[0] at 10^*exp), or msvcrt's text for an
 * infinity or NaN ("1#INF", "1#IND", "1#QNAN", "1#SNAN" at exponent 0). */
static size_t exact_digits(double v, char *d, int *exp) {
    /* The text carries no point; the formatters put one after the first character, which turns
       "1#INF" into "1.#INF". */
    if (isinf(v) || isnan(v)) {
        uint64_t bits;
        memcpy(&bits, &v, 8);
        const char *t = isinf(v) ? "1#INF" : bits == 0xFFF8000000000000ull ? "1#IND" : "1#QNAN";
        *exp = 0;
        strcpy(d, t);
        return strlen(t);
    }
    char buf[900];
    /* A double needs at most 767 significant digits, so these 781 hold the value exactly and later
       rounding works on the true digits. Trailing zeros are dropped afterwards; a zero keeps the
       single digit "0". */
    snprintf(buf, sizeof buf, "%.780e", fabs(v));
    size_t n = 0;
    char *p = buf;
    for (; *p && *p != 'e'; p++) {
        if (*p != '.') d[n++] = *p;
    }
    *exp = atoi(p + 1);
    while (n > 1 && d[n - 1] == '0') n--;
    d[n] = 0;
    return n;
}

/* Keeps `keep` digits of d (len long), rounding ties away from zero (what
 * the exact digits make a tie), padding with zeros. Returns the new length;
 * *exp grows when the rounding carries out. */
static int round_digits(char *d, int len, int keep, int *exp) {
    /* A negative keep means that the first digit lies at least two places below the last one
       shown, so nothing can round up into view: 0.001 under %.1f gives keep -1. */
    if (keep < 0) {
        d[0] = '0';
        return 0;
    }
    if (keep > DIGITS_MAX - 2) keep = DIGITS_MAX - 2;
    for (int i = len; i < keep + 1; i++) d[i] = '0';
    if (d[keep] >= '5') {
        int i = keep - 1;
        for (; i >= 0; i--) {
            if (d[i] == '9') {
                d[i] = '0';
            } else {
                d[i]++;
                break;
            }
        }
        if (i < 0) {
            /* The kept digits were all nines: 999 cut to two becomes 00, then 100 with the
               exponent raised by one. */
            memmove(d + 1, d, (size_t)keep);
            d[0] = '1';
            (*exp)++;
            return keep + 1;
        }
    }
    return keep;
}

/* Positions outside the kept digits read as '0'; this supplies the zeros between the point and the
   first digit of a small number, and those past the last kept one. */
static char dig(const char *d, int n, int i) { return i >= 0 && i < n ? d[i] : '0'; }

/* At least three exponent digits are written: 5 gives "e+005". */
static void put_exp(char *out, size_t *n, char e, int x) {
    out[(*n)++] = e;
    out[(*n)++] = x < 0 ? '-' : '+';
    *n += (size_t)snprintf(out + *n, 8, "%03d", x < 0 ? -x : x);
}

/* %e %f %g %E %G in msvcrt's text. An infinity or NaN is its text rounded
 * like digits ("1.#INF00", "%.2f" gives "1.#J"); without a point after a
 * zero precision, and in %g never padded and whole at precision 0. */
static void format_float(Out *o, const Spec *s, double v) {
    /* The buffers are static and body goes to the sink directly, so the sink must not lead back
       into this function. */
    static char d[DIGITS_MAX + 8], body[DIGITS_MAX + 2 * PREC_MAX + 64];
    int exp;
    int len = (int)exact_digits(v, d, &exp);
    const int special = isinf(v) || isnan(v);
    int prec = s->prec < 0 ? 6 : s->prec > PREC_MAX ? PREC_MAX : s->prec;
    const char up = (s->conv == 'E' || s->conv == 'G') ? 'E' : 'e';
    char conv = (char)(s->conv | 0x20);
    int strip = 0;
    if (conv == 'g' && special) {
        const int keep = prec == 0 || prec >= len ? len : round_digits(d, len, prec, &exp);
        size_t n = 0;
        body[n++] = d[0];
        body[n++] = '.';
        for (int i = 1; i < keep; i++) body[n++] = d[i];
        emit_field(o, s, signbit(v) ? "-" : s->plus ? "+" : s->space ? " " : "", body, n, 1);
        return;
    }
    if (conv == 'g') {
        if (prec == 0) prec = 1;
        int x = exp;
        /* A trial rounding finds the exponent that decides between the two styles. 999999.5 at
           precision 6 rounds to 1000000, so x is 6 rather than 5 and the style is that of %e. The
           trial overwrites d, and rounding its result again could give other digits. */
        round_digits(d, len, prec, &x);
        /* recompute from the exact digits with the final choice */
        len = (int)exact_digits(v, d, &exp);
        if (x < prec && x >= -4) {
            conv = 'f';
            /* Turns significant digits into decimals: for 0.0001234 at precision 6, x is -4 and 9
               decimals remain, of which the stripping below drops two zeros. */
            prec = prec - 1 - x;
        } else {
            conv = 'e';
            prec = prec - 1;
        }
        strip = !s->alt;
    }
    size_t n = 0;
    if (conv == 'e') {
        const int k = round_digits(d, len, prec + 1, &exp);
        body[n++] = dig(d, k, 0);
        if (prec || (s->alt && !special)) body[n++] = '.';
        for (int i = 1; i <= prec; i++) body[n++] = dig(d, k, i);
        if (strip && memchr(body, '.', n)) {
            while (body[n - 1] == '0') n--;
            if (body[n - 1] == '.') n--;
        }
        put_exp(body, &n, up, exp);
    } else {
        /* The digits to keep are those before the point (exp + 1) plus the decimals. The call may
           raise exp: 9.96 under %.1f keeps two digits, 99 rounds to 100, and the loops below print
           "10.0". */
        const int k = round_digits(d, len, exp + 1 + prec, &exp);
        if (exp >= 0) {
            for (int i = 0; i <= exp; i++) body[n++] = dig(d, k, i);
        } else {
            body[n++] = '0';
        }
        if (prec || (s->alt && !special)) body[n++] = '.';
        for (int j = 1; j <= prec; j++) body[n++] = dig(d, k, exp + j);
        /* Zeros are stripped only if there is a point; without this test 100 under %.3g would
           shrink to 1. */
        if (strip && memchr(body, '.', n)) {
            while (body[n - 1] == '0') n--;
            if (body[n - 1] == '.') n--;
        }
    }
    const char *sign = signbit(v) ? "-" : s->plus ? "+" : s->space ? " " : "";
    emit_field(o, s, sign, body, n, 1);
}

/* %a %A: 13 hexadecimal digits unless a precision says fewer. */
static void format_hex_float(Out *o, const Spec *s, double v) {
    if (isinf(v) || isnan(v)) {
        /* "0x1.#INF000000000p+0": the text as hexadecimal digits */
        static char d[64];
        int exp;
        const int len = (int)exact_digits(v, d, &exp);
        const int prec = s->prec < 0 || s->prec > 40 ? 13 : s->prec;
        const int k = round_digits(d, len, prec + 1, &exp);
        char body[64];
        size_t n = 0;
        body[n++] = d[0];
        if (prec) body[n++] = '.';
        for (int i = 1; i <= prec; i++) body[n++] = dig(d, k, i);
        body[n++] = s->conv == 'A' ? 'P' : 'p';
        body[n++] = '+';
        body[n++] = '0';
        const char *prefix = signbit(v) ? (s->conv == 'A' ? "-0X" : "-0x")
                             : s->plus ? (s->conv == 'A' ? "+0X" : "+0x")
                             : (s->conv == 'A' ? "0X" : "0x");
        emit_field(o, s, prefix, body, n, 1);
        return;
    }
    uint64_t bits;
    memcpy(&bits, &v, 8);
    const int biased = (int)(bits >> 52 & 0x7FF);
    uint64_t mant = bits & 0xFFFFFFFFFFFFFull;
    unsigned lead = biased ? 1u : 0u;
    /* A subnormal has no leading 1 and the fixed exponent -1022; zero itself is written with
       exponent 0. */
    int exp = biased ? biased - 1023 : (mant ? -1022 : 0);
    int prec = s->prec < 0 || s->prec > 13 ? 13 : s->prec;
    /* Cuts to prec hexadecimal digits, half rounding up. A carry out of the fraction goes into the
       leading digit and leaves the exponent alone: 1.99 at precision 1 prints as 0x2.0p+0. */
    if (prec < 13) {
        const int drop = 4 * (13 - prec);
        const uint64_t half = 1ull << (drop - 1);
        const uint64_t rest = mant & ((1ull << drop) - 1u);
        mant >>= drop;
        if (rest >= half) mant++;
        if (mant >> (4 * prec)) {
            mant &= (1ull << (4 * prec)) - 1u;
            lead++;
        }
    }
    const char *hex = s->conv == 'A' ? "0123456789ABCDEF" : "0123456789abcdef";
    char body[64];
    size_t n = 0;
    body[n++] = (char)('0' + lead);
    if (prec || s->alt) body[n++] = '.';
    for (int i = prec - 1; i >= 0; i--) body[n++] = hex[mant >> (4 * i) & 15u];
    n += (size_t)snprintf(body + n, 16, "%c%+d", s->conv == 'A' ? 'P' : 'p', exp);
    char prefix[4] = {0};
    size_t pn = 0;
    if (signbit(v)) prefix[pn++] = '-';
    else if (s->plus) prefix[pn++] = '+';
    else if (s->space) prefix[pn++] = ' ';
    prefix[pn++] = '0';
    prefix[pn++] = s->conv == 'A' ? 'X' : 'x';
    emit_field(o, s, prefix, body, n, 1);
}

/* ---- Integers, characters, strings ---- */

static void format_int(Out *o, const Spec *s, Args *a) {
    /* A short still takes a whole 4-byte slot; the casts below cut it to 16 bits, so 0xFFFF prints
       as -1 under %hd and as 65535 under %hu. */
    uint64_t raw = s->size == 8 ? next64(a) : next32(a);
    const int is_signed = s->conv == 'd' || s->conv == 'i';
    char spec[32], body[PREC_MAX + 40];
    /* Builds a host format without a width, for example "%+.*lld" for %+8hd, because emit_field
       does the padding. A missing precision is passed as 1, so 0 prints as "0"; an explicit
       precision of 0 prints no digits for it. */
    snprintf(spec, sizeof spec, "%%%s%s%s%s%s.*ll%c", s->left ? "-" : "", s->plus ? "+" : "",
             s->space ? " " : "", s->alt ? "#" : "",
             s->zero && s->prec < 0 && !s->left ? "0" : "", s->conv == 'i' ? 'd' : s->conv);
    int len;
    const int prec = s->prec < 0 ? 1 : s->prec > PREC_MAX ? PREC_MAX : s->prec;
    if (is_signed) {
        int64_t v = s->size == 8 ? (int64_t)raw : s->size == 1 ? (int16_t)raw : (int32_t)raw;
        len = snprintf(body, sizeof body, spec, prec, (long long)v);
    } else {
        uint64_t v = s->size == 8 ? raw : s->size == 1 ? (uint16_t)raw : (uint32_t)raw;
        len = snprintf(body, sizeof body, spec, prec, (unsigned long long)v);
    }
    Spec plain = *s;
    /* A given precision or '-' switches zero padding off, so %08.3d of 5 comes out as five blanks
       and 005. */
    plain.zero = s->zero && s->prec < 0 && !s->left;
    /* zero padding goes after the sign or "0x" */
    size_t lead = 0;
    if (plain.zero && len > 0) {
        if (body[0] == '-' || body[0] == '+' || body[0] == ' ') lead = 1;
        if (s->alt && (s->conv == 'x' || s->conv == 'X') && len > 1 && body[lead] == '0' &&
            (body[lead + 1] == 'x' || body[lead + 1] == 'X'))
            lead += 2;
    }
    char prefix[4] = {0};
    memcpy(prefix, body, lead);
    emit_field(o, &plain, prefix, body + lead, (size_t)len - lead, 1);
}

/* Checks and reads one unit at a time and stops at max, so %.4s works on four characters with no
   terminator behind them, even at the end of accessible memory. */
static uint32_t guest_strnlen(CpuState *c, uint32_t va, uint32_t max, uint32_t unit) {
    uint32_t n = 0;
    for (; n < max; n++) {
        const uint32_t at = va + n * unit;
        host_ptr(c, at, unit, "string argument");
        if (unit == 1 ? !mem_r8(c, at) : !mem_r16(c, at)) break;
    }
    return n;
}

static void format_string(Out *o, const Spec *s, Args *a, int wide) {
    const uint32_t va = next32(a);
    const uint32_t max = s->prec < 0 ? UINT32_MAX : (uint32_t)s->prec;
    Spec plain = *s;
    if (!va) {
        const char *t = "(null)";
        const size_t n = strlen(t) < max ? strlen(t) : max;
        emit_field(o, &plain, "", t, n, 0);
        return;
    }
    const uint32_t n = guest_strnlen(a->c, va, max, wide ? 2u : 1u);
    if (!wide) {
        /* The bytes go to the sink straight from guest memory; guest_strnlen has already checked
           each of them. */
        emit_field(o, &plain, "", (const char *)a->c->mem + va, n, 0);
        return;
    }
    char *buf = malloc(n + 1u);
    if (!buf) host_stop(a->c, "out of host memory");
    for (uint32_t i = 0; i < n; i++) {
        const uint16_t u = mem_r16(a->c, va + 2u * i);
        buf[i] = (char)(u < 256u ? u : '?');
    }
    emit_field(o, &plain, "", buf, n, 0);
    free(buf);
}

static int64_t format_with(CpuState *c, const char *fmt, uint32_t args, CrtSink sink, void *ctx,
                           int wide_default);

int64_t crt_format(CpuState *c, const char *fmt, uint32_t args, CrtSink sink, void *ctx) {
    return format_with(c, fmt, args, sink, ctx, 0);
}

/* Narrows the format to bytes, with '?' for units of 256 and above, so one parser serves both
   kinds. len counts units; the terminator is added here, and a zero unit inside ends the format
   early. */
int64_t crt_format_wide(CpuState *c, const uint16_t *fmt, uint32_t len, uint32_t args, CrtSink sink,
                        void *ctx) {
    char *narrow = malloc(len + 1u);
    if (!narrow) host_stop(c, "out of host memory");
    for (uint32_t i = 0; i < len; i++) narrow[i] = (char)(fmt[i] < 256u ? fmt[i] : '?');
    narrow[len] = 0;
    const int64_t n = format_with(c, narrow, args, sink, ctx, 1);
    free(narrow);
    return n;
}

/* Alternates between literal runs and conversions until the format ends or the sink fails.
   wide_default tells that the format was wide, which swaps the default widths of %c and %C and of
   %s and %S. */
static int64_t format_with(CpuState *c, const char *fmt, uint32_t args, CrtSink sink, void *ctx,
                           int wide_default) {
    Out o = {sink, ctx, 0, 0};
    Args a = {c, args};
    const char *p = fmt;
    while (*p && !o.failed) {
        const char *lit = p;
        while (*p && *p != '%') p++;
        emit(&o, lit, (size_t)(p - lit));
        if (!*p) break;
        p++;
        if (*p == '%') {
            emit(&o, "%", 1);
            p++;
            continue;
        }
        Spec s = {0, 0, 0, 0, 0, 0, -1, 4, 0};
        for (;; p++) {
            if (*p == '-') s.left = 1;
            else if (*p == '+') s.plus = 1;
            else if (*p == ' ') s.space = 1;
            else if (*p == '#') s.alt = 1;
            else if (*p == '0') s.zero = 1;
            else break;
        }
        if (*p == '*') {
            const int32_t w = (int32_t)next32(&a);
            if (w < 0) {
                s.left = 1;
                s.width = w == INT32_MIN ? INT32_MAX : -w;
            } else {
                s.width = w;
            }
            p++;
        } else {
            while (*p >= '0' && *p <= '9') s.width = s.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            p++;
            s.prec = 0;
            if (*p == '*') {
                const int32_t pr = (int32_t)next32(&a);
                s.prec = pr < 0 ? -1 : pr;
                p++;
            } else {
                while (*p >= '0' && *p <= '9') s.prec = s.prec * 10 + (*p++ - '0');
            }
        }
        int wide_char = -1; /* -1 by conversion, 0 narrow (h), 1 wide (l, w) */
        for (;;) {
            if (*p == 'h') { s.size = 1; wide_char = 0; p++; }
            else if (*p == 'l' && p[1] == 'l') { s.size = 8; p += 2; }
            else if (*p == 'l' || *p == 'w') { wide_char = 1; p++; }
            else if (*p == 'L') { p++; } /* long double is a double */
            else if (*p == 'I' && p[1] == '6' && p[2] == '4') { s.size = 8; p += 3; }
            else if (*p == 'I' && p[1] == '3' && p[2] == '2') { s.size = 4; p += 3; }
            else if (*p == 'I' || *p == 'z' || *p == 't') { s.size = 4; p++; }
            else if (*p == 'j') { s.size = 8; p++; }
            else break;
        }
        s.conv = *p;
        if (!*p) break;
        p++;
        switch (s.conv) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            format_int(&o, &s, &a);
            break;
        case 'e': case 'E': case 'f': case 'g': case 'G': {
            uint64_t bits = next64(&a);
            double v;
            memcpy(&v, &bits, 8);
            format_float(&o, &s, v);
            break;
        }
        case 'a': case 'A': {
            uint64_t bits = next64(&a);
            double v;
            memcpy(&v, &bits, 8);
            format_hex_float(&o, &s, v);
            break;
        }
        case 'c': case 'C': {
            const uint32_t v = next32(&a);
            /* The comparison acts as an exclusive or: %c in a narrow format and %C in a wide one
               are narrow, the other two wide. An h, l or w decides before that. */
            const int wide = wide_char == 1 || (wide_char == -1 && (s.conv == 'C') != wide_default);
            const char ch = (char)(wide && (v & 0xFFFFu) >= 256u ? '?' : v);
            emit_field(&o, &s, "", &ch, 1, 0);
            break;
        }
        case 's': case 'S':
            format_string(&o, &s, &a, wide_char == 1 || (wide_char == -1 && (s.conv == 'S') != wide_default));
            break;
        case 'p': {
            char body[16];
            snprintf(body, sizeof body, "%08X", next32(&a));
            Spec plain = s;
            emit_field(&o, &plain, "", body, 8, 0);
            break;
        }
        case 'n':
            host_stop(c, "the %%n conversion (a write through a format argument) is refused");
        default:
            break; /* msvcrt prints nothing for an unknown conversion */
        }
    }
    return o.failed ? -1 : o.count;
}

/* ---- scanf ---- */

static int scan_get(const CrtSource *in, int *count) {
    /* The count feeds %n, so the end of input, a negative value, is neither counted here nor taken
       back in scan_unget. */
    const int ch = in->get(in->ctx);
    if (ch >= 0) (*count)++;
    return ch;
}

static void scan_unget(const CrtSource *in, int ch, int *count) {
    if (ch >= 0) {
        in->unget(in->ctx, ch);
        (*count)--;
    }
}

static int is_space(int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

/* Takes one pointer argument and checks it for size bytes. Suppressed conversions must not call
   it, as they have no argument. */
static uint32_t scan_dest(CpuState *c, Args *a, uint32_t size) {
    const uint32_t va = next32(a);
    host_ptr(c, va, size, "scanf destination");
    return va;
}

/* Returns the number of stored conversions, or -1 when the input ends before anything matched. A
   conversion reads one character beyond what it uses and pushes it back, so the next part of the
   format starts with it. */
int crt_scan(CpuState *c, const char *fmt, uint32_t args, const CrtSource *in) {
    Args a = {c, args};
    int stored = 0, consumed = 0, any_input = 0;
    const char *p = fmt;
    while (*p) {
        if (is_space((unsigned char)*p)) {
            int ch;
            while (is_space(ch = scan_get(in, &consumed))) {
            }
            scan_unget(in, ch, &consumed);
            p++;
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            const int lit = *p == '%' ? '%' : (unsigned char)*p;
            p += *p == '%' ? 2 : 1;
            int ch = scan_get(in, &consumed);
            /* %% skips white space before its match, unlike the other literal characters. */
            if (lit == '%') while (is_space(ch)) ch = scan_get(in, &consumed);
            if (ch != lit) {
                scan_unget(in, ch, &consumed);
                return ch < 0 && !any_input ? -1 : stored;
            }
            any_input = 1;
            continue;
        }
        p++;
        int suppress = 0, width = 0, size = 4, wide = 0;
        if (*p == '*') { suppress = 1; p++; }
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        for (;;) {
            if (*p == 'h') { size = size == 1 ? 0 : 1; p++; }
            else if (*p == 'l' && p[1] == 'l') { size = 8; p += 2; }
            else if (*p == 'l') { size = size == 4 ? 5 : 8; wide = 1; p++; } /* 5: long or double */
            else if (*p == 'L') { size = 10; p++; }
            else if (*p == 'I' && p[1] == '6' && p[2] == '4') { size = 8; p += 3; }
            else if (*p == 'I' && p[1] == '3' && p[2] == '2') { size = 4; p += 3; }
            else if (*p == 'w') { wide = 1; p++; }
            else break;
        }
        const char conv = *p;
        if (!conv) break;
        p++;
        if (width <= 0) width = conv == 'c' ? 1 : INT32_MAX;
        /* Handled before the next read, so it works at the end of input, and it does not raise
           stored. */
        if (conv == 'n') {
            if (!suppress) mem_w32(c, scan_dest(c, &a, 4), (uint32_t)consumed);
            continue;
        }
        int ch = scan_get(in, &consumed);
        if (conv != 'c' && conv != '[') {
            while (is_space(ch)) ch = scan_get(in, &consumed);
        }
        if (ch < 0) return any_input || stored ? stored : -1;
        any_input = 1;
        char buf[512];
        int n = 0;
        if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o' ||
            conv == 'p') {
            const int base = conv == 'x' || conv == 'X' || conv == 'p' ? 16 : conv == 'o' ? 8 : conv == 'i' ? 0 : 10;
            /* Sign and 0x prefix count towards the width: %3d on "-1234" takes -12. */
            if ((ch == '-' || ch == '+') && n < width) { buf[n++] = (char)ch; ch = scan_get(in, &consumed); }
            int b = base;
            /* For %i the prefix picks the base: 0x1F is hexadecimal and 017 octal, while 08 yields
               0 with the 8 pushed back. The 0 goes into buf as a digit, so a lone "0" counts as a
               number. */
            if ((b == 0 || b == 16) && ch == '0' && n < width) {
                buf[n++] = (char)ch;
                ch = scan_get(in, &consumed);
                if ((ch == 'x' || ch == 'X') && n < width) {
                    buf[n++] = (char)ch;
                    ch = scan_get(in, &consumed);
                    b = 16;
                } else if (b == 0) {
                    b = 8;
                }
            }
            if (b == 0) b = 10;
            for (; n < width && n < (int)sizeof buf - 1; ch = scan_get(in, &consumed)) {
                const int v = ch >= '0' && ch <= '9' ? ch - '0'
                              : ch >= 'a' && ch <= 'z' ? ch - 'a' + 10
                              : ch >= 'A' && ch <= 'Z' ? ch - 'A' + 10 : 99;
                if (v >= b) break;
                buf[n++] = (char)ch;
            }
            scan_unget(in, ch, &consumed);
            buf[n] = 0;
            const int digits = n - (buf[0] == '-' || buf[0] == '+');
            if (digits <= 0) return stored;
            const uint64_t v = (uint64_t)strtoull(buf[0] == '-' || buf[0] == '+' ? buf + 1 : buf, NULL, b);
            /* Negating in unsigned arithmetic keeps the two's complement bits, so the casts below
               cut out the right value: -1 gives 0xFFFF in 16 bits. */
            const uint64_t sv = buf[0] == '-' ? (uint64_t)0 - v : v;
            if (!suppress) {
                const uint32_t dst = scan_dest(c, &a, size == 8 ? 8 : size == 1 ? 2 : size == 0 ? 1 : 4);
                if (size == 8) mem_w64(c, dst, sv);
                else if (size == 1) mem_w16(c, dst, (uint16_t)sv);
                else if (size == 0) mem_w8(c, dst, (uint8_t)sv);
                else mem_w32(c, dst, (uint32_t)sv);
                stored++;
            }
        } else if (conv == 'e' || conv == 'f' || conv == 'g' || conv == 'E' || conv == 'G' || conv == 'a') {
            int seen_digit = 0, seen_dot = 0, seen_exp = 0;
            for (; n < width && n < (int)sizeof buf - 1; ch = scan_get(in, &consumed)) {
                /* The empty branch accepts a sign, at the start or right after the exponent
                   letter; it falls through to the append below. */
                if ((ch == '-' || ch == '+') && (n == 0 || buf[n - 1] == 'e' || buf[n - 1] == 'E')) {
                } else if (ch >= '0' && ch <= '9') {
                    seen_digit = 1;
                } else if (ch == '.' && !seen_dot && !seen_exp) {
                    seen_dot = 1;
                } else if ((ch == 'e' || ch == 'E') && seen_digit && !seen_exp) {
                    seen_exp = 1;
                } else {
                    break;
                }
                buf[n++] = (char)ch;
            }
            scan_unget(in, ch, &consumed);
            buf[n] = 0;
            if (!seen_digit) return stored;
            const double v = strtod(buf, NULL);
            if (!suppress) {
                /* Without a length the target is a 4-byte float; l, ll and L mean an 8-byte
                   double. */
                if (size == 5 || size == 8 || size == 10) mem_wf64(c, scan_dest(c, &a, 8), v);
                else mem_wf32(c, scan_dest(c, &a, 4), (float)v);
                stored++;
            }
        } else if (conv == 's' || conv == 'c' || conv == '[') {
            uint8_t set[256];
            memset(set, 0, sizeof set);
            if (conv == '[') {
                int negate = 0;
                if (*p == '^') { negate = 1; p++; }
                /* A ']' directly after '[' or '[^' is a member of the set, not its end. */
                if (*p == ']') { set[(unsigned char)']'] = 1; p++; }
                for (; *p && *p != ']'; p++) {
                    /* A '-' forms a range only between two characters; last in the set it stands
                       for itself. k is an int so that a range up to 255 ends. */
                    if (p[1] == '-' && p[2] && p[2] != ']') {
                        for (int k = (unsigned char)p[0]; k <= (unsigned char)p[2]; k++) set[k] = 1;
                        p += 2;
                    } else {
                        set[(unsigned char)*p] = 1;
                    }
                }
                if (*p == ']') p++;
                if (negate) for (int k = 0; k < 256; k++) set[k] = !set[k];
            }
            const uint32_t unit = (wide || conv == 'C' || conv == 'S') ? 2u : 1u;
            uint32_t dst = 0;
            if (!suppress) dst = next32(&a);
            int count = 0;
            for (; count < width && ch >= 0; ch = scan_get(in, &consumed)) {
                if (conv == 's' && is_space(ch)) break;
                if (conv == '[' && !set[ch & 0xFF]) break;
                if (!suppress) {
                    host_ptr(c, dst + unit * (uint32_t)count, unit, "scanf destination");
                    if (unit == 2) mem_w16(c, dst + 2u * (uint32_t)count, (uint16_t)(ch & 0xFF));
                    else mem_w8(c, dst + (uint32_t)count, (uint8_t)ch);
                }
                count++;
            }
            scan_unget(in, ch, &consumed);
            if (!count) return stored;
            if (!suppress) {
                /* %c stores no terminator. The others need room for one unit more than the width:
                   %3s may write four. */
                if (conv != 'c') {
                    host_ptr(c, dst + unit * (uint32_t)count, unit, "scanf destination");
                    if (unit == 2) mem_w16(c, dst + 2u * (uint32_t)count, 0);
                    else mem_w8(c, dst + (uint32_t)count, 0);
                }
                stored++;
            }
        } else {
            scan_unget(in, ch, &consumed);
            return stored;
        }
    }
    return stored;
}
