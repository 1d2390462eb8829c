/* Formatted output to the two standard streams: the freestanding C library
 * shim writes through kernel32 and formats %d %i %u %x %X %c %s %p %% with
 * flags '-' and '0', a width and the length modifiers hh h l ll z. */
#ifndef SHIM_STDIO_H
#define SHIM_STDIO_H
#include <stdarg.h>
#include <stddef.h>
typedef struct FILE FILE;
extern FILE *const stdout;
extern FILE *const stderr;
#define EOF (-1)
int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(FILE *f, const char *fmt, va_list ap);
int snprintf(char *buf, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char *buf, size_t cap, const char *fmt, va_list ap);
int puts(const char *s);
int putchar(int ch);
int fputs(const char *s, FILE *f);
int fputc(int ch, FILE *f);
size_t fwrite(const void *p, size_t size, size_t count, FILE *f);
int fflush(FILE *f);
#endif
