/*
 * Gives the guest read-only access to files under the game's data folder through numeric handles.
 * guest_files_open resolves the guest path to a host path, opens it and stores the stream in a
 * free slot of GuestFiles, whose index becomes the handle. Reading, sizing, seeking and closing
 * all go through slot, which turns a handle back into its stream or rejects it. guest_files_init
 * has to run before any of this.
 */
#if !defined(_WIN32)
#define _DEFAULT_SOURCE 1
/* Makes off_t 64 bits wide on 32-bit hosts too. Like the macro above, it works only if defined
   before the first system header. */
#define _FILE_OFFSET_BITS 64
#endif
#include "guest_files.h"

#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

/* Handles run from 0x100 in steps of 4, up to 0x1FC for the 64 slots. None is 0, which leaves 0
   free to mean failure. */
#define HANDLE_FILE_BASE 0x100u

void guest_files_init(GuestFiles *f, const char *game_dir) {
    memset(f, 0, sizeof *f);
    /* Only the pointer is kept, so the string must outlive f. */
    f->game_dir = game_dir;
}

static int ascii_ieq_n(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return 0;
    }
    return 1;
}

/* Appends "/part" to out (at length *len), taking the folder entry whose name
 * matches ignoring case when the exact name does not exist. */
static int append_part(char *out, size_t cap, size_t *len, const char *part, size_t plen) {
    /* Room for the slash, the part and the terminator. */
    if (*len + 1 + plen + 1 > cap) return 0;
    out[*len] = '/';
    memcpy(out + *len + 1, part, plen);
    out[*len + 1 + plen] = 0;
#if defined(_WIN32)
    *len += 1 + plen;
    return 1;
#else
    struct stat st;
    if (stat(out, &st) == 0) {
        *len += 1 + plen;
        return 1;
    }
    /* Cuts the failed part off again, so that out names the parent folder for the scan. */
    out[*len] = 0;
    DIR *d = opendir(out);
    if (!d) return 0;
    int ok = 0;
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        if (strlen(e->d_name) == plen && ascii_ieq_n(e->d_name, part, plen)) {
            out[*len] = '/';
            /* Takes the entry's own spelling, which a case-sensitive file system needs. The length
               is the same, so the check at the top still holds. */
            memcpy(out + *len + 1, e->d_name, plen);
            out[*len + 1 + plen] = 0;
            *len += 1 + plen;
            ok = 1;
            break;
        }
    }
    closedir(d);
    return ok;
#endif
}

/* Walks the path part by part and checks each before it is appended. "DATA\maps\A.BIN" passes,
   while "maps\a.bin", "data\..\x" and "C:\data\x" are refused. out is usable only when 1 is
   returned, as it may hold a partial path otherwise. */
int guest_files_resolve(const GuestFiles *f, const char *guest_path, char *out, size_t cap) {
    size_t len = strlen(f->game_dir);
    if (len + 1 > cap) return 0;
    memcpy(out, f->game_dir, len + 1);
    const char *p = guest_path;
    if (*p == '\\' || *p == '/' || (p[0] && p[1] == ':')) return 0; /* absolute or drive */
    int first = 1;
    while (*p) {
        const char *end = p;
        while (*end && *end != '\\' && *end != '/') end++;
        const size_t plen = (size_t)(end - p);
        if (plen == 0) return 0;                       /* "a//b" */
        /* Refuses exactly "." and "..". A name like ".a" passes. */
        if (plen <= 2 && p[0] == '.' && (plen == 1 || p[1] == '.')) return 0;
        if (memchr(p, ':', plen)) return 0;            /* alternate data streams */
        if (first && !(plen == 4 && ascii_ieq_n(p, "data", 4))) return 0;
        if (!append_part(out, cap, &len, p, plen)) return 0;
        first = 0;
        p = *end ? end + 1 : end;
        if (*p == 0 && end[0]) return 0;               /* trailing separator */
    }
    /* An empty path never enters the loop, so first is still set and the result is 0. */
    return !first;
}

/* Returns the address of the slot, not the stream, so that guest_files_close can clear it. A value
   between two handles, such as 0x102, is rejected. */
static FILE **slot(GuestFiles *f, uint32_t h) {
    if (h < HANDLE_FILE_BASE || (h - HANDLE_FILE_BASE) % 4u) return NULL;
    const uint32_t i = (h - HANDLE_FILE_BASE) / 4u;
    if (i >= GUEST_MAX_FILES || !f->open[i]) return NULL;
    return &f->open[i];
}

uint32_t guest_files_open(GuestFiles *f, const char *guest_path) {
    char path[4096];
    if (!guest_files_resolve(f, guest_path, path, sizeof path)) return 0;
#if !defined(_WIN32)
    struct stat st;
    /* On POSIX systems fopen can succeed on a folder, so anything but a regular file is turned
       away first. */
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
#endif
    for (uint32_t i = 0; i < GUEST_MAX_FILES; i++) {
        /* Takes the lowest free slot, so the handle value of a closed file is given out again by a
           later open. */
        if (f->open[i]) continue;
        f->open[i] = fopen(path, "rb");
        return f->open[i] ? HANDLE_FILE_BASE + 4u * i : 0;
    }
    return 0;
}

int64_t guest_files_read(GuestFiles *f, uint32_t h, uint8_t *dst, uint32_t n) {
    FILE **s = slot(f, h);
    if (!s) return -1;
    size_t got = fread(dst, 1, n, *s);
    /* A short count alone is just the end of the file. At the end itself the result is 0, not -1. */
    if (got < n && ferror(*s)) return -1;
    return (int64_t)got;
}

int64_t guest_files_size(GuestFiles *f, uint32_t h) {
    FILE **s = slot(f, h);
    if (!s) return -1;
#if defined(_WIN32)
    /* Finding the size moves the stream to its end, so the guest's position is saved here and
       restored afterwards. */
    const __int64 pos = _ftelli64(*s);
    if (_fseeki64(*s, 0, SEEK_END) != 0) return -1;
    const __int64 size = _ftelli64(*s);
    _fseeki64(*s, pos, SEEK_SET);
#else
    const off_t pos = ftello(*s);
    if (fseeko(*s, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(*s);
    fseeko(*s, pos, SEEK_SET);
#endif
    return (int64_t)size;
}

int64_t guest_files_seek(GuestFiles *f, uint32_t h, int64_t dist, uint32_t method) {
    FILE **s = slot(f, h);
    if (!s || method > 2) return -1;
    const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
#if defined(_WIN32)
    if (_fseeki64(*s, dist, whence) != 0) return -1;
    return (int64_t)_ftelli64(*s);
#else
    if (fseeko(*s, (off_t)dist, whence) != 0) return -1;
    return (int64_t)ftello(*s);
#endif
}

int guest_files_close(GuestFiles *f, uint32_t h) {
    FILE **s = slot(f, h);
    if (!s) return 0;
    fclose(*s);
    *s = NULL;
    return 1;
}
