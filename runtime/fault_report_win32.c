/* Fault reports on Windows: access violations and stack overflows, seen by
 * a vectored exception handler before any other. */
#if defined(_WIN32)
#include "fault_report.h"

#include <windows.h>

#include "recomp_status.h"

/* Stack kept for the handler when the thread's stack overflows. */
#define HANDLER_STACK_RESERVE (64u * 1024u)

void fault_report_write(const char *msg, size_t n) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), msg, (DWORD)n, &written, NULL);
}

static LONG CALLBACK on_exception(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *rec = info->ExceptionRecord;
    const void *pc = rec->ExceptionAddress;
    int explained = 0;
    if (rec->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        explained = fault_report_explain(0, pc, 1);
    } else if (rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && rec->NumberParameters >= 2) {
        explained = fault_report_explain((uintptr_t)rec->ExceptionInformation[1], pc, 0);
    }
    if (explained) ExitProcess(RECOMP_EXIT_GUEST_FAULT);
    return EXCEPTION_CONTINUE_SEARCH;
}

void fault_report_thread_init(size_t host_stack_size) {
    (void)host_stack_size; /* Windows names stack overflows itself */
    ULONG reserve = HANDLER_STACK_RESERVE;
    SetThreadStackGuarantee(&reserve);
}

/* Faults are not handed to the guest's handlers on Windows: a jump out of a
 * vectored handler is not safe there. */
void fault_report_after_jump(void) {}

const char *fault_report_install_handlers(void) {
    if (!AddVectoredExceptionHandler(1, on_exception)) return "cannot install the fault handler";
    return NULL;
}

#endif
