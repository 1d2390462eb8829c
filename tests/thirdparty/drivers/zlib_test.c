/* zlib end to end: the library's own example tests, then deflate and inflate
 * round trips over every level class and strategy, zlib, gzip and raw
 * framing, inflated through a small output window. Prints sizes and
 * checksums; exits 1 on a mismatch.
 *
 *   zlib_test [KiB]   (default 256) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "data.h"
#include "zlib.h"

int zlib_example_main(int argc, char *argv[]);

/* Zeroed memory keeps the library's work areas the same from run to run, and calloc checks the
   product of the two sizes. */
static voidpf test_alloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    return calloc(items, size);
}

static void test_free(voidpf opaque, voidpf p) {
    (void)opaque;
    free(p);
}

static void fail(const char *what, int err) {
    printf("FAILED: %s (%d)\n", what, err);
    exit(1);
}

/* Deflates `in` in pieces of at most `step` bytes; returns the compressed size. */
static size_t deflate_all(const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                          int level, int window_bits, int strategy, size_t step) {
    z_stream s;
    memset(&s, 0, sizeof s);
    s.zalloc = test_alloc;
    s.zfree = test_free;
    /* The window_bits value also picks the framing: 9 to 15 is zlib, 16 more is gzip, and a
       negative value is raw deflate. */
    int err = deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, strategy);
    if (err != Z_OK) fail("deflateInit2", err);
    /* A gzip header names the operating system: the same one everywhere. */
    gz_header header;
    memset(&header, 0, sizeof header);
    header.os = 255;
    /* The header may only be set on a gzip stream, after init and before the first deflate call.
       It must outlive the writing of the header, which this local does. */
    if (window_bits > 15 && (err = deflateSetHeader(&s, &header)) != Z_OK) fail("deflateSetHeader", err);
    s.next_out = out;
    /* The output space is given once and not refilled, so cap must hold the whole stream. */
    s.avail_out = (uInt)cap;
    size_t done = 0;
    /* With 2500 bytes and a step of 1000 the pieces are 1000, 1000 and 500, and the last one
       carries Z_FINISH. The test at the bottom lets empty input still reach Z_FINISH once. */
    do {
        const size_t piece = n - done < step ? n - done : step;
        s.next_in = (Bytef *)(in + done);
        s.avail_in = (uInt)piece;
        done += piece;
        err = deflate(&s, done == n ? Z_FINISH : Z_NO_FLUSH);
        if (err != Z_OK && err != Z_STREAM_END) fail("deflate", err);
    } while (done < n);
    /* Z_OK after Z_FINISH means that output is still pending, so the call is repeated until the
       stream ends. */
    while (err != Z_STREAM_END) {
        err = deflate(&s, Z_FINISH);
        if (err != Z_OK && err != Z_STREAM_END) fail("deflate finish", err);
    }
    const size_t size = s.total_out;
    deflateEnd(&s);
    return size;
}

/* Inflates through a window of `window` output bytes at a time. */
static size_t inflate_all(const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                          int window_bits, size_t window) {
    z_stream s;
    memset(&s, 0, sizeof s);
    s.zalloc = test_alloc;
    s.zfree = test_free;
    int err = inflateInit2(&s, window_bits);
    if (err != Z_OK) fail("inflateInit2", err);
    s.next_in = (Bytef *)in;
    s.avail_in = (uInt)n;
    size_t produced = 0;
    do {
        /* The last window shrinks to what is left: with 262144 bytes and a window of 777, 337 full
           windows leave 295 bytes. */
        const size_t room = cap - produced < window ? cap - produced : window;
        s.next_out = out + produced;
        s.avail_out = (uInt)room;
        err = inflate(&s, Z_NO_FLUSH);
        /* A call that can make no progress returns Z_BUF_ERROR and fails here, so the loop cannot
           spin on truncated data or a full buffer. */
        if (err != Z_OK && err != Z_STREAM_END) fail("inflate", err);
        /* avail_out now holds the unused part of the window, so the difference is what this call
           wrote. */
        produced += room - s.avail_out;
    } while (err != Z_STREAM_END);
    inflateEnd(&s);
    return produced;
}

int main(int argc, char **argv) {
    const size_t n = test_size(argc, argv, 256);
    /* An argument count of 1 keeps the size argument from being taken as one of the example's own. */
    if (zlib_example_main(1, argv) != 0) return 1;

    unsigned char *data = malloc(n), *packed = malloc(n + n / 8 + 1024), *back = malloc(n);
    if (!data || !packed || !back) fail("out of memory", 0);
    fill_test_data(data, n, 0x5eed1234u);
    /* Calling with Z_NULL returns the checksum's starting value, which is 0 for crc32 and 1 for
       adler32. */
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), data, (uInt)n);
    const uLong adler = adler32(adler32(0L, Z_NULL, 0), data, (uInt)n);
    printf("data: %lu bytes, crc32 %08lx, adler32 %08lx\n", (unsigned long)n, crc, adler);

    /* In window_bits, 31 is 15 + 16 for gzip, -15 and -12 are raw, and 9 gives a window of 2^9 =
       512 bytes. */
    static const struct { int level, window_bits, strategy; const char *name; } cases[] = {
        {1, 15, Z_DEFAULT_STRATEGY, "zlib level 1"},
        {6, 15, Z_DEFAULT_STRATEGY, "zlib level 6"},
        {9, 15, Z_DEFAULT_STRATEGY, "zlib level 9"},
        {6, 31, Z_DEFAULT_STRATEGY, "gzip level 6"},
        {4, -15, Z_FILTERED, "raw filtered"},
        {6, -12, Z_HUFFMAN_ONLY, "raw huffman-only"},
        {6, 15, Z_RLE, "zlib rle"},
        {6, 9, Z_FIXED, "zlib fixed, 512-byte window"},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
        /* The input step grows with the case, from 1000 bytes for the first to 22000 for the
           eighth, so pieces end at different places. */
        const size_t packed_size = deflate_all(data, n, packed, n + n / 8 + 1024, cases[k].level,
                                               cases[k].window_bits, cases[k].strategy, 1000 + 3000 * k);
        memset(back, 0, n);
        /* Inflate gets the same window_bits, because a raw stream has no header that would tell
           its format. */
        const size_t back_size = inflate_all(packed, packed_size, back, n, cases[k].window_bits, 777);
        const uLong packed_crc = crc32(0L, packed, (uInt)packed_size);
        const int same = back_size == n && memcmp(back, data, n) == 0;
        printf("%s: %lu -> %lu bytes (crc32 %08lx), inflated %lu bytes %s\n", cases[k].name,
               (unsigned long)n, (unsigned long)packed_size, packed_crc, (unsigned long)back_size,
               same ? "identical" : "DIFFERENT");
        if (!same) return 1;
    }
    printf("compressBound %lu\n", (unsigned long)compressBound((uLong)n));
    free(data);
    free(packed);
    free(back);
    printf("zlib: all round trips passed\n");
    return 0;
}
