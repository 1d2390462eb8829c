/* The tables the lifter writes into "recomp_tables.c": the guest entry point,
 * the image base, every lifted function by entry address (ascending), and
 * every import-address-table slot with the import it names. */
#ifndef UMBRA_RECOMP_DISPATCH_H
#define UMBRA_RECOMP_DISPATCH_H

#include "recomp_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*RecompFn)(CpuState *c);

typedef struct RecompFnEntry {
    uint32_t va;  /* entry address of the guest function */
    RecompFn fn;  /* its lifted C function */
} RecompFnEntry;

typedef struct RecompIatEntry {
    uint32_t slot_va;  /* guest address of the import-address-table slot */
    const char *dll;   /* DLL name as written in the import directory */
    const char *name;  /* function name, or "ord_N" for an import by ordinal */
    uint32_t ordinal;  /* N for an import by ordinal, 0 for one by name */
} RecompIatEntry;

extern const uint32_t g_recomp_entry_va;
extern const uint32_t g_recomp_image_base;
extern const RecompFnEntry g_recomp_fn_table[];
extern const uint32_t g_recomp_fn_count;
extern const RecompIatEntry g_recomp_iat_table[];
extern const uint32_t g_recomp_iat_count;

/* In "recomp_image.c", beside the tables: the length and SHA-256 (64 lower-case
 * hexadecimal digits) of the executable the sources were lifted from. */
extern const uint64_t g_recomp_image_file_size;
extern const char g_recomp_image_sha256[];

#ifdef __cplusplus
}
#endif

#endif /* UMBRA_RECOMP_DISPATCH_H */
