/* msvcrt's printf and scanf families over guest memory: formats read their
 * arguments from the guest stack (a cursor into it, as a va_list is on x86),
 * and text matches what msvcrt.dll prints under Wine 8: three-digit
 * exponents, ties rounded away from zero, "1.#INF00" and "-1.#IND00". */
#ifndef UMBRA_CRT_FORMAT_H
#define UMBRA_CRT_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "recomp_cpu.h"

/* Receives output bytes; returns 0 to stop (a failed write). */
typedef int (*CrtSink)(void *ctx, const char *p, size_t n);

/* Formats the guest string fmt with arguments at guest address *args
 * (advanced past what was read). Returns the bytes produced, or -1 when the
 * sink failed. */
int64_t crt_format(CpuState *c, const char *fmt, uint32_t args, CrtSink sink, void *ctx);

/* The wprintf family's form: fmt is UTF-16 (len units, code units above 255
 * print as '?'), %s and %c take wide arguments and %S and %C narrow ones;
 * the output is bytes all the same (the "C" locale's multibyte form). */
int64_t crt_format_wide(CpuState *c, const uint16_t *fmt, uint32_t len, uint32_t args, CrtSink sink,
                        void *ctx);

/* Input for scanf: the next byte or -1, and giving one back. */
typedef struct CrtSource {
    int (*get)(void *ctx);
    void (*unget)(void *ctx, int ch);
    void *ctx;
} CrtSource;

/* Reads by the guest format fmt, storing through the guest pointers at
 * *args. Returns the number of fields stored, or -1 (EOF) when input ended
 * before the first conversion. */
int crt_scan(CpuState *c, const char *fmt, uint32_t args, const CrtSource *in);

#endif
