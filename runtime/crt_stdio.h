/* msvcrt's low-level files (_open, _read, _write ... with text-mode "\r\n"
 * translation) and its FILE streams over them (msvcrt's buffering), as
 * rows of the msvcrt table. */
#ifndef UMBRA_CRT_STDIO_H
#define UMBRA_CRT_STDIO_H

#include <stdint.h>

#include "host_imports.h"

/* The guest's _iob (20 FILE records of 32 bytes). */
uint32_t crt_stdio_iob(void);
void crt_stdio_init(CpuState *c, uint32_t fmode_va);
/* Flushes every stream (exit, _cexit, _flushall). */
void crt_stdio_flush_all(CpuState *c);
/* Where the guest's errno lives. */
void crt_stdio_set_errno_va(uint32_t va);
/* Sets the guest's errno. */
void crt_set_errno(CpuState *c, int e);


#endif
