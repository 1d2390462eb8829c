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
/* msvcrt's text for an errno value (strerror). */
const char *crt_error_text(uint32_t e);
/* Sets the guest's errno. */
void crt_set_errno(CpuState *c, int e);


/* The rows of msvcrt.dll's table that this file implements. */
void host__close(CpuState *c);
void host__fdopen(CpuState *c);
void host__filelengthi64(CpuState *c);
void host__fileno(CpuState *c);
void host__flushall(CpuState *c);
void host__fseeki64(CpuState *c);
void host__fstat64(CpuState *c);
void host__ftelli64(CpuState *c);
void host__get_osfhandle(CpuState *c);
void host__isatty(CpuState *c);
void host__wopen(CpuState *c);
void host__fstati64(CpuState *c);
void host__stati64(CpuState *c);
void host__utime(CpuState *c);
void host_freopen(CpuState *c);
void host_perror(CpuState *c);
void host_wprintf(CpuState *c);
void host_vwprintf(CpuState *c);
void host_fwprintf(CpuState *c);
void host_vfwprintf(CpuState *c);
void host_swprintf(CpuState *c);
void host_vswprintf(CpuState *c);
void host__snwprintf(CpuState *c);
void host__vsnwprintf(CpuState *c);
void host_tmpnam(CpuState *c);
void host__lseek(CpuState *c);
void host__lseeki64(CpuState *c);
void host__open(CpuState *c);
void host__popen(CpuState *c);
void host__read(CpuState *c);
void host__scprintf(CpuState *c);
void host__setmode(CpuState *c);
void host__snprintf(CpuState *c);
void host__vscprintf(CpuState *c);
void host__vsnprintf(CpuState *c);
void host__wfopen(CpuState *c);
void host__write(CpuState *c);
void host_clearerr(CpuState *c);
void host_fclose(CpuState *c);
void host_feof(CpuState *c);
void host_ferror(CpuState *c);
void host_fflush(CpuState *c);
void host_fgetc(CpuState *c);
void host_fgetpos(CpuState *c);
void host_fgets(CpuState *c);
void host_fgetwc(CpuState *c);
void host_fopen(CpuState *c);
void host_fprintf(CpuState *c);
void host_fputc(CpuState *c);
void host_fputs(CpuState *c);
void host_fputwc(CpuState *c);
void host_fread(CpuState *c);
void host_fscanf(CpuState *c);
void host_fseek(CpuState *c);
void host_fsetpos(CpuState *c);
void host_ftell(CpuState *c);
void host_fwrite(CpuState *c);
void host_getchar(CpuState *c);
void host_printf(CpuState *c);
void host_putchar(CpuState *c);
void host_puts(CpuState *c);
void host_remove(CpuState *c);
void host_rename(CpuState *c);
void host_rewind(CpuState *c);
void host_scanf(CpuState *c);
void host_setbuf(CpuState *c);
void host_setvbuf(CpuState *c);
void host_sprintf(CpuState *c);
void host_sscanf(CpuState *c);
void host_system(CpuState *c);
void host_tmpfile(CpuState *c);
void host_ungetc(CpuState *c);
void host_ungetwc(CpuState *c);
void host_vfprintf(CpuState *c);
void host_vprintf(CpuState *c);
void host_vsprintf(CpuState *c);

#endif
