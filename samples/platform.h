/* The little the sample needs from its operating system. Two implementations:
 * platform_win32.c (kernel32 only, no C runtime: the stand-in VAULTEX.EXE)
 * and platform_posix.c (the same program built natively for comparison). */
#ifndef SAMPLE_PLATFORM_H
#define SAMPLE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

/* Writes bytes to standard output (fd 1) or standard error (fd 2). */
void plat_write(int fd, const char *s, uint32_t n);
/* The arguments after the program name, as one line. */
const char *plat_arguments(void);
/* Reads a file below the game folder ("Data/name"); returns its length or -1.
 * The result is cut at cap bytes. */
int32_t plat_read_file(const char *name, void *buf, uint32_t cap);
void *plat_alloc(uint32_t n);
void plat_free(void *p);
uint32_t plat_ticks_ms(void);

/* The program itself; its result is the exit code. */
int sample_main(void);

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int v, size_t n);
int memcmp(const void *a, const void *b, size_t n);

#endif
