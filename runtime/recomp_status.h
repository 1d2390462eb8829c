/* Exit statuses of umbra_recomp, and how the guest's own exit status becomes
 * the host's.
 *
 * The guest's status (ExitProcess, or EAX when the entry point returns) is a
 * 32-bit value. On Windows it is the process's exit code unchanged. On POSIX
 * systems a status holds 8 bits, so:
 *   0                   exits with 0;
 *   1 to 255            exit with the same number (a guest's 1 or 70 looks like
 *                       the runtime's own statuses below; the runtime's
 *                       failures always say why on standard error);
 *   256 and above       exit with 255 after a line on standard error naming the
 *                       full status: a non-zero status never becomes 0, and a
 *                       Windows status such as 0xC0000005 does not pose as a
 *                       small one (or as one of the runtime's). */
#ifndef UMBRA_RECOMP_STATUS_H
#define UMBRA_RECOMP_STATUS_H

#include <stdint.h>

enum {
    RECOMP_EXIT_SETUP = 1,        /* bad command line, no game, image does not load */
    RECOMP_EXIT_GUEST_FAULT = 70, /* untranslated instruction, unknown target, missing import,
                                     access to unmapped guest memory, host stack exhausted */
    RECOMP_EXIT_GUEST_TOO_LARGE = 255, /* POSIX: a guest status that does not fit 8 bits */
};

/* The host exit status for a guest exit status, as above. */
int recomp_host_exit_status(uint32_t guest_status);

/* Flushes the standard streams and ends the process with the guest's status. */
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noreturn))
#endif
void recomp_exit_guest(uint32_t guest_status);

#endif
