/* The few host services the import tables need, one implementation per
 * platform (host_platform_posix.c, host_platform_win32.c). */
#ifndef UMBRA_HOST_PLATFORM_H
#define UMBRA_HOST_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

/* Monotonic nanoseconds. */
uint64_t host_now_ns(void);
/* Wall-clock time in 100 ns units since 1601-01-01 UTC (a FILETIME). */
uint64_t host_filetime_now(void);
void host_sleep_ms(uint32_t ms);

/* The host's standard streams: 0 input, 1 output, 2 error. host_write writes
 * everything (1) or fails (0); host_read returns the bytes read, 0 at end of
 * input, -1 on an error. */
int host_write(int fd, const uint8_t *p, uint32_t n);
int64_t host_read(int fd, uint8_t *p, uint32_t n);
int host_isatty(int fd);
/* What a standard stream is, as GetFileType says it: 1 a file, 2 a terminal, 3 a pipe. */
int host_std_kind(int fd);

uint32_t host_process_id(void);

/* The Windows path the guest sees for a host path: itself on Windows, and
 * under Wine's Z: drive (the host's root, absolute) elsewhere. Returns the
 * length written (cap > 0). */
uint32_t host_windows_path(const char *path, char *out, uint32_t cap);

/* Runs fn on a new thread with a stack of stack_size bytes (guard below it
 * where the host lets it be chosen) and waits for it. 0 when it cannot start. */
int host_run_thread(void (*fn)(void), size_t stack_size, size_t guard_size);

/* The last part of a host path. */
const char *host_base_name(const char *path);

/* The process's exit status for a guest's (recomp_status.h). */
int host_exit_status(uint32_t guest_status);

/* The host's environment, "NAME=value" entries ending with NULL. */
char **host_environment(void);

#endif
