/*
 * Gives the guest numbered handles to host files below the game directory. A guest path is first
 * checked and split as text, then handed to the beneath functions, which act on the host file
 * system; later calls turn the handle back into its stream through slot. guest_files_init must run
 * first, and it keeps the game_dir pointer, so that string has to outlive the table.
 */
#include "guest_files.h"

#include <string.h>

#define HANDLE_FILE_BASE 0x100u

void guest_files_init(GuestFiles *f, const char *game_dir) {
    memset(f, 0, sizeof *f);
    f->game_dir = game_dir;
    f->confine = GUEST_CONFINE_BENEATH;
}

/* Compares exactly n bytes and does not stop at a terminator, so both buffers must hold that many. */
int guest_files_ieq(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return 0;
    }
    return 1;
}

/* Splits a guest path at '\\' and '/', refusing absolute and drive paths,
 * empty, "." and ".." parts, alternate data streams, a trailing separator,
 * and any first part other than the data folder. */
static int check_guest_path(const char *guest_path, GuestPath *p) {
    const size_t len = strlen(guest_path);
    if (len == 0 || len >= sizeof p->bytes) return 0;
    memcpy(p->bytes, guest_path, len + 1);
    p->count = 0;
    char *s = p->bytes;
    if (*s == '\\' || *s == '/' || (s[0] && s[1] == ':')) return 0;
    for (;;) {
        char *end = s;
        while (*end && *end != '\\' && *end != '/') end++;
        const size_t plen = (size_t)(end - s);
        if (plen == 0) return 0; /* "a//b", or a trailing separator */
        /* Refuses just "." and ".."; a name such as ".x" or "..." passes. */
        if (plen <= 2 && s[0] == '.' && (plen == 1 || s[1] == '.')) return 0;
        if (memchr(s, ':', plen)) return 0;
        if (p->count == 0 && !(plen == 4 && guest_files_ieq(s, "data", 4))) return 0;
        if (p->count == GUEST_PATH_PARTS) return 0;
        /* The parts point into p->bytes, so a GuestPath must not be copied by value.
           "Data\maps\a.bin" gives "Data", "maps" and "a.bin", with count 3. */
        p->part[p->count++] = s;
        if (!*end) return 1;
        *end = 0;
        s = end + 1;
    }
}

int guest_files_resolve(GuestFiles *f, const char *guest_path, char *out, size_t cap) {
    GuestPath p;
    FILE *file = NULL;
    if (!check_guest_path(guest_path, &p) || !guest_files_open_beneath(f, &p, out, cap, &file))
        return 0;
    if (file) fclose(file);
    return 1;
}

/* Inverse of HANDLE_FILE_BASE + 4 * i: 0x10C is index 3, 0x102 is refused. Returning the entry's
   address lets guest_files_close clear it. */
static FILE **slot(GuestFiles *f, uint32_t h) {
    if (h < HANDLE_FILE_BASE || (h - HANDLE_FILE_BASE) % 4u) return NULL;
    const uint32_t i = (h - HANDLE_FILE_BASE) / 4u;
    if (i >= GUEST_MAX_FILES || !f->open[i]) return NULL;
    return &f->open[i];
}

uint32_t guest_files_open(GuestFiles *f, const char *guest_path) {
    return guest_files_open_with(f, guest_path, GUEST_OPEN_READ);
}

FILE *guest_files_stream(GuestFiles *f, uint32_t h) {
    FILE **s = slot(f, h);
    return s ? *s : NULL;
}

int guest_files_remove(GuestFiles *f, const char *guest_path) {
    GuestPath p;
    /* count > 1 keeps the data folder itself from being removed. */
    return check_guest_path(guest_path, &p) && p.count > 1 && guest_files_unlink_beneath(f, &p);
}

int guest_files_rename(GuestFiles *f, const char *from, const char *to) {
    GuestPath p, q;
    return check_guest_path(from, &p) && check_guest_path(to, &q) && p.count > 1 && q.count > 1 &&
           guest_files_rename_beneath(f, &p, &q);
}

uint32_t guest_files_open_with(GuestFiles *f, const char *guest_path, unsigned how) {
    uint32_t i = 0;
    while (i < GUEST_MAX_FILES && f->open[i]) i++;
    /* A free slot is sought before the file is touched, so a full table has no effect on disk. 0
       lies below HANDLE_FILE_BASE and can stand for failure. */
    if (i == GUEST_MAX_FILES) return 0;
    GuestPath p;
    char path[4096];
    FILE *file = NULL;
    if (!check_guest_path(guest_path, &p) ||
        !guest_files_open_beneath_with(f, &p, path, sizeof path, &file, how) || !file)
        return 0;
    f->open[i] = file;
    return HANDLE_FILE_BASE + 4u * i;
}

int64_t guest_files_read(GuestFiles *f, uint32_t h, uint8_t *dst, uint32_t n) {
    FILE **s = slot(f, h);
    if (!s) return -1;
    size_t got = fread(dst, 1, n, *s);
    /* A short count at end of file is a normal result, possibly 0. */
    if (got < n && ferror(*s)) return -1;
    return (int64_t)got;
}

int64_t guest_files_size(GuestFiles *f, uint32_t h) {
    FILE **s = slot(f, h);
    if (!s) return -1;
    /* The size is found by seeking to the end, so the guest's position is saved and put back. */
    const int64_t pos = guest_files_tell64(*s);
    if (!guest_files_seek64(*s, 0, SEEK_END)) return -1;
    const int64_t size = guest_files_tell64(*s);
    guest_files_seek64(*s, pos, SEEK_SET);
    return size;
}

int64_t guest_files_seek(GuestFiles *f, uint32_t h, int64_t dist, uint32_t method) {
    FILE **s = slot(f, h);
    if (!s || method > 2) return -1;
    /* In a 100-byte file, dist -10 with method 2 returns 90, the new position from the start. */
    const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    if (!guest_files_seek64(*s, dist, whence)) return -1;
    return guest_files_tell64(*s);
}

/* Clearing the entry frees the slot for the next open and makes a second close return 0. */
int guest_files_close(GuestFiles *f, uint32_t h) {
    FILE **s = slot(f, h);
    if (!s) return 0;
    fclose(*s);
    *s = NULL;
    return 1;
}
