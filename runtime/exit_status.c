#include <stdio.h>
#include <stdlib.h>

#include "host_platform.h"
#include "recomp_status.h"

int recomp_host_exit_status(uint32_t guest_status) { return host_exit_status(guest_status); }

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
