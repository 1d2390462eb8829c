/* Read-only files the guest opens, confined to the game folder's data
 * folder: a guest path must be relative, start with "Data" (any letter case),
 * and have no "." or ".." parts; each part is matched ignoring ASCII case,
 * as the Windows file system would. */
#ifndef UMBRA_GUEST_FILES_H
#define UMBRA_GUEST_FILES_H

#include <stdint.h>
#include <stdio.h>

#define GUEST_MAX_FILES 64

typedef struct GuestFiles {
    const char *game_dir;
    FILE *open[GUEST_MAX_FILES];
} GuestFiles;

void guest_files_init(GuestFiles *f, const char *game_dir);

/* The host path for a guest path, or 0 when the path is not allowed or does
 * not exist. */
int guest_files_resolve(const GuestFiles *f, const char *guest_path, char *out, size_t cap);

/* A handle (non-zero) or 0. */
uint32_t guest_files_open(GuestFiles *f, const char *guest_path);
int64_t guest_files_read(GuestFiles *f, uint32_t h, uint8_t *dst, uint32_t n);
int64_t guest_files_size(GuestFiles *f, uint32_t h);
/* method: 0 begin, 1 current, 2 end; returns the new position or -1. */
int64_t guest_files_seek(GuestFiles *f, uint32_t h, int64_t dist, uint32_t method);
int guest_files_close(GuestFiles *f, uint32_t h);

#endif
