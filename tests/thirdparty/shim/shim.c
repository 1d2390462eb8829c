/* A freestanding C library for the third-party test programs on i686 Windows:
 * kernel32 only, the few routines zlib, lz4 and their drivers call. The
 * program's entry point is shim_start; it splits the command line, calls main
 * and ends the process with main's status. Standard output is buffered and
 * written at exit; standard error is written at once. */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "assert.h"
#include "ctype.h"
#include "stdio.h"
#include "stdlib.h"
#include "string.h"

typedef void *HANDLE;
typedef unsigned long DWORD;
/* The called function pops its own arguments under stdcall, so the declarations below must match
   kernel32's parameter sizes exactly. */
#define IMPORT __declspec(dllimport) __stdcall
IMPORT __attribute__((noreturn)) void ExitProcess(unsigned code);
IMPORT HANDLE GetStdHandle(DWORD which);
IMPORT int WriteFile(HANDLE h, const void *buf, DWORD n, DWORD *done, void *overlapped);
IMPORT char *GetCommandLineA(void);
IMPORT HANDLE GetProcessHeap(void);
IMPORT void *HeapAlloc(HANDLE heap, DWORD flags, size_t n);
IMPORT void *HeapReAlloc(HANDLE heap, DWORD flags, void *p, size_t n);
IMPORT int HeapFree(HANDLE heap, DWORD flags, void *p);

#define HEAP_ZERO_MEMORY 0x8u

int main(int argc, char **argv);

/* ---- memory and strings ---------------------------------------------------- */

void *memcpy(void *dst, const void *src, size_t n) {
    void *d = dst;
    /* The instruction changes all three registers, so they are read-write operands. It copies
       upwards only while the direction flag is clear. */
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
    /* Copying upwards is right unless the destination starts inside the source. With src at 100
       and n = 10, a dst of 95 or 110 goes to memcpy, while 105 is copied from the end. A zero n
       always takes this branch. */
    if ((const char *)dst <= (const char *)src || (const char *)dst >= (const char *)src + n)
        return memcpy(dst, src, n);
    /* Overlap with the destination above: copy downwards. */
    void *d = (char *)dst + n - 1;
    const void *s = (const char *)src + n - 1;
    /* The direction flag must be cleared again, because compiled code and the other string
       instructions here expect it clear. */
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dst;
}

void *memset(void *dst, int v, size_t n) {
    void *d = dst;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(v) : "memory");
    return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *pa = a, *pb = b;
    for (size_t i = 0; i < n; i++) {
        /* Bytes are compared as unsigned, so 0x80 sorts above 0x7f. */
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
    return 0;
}

size_t strlen(const char *s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

int strncmp(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x != y) return x < y ? -1 : 1;
        /* Both strings end here, so nothing past the terminator is read. */
        if (!x) return 0;
    }
    return 0;
}

/* The largest size_t serves as no limit; the terminator ends the loop. */
int strcmp(const char *a, const char *b) { return strncmp(a, b, (size_t)-1); }

char *strcpy(char *dst, const char *src) { return memcpy(dst, src, strlen(src) + 1); }

char *strcat(char *dst, const char *src) {
    strcpy(dst + strlen(dst), src);
    return dst;
}

char *strchr(const char *s, int ch) {
    for (;; s++) {
        /* Tested before the terminator check, so a search for 0 returns the end of the string. */
        if (*s == (char)ch) return (char *)s;
        if (!*s) return NULL;
    }
}

int isdigit(int ch) { return ch >= '0' && ch <= '9'; }
int isspace(int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
int abs(int v) { return v < 0 ? -v : v; }

unsigned long strtoul(const char *s, char **end, int base) {
    while (isspace(*s)) s++;
    if (base == 0) base = 10;
    unsigned long v = 0;
    for (;; s++) {
        int d;
        if (*s >= '0' && *s <= '9') d = *s - '0';
        else if (*s >= 'a' && *s <= 'z') d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'Z') d = *s - 'A' + 10;
        else break;
        /* A digit too large for the base ends the number: "19" in base 8 gives 1 and leaves end at
           the 9. */
        if (d >= base) break;
        v = v * (unsigned long)base + (unsigned long)d;
    }
    if (end) *end = (char *)s;
    return v;
}

long strtol(const char *s, char **end, int base) {
    while (isspace(*s)) s++;
    /* The sign is taken off here and strtoul reads only the digits, so "-42" is parsed as 42 and
       then negated. */
    const int negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    const unsigned long v = strtoul(s, end, base);
    return negative ? -(long)v : (long)v;
}

int atoi(const char *s) { return (int)strtol(s, NULL, 10); }

/* ---- heap ----------------------------------------------------------------- */

void *malloc(size_t n) { return HeapAlloc(GetProcessHeap(), 0, n ? n : 1); }

void *calloc(size_t count, size_t size) {
    /* Dividing avoids the overflow that the product could have. With a 32-bit size_t and size 8, a
       count above 536870911 is refused. */
    if (size && count > (size_t)-1 / size) return NULL;
    const size_t n = count * size;
    /* A request for nothing still takes one byte, so a null result means only failure. */
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n ? n : 1);
}

void *realloc(void *p, size_t n) {
    /* HeapReAlloc needs an existing block, so a null pointer becomes a plain allocation. */
    if (!p) return malloc(n);
    return HeapReAlloc(GetProcessHeap(), 0, p, n ? n : 1);
}

void free(void *p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

/* ---- output ----------------------------------------------------------------- */

struct FILE {
    DWORD which; /* STD_OUTPUT_HANDLE or STD_ERROR_HANDLE */
    int buffered;
    /* Bytes waiting in buf, never more than its size; stays 0 for an unbuffered stream. */
    size_t used;
    char buf[4096];
};

static struct FILE out_stream = {(DWORD)-11, 1, 0, {0}};
static struct FILE err_stream = {(DWORD)-12, 0, 0, {0}};
FILE *const stdout = &out_stream;
FILE *const stderr = &err_stream;

static void write_handle(DWORD which, const char *s, size_t n) {
    DWORD done = 0;
    if (n) WriteFile(GetStdHandle(which), s, (DWORD)n, &done, NULL);
}

int fflush(FILE *f) {
    /* Null asks for all streams to be flushed, and stdout is the only one that holds text. */
    if (!f) f = stdout;
    write_handle(f->which, f->buf, f->used);
    f->used = 0;
    return 0;
}

static void put_bytes(FILE *f, const char *s, size_t n) {
    if (!f->buffered) {
        write_handle(f->which, s, n);
        return;
    }
    /* Older text must go out first to keep the order. With 4000 bytes waiting, 200 more would pass
       4096, so the 4000 are written and the 200 start an empty buffer. */
    if (f->used + n > sizeof f->buf) fflush(f);
    /* Text larger than the buffer is written directly; the flush above has already emptied the
       buffer. */
    if (n > sizeof f->buf) {
        write_handle(f->which, s, n);
        return;
    }
    memcpy(f->buf + f->used, s, n);
    f->used += n;
}

/* Where formatted text goes: a stream, or a bounded buffer. */
typedef struct Sink {
    /* When set, text goes to this stream and buf and cap are unused. */
    FILE *f;
    char *buf;
    /* len counts every character produced, even those that did not fit, as the return value of
       snprintf requires. */
    size_t cap, len;
} Sink;

static void sink_put(Sink *k, const char *s, size_t n) {
    if (k->f) {
        put_bytes(k->f, s, n);
    } else {
        for (size_t i = 0; i < n; i++) {
            /* One place is kept for the terminator: with cap 8 only indexes 0 to 6 are filled, and
               with cap 0 nothing is stored. */
            if (k->len + i + 1 < k->cap) k->buf[k->len + i] = s[i];
        }
    }
    k->len += n;
}

static void sink_pad(Sink *k, char ch, int count) {
    for (; count > 0; count--) sink_put(k, &ch, 1);
}

/* Walks the format once, sending literal runs and converted values to the sink, and returns the
   total length. It does not terminate the buffer; vsnprintf does that. */
static int format(Sink *k, const char *fmt, va_list ap) {
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            const char *q = p;
            while (*q && *q != '%') q++;
            sink_put(k, p, (size_t)(q - p));
            /* Steps back by one because the loop's own p++ then lands on the '%' or the
               terminator. */
            p = q - 1;
            continue;
        }
        p++;
        int left = 0, zero = 0, width = 0, longs = 0;
        for (;; p++) {
            if (*p == '-') left = 1;
            else if (*p == '0') zero = 1;
            else break;
        }
        if (*p == '*') {
            width = va_arg(ap, int);
            p++;
        }
        while (isdigit(*p)) width = width * 10 + (*p++ - '0');
        for (;; p++) {
            if (*p == 'l') longs++;
            else if (*p == 'z') longs = sizeof(size_t) > 4 ? 2 : 0;
            else if (*p != 'h') break;
        }
        /* Large enough for the longest number, 18446744073709551615 with 20 digits; the sign is
           written separately. */
        char tmp[24];
        const char *text = tmp;
        size_t n = 0;
        int negative = 0;
        switch (*p) {
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'p': {
                unsigned long long v;
                const int is_signed = *p == 'd' || *p == 'i';
                if (*p == 'p') v = (uintptr_t)va_arg(ap, void *);
                else if (longs >= 2) v = va_arg(ap, unsigned long long);
                else if (longs == 1) v = va_arg(ap, unsigned long);
                else v = va_arg(ap, unsigned int);
                if (is_signed) {
                    /* The cast to the argument's own width restores the sign: -5 read as an
                       unsigned int is 4294967291, and the cast to int makes it -5 again. */
                    const long long s = longs >= 2 ? (long long)v : longs == 1 ? (long)v : (int)v;
                    negative = s < 0;
                    /* Negating as unsigned also works for the most negative value, whose magnitude
                       has no signed form. */
                    v = negative ? 0 - (unsigned long long)s : (unsigned long long)s;
                }
                const unsigned base = (*p == 'x' || *p == 'X' || *p == 'p') ? 16u : 10u;
                const char *digits = *p == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
                char *e = tmp + sizeof tmp;
                /* Digits are produced from the lowest up, so they fill tmp backwards from its end.
                   The test at the bottom lets zero print one digit. */
                do {
                    *--e = digits[v % base];
                    v /= base;
                } while (v);
                text = e;
                n = (size_t)(tmp + sizeof tmp - e);
                break;
            }
            case 'c':
                tmp[0] = (char)va_arg(ap, int);
                n = 1;
                break;
            case 's':
                text = va_arg(ap, const char *);
                if (!text) text = "(null)";
                n = strlen(text);
                break;
            case '%':
                tmp[0] = '%';
                n = 1;
                break;
            default:
                /* An unknown conversion, or a '%' at the end of the format, stops here; text
                   already sent stays sent. */
                return -1;
        }
        /* The sign takes up width too. For -42 the pad in %5d and %05d is 5 - 2 - 1 = 2: spaces go
           before the sign, giving "  -42", and zeros after it, giving "-0042". */
        const int pad = width - (int)n - negative;
        if (!left && !zero) sink_pad(k, ' ', pad);
        if (negative) sink_put(k, "-", 1);
        if (!left && zero) sink_pad(k, '0', pad);
        sink_put(k, text, n);
        if (left) sink_pad(k, ' ', pad);
    }
    return (int)k->len;
}

int vfprintf(FILE *f, const char *fmt, va_list ap) {
    Sink k = {f, NULL, 0, 0};
    return format(&k, fmt, ap);
}

int vsnprintf(char *buf, size_t cap, const char *fmt, va_list ap) {
    Sink k = {NULL, buf, cap, 0};
    const int n = format(&k, fmt, ap);
    /* Terminates after the text, or in the last byte if it was cut: "hello" with cap 4 leaves
       "hel" and still returns 5. */
    if (cap) buf[k.len < cap ? k.len : cap - 1] = 0;
    return n;
}

int fprintf(FILE *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

int printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int snprintf(char *buf, size_t cap, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, cap, fmt, ap);
    va_end(ap);
    return n;
}

int fputs(const char *s, FILE *f) {
    put_bytes(f, s, strlen(s));
    return 0;
}

/* Compilers write some fprintf and printf calls as fwrite and putchar. */
size_t fwrite(const void *p, size_t size, size_t count, FILE *f) {
    put_bytes(f, p, size * count);
    return count;
}

int puts(const char *s) {
    fputs(s, stdout);
    put_bytes(stdout, "\n", 1);
    return 0;
}

int fputc(int ch, FILE *f) {
    const char c = (char)ch;
    put_bytes(f, &c, 1);
    /* Returned as unsigned, so the byte 0xff gives 255 and not EOF. */
    return (unsigned char)c;
}

int putchar(int ch) { return fputc(ch, stdout); }

/* ---- process ---------------------------------------------------------------- */

void exit(int status) {
    /* ExitProcess knows nothing of this buffer, so text still waiting would be lost without the
       flush. */
    fflush(stdout);
    ExitProcess((unsigned)status);
}

void abort(void) {
    fputs("abort\n", stderr);
    /* Leaves through exit, so buffered standard output is still written. */
    exit(3);
}

void shim_assert_failed(const char *expr, const char *file, int line) {
    fprintf(stderr, "assertion failed: %s (%s:%d)\n", expr, file, line);
    exit(3);
}

/* GCC calls this from main for static constructors; C code has none. */
void __main(void) {}

/* The command line split at blanks, double quotes grouping. */
static int split_command_line(char *line, char **argv, int cap) {
    /* Words are packed in place: w writes behind p, which is possible because dropping quotes only
       shortens the text. The line a "b c" gives the two words a and b c. */
    int argc = 0;
    char *w = line;
    for (char *p = line; *p;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        /* The last slot is kept for the closing NULL, so a cap of 64 stores at most 63 words;
           further words are read but not stored. */
        if (argc + 1 < cap) argv[argc++] = w;
        int quoted = 0;
        for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
            if (*p == '"') quoted = !quoted;
            else *w++ = *p;
        }
        /* p must move past the blank before the terminator is written. Without dropped quotes w
           points at that same blank, and the outer loop would take the new 0 for the end of the
           line. */
        if (*p) p++;
        *w++ = 0;
    }
    argv[argc] = NULL;
    return argc;
}

void __stdcall shim_start(void) {
    /* argv points into this buffer, so both must last as long as main runs. */
    static char line[4096];
    static char *argv[64];
    const char *cmd = GetCommandLineA();
    size_t n = strlen(cmd);
    /* A longer command line is cut to 4095 characters. */
    if (n >= sizeof line) n = sizeof line - 1;
    memcpy(line, cmd, n);
    line[n] = 0;
    const int argc = split_command_line(line, argv, 64);
    /* The entry point has no caller to return to, so it ends through exit, which also flushes
       standard output. */
    exit(main(argc, argv));
}
