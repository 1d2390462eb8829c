/* Exit statuses of umbra_recomp besides the guest's own exit code. */
#ifndef UMBRA_RECOMP_STATUS_H
#define UMBRA_RECOMP_STATUS_H

enum {
    RECOMP_EXIT_SETUP = 1,        /* bad command line, no game, image does not load */
    RECOMP_EXIT_GUEST_FAULT = 70, /* untranslated instruction, unknown target, missing import,
                                     access to unmapped guest memory */
};

#endif
