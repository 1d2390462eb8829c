/* What the runtime refuses, one scenario per first argument: a wild pointer
 * handed to an import, a variable of msvcrt.dll the runtime has no storage
 * for, the %n conversion, a longjmp into a frame that has returned, and running a
 * command (refused to the guest, which goes on); and what it does not refuse: a longjmp back to
 * its setjmp, and the processor features lifted code has. Built with msvcrt's own printf. */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

__declspec(dllimport) extern int _sys_nerr;

static jmp_buf stale;
static __attribute__((noinline)) int arm(void) { return setjmp(stale); }

int main(int argc, char **argv) {
    const char *what = argc > 1 ? argv[1] : "";
    volatile size_t n = 16;
    volatile uintptr_t wild = 0x12345678u;
    if (strcmp(what, "wild") == 0) {
        memset((void *)wild, 0, n);
    } else if (strcmp(what, "data") == 0) {
        printf("%d\n", _sys_nerr);
    } else if (strcmp(what, "percent-n") == 0) {
        int count = 0;
        printf("abc%n\n", &count);
    } else if (strcmp(what, "longjmp") == 0) {
        static jmp_buf jb;
        volatile int v = setjmp(jb);
        if (v == 0) longjmp(jb, 3);
        printf("longjmp came back with %d\n", v);
        return 0;
    } else if (strcmp(what, "longjmp-stale") == 0) {
        arm();
        longjmp(stale, 3); /* into arm's frame, which has returned */
    } else if (strcmp(what, "features") == 0) {
        /* what CPUID tells lifted code: no MMX, no SSE (Wine answers for the host) */
        printf("mmx %d sse %d sse2 %d\n", IsProcessorFeaturePresent(PF_MMX_INSTRUCTIONS_AVAILABLE),
               IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE),
               IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE));
        return 0;
    } else if (strcmp(what, "system") == 0) {
        printf("system %d popen %s\n", system("echo hi"), _popen("ls", "r") ? "opened" : "refused");
        return 0;
    }
    printf("not stopped\n");
    return 0;
}
