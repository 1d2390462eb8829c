/* Read-only files the guest opens, confined to the game folder's data
 * folder: a guest path must be relative, start with "Data" (any letter case),
 * and have no "." or ".." parts; each part is matched ignoring ASCII case,
 * as the Windows file system would.
 *
 * The confinement holds for links too: a symbolic link, junction or other
 * reparse point below Data/ may lead elsewhere inside Data/, but never out of
 * it. The Data folder itself may be a link (a moved installation). */
#ifndef UMBRA_GUEST_FILES_H
#define UMBRA_GUEST_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define GUEST_MAX_FILES 64
#define GUEST_PATH_PARTS 64

/* How opens stay below Data/ on POSIX systems. */
typedef enum GuestConfinement {
    /* The kernel resolves the whole path beneath the data folder (Linux
     * openat2 with RESOLVE_BENEATH): links that stay inside work. Falls back
     * to GUEST_CONFINE_WALK for good when the kernel or a sandbox refuses the
     * call. */
    GUEST_CONFINE_BENEATH,
    /* Part by part from the data folder, refusing every symbolic link. */
    GUEST_CONFINE_WALK,
} GuestConfinement;

typedef struct GuestFiles {
    const char *game_dir;
    GuestConfinement confine;
    FILE *open[GUEST_MAX_FILES];
} GuestFiles;

/* A checked guest path: its parts, in order, the first one being the data
 * folder's name as the guest wrote it. */
typedef struct GuestPath {
    const char *part[GUEST_PATH_PARTS];
    size_t count;
    char bytes[1024];
} GuestPath;

void guest_files_init(GuestFiles *f, const char *game_dir);

/* The host path for a guest path, or 0 when the path is not allowed, leaves
 * the data folder or does not exist. */
int guest_files_resolve(GuestFiles *f, const char *guest_path, char *out, size_t cap);

/* A handle (non-zero) or 0. Only regular files open. */
uint32_t guest_files_open(GuestFiles *f, const char *guest_path);
int64_t guest_files_read(GuestFiles *f, uint32_t h, uint8_t *dst, uint32_t n);
int64_t guest_files_size(GuestFiles *f, uint32_t h);
/* method: 0 begin, 1 current, 2 end; returns the new position or -1. */
int64_t guest_files_seek(GuestFiles *f, uint32_t h, int64_t dist, uint32_t method);
int guest_files_close(GuestFiles *f, uint32_t h);

/* Opening for writing as well (fopen's modes): */
enum {
    GUEST_OPEN_READ = 1,
    GUEST_OPEN_WRITE = 2,
    GUEST_OPEN_CREATE = 4,   /* a missing last part is created */
    GUEST_OPEN_TRUNCATE = 8,
    GUEST_OPEN_APPEND = 16,
};
/* A handle (non-zero) or 0. */
uint32_t guest_files_open_with(GuestFiles *f, const char *guest_path, unsigned how);
/* The host stream of a handle, or NULL. */
FILE *guest_files_stream(GuestFiles *f, uint32_t h);
/* remove() and rename() below Data/: 1 on success. */
int guest_files_remove(GuestFiles *f, const char *guest_path);
int guest_files_rename(GuestFiles *f, const char *from, const char *to);

/* Platform part (guest_files_posix.c, guest_files_win32.c): opens the checked
 * path below the game folder, matching each part ignoring case, and writes
 * the host path of what it found into `path`. Returns 0 when it is missing
 * or would leave the data folder; otherwise 1, with *file the open stream
 * when the target is a regular file and NULL for anything else (a folder). */
int guest_files_open_beneath(GuestFiles *f, const GuestPath *p, char *path, size_t cap,
                             FILE **file);
int guest_files_open_beneath_with(GuestFiles *f, const GuestPath *p, char *path, size_t cap,
                                  FILE **file, unsigned how);
/* Platform part: removes the last part of p, or renames p's last part to
 * q's (both checked paths). 1 on success. */
int guest_files_unlink_beneath(GuestFiles *f, const GuestPath *p);
int guest_files_rename_beneath(GuestFiles *f, const GuestPath *p, const GuestPath *q);

/* Platform part: 64-bit stream positions; seek gives 1 on success. */
int64_t guest_files_tell64(FILE *s);
int guest_files_seek64(FILE *s, int64_t offset, int whence);

/* ASCII case-insensitive comparison of n bytes. */
int guest_files_ieq(const char *a, const char *b, size_t n);

#endif
