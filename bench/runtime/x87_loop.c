/* An x87-heavy loop as compiled floating-point code is: double arithmetic,
 * a long double accumulator, conversions to and from 64-bit integers and to
 * int (each a control-word change with GCC), compares. Freestanding over
 * kernel32 (tests/thirdparty/shim); prints the results through their bits.
 *
 *   x87_loop <iterations> */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t bits(double d) {
    uint64_t b;
    memcpy(&b, &d, 8);
    return b;
}

int main(int argc, char **argv) {
    const int n = argc > 1 ? atoi(argv[1]) : 1000000;
    double acc = 0.0, x = 0.0;
    long double lacc = 0.0L;
    long long isum = 0;
    int below = 0;
    for (int i = 0; i < n; i++) {
        x += 0.001;
        const double p = ((x * 1.5 + 2.25) * x - 0.75) * x + 1.0;
        const double q = p / (1.0 + x * x);
        acc += q;
        lacc += (long double)q * (long double)(i & 1023);
        isum += (long long)(q * 1000.0);
        isum ^= (long long)(double)(isum >> 3);
        if (q < acc * 0.5) below += (int)q & 7;
    }
    printf("acc %llx lacc %llx isum %llx below %d\n", (unsigned long long)bits(acc),
           (unsigned long long)bits((double)lacc), (unsigned long long)isum, below);
    return 0;
}
