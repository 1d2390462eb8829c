/* Guest file opens on POSIX systems: every part below the data folder is
 * opened relative to the data folder's descriptor, so that no path the guest
 * writes, and no link below Data/, can reach a file outside it. */
#if !defined(_WIN32)
#define _GNU_SOURCE 1
#define _FILE_OFFSET_BITS 64
#include "guest_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#ifndef SYS_openat2
#define SYS_openat2 437 /* the same number on every Linux architecture */
#endif
#define RECOMP_RESOLVE_NO_MAGICLINKS 0x02u
#define RECOMP_RESOLVE_BENEATH 0x08u

struct recomp_open_how {
    uint64_t flags;
    uint64_t mode;
    uint64_t resolve;
};

/* openat2 with RESOLVE_BENEATH, or -1 with errno ENOSYS where the kernel
 * (or a seccomp filter, which answers ENOSYS or EPERM) does not offer it. */
static int open_beneath_syscall(int dirfd, const char *rel, int flags) {
    struct recomp_open_how how;
    memset(&how, 0, sizeof how);
    how.flags = (uint64_t)(unsigned)flags;
    if (flags & O_CREAT) how.mode = 0644;
    how.resolve = RECOMP_RESOLVE_BENEATH | RECOMP_RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dirfd, rel, &how, sizeof how);
    if (fd < 0 && (errno == EPERM || errno == E2BIG)) errno = ENOSYS;
    return (int)fd;
}
#else
static int open_beneath_syscall(int dirfd, const char *rel, int flags) {
    (void)dirfd;
    (void)rel;
    (void)flags;
    errno = ENOSYS;
    return -1;
}
#endif

/* The name of the entry of folder `dirfd` that is `part` ignoring case (the
 * exact name first), copied into name. */
static int find_entry(int dirfd, const char *part, char *name, size_t cap) {
    const size_t plen = strlen(part);
    if (plen + 1 > cap) return 0;
    struct stat st;
    if (fstatat(dirfd, part, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        memcpy(name, part, plen + 1);
        return 1;
    }
    const int listing = dup(dirfd);
    if (listing < 0) return 0;
    DIR *d = fdopendir(listing);
    if (!d) {
        close(listing);
        return 0;
    }
    rewinddir(d);
    int found = 0;
    for (struct dirent *e; !found && (e = readdir(d)) != NULL;) {
        if (strlen(e->d_name) == plen && guest_files_ieq(e->d_name, part, plen)) {
            memcpy(name, e->d_name, plen + 1);
            found = 1;
        }
    }
    closedir(d);
    return found;
}

static int append(char *out, size_t cap, size_t *len, const char *sep, const char *name) {
    const size_t s = strlen(sep), n = strlen(name);
    if (*len + s + n + 1 > cap) return 0;
    memcpy(out + *len, sep, s);
    memcpy(out + *len + s, name, n + 1);
    *len += s + n;
    return 1;
}

/* Opens `name` in folder `cur`, which is the data folder's `rel` so far (rel
 * already ends with name). Beneath mode resolves rel from the data folder in
 * the kernel; walk mode takes one part at a time and refuses links. */
static int open_part(GuestFiles *f, int datafd, int cur, const char *rel, const char *name,
                     int flags) {
    if (f->confine == GUEST_CONFINE_BENEATH) {
        const int fd = open_beneath_syscall(datafd, rel, flags);
        if (fd >= 0 || errno != ENOSYS) return fd;
        f->confine = GUEST_CONFINE_WALK;
    }
    return openat(cur, name, flags | O_NOFOLLOW, 0644);
}

static int open_flags(unsigned how) {
    int flags = (how & GUEST_OPEN_WRITE) ? ((how & GUEST_OPEN_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (how & GUEST_OPEN_CREATE) flags |= O_CREAT;
    if (how & GUEST_OPEN_TRUNCATE) flags |= O_TRUNC;
    return flags;
}

static const char *stdio_mode(unsigned how) {
    if (!(how & GUEST_OPEN_WRITE)) return "rb";
    return (how & GUEST_OPEN_READ) ? "r+b" : "wb";
}

int guest_files_open_beneath(GuestFiles *f, const GuestPath *p, char *path, size_t cap,
                             FILE **file) {
    return guest_files_open_beneath_with(f, p, path, cap, file, GUEST_OPEN_READ);
}

int guest_files_open_beneath_with(GuestFiles *f, const GuestPath *p, char *path, size_t cap,
                                  FILE **file, unsigned how) {
    *file = NULL;
    size_t len = 0;
    char name[1024], rel[1024];
    size_t rel_len = 0;
    rel[0] = 0;
    if (!append(path, cap, &len, "", f->game_dir)) return 0;
    const int game = open(f->game_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (game < 0) return 0;
    int datafd = -1;
    if (find_entry(game, p->part[0], name, sizeof name) && append(path, cap, &len, "/", name))
        datafd = openat(game, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(game);
    if (datafd < 0) return 0;

    int cur = dup(datafd);
    for (size_t i = 1; cur >= 0 && i < p->count; i++) {
        const int last = i + 1 == p->count;
        int next = -1;
        int found = find_entry(cur, p->part[i], name, sizeof name);
        if (!found && last && (how & GUEST_OPEN_CREATE) && strlen(p->part[i]) < sizeof name) {
            strcpy(name, p->part[i]); /* a new file keeps the guest's spelling */
            found = 1;
        }
        if (found && append(path, cap, &len, "/", name) &&
            append(rel, sizeof rel, &rel_len, i > 1 ? "/" : "", name)) {
            next = open_part(f, datafd, cur, rel, name,
                             (last ? open_flags(how) | O_NONBLOCK : O_RDONLY | O_DIRECTORY) |
                                 O_CLOEXEC | O_NOCTTY);
        }
        close(cur);
        cur = next;
    }
    close(datafd);
    if (cur < 0) return 0;

    struct stat st;
    if (fstat(cur, &st) != 0) {
        close(cur);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        close(cur);
        return 1;
    }
    if (how & GUEST_OPEN_WRITE) fcntl(cur, F_SETFL, fcntl(cur, F_GETFL) & ~O_NONBLOCK);
    *file = fdopen(cur, stdio_mode(how));
    if (!*file) {
        close(cur);
        return 0;
    }
    return 1;
}

int64_t guest_files_tell64(FILE *s) { return (int64_t)ftello(s); }

int guest_files_seek64(FILE *s, int64_t offset, int whence) {
    return fseeko(s, (off_t)offset, whence) == 0;
}

/* The folder holding p's last part, opened beneath the data folder, and the
 * last part's name as it is on disk (or as written when it is missing). */
static int open_parent(GuestFiles *f, const GuestPath *p, char *name, size_t cap) {
    GuestPath parent = *p;
    parent.count = p->count - 1;
    char path[4096];
    FILE *file = NULL;
    /* the parent must exist beneath the data folder and be a folder */
    if (!guest_files_open_beneath(f, &parent, path, sizeof path, &file)) return -1;
    if (file) {
        fclose(file);
        return -1;
    }
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    if (!find_entry(dir, p->part[p->count - 1], name, cap)) {
        if (strlen(p->part[p->count - 1]) >= cap) {
            close(dir);
            return -1;
        }
        strcpy(name, p->part[p->count - 1]);
    }
    return dir;
}

int guest_files_unlink_beneath(GuestFiles *f, const GuestPath *p) {
    char name[1024];
    const int dir = open_parent(f, p, name, sizeof name);
    if (dir < 0) return 0;
    const int ok = unlinkat(dir, name, 0) == 0;
    close(dir);
    return ok;
}

int guest_files_rename_beneath(GuestFiles *f, const GuestPath *p, const GuestPath *q) {
    char from[1024], to[1024];
    const int a = open_parent(f, p, from, sizeof from);
    if (a < 0) return 0;
    const int b = open_parent(f, q, to, sizeof to);
    if (b < 0) {
        close(a);
        return 0;
    }
    const int ok = renameat(a, from, b, to) == 0;
    close(a);
    close(b);
    return ok;
}

#endif
