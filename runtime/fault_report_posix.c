/* Fault reports on POSIX systems: SIGSEGV and SIGBUS, handled on an
 * alternate stack so that a host stack overflow can be reported too. */
#if !defined(_WIN32)
#define _GNU_SOURCE 1
#include "fault_report.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include "recomp_status.h"

/* Faults this far below the lowest address of the stack count as its
 * overflow: a frame may skip the guard page. */
#define STACK_OVERFLOW_REACH ((uintptr_t)1 << 20)

void fault_report_write(const char *msg, size_t n) {
    while (n) {
        const ssize_t r = write(2, msg, n);
        if (r <= 0) return;
        msg += r;
        n -= (size_t)r;
    }
}

static const void *fault_pc(const void *ctx) {
    const ucontext_t *uc = ctx;
#if defined(__linux__) && defined(__x86_64__)
    return (const void *)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__linux__) && defined(__aarch64__)
    return (const void *)uc->uc_mcontext.pc;
#elif defined(__APPLE__) && defined(__x86_64__)
    return (const void *)uc->uc_mcontext->__ss.__rip;
#elif defined(__APPLE__) && defined(__aarch64__)
    return (const void *)uc->uc_mcontext->__ss.__pc;
#else
    (void)uc;
    return NULL;
#endif
}

/* Whether the faulting access was a write, where the platform says. */
static int fault_is_write(const void *ctx) {
#if defined(__linux__) && defined(__x86_64__)
    const ucontext_t *uc = ctx;
    return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)ctx;
    return 0;
#endif
}

static void on_fault(int sig, siginfo_t *info, void *ctx) {
    fault_report_deliver((uintptr_t)info->si_addr, fault_pc(ctx), fault_is_write(ctx));
    if (fault_report_explain((uintptr_t)info->si_addr, fault_pc(ctx), 0)) _exit(RECOMP_EXIT_GUEST_FAULT);
    /* Not the guest's doing: the default action with the original signal. */
    signal(sig, SIG_DFL);
    raise(sig);
}

void fault_report_thread_init(size_t host_stack_size) {
    /* The handler needs a stack of its own when the thread's is used up. */
    /* Room for the guest's unhandled-exception filter as well, which runs
     * in the handler. */
    static _Thread_local char alt[512 * 1024];
    stack_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_sp = alt;
    ss.ss_size = sizeof alt;
    sigaltstack(&ss, NULL);
    if (host_stack_size) {
        /* This frame is within a page or two of the top of the thread's
         * stack; the stack spans host_stack_size below it. */
        char here;
        const uintptr_t top = (uintptr_t)&here + 8192u;
        g_fault.stack_hi = top;
        g_fault.stack_lo = top - host_stack_size - STACK_OVERFLOW_REACH;
    }
}

void fault_report_after_jump(void) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSEGV);
    sigaddset(&set, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &set, NULL);
}

const char *fault_report_install_handlers(void) {
    fault_report_thread_init(0);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSEGV, &sa, NULL) != 0 || sigaction(SIGBUS, &sa, NULL) != 0)
        return "cannot install the fault handler";
    return NULL;
}

#endif
