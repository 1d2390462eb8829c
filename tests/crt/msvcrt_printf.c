/* msvcrt's own printf family (built with -D__USE_MINGW_ANSI_STDIO=0), one
 * line per case: floating point in every conversion with its rounding,
 * infinities and NaNs, integers of every size, characters and strings, and
 * the wide forms. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Copies the 64 bits unchanged, where a cast would convert the integer's numeric value. With all
   exponent bits set and a zero fraction, 0x7FF0000000000000 becomes positive infinity; a nonzero
   fraction makes a NaN. */
static double bits(unsigned long long b) {
    double d;
    memcpy(&d, &b, 8);
    return d;
}

int main(void) {
    /* Each entry must consume exactly one double, because the loop passes a single value to
       whichever format it has reached. */
    static const char *const float_formats[] = {
        "%e", "%E", "%f", "%g", "%G", "%a", "%A", "%.0f", "%.0e", "%#.0f", "%.1f", "%.3e",
        "%.17g", "%10.2f", "%-10.1f|", "%+.2f", "% .3g", "%08.3f", "%#g", "%.20f", "%5.1f",
        "%.2a", "%.0g", "%F",
    };
    /* 0.5, 1.5 and 2.5 are exact ties for "%.0f": rounding half to even gives 0, 2, 2, rounding
       half away from zero 1, 2, 3. 0.35 is no tie for "%.1f", since its double lies slightly
       below. */
    const double values[] = {
        0.0, -0.0, 0.5, 1.5, 2.5, 0.25, 0.35, 10.0, 1234.5, 123456789.0, 1e-5, 1e22, 1e300,
        5e-324, 1.0 / 3, -3.14159, bits(0x7FF0000000000000ull), bits(0xFFF0000000000000ull),
        bits(0xFFF8000000000000ull), bits(0x7FF8000000000000ull), bits(0x7FF4000000000000ull),
    };
    /* The longest text is 1e300 under "%.20f": 301 digits, the point and 20 decimals, 322
       characters. */
    char buf[512];
    for (size_t f = 0; f < sizeof float_formats / sizeof float_formats[0]; f++) {
        printf("%-8s", float_formats[f]);
        for (size_t v = 0; v < sizeof values / sizeof values[0]; v++) {
            snprintf(buf, sizeof buf, float_formats[f], values[v]);
            printf(" [%s]", buf);
        }
        printf("\n");
    }
    printf("[%d][%i][%u][%x][%X][%o][%#x][%#o][%+d][% d][%05d][%-5d][%.3d][%.0d]\n", -42, 42,
           4000000000u, 255, 255, 8, 255, 8, 5, 5, 42, 42, 7, 0);
    printf("[%hd][%hu][%ld][%lu][%lld][%I64d][%I64x][%I32d][%zu][%jd][%td]\n", 70000, 70000,
           -5L, 5UL, -1LL << 40, 1LL << 40, 0x123456789abcULL, 12, (size_t)3, 4LL, 5);
    printf("[%c][%5c][%-3c][%s][%8s][%-8s][%.2s][%s][%ls][%S][%hs][%p][%5%][%%]\n", 'A', 'b', 'c',
           "str", "right", "left", "cut", (char *)0, L"wide", L"WS", "hs", (void *)0x401000);
    printf("[%*d][%-*d][%.*f][%*.*e]\n", 6, 1, 6, 2, 2, 3.14159, 12, 3, 2.5);
    int n = sprintf(buf, "%s-%d", "sprintf", 12);
    printf("%s %d ", buf, n);
    /* The text does not fit in 5 characters, so msvcrt returns a negative count and stores "trunc"
       without a terminator; "%.5s" keeps the read inside what was written. */
    n = _snprintf(buf, 5, "%s", "truncated");
    printf("%d %.5s ", n, buf);
    n = _snprintf(buf, sizeof buf, "%05.1f", 9.96);
    printf("%d %s\n", n, buf);
    fprintf(stdout, "fprintf %s\n", "to stdout");
    fflush(stdout);
    wchar_t wbuf[64];
    /* In msvcrt's wide functions %s and %c take wide arguments and %S and %C narrow ones, the
       reverse of the narrow family. */
    wprintf(L"[%s][%S][%c][%C][%5d][%.2f][%e]\n", L"wide", "narrow", L'w', 'n', 42, 2.5, 1e10);
    n = swprintf(wbuf, 64, L"%s-%d", L"swprintf", 7);
    wprintf(L"%s %d ", wbuf, n);
    n = _snwprintf(wbuf, 4, L"%s", L"truncated");
    wprintf(L"%d %.4s\n", n, wbuf);
    fwprintf(stdout, L"fwprintf %ls\n", L"to stdout");
    return 0;
}
