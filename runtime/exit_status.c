#include <stdio.h>
#include <stdlib.h>

#include "recomp_status.h"

int recomp_host_exit_status(uint32_t guest_status) {
#if defined(_WIN32)
    return (int)guest_status; /* exit codes are 32 bits wide */
#else
    return guest_status <= 255u ? (int)guest_status : RECOMP_EXIT_GUEST_TOO_LARGE;
#endif
}

void recomp_exit_guest(uint32_t guest_status) {
    const int status = recomp_host_exit_status(guest_status);
    fflush(stdout);
    if ((uint32_t)status != guest_status) {
        fprintf(stderr,
                "umbra_recomp: the guest exited with status 0x%08x (%u), which does not fit an "
                "exit status here; exiting with %d\n",
                guest_status, guest_status, status);
    }
    fflush(stderr);
    exit(status);
}
