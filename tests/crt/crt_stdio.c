/* Files below Data/ through stdio (text and binary modes, positions, give-back,
 * remove and rename), standard input, and the C library's sorting, number
 * parsing, generator, mathematics, character classes and calendar. */
#include <ctype.h>
#include <fcntl.h>
#include <io.h>
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Drives the C library through one fixed sequence of calls and prints what each answers. The file
   steps form a chain on Data/out.txt: it is written, read back in both modes, appended to, then
   renamed and removed, so each step relies on the bytes left by the ones before. Sorting, parsing,
   mathematics and calendar calls follow on constant inputs, and standard input is drained last. */
static int by_value(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

/* order is the element's position before sorting, so the output shows where elements with equal
   keys ended up. */
struct pair { int key, order; };
/* order is ignored, so equal keys compare as 0. The subtraction has the right sign because the
   keys used here are small. */
static int by_key(const void *a, const void *b) {
    return ((const struct pair *)a)->key - ((const struct pair *)b)->key;
}

int main(int argc, char **argv) {
    printf("argc %d\n", argc);
    /* The Data folder must already exist; otherwise the open fails and the program returns 1. */
    FILE *f = fopen("Data/out.txt", "w");
    if (!f) return 1;
    fprintf(f, "line one\nline %d\n", 2);
    fputs("third\n", f);
    fclose(f);
    /* Binary mode shows the line ends as stored. The text has 9 + 7 + 6 = 22 characters; with CR
       LF for its three newlines that makes 25 bytes. */
    f = fopen("Data/out.txt", "rb");
    char buf[256];
    size_t n = fread(buf, 1, sizeof buf, f);
    printf("binary size %u:", (unsigned)n);
    for (size_t i = 0; i < n; i++) printf(" %02x", (unsigned char)buf[i]);
    printf("\n");
    fclose(f);
    f = fopen("Data/out.txt", "r");
    while (fgets(buf, sizeof buf, f)) printf("text [%s] at %ld\n", strtok(buf, "\n"), ftell(f));
    printf("eof %d\n", feof(f) != 0);
    /* Offset 5 is the "o" of "one". The seek also clears the end-of-file flag left by the loop.
       After the give-back and second read the position is 6. */
    fseek(f, 5, SEEK_SET);
    int ch = fgetc(f);
    ungetc(ch, f);
    const int again_ch = fgetc(f);
    printf("char %c %c at %ld\n", ch, again_ch, ftell(f));
    fclose(f);
    f = fopen("Data/out.txt", "a+");
    fputs("appended\n", f);
    /* Append mode writes at the end wherever the position is. A seek is required between writing
       and reading on the same stream. */
    fseek(f, 0, SEEK_SET);
    printf("first after append: %s", fgets(buf, sizeof buf, f));
    fclose(f);
    int fd = _open("Data/out.txt", _O_RDONLY | _O_BINARY);
    const int got_bytes = _read(fd, buf, 4);
    printf("_read %d, _lseek %ld\n", got_bytes, _lseek(fd, 0, SEEK_END));
    _close(fd);
    int renamed = rename("Data/out.txt", "Data/moved.txt");
    int removed = remove("Data/moved.txt");
    int again = remove("Data/moved.txt");
    printf("rename %d remove %d again %d\n", renamed, removed, again);
    printf("missing %s\n", fopen("Data/none.txt", "r") ? "opened" : "not found");

    int v[] = {5, 3, 9, 1, 7, 2, 8, 6, 4, 0, 11, 10, 15, 13, 12, 14, 19, 17, 16, 18};
    qsort(v, sizeof v / sizeof v[0], sizeof v[0], by_value);
    for (size_t i = 0; i < sizeof v / sizeof v[0]; i++) printf("%d ", v[i]);
    int key = 7;
    int *hit = bsearch(&key, v, sizeof v / sizeof v[0], sizeof v[0], by_value);
    printf("| 7 at %d\n", hit ? (int)(hit - v) : -1);
    struct pair p[6] = {{2, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}, {2, 5}};
    qsort(p, 6, sizeof p[0], by_key);
    for (int i = 0; i < 6; i++) printf("%d.%d ", p[i].key, p[i].order);
    static struct pair many[300];
    /* 300 elements share at most 23 keys, so there are many ties, whose order qsort does not
       promise. The sum below depends on every position, so a different placement of ties would
       show. */
    for (int i = 0; i < 300; i++) many[i] = (struct pair){(i * 37 + 11) % 23, i};
    qsort(many, 300, sizeof many[0], by_key);
    unsigned sum = 0;
    for (int i = 0; i < 300; i++) sum = sum * 31u + (unsigned)many[i].order;
    printf("| 300 with ties: %08x\n", sum);

    char *end;
    double d = strtod("  3.25e2xyz", &end);
    printf("strtod %.2f rest %s; ", d, end);
    printf("strtol %ld %ld %lu; ", strtol("-0x1F", NULL, 16), strtol("777", NULL, 8),
           strtoul("4000000000", NULL, 10));
    printf("atoi %d; atof %.3f\n", atoi("42abc"), atof("-1.5e-3"));
    srand(7);
    /* Separate initialisers run in order; as printf arguments the three calls could be evaluated
       in any order. */
    int r1 = rand(), r2 = rand(), r3 = rand();
    printf("rand %d %d %d\n", r1, r2, r3);
    printf("math %.6f %.6f %.6f %.6f %.6f %.3f %.3f %.6f\n", sqrt(2.0), pow(2.0, 0.5), sin(1.0),
           atan2(1.0, 2.0), log10(1234.0), floor(-2.5), ceil(-2.5), fmod(7.5, 2.0));
    int a, b;
    char word[16];
    float fl;
    /* %i accepts the 0x prefix and reads 31, and %15s leaves the sixteenth byte of word for the
       NUL. */
    int got = sscanf("12 0x1f hello 2.5", "%d %i %15s %f", &a, &b, word, &fl);
    printf("sscanf %d: %d %d %s %.2f\n", got, a, b, word, fl);
    printf("ctype %d %d %d %c %c\n", isalpha('a') != 0, isdigit('x') != 0, isspace('\t') != 0,
           toupper('q'), tolower('Q'));
    /* 365 days and 3661 seconds after the epoch is 1971-01-01 01:01:01. */
    time_t t = (time_t)86400 * 365 + 3661;
    struct tm *tm = gmtime(&t);
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %a %b %j", tm);
    /* mktime takes the fields as local time, so its result equals t only where local time is UTC. */
    printf("time %s; mktime %lld\n", buf, (long long)mktime(tm));
    jmp_buf jb;
    printf("setjmp %d\n", setjmp(jb));
    /* c is an int so that EOF stays distinct from byte 0xFF. */
    int c, lines = 0, bytes = 0;
    while ((c = getchar()) != EOF) {
        bytes++;
        lines += c == '\n';
    }
    printf("stdin %d lines %d bytes\n", lines, bytes);
    fprintf(stderr, "to stderr\n");
    return 5;
}
