/* lz4 end to end: block compression at several accelerations, high
 * compression at several levels, and the frame format with linked blocks and
 * block and content checksums, decompressed in small pieces. Prints sizes and xxHash checksums; exits 1 on
 * a mismatch.
 *
 *   lz4_test [KiB]   (default 256) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "data.h"
#include "lz4.h"
#include "lz4frame.h"
#include "lz4hc.h"
#include "xxhash.h"

static void fail(const char *what, long code) {
    printf("FAILED: %s (%ld)\n", what, code);
    exit(1);
}

/* The fast compressor hashes 8 bytes at a time on a 64-bit machine and 4 on a 32-bit
 * one once the input passes 64 KiB, so what it writes depends on the machine's word
 * size: only the high-compression output is printed whatever its size. */
static void report(const char *name, size_t n, const char *packed, size_t packed_size,
                   const char *back, size_t back_size, const char *data, int word_size_free) {
    /* The sizes are compared first, so a short result fails without memcmp reading bytes that were
       not restored. */
    const int same = back_size == n && memcmp(back, data, n) == 0;
    if (word_size_free || n <= 65536) {
        printf("%s: %lu -> %lu bytes (xxh32 %08x), restored %lu bytes %s\n", name, (unsigned long)n,
               (unsigned long)packed_size, (unsigned)XXH32(packed, packed_size, 0),
               (unsigned long)back_size, same ? "identical" : "DIFFERENT");
    } else {
        printf("%s: %lu bytes, restored %lu bytes %s\n", name, (unsigned long)n,
               (unsigned long)back_size, same ? "identical" : "DIFFERENT");
    }
    /* The exit comes after the printing, so the line marked DIFFERENT is still seen. */
    if (!same) exit(1);
}

/* Packs the data as one frame, then feeds it to the streaming decoder in small pieces and hands
   the restored bytes to report. */
static void frame(const char *data, size_t n, char *packed, size_t cap, char *back, int level,
                  const char *name) {
    LZ4F_preferences_t prefs;
    /* Fields not set below stay zero, which the library reads as its defaults. */
    memset(&prefs, 0, sizeof prefs);
    prefs.frameInfo.blockSizeID = LZ4F_max64KB;
    prefs.frameInfo.blockMode = LZ4F_blockLinked;
    prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    prefs.frameInfo.blockChecksumFlag = LZ4F_blockChecksumEnabled;
    prefs.compressionLevel = level;
    /* Checked before compressing, since the caller sized the buffer from the block bound and not
       from the frame bound. */
    if (LZ4F_compressFrameBound(n, &prefs) > cap) fail("frame bound", 0);
    const size_t packed_size = LZ4F_compressFrame(packed, cap, data, n, &prefs);
    if (LZ4F_isError(packed_size)) fail(LZ4F_getErrorName(packed_size), 0);

    LZ4F_dctx *dctx = NULL;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION))) fail("dctx", 0);
    /* The hint starts at 1 only to enter the loop; the decoder returns 0 once the frame is
       complete. */
    size_t in_at = 0, out_at = 0, hint = 1;
    while (hint != 0 && in_at < packed_size) {
        /* At most 1000 bytes go in and 5000 come out per call, far below a 64 KB block, so the
           decoder must keep its state in the middle of blocks. */
        size_t in_len = packed_size - in_at < 1000 ? packed_size - in_at : 1000;
        size_t out_len = n - out_at < 5000 ? n - out_at : 5000;
        /* Both lengths go in as the room available and come back as the bytes used, so the offsets
           advance by what was really consumed and written. */
        hint = LZ4F_decompress(dctx, back + out_at, &out_len, packed + in_at, &in_len, NULL);
        if (LZ4F_isError(hint)) fail(LZ4F_getErrorName(hint), 0);
        in_at += in_len;
        out_at += out_len;
    }
    LZ4F_freeDecompressionContext(dctx);
    /* Level 0 uses the fast compressor and gives 0 here; level 9 is high compression and gives 1,
       so its packed size and checksum are always printed. */
    report(name, n, packed, packed_size, back, out_at, data, level >= LZ4HC_CLEVEL_MIN);
}

int main(int argc, char **argv) {
    const size_t n = test_size(argc, argv, 256);
    /* The extra 65536 bytes leave room for frame headers and checksums. For 256 KiB the block
       bound is 263188, so cap is 328724. */
    const size_t cap = (size_t)LZ4_compressBound((int)n) + 65536;
    char *data = malloc(n), *packed = malloc(cap), *back = malloc(n);
    if (!data || !packed || !back) fail("out of memory", 0);
    fill_test_data((unsigned char *)data, n, 0x1234abcdu);
    /* The 64-bit hash is printed as two 32-bit halves, the high one first. */
    printf("lz4 %s; data: %lu bytes, xxh32 %08x, xxh64 %08x%08x\n", LZ4_versionString(),
           (unsigned long)n, (unsigned)XXH32(data, n, 0),
           (unsigned)(XXH64(data, n, 0) >> 32), (unsigned)XXH64(data, n, 0));

    static const int accelerations[] = {1, 4, 17};
    for (size_t k = 0; k < sizeof accelerations / sizeof accelerations[0]; k++) {
        const int got = LZ4_compress_fast(data, packed, (int)n, (int)cap, accelerations[k]);
        if (got <= 0) fail("LZ4_compress_fast", got);
        /* Cleared so that bytes restored by the round before cannot make a failed decode look
           right. */
        memset(back, 0, n);
        const int out = LZ4_decompress_safe(packed, back, got, (int)n);
        char name[64];
        snprintf(name, sizeof name, "block, acceleration %d", accelerations[k]);
        /* A negative result is an error code; it is passed on as 0 bytes, since a cast to size_t
           would make it a huge length. */
        report(name, n, packed, (size_t)got, back, out < 0 ? 0 : (size_t)out, data, 0);
    }
    static const int levels[] = {3, 9, 12};
    for (size_t k = 0; k < sizeof levels / sizeof levels[0]; k++) {
        const int got = LZ4_compress_HC(data, packed, (int)n, (int)cap, levels[k]);
        if (got <= 0) fail("LZ4_compress_HC", got);
        memset(back, 0, n);
        /* The wanted size equals the full size, so this decodes the whole block through the
           partial decoder's entry point. */
        const int out = LZ4_decompress_safe_partial(packed, back, got, (int)n, (int)n);
        char name[64];
        snprintf(name, sizeof name, "high compression, level %d", levels[k]);
        report(name, n, packed, (size_t)got, back, out < 0 ? 0 : (size_t)out, data, 1);
    }
    frame(data, n, packed, cap, back, 0, "frame, fast");
    frame(data, n, packed, cap, back, 9, "frame, level 9");
    free(data);
    free(packed);
    free(back);
    printf("lz4: all round trips passed\n");
    return 0;
}
