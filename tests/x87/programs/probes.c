/* The two probes of exact x87 arithmetic: a 64-bit integer compared with a
 * double and a quotient of long doubles (both independent of the precision
 * control), and a sum whose double result depends on it (rounded once at 53
 * bits under 0x027F, twice, at 64 and then at 53 bits, under 0x037F). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

__attribute__((noinline)) int cmp(long long i, double r) {
    long double x = (long double)i;
    return x < r ? -1 : x > r ? 1 : 0;
}

__attribute__((noinline)) double quot(long long s) { return (double)((long double)s / 1e18L); }

static uint64_t bits(double d) {
    uint64_t b;
    memcpy(&b, &d, 8);
    return b;
}

static void set_cw(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

/* 1 + 0x1.0000000008p-53, computed on the x87 and stored as a double. */
__attribute__((noinline)) double sum(volatile double *a, volatile double *b) { return *a + *b; }

int main(void) {
    volatile double one = 1.0, tiny = 0x1.0000000008p-53;
    printf("cmp=%d q=%llx\n", cmp(9007199254740993LL, 9007199254740992.0),
           (unsigned long long)bits(quot(2718281828459045235LL)));
    set_cw(0x027F);
    printf("027f: %llx\n", (unsigned long long)bits(sum(&one, &tiny)));
    set_cw(0x037F);
    printf("037f: %llx\n", (unsigned long long)bits(sum(&one, &tiny)));
    return 0;
}
