/*
 * Serves msvcrt's descriptor calls and FILE streams to guest code, with arguments read from the
 * guest stack and results left in eax, or in edx:eax for 64-bit values. A Stream buffers bytes and
 * names an Fd by index; the Fd converts line ends in text mode and hands bytes to a host standard
 * stream, a guest_files handle or the null device. Formatting and scanning are done by crt_format
 * and crt_scan, which reach streams and buffers through small callbacks. crt_stdio_init has to run
 * first, because the stdin, stdout and stderr calls find their streams by address from g_iob.
 */
#include "crt_stdio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crt_format.h"
#include "guest_files.h"
#include "host_platform.h"
#include "text_codec.h"

/* Relies on a local CpuState pointer named c, and on esp standing where it was when the guest made
   the call. */
#define ARG(i) host_arg(c, i)

/* These values belong to the guest's msvcrt interface. They must not be swapped for the host's own
   O_ or errno constants, which may have other numbers. */
enum {
    FD_MAX = 64,
    IOB_COUNT = 20,
    FILE_SIZE = 32,
    BUF_SIZE = 4096,
    /* msvcrt's _flag bits */
    IOREAD = 0x1, IOWRT = 0x2, IONBF = 0x4, IOEOF = 0x10, IOERR = 0x20, IORW = 0x80,
    /* _open flags */
    O_WRONLY_ = 0x1, O_RDWR_ = 0x2, O_APPEND_ = 0x8, O_CREAT_ = 0x100, O_TRUNC_ = 0x200,
    O_TEXT_ = 0x4000, O_BINARY_ = 0x8000,
    /* errno values */
    E_NOENT = 2, E_BADF = 9, E_ACCES = 13, E_INVAL = 22, E_MFILE = 24,
};

/* One slot of the descriptor table. std chooses the route: 0 to 2 go to the host's standard
   streams, while -1 means a guest_files handle, or nothing at all when null_device is set. The
   initialisers in this file are positional, so the order of the fields matters. */
typedef struct Fd {
    int used;
    int std;          /* 0, 1, 2 for the host's standard streams, -1 for a file */
    uint32_t handle;  /* guest_files handle */
    int text;
    int eof;
    int append;
    int null_device; /* "NUL": writes vanish, reads end at once */
} Fd;

/* Host-side state of one guest FILE, found by the guest address va. buf serves one direction at a
   time, as rw tells: when reading, pos to len is still unread; when writing, 0 to len still has to
   go out. ungot is kept apart from buf, so a byte can be given back even when the buffer is empty. */
typedef struct Stream {
    uint32_t va;      /* guest FILE */
    int fd;
    int readable, writable;
    int unbuffered, line_tty;
    int eof, err;
    char rw;          /* 'r' holding read-ahead, 'w' holding output, 0 empty */
    uint8_t buf[BUF_SIZE];
    uint32_t pos, len;
    int ungot;        /* -1 or a byte given back */
} Stream;

/* Indexed by the guest's descriptor number; slots 0 to 2 are filled by crt_stdio_init. */
static Fd g_fd[FD_MAX];
/* Owns the Stream objects. Slots have no fixed link to records in the guest's table, so lookups go
   by va; 20 + 256 = 276 streams can be open at once. */
static Stream *g_streams[IOB_COUNT + 256];
/* g_iob is the guest address of the FILE table: with 32-byte records stdin is at g_iob, stdout at
   g_iob + 32 and stderr at g_iob + 64. g_fmode_va is the guest variable with the default
   translation mode, or 0 for none. */
static uint32_t g_iob, g_fmode_va;
/* Guest address of errno; while it is 0, crt_set_errno does nothing. */
static uint32_t g_errno_va;

uint32_t crt_stdio_iob(void) { return g_iob; }

void crt_set_errno(CpuState *c, int e) {
    if (g_errno_va) mem_w32(c, g_errno_va, (uint32_t)e);
}

/* ---- Low-level files ---- */

static Fd *fd_at(CpuState *c, uint32_t fd) {
    /* fd is unsigned, so a guest's -1 becomes a huge number and fails the bound check. errno is
       set here, which leaves callers with only the return value to fill in. */
    if (fd < FD_MAX && g_fd[fd].used) return &g_fd[fd];
    crt_set_errno(c, E_BADF);
    return NULL;
}

static int fd_new(void) {
    /* Starts past the three standard descriptors, which leaves 61 slots for files. The slot is not
       marked as used here; the caller does that when it fills it, so a failed open has nothing to
       undo. */
    for (int i = 3; i < FD_MAX; i++) {
        if (!g_fd[i].used) return i;
    }
    return -1;
}

static int64_t raw_read(Fd *f, uint8_t *p, uint32_t n) {
    /* Zero means end of input and a negative value means an error; fd_read and stream_get both
       depend on that difference. */
    if (f->null_device) return 0;
    if (f->std >= 0) return f->std == 0 ? host_read(0, p, n) : -1;
    return guest_files_read(&g_host_files, f->handle, p, n);
}

static int raw_write(Fd *f, const uint8_t *p, uint32_t n) {
    /* The result is success or failure, not a byte count; 1 here reports the whole block as
       written. */
    if (f->null_device) return 1;
    if (f->std > 0) return host_write(f->std, p, n);
    if (f->std == 0) return 0;
    FILE *s = guest_files_stream(&g_host_files, f->handle);
    if (!s) return 0;
    /* The position is moved to the end before each write, so data is appended even if the guest
       has moved the file position in between. */
    if (f->append) fseek(s, 0, SEEK_END);
    /* Flushing the host stream each time keeps its buffer empty between calls, and lets a failed
       write show up in this call and not in a later one. */
    return fwrite(p, 1, n, s) == n && fflush(s) == 0;
}

/* _read: in text mode "\r\n" becomes "\n" and ^Z ends the file. */
static int64_t fd_read(Fd *f, uint8_t *p, uint32_t n) {
    if (!n) return 0;
    /* Once ^Z was seen, text reads keep returning 0 until a seek or clearerr resets eof. Binary
       mode ignores the mark. */
    if (f->eof && f->text) return 0;
    int64_t got = raw_read(f, p, n);
    /* End, error and binary data need no conversion and go back as they are. */
    if (got <= 0 || !f->text) return got;
    uint32_t out = 0;
    /* The conversion is done in place: dropping bytes keeps out at or below i, so the loop does
       not overwrite input it has yet to look at. */
    for (uint32_t i = 0; i < (uint32_t)got; i++) {
        const uint8_t b = p[i];
        /* The bytes before ^Z are still returned; if it is the first byte, the result is 0, which
           callers take as the end of the file. */
        if (b == 0x1A) {
            f->eof = 1;
            break;
        }
        if (b == '\r') {
            uint8_t next;
            if (i + 1 < (uint32_t)got) {
                /* Only the "\r" is skipped; the next turn copies the "\n", so "a\r\nb" becomes
                   "a\nb". A "\r" followed by something else is kept. */
                if (p[i + 1] == '\n') continue;
            } else if (raw_read(f, &next, 1) == 1) {
                if (next == '\n') {
                    p[out++] = '\n';
                    break;
                }
                p[out++] = '\r';
                /* the look-ahead byte is kept in place of the next read's first */
                if (next == 0x1A) { f->eof = 1; break; }
                p[out++] = next;
                break;
            }
        }
        p[out++] = b;
    }
    return out;
}

/* _write: in text mode "\n" goes out as "\r\n". Returns bytes of the
 * guest's data written, or -1. */
static int64_t fd_write(Fd *f, const uint8_t *p, uint32_t n) {
    if (!f->text) return raw_write(f, p, n) ? (int64_t)n : -1;
    uint8_t out[2 * 1024];
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (p[i] == '\n') out[k++] = '\r';
        out[k++] = p[i];
        /* Each input byte adds at most two output bytes. Sending at 2046 or more means a turn
           starts with k at 2045 or less and ends at 2047 or less, inside the 2048-byte array. */
        if (k >= sizeof out - 2) {
            if (!raw_write(f, out, k)) return -1;
            k = 0;
        }
    }
    if (k && !raw_write(f, out, k)) return -1;
    /* The inserted "\r" bytes are left out of the count: writing "a\n" sends three bytes and
       returns 2. */
    return n;
}

static int default_text(CpuState *c) {
    /* Text is the default, both when no mode variable is known and when its binary bit is clear.
       The variable is read at each open, so a change by the guest affects files opened later. */
    return !g_fmode_va || !(mem_r32(c, g_fmode_va) & O_BINARY_);
}

static unsigned open_how(uint32_t flags) {
    /* The low two bits are a number and not separate flags: 0 is read, 1 is write, 2 is both. They
       therefore have to be compared as a whole. */
    unsigned how = (flags & 3u) == O_WRONLY_ ? GUEST_OPEN_WRITE
                   : (flags & 3u) == O_RDWR_ ? GUEST_OPEN_READ | GUEST_OPEN_WRITE
                                             : GUEST_OPEN_READ;
    if (flags & O_CREAT_) how |= GUEST_OPEN_CREATE;
    if (flags & O_TRUNC_) how |= GUEST_OPEN_TRUNCATE;
    if (flags & O_APPEND_) how |= GUEST_OPEN_APPEND;
    return how;
}

/* Windows' null device, in the spellings programs use. */
static int is_null_device(const char *path) {
    if (strncmp(path, "\\\\.\\", 4) == 0) path += 4;
    return guest_files_ieq(path, "nul", 4);
}

static int fd_open(CpuState *c, const char *path, uint32_t flags) {
    const int fd = fd_new();
    if (fd < 0) { crt_set_errno(c, E_MFILE); return -1; }
    if (is_null_device(path)) {
        /* The null device takes a descriptor but no guest_files handle, so fd_close must not try
           to release one. */
        g_fd[fd] = (Fd){1, -1, 0, 0, 0, 0, 1};
        return fd;
    }
    const uint32_t h = guest_files_open_with(&g_host_files, path, open_how(flags));
    /* The slot is still unused at this point, so returning is enough. The error depends on the
       request: a failed open that could have created the file reports no access, any other reports
       no such file. */
    if (!h) { crt_set_errno(c, (flags & O_CREAT_) ? E_ACCES : E_NOENT); return -1; }
    /* An explicit binary flag wins over the text flag, and the guest's default mode decides only
       when neither is given. */
    g_fd[fd] = (Fd){1, -1, h, (flags & O_BINARY_) ? 0 : (flags & O_TEXT_) ? 1 : default_text(c), 0,
                    (flags & O_APPEND_) != 0, 0};
    return fd;
}

static void fd_close(Fd *f) {
    if (f->std < 0 && !f->null_device) guest_files_close(&g_host_files, f->handle);
    /* Clearing the slot makes the number free for fd_new. Standard descriptors are left as they
       are, so _close on 1 returns 0 and later output still works. */
    if (f->std < 0 || f->std > 2) memset(f, 0, sizeof *f);
}

void host__open(CpuState *c) {
    c->eax = (uint32_t)fd_open(c, host_str(c, ARG(0), "file name"), ARG(1));
}

void host__close(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    if (!f) { c->eax = (uint32_t)-1; return; }
    fd_close(f);
    c->eax = 0;
}

void host__read(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    uint8_t *p = host_ptr(c, ARG(1), ARG(2), "buffer");
    if (!f) { c->eax = (uint32_t)-1; return; }
    c->eax = (uint32_t)fd_read(f, p, ARG(2));
}

void host__write(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    const uint8_t *p = host_ptr(c, ARG(1), ARG(2), "buffer");
    if (!f) { c->eax = (uint32_t)-1; return; }
    c->eax = (uint32_t)fd_write(f, p, ARG(2));
}

/* Returns the new position or -1. Standard streams count as not seekable, while the null device is
   at position 0 wherever it is sent. */
static int64_t fd_seek(Fd *f, int64_t off, uint32_t whence) {
    if (f->null_device) return 0;
    if (f->std >= 0) return -1;
    FILE *s = guest_files_stream(&g_host_files, f->handle);
    if (!s) return -1;
    /* Host-side buffered output has to reach the file before the position is moved. */
    fflush(s);
    const int64_t pos = guest_files_seek(&g_host_files, f->handle, off, whence);
    /* A successful seek lifts the ^Z end mark, so data before it can be read again. */
    if (pos >= 0) f->eof = 0;
    return pos;
}

void host__lseek(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    if (!f) { c->eax = (uint32_t)-1; return; }
    /* The cast to int32_t keeps the sign: 0xFFFFFFFC with whence 1 moves back four bytes, not
       forward by almost 4 GB. */
    const int64_t pos = fd_seek(f, (int32_t)ARG(1), ARG(2));
    if (pos < 0) crt_set_errno(c, E_INVAL);
    c->eax = (uint32_t)(pos < 0 ? -1 : pos);
}

void host__setmode(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    const uint32_t mode = ARG(1);
    if (!f || (mode != O_TEXT_ && mode != O_BINARY_)) {
        crt_set_errno(c, E_INVAL);
        c->eax = (uint32_t)-1;
        return;
    }
    /* The previous mode is the return value, so it has to be taken before f->text is changed. */
    c->eax = f->text ? O_TEXT_ : O_BINARY_;
    f->text = mode == O_TEXT_;
}

void host__isatty(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    /* Any nonzero value means a character device. The null device counts as one, as do standard
       streams connected to a terminal. */
    c->eax = f && (f->null_device || (f->std >= 0 && host_isatty(f->std))) ? 0x40u : 0u;
}

void host__lseeki64(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    /* A 64-bit argument takes two stack slots, low half first, which puts whence in slot 3. */
    const int64_t off = (int64_t)((uint64_t)ARG(2) << 32 | ARG(1));
    const int64_t pos = f ? fd_seek(f, off, ARG(3)) : -1;
    /* For a bad descriptor fd_at has set errno already, so only a failed seek sets it here. */
    if (f && pos < 0) crt_set_errno(c, E_INVAL);
    c->eax = (uint32_t)(pos < 0 ? -1 : pos);
    /* Both halves are all ones on failure, so the guest reads edx:eax as a 64-bit -1. */
    c->edx = pos < 0 ? UINT32_MAX : (uint32_t)((uint64_t)pos >> 32);
}

void host__filelengthi64(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    const int64_t size = f && f->std < 0 ? guest_files_size(&g_host_files, f->handle) : -1;
    c->eax = (uint32_t)size;
    /* A size of -1 gives all ones in both registers through the casts. */
    c->edx = (uint32_t)((uint64_t)size >> 32);
}

/* struct _stat64: dev, ino(16), mode(16), nlink(16), uid(16), gid(16), rdev at 16,
 * size at 24, atime, mtime, ctime (64 bits each); 56 bytes. */
void host__fstat64(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    uint8_t *st = host_ptr(c, ARG(1), 56, "struct _stat64");
    if (!f) { c->eax = (uint32_t)-1; return; }
    /* Device, owner and time fields are not filled in, so the guest reads them as zero. */
    memset(st, 0, 56);
    uint16_t mode;
    int64_t size = 0;
    if (f->null_device) {
        mode = 0x2000; /* _S_IFCHR */
    } else if (f->std >= 0) {
        /* Indexed by the kind host_std_kind reports, masked to stay within the four entries: kind
           1 is a regular file, 2 a character device, and 0 and 3 are pipes. 0x1B6 is octal 666. */
        static const uint16_t k_mode[4] = {0x1000, 0x8000 | 0x1B6, 0x2000, 0x1000};
        mode = k_mode[host_std_kind(f->std) & 3]; /* _S_IFREG, _S_IFCHR, _S_IFIFO */
    } else {
        mode = 0x8000 | 0x1B6; /* _S_IFREG, read and write */
        size = guest_files_size(&g_host_files, f->handle);
    }
    /* Offset 6 follows the 32-bit dev and the 16-bit ino, and the link count comes next at 8. */
    mem_w16(c, ARG(1) + 6, mode);
    mem_w16(c, ARG(1) + 8, 1);
    mem_w64(c, ARG(1) + 24, (uint64_t)size);
    c->eax = 0;
}

/* The kernel32 handle of a descriptor: the standard handles, or the file's
 * handle, which ReadFile and the rest accept as well. */
void host__get_osfhandle(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    static const uint32_t k_std[3] = {0x10u, 0x14u, 0x18u};
    c->eax = !f ? UINT32_MAX : f->std >= 0 ? k_std[f->std] : f->handle;
}

/* _wopen: a UTF-16 name, below Data/ like the rest. */
void host__wopen(CpuState *c) {
    uint32_t n;
    const uint16_t *w = host_wstr(c, ARG(0), &n, "file name");
    char name[1024];
    /* A UTF-16 unit needs at most three bytes in UTF-8, so 339 units take at most 1017 bytes plus
       the terminator, which fits in name. */
    if (n >= 340) { crt_set_errno(c, E_NOENT); c->eax = UINT32_MAX; return; }
    /* The count n + 1 takes the terminator along, so name ends up as a C string. */
    text_utf16_to_utf8(w, n + 1u, name, sizeof name);
    c->eax = (uint32_t)fd_open(c, name, ARG(1));
}

/* struct _stati64: dev, ino(16), mode(16), nlink(16), uid(16), gid(16), rdev at 16, size
 * (64 bits) at 24, then 32-bit atime, mtime, ctime; 48 bytes. */
static void put_stati64(CpuState *c, uint32_t va, uint16_t mode, int64_t size) {
    memset(host_ptr(c, va, 48, "struct _stati64"), 0, 48);
    mem_w16(c, va + 6, mode);
    mem_w16(c, va + 8, 1);
    mem_w64(c, va + 24, (uint64_t)size);
}

void host__fstati64(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    host_ptr(c, ARG(1), 48, "struct _stati64");
    if (!f) { c->eax = UINT32_MAX; return; }
    if (f->null_device) put_stati64(c, ARG(1), 0x2000, 0);
    else if (f->std >= 0) put_stati64(c, ARG(1), host_std_kind(f->std) == 1 ? 0x8000 | 0x1B6
                                                 : host_std_kind(f->std) == 2 ? 0x2000 : 0x1000, 0);
    else put_stati64(c, ARG(1), 0x8000 | 0x1B6, guest_files_size(&g_host_files, f->handle));
    c->eax = 0;
}

/* What a path below Data/ is: 1 a file (*size set), 2 a folder, 0 nothing the guest may see. */
static int path_kind(const char *path, int64_t *size) {
    /* Opening is the test for a file. A path that does not open but still resolves is taken to be
       a folder, and then *size is not written. */
    const uint32_t h = guest_files_open(&g_host_files, path);
    if (h) {
        *size = guest_files_size(&g_host_files, h);
        guest_files_close(&g_host_files, h);
        return 1;
    }
    char host[4096];
    return guest_files_resolve(&g_host_files, path, host, sizeof host) ? 2 : 0;
}

void host__stati64(CpuState *c) {
    const char *path = host_str(c, ARG(0), "path");
    host_ptr(c, ARG(1), 48, "struct _stati64");
    /* Preset because path_kind sets the size only for files; a folder is reported with size 0. */
    int64_t size = 0;
    const int kind = path_kind(path, &size);
    if (!kind) { crt_set_errno(c, E_NOENT); c->eax = UINT32_MAX; return; }
    /* 0x1FF is octal 777, so folders carry the search bits that files, at octal 666, do not. */
    put_stati64(c, ARG(1), kind == 1 ? 0x8000 | 0x1B6 : 0x4000 | 0x1FF, size);
    c->eax = 0;
}

/* _utime and _chmod: the file must be one the guest may see; times and modes stay. */
void host__utime(CpuState *c) {
    int64_t size;
    const int ok = path_kind(host_str(c, ARG(0), "path"), &size) != 0;
    if (!ok) crt_set_errno(c, E_NOENT);
    c->eax = ok ? 0 : UINT32_MAX;
}

/* ---- Streams ---- */

static Stream *stream_of(CpuState *c, uint32_t va) {
    /* Compares addresses only and reads nothing from the guest's record, so a stale or invented
       FILE pointer matches no slot and ends in host_stop. Callers therefore use the result without
       a null test. */
    for (size_t i = 0; i < sizeof g_streams / sizeof g_streams[0]; i++) {
        if (g_streams[i] && g_streams[i]->va == va) return g_streams[i];
    }
    host_stop(c, "FILE argument 0x%08x is not an open stream", va);
}

/* Copies the stream's state into the guest's FILE, _flag at offset 12 and the descriptor at 16,
   for guest code that reads the record directly. The copying goes one way: changes the guest makes
   there are not read back. */
static void sync_flag(CpuState *c, Stream *s) {
    /* A stream open for both directions shows IORW alone. An unbuffered write stream with an error
       shows 0x2 | 0x4 | 0x20 = 0x26. */
    uint32_t flag = (s->readable && s->writable ? IORW : s->writable ? IOWRT : IOREAD) |
                    (s->eof ? IOEOF : 0) | (s->err ? IOERR : 0) | (s->unbuffered ? IONBF : 0);
    mem_w32(c, s->va + 12, flag);
    mem_w32(c, s->va + 16, (uint32_t)s->fd);
}

/* Brings the stream to its neutral state: pending output is written, unread input is dropped, and
   rw is 0. This has to happen before a change of direction, a seek, or a change of descriptor.
   Returns 0 only when writing failed. */
static int stream_flush(CpuState *c, Stream *s) {
    int ok = 1;
    if (s->rw == 'w' && s->len) {
        /* Output that cannot be written is not kept for another try: the buffer is emptied below
           in either case, and err records the loss. */
        ok = fd_write(&g_fd[s->fd], s->buf, s->len) >= 0;
        if (!ok) s->err = 1;
    } else if (s->rw == 'r' && s->pos < s->len && g_fd[s->fd].std < 0) {
        /* read-ahead given back to the file position */
        fd_seek(&g_fd[s->fd], -(int64_t)(s->len - s->pos), 1);
    }
    s->rw = 0;
    s->pos = s->len = 0;
    /* A byte given back does not survive a flush, nor a seek, which flushes first. */
    s->ungot = -1;
    sync_flag(c, s);
    return ok;
}

static Stream *stream_new(CpuState *c, uint32_t va, int fd, int readable, int writable) {
    /* Returns null when all slots are taken; the caller then still owns the descriptor. */
    for (size_t i = 0; i < sizeof g_streams / sizeof g_streams[0]; i++) {
        if (!g_streams[i]) {
            Stream *s = calloc(1, sizeof *s);
            if (!s) host_stop(c, "out of host memory");
            s->va = va;
            s->fd = fd;
            s->readable = readable;
            s->writable = writable;
            /* calloc leaves 0 here, which would be a valid byte given back, so the empty mark has
               to be set explicitly. */
            s->ungot = -1;
            g_streams[i] = s;
            sync_flag(c, s);
            return s;
        }
    }
    return NULL;
}

static void stream_free(Stream *s) {
    for (size_t i = 0; i < sizeof g_streams / sizeof g_streams[0]; i++) {
        /* Emptying the slot frees the guest address for file_record and makes stream_of reject it
           from now on. */
        if (g_streams[i] == s) g_streams[i] = NULL;
    }
    free(s);
}

/* After each call on stderr, or stdout on a terminal, the bytes go out (msvcrt's
 * temporary buffering); other streams fill their buffer first. */
static void stream_end_call(CpuState *c, Stream *s) {
    if (s->rw == 'w' && (s->unbuffered || s->line_tty)) stream_flush(c, s);
}

static int stream_put(CpuState *c, Stream *s, const uint8_t *p, uint32_t n) {
    /* Writing to a read-only stream sets the error flag and fails, without touching the buffer. */
    if (!s->writable) { s->err = 1; sync_flag(c, s); return 0; }
    /* Turning from reading to writing moves a file back over its unread read-ahead, so the output
       lands where the guest stopped reading. */
    if (s->rw == 'r') stream_flush(c, s);
    s->rw = 'w';
    while (n) {
        /* The buffer is flushed as soon as it is full, so room is at least 1 and each turn makes
           progress. 5000 bytes into an empty buffer go as 4096, a flush, then 904. */
        const uint32_t room = BUF_SIZE - s->len;
        const uint32_t k = n < room ? n : room;
        memcpy(s->buf + s->len, p, k);
        s->len += k;
        p += k;
        n -= k;
        if (s->len == BUF_SIZE && !stream_flush(c, s)) return 0;
        /* stream_flush sets rw to 0. Without marking it again, the rest of the data would sit in
           buf with no flush ever writing it. */
        s->rw = 'w';
    }
    return 1;
}

static int stream_sink(void *ctx, const char *p, size_t n) {
    /* The context is an array of two pointers, the CpuState and then the Stream, as the printf and
       scanf helpers build it. */
    void **pair = ctx;
    return stream_put(pair[0], pair[1], (const uint8_t *)p, (uint32_t)n);
}

/* The next byte, or -1 at the end or on an error. */
static int stream_get(CpuState *c, Stream *s) {
    /* A byte given back comes before anything buffered, and is returned without a read. */
    if (s->ungot >= 0) {
        const int ch = s->ungot;
        s->ungot = -1;
        return ch;
    }
    if (!s->readable) { s->err = 1; sync_flag(c, s); return -1; }
    /* Pending output goes out before buf is reused for input. */
    if (s->rw == 'w') stream_flush(c, s);
    if (s->rw != 'r' || s->pos == s->len) {
        if (s->fd == 0) crt_stdio_flush_all(c); /* reading stdin flushes output first */
        /* An unbuffered stream asks for one byte at a time, so it does not take input ahead of
           what the guest wants. */
        const int64_t got = fd_read(&g_fd[s->fd], s->buf, s->unbuffered ? 1u : BUF_SIZE);
        s->rw = 'r';
        s->pos = 0;
        s->len = got > 0 ? (uint32_t)got : 0;
        /* The eof flag is not tested before reading, so each further call tries again; this lets a
           terminal or a growing file deliver more. */
        if (got <= 0) {
            if (got < 0) s->err = 1;
            else s->eof = 1;
            sync_flag(c, s);
            return -1;
        }
    }
    return s->buf[s->pos++];
}

static int stream_src_get(void *ctx) {
    void **pair = ctx;
    return stream_get(pair[0], pair[1]);
}

static void stream_src_unget(void *ctx, int ch) {
    Stream *s = ((void **)ctx)[1];
    /* There is room for one byte only, so a reader has to take it back through stream_src_get
       before giving back another. */
    s->ungot = ch;
}

void crt_stdio_flush_all(CpuState *c) {
    for (size_t i = 0; i < sizeof g_streams / sizeof g_streams[0]; i++) {
        /* Only streams holding output are touched; flushing readers too would throw away their
           read-ahead and any byte given back. */
        if (g_streams[i] && g_streams[i]->rw == 'w') stream_flush(c, g_streams[i]);
    }
}

void crt_stdio_init(CpuState *c, uint32_t fmode_va) {
    /* Has to be set before the first open without an explicit mode, because default_text reads the
       variable through it. */
    g_fmode_va = fmode_va;
    g_iob = host_alloc(c, IOB_COUNT * FILE_SIZE, 1);
    for (int i = 0; i < 3; i++) {
        /* All three standard descriptors start in text mode; _setmode can change that. */
        g_fd[i] = (Fd){1, i, 0, 1, 0, 0, 0};
        Stream *s = stream_new(c, g_iob + (uint32_t)i * FILE_SIZE, i, i == 0, i != 0);
        /* stderr sends its bytes after each call, and so does stdout when it is a terminal. stdout
           sent to a file or pipe waits for a full buffer or a flush. */
        s->unbuffered = i == 2;
        s->line_tty = i == 1 && host_isatty(1);
    }
}

void crt_stdio_set_errno_va(uint32_t va) { g_errno_va = va; }

/* fopen's mode: "r", "w", "a" with "+", "b", "t" (others ignored). */
static int parse_mode(const char *m, uint32_t *flags, int *readable, int *writable) {
    /* The first letter sets the base flags and the rest adjust them. An unknown or empty mode
       returns 0 and leaves the outputs unset, so callers must test the result first. */
    switch (*m) {
    case 'r': *flags = 0; *readable = 1; *writable = 0; break;
    case 'w': *flags = O_WRONLY_ | O_CREAT_ | O_TRUNC_; *readable = 0; *writable = 1; break;
    case 'a': *flags = O_WRONLY_ | O_CREAT_ | O_APPEND_; *readable = 0; *writable = 1; break;
    default: return 0;
    }
    for (m++; *m; m++) {
        /* Only the access bits are replaced, so create, truncate and append stay: "w" is 0x301 and
           "w+" becomes 0x302. */
        if (*m == '+') { *flags = (*flags & ~3u) | O_RDWR_; *readable = *writable = 1; }
        else if (*m == 'b') *flags |= O_BINARY_;
        else if (*m == 't') *flags |= O_TEXT_;
    }
    return 1;
}

static uint32_t file_record(CpuState *c) {
    /* Gives out unused records of the guest's own table first, from index 3 on, and allocates one
       when those are taken. host_fclose tells the two apart by address. */
    for (uint32_t i = 3; i < IOB_COUNT; i++) {
        const uint32_t va = g_iob + i * FILE_SIZE;
        int used = 0;
        for (size_t k = 0; k < sizeof g_streams / sizeof g_streams[0]; k++) {
            if (g_streams[k] && g_streams[k]->va == va) used = 1;
        }
        if (!used) return va;
    }
    return host_alloc(c, FILE_SIZE, 1);
}

void host_fopen(CpuState *c) {
    const char *path = host_str(c, ARG(0), "file name");
    const char *mode = host_str(c, ARG(1), "mode");
    uint32_t flags;
    int r, w;
    /* Mode is checked before anything is opened, so a bad one cannot truncate or create a file. */
    if (!parse_mode(mode, &flags, &r, &w)) { crt_set_errno(c, E_INVAL); c->eax = 0; return; }
    const int fd = fd_open(c, path, flags);
    if (fd < 0) { c->eax = 0; return; }
    const uint32_t va = file_record(c);
    memset(host_ptr(c, va, FILE_SIZE, "FILE"), 0, FILE_SIZE);
    Stream *s = stream_new(c, va, fd, r, w);
    /* The file is already open when no stream slot is left, so its descriptor has to be closed
       again. */
    if (!s) { fd_close(&g_fd[fd]); crt_set_errno(c, E_MFILE); c->eax = 0; return; }
    c->eax = va;
}

/* _wfopen: names and modes in UTF-16, below Data/ like the rest. */
void host__wfopen(CpuState *c) {
    uint32_t n, m;
    const uint16_t *wname = host_wstr(c, ARG(0), &n, "file name");
    const uint16_t *wmode = host_wstr(c, ARG(1), &m, "mode");
    char name[1024], mode[16];
    if (n >= 340 || m >= sizeof mode) { crt_set_errno(c, E_INVAL); c->eax = 0; return; }
    text_utf16_to_utf8(wname, n + 1u, name, sizeof name);
    /* Units above 127 become '?', which parse_mode rejects as a first letter and skips in later
       places. The loop runs through m to copy the terminator. */
    for (uint32_t i = 0; i <= m; i++) mode[i] = (char)(wmode[i] < 128 ? wmode[i] : '?');
    /* the narrow strings go on the guest stack's scratch below esp, as arguments of fopen */
    const uint32_t esp = c->esp;
    const uint32_t len = (uint32_t)strlen(name) + 1u;
    c->esp -= (len + 16u + 8u + 3u) & ~3u;
    const uint32_t name_va = c->esp + 16u, mode_va = name_va + len;
    memcpy(host_ptr(c, name_va, len + 16u, "stack"), name, len);
    memcpy(g_host.mem->base + mode_va, mode, m + 1u);
    /* Builds the stack as host_fopen expects it after a call: the word at esp stands for the
       return address, so argument 0 is at esp + 4 and argument 1 at esp + 8. */
    mem_w32(c, c->esp + 4, name_va);
    mem_w32(c, c->esp + 8, mode_va);
    host_fopen(c);
    /* The lowered esp was only for host_fopen's argument reads; the guest needs its own value
       back. */
    c->esp = esp;
}

void host__fdopen(CpuState *c) {
    Fd *f = fd_at(c, ARG(0));
    const char *mode = host_str(c, ARG(1), "mode");
    uint32_t flags;
    int r, w;
    if (!f || !parse_mode(mode, &flags, &r, &w)) { c->eax = 0; return; }
    const uint32_t va = file_record(c);
    memset(host_ptr(c, va, FILE_SIZE, "FILE"), 0, FILE_SIZE);
    c->eax = stream_new(c, va, (int)ARG(0), r, w) ? va : 0;
}

void host_fclose(CpuState *c) {
    Stream *s = stream_of(c, ARG(0));
    /* Output has to go out while the descriptor is still open, and the result is remembered
       because it decides the return value. */
    const int ok = stream_flush(c, s);
    if (s->fd > 2) fd_close(&g_fd[s->fd]);
    /* The records of stdin, stdout and stderr keep their Stream, so printf and the like can still
       find them after an fclose. */
    if (s->va >= g_iob + 3 * FILE_SIZE) {
        /* Only records past the table came from the guest heap. The address is read from s, so
           this must come before stream_free. */
        if (s->va >= g_iob + IOB_COUNT * FILE_SIZE) guest_heap_free(&g_host_heap, s->va);
        stream_free(s);
    }
    c->eax = ok ? 0 : (uint32_t)-1;
}

void host_fflush(CpuState *c) {
    /* A null FILE means all streams that hold output. */
    if (!ARG(0)) { crt_stdio_flush_all(c); c->eax = 0; return; }
    c->eax = stream_flush(c, stream_of(c, ARG(0))) ? 0 : (uint32_t)-1;
}

void host__flushall(CpuState *c) { crt_stdio_flush_all(c); c->eax = 0; }

void host_fwrite(CpuState *c) {
    const uint32_t size = ARG(1), count = ARG(2);
    /* Multiplied in 64 bits so an overflow can be seen: 0x10000 times 0x10000 would be 0 in 32
       bits. */
    const uint64_t total = (uint64_t)size * count;
    if (total > UINT32_MAX) host_stop(c, "size %u times count %u overflows", size, count);
    const uint8_t *p = host_ptr(c, ARG(0), (uint32_t)total, "buffer");
    Stream *s = stream_of(c, ARG(3));
    const int ok = total == 0 || stream_put(c, s, p, (uint32_t)total);
    stream_end_call(c, s);
    /* The error flag is looked at after stream_end_call, because an unbuffered stream does its
       real write there. The result is the full count or 0, with no partial count. */
    c->eax = ok && !s->err ? count : 0;
}

void host_fread(CpuState *c) {
    const uint32_t size = ARG(1), count = ARG(2);
    const uint64_t total = (uint64_t)size * count;
    if (total > UINT32_MAX) host_stop(c, "size %u times count %u overflows", size, count);
    uint8_t *p = host_ptr(c, ARG(0), (uint32_t)total, "buffer");
    Stream *s = stream_of(c, ARG(3));
    uint32_t n = 0;
    /* Has to come first: the block copy below reads straight from buf and would pass over the byte
       given back. */
    if (s->ungot >= 0 && n < total) { p[n++] = (uint8_t)s->ungot; s->ungot = -1; }
    while (n < total) {
        /* Buffered bytes are copied in one block. When they run out, stream_get refills the buffer
           and returns one byte, and the next turn copies the rest. */
        if (s->rw == 'r' && s->pos < s->len) {
            uint32_t k = s->len - s->pos;
            if (k > total - n) k = (uint32_t)(total - n);
            memcpy(p + n, s->buf + s->pos, k);
            s->pos += k;
            n += k;
            continue;
        }
        const int ch = stream_get(c, s);
        if (ch < 0) break;
        p[n++] = (uint8_t)ch;
    }
    /* Only whole items count: 10 bytes read with size 4 give 2. The test also avoids a division by
       zero. */
    c->eax = size ? n / size : 0;
}

void host_fputc(CpuState *c) {
    Stream *s = stream_of(c, ARG(1));
    const uint8_t b = (uint8_t)ARG(0);
    const int ok = stream_put(c, s, &b, 1);
    /* Runs before the return, so a single character to stderr or a terminal appears at once. */
    stream_end_call(c, s);
    c->eax = ok ? b : (uint32_t)-1;
}

void host_putchar(CpuState *c) {
    /* stdout is looked up by its guest address, so output follows it after freopen has given the
       record another file. */
    Stream *s = stream_of(c, g_iob + FILE_SIZE);
    const uint8_t b = (uint8_t)ARG(0);
    const int ok = stream_put(c, s, &b, 1);
    stream_end_call(c, s);
    c->eax = ok ? b : (uint32_t)-1;
}

void host_fputs(CpuState *c) {
    const char *str = host_str(c, ARG(0), "string");
    Stream *s = stream_of(c, ARG(1));
    const int ok = stream_put(c, s, (const uint8_t *)str, (uint32_t)strlen(str));
    stream_end_call(c, s);
    c->eax = ok ? 0 : (uint32_t)-1;
}

void host_puts(CpuState *c) {
    const char *str = host_str(c, ARG(0), "string");
    Stream *s = stream_of(c, g_iob + FILE_SIZE);
    /* The text and the newline are put separately but stream_end_call runs once, so a short line
       to a terminal leaves in one write. */
    const int ok = stream_put(c, s, (const uint8_t *)str, (uint32_t)strlen(str)) &&
                   stream_put(c, s, (const uint8_t *)"\n", 1);
    stream_end_call(c, s);
    c->eax = ok ? 0 : (uint32_t)-1;
}

void host_fgetc(CpuState *c) { c->eax = (uint32_t)stream_get(c, stream_of(c, ARG(0))); }
void host_getchar(CpuState *c) { c->eax = (uint32_t)stream_get(c, stream_of(c, g_iob)); }

void host_ungetc(CpuState *c) {
    const int ch = (int)ARG(0);
    Stream *s = stream_of(c, ARG(1));
    /* Refuses the end marker, and refuses a second byte while the first has not been read again. */
    if (ch == -1 || s->ungot >= 0) { c->eax = (uint32_t)-1; return; }
    s->ungot = ch & 0xFF;
    /* There is a byte to read once more, so the end mark no longer holds. */
    s->eof = 0;
    sync_flag(c, s);
    c->eax = (uint32_t)(ch & 0xFF);
}

void host_fgets(CpuState *c) {
    const uint32_t buf = ARG(0);
    const int32_t n = (int32_t)ARG(1);
    Stream *s = stream_of(c, ARG(2));
    if (n <= 0) { c->eax = 0; return; }
    char *p = host_ptr(c, buf, (uint32_t)n, "buffer");
    int32_t k = 0;
    /* One place is kept for the terminator: with n = 4 and input "abcd", "abc" is stored and the
       "d" stays for the next read. A newline is stored as part of the line. */
    while (k < n - 1) {
        const int ch = stream_get(c, s);
        if (ch < 0) break;
        p[k++] = (char)ch;
        if (ch == '\n') break;
    }
    p[k] = 0;
    c->eax = k ? buf : 0;
}

void host_fgetwc(CpuState *c) {
    Stream *s = stream_of(c, ARG(0));
    const int lo = stream_get(c, s);
    if (lo < 0) { c->eax = 0xFFFFu; return; }
    /* In text mode one byte is one character, so a single byte is enough; in binary mode a
       character is two bytes. */
    if (g_fd[s->fd].text) { c->eax = (uint32_t)lo; return; } /* a byte in the "C" locale */
    const int hi = stream_get(c, s);
    /* Low byte first: 0x41 then 0x00 gives 0x0041. If input ends between the two, the result is
       the end marker 0xFFFF. */
    c->eax = hi < 0 ? 0xFFFFu : (uint32_t)(lo | hi << 8);
}

void host_fputwc(CpuState *c) {
    Stream *s = stream_of(c, ARG(1));
    const uint16_t w = (uint16_t)ARG(0);
    uint8_t b[2] = {(uint8_t)w, (uint8_t)(w >> 8)};
    const int text = g_fd[s->fd].text;
    /* In text mode a character above 255 has no single-byte form, so the call fails before
       anything reaches the stream. */
    const int ok = text ? (w < 256 && stream_put(c, s, b, 1)) : stream_put(c, s, b, 2);
    stream_end_call(c, s);
    c->eax = ok ? w : 0xFFFFu;
}

void host_ungetwc(CpuState *c) {
    Stream *s = stream_of(c, ARG(1));
    const uint32_t w = ARG(0) & 0xFFFFu;
    /* ungot holds one byte, so wider characters are refused, as is a second one before the first
       is read. */
    if (w == 0xFFFFu || w > 255 || s->ungot >= 0) { c->eax = 0xFFFFu; return; }
    s->ungot = (int)w;
    s->eof = 0;
    c->eax = w;
}

void host_feof(CpuState *c) { c->eax = stream_of(c, ARG(0))->eof ? IOEOF : 0; }
void host_ferror(CpuState *c) { c->eax = stream_of(c, ARG(0))->err ? IOERR : 0; }

void host_clearerr(CpuState *c) {
    Stream *s = stream_of(c, ARG(0));
    s->eof = s->err = 0;
    /* The descriptor has its own end mark from ^Z; if it stayed set, fd_read would go on returning
       0. */
    g_fd[s->fd].eof = 0;
    sync_flag(c, s);
}

void host__fileno(CpuState *c) { c->eax = (uint32_t)stream_of(c, ARG(0))->fd; }

/* Works out where the guest believes it is, by correcting the file's real position for what the
   stream holds. Nothing is flushed or moved. */
static int64_t stream_tell(CpuState *c, Stream *s) {
    Fd *f = &g_fd[s->fd];
    if (f->null_device) return 0;
    if (f->std >= 0) { crt_set_errno(c, E_INVAL); return -1; }
    FILE *h = guest_files_stream(&g_host_files, f->handle);
    if (!h) return -1;
    int64_t pos = guest_files_seek(&g_host_files, f->handle, 0, 1);
    /* Bytes waiting in the buffer have not reached the file yet, so they are added. */
    if (s->rw == 'w') pos += s->len;
    if (s->rw == 'r') {
        /* in text mode the buffer holds translated bytes: count the "\r" dropped */
        pos -= s->len - s->pos;
        if (f->text) {
            /* With the file at 10 and "b\n" unread, 10 - 2 = 8, and one more for the dropped "\r"
               gives 7, where "b\r\n" starts. */
            for (uint32_t i = s->pos; i < s->len; i++) if (s->buf[i] == '\n') pos--;
        }
    }
    /* Giving a byte back does not change pos, so the guest's position is one lower than the buffer
       shows. */
    if (s->ungot >= 0) pos--;
    return pos;
}

static int stream_seek(CpuState *c, Stream *s, int64_t off, uint32_t whence) {
    if (whence > 2) { crt_set_errno(c, E_INVAL); return -1; }
    /* A relative move counts from the guest's position, not from the file's, which is ahead by the
       read-ahead. It is turned into an absolute one before the flush discards the buffer. */
    if (whence == 1) { off += stream_tell(c, s); whence = 0; }
    if (!stream_flush(c, s)) return -1;
    s->rw = 0;
    s->pos = s->len = 0;
    s->eof = 0;
    const int64_t pos = fd_seek(&g_fd[s->fd], off, whence);
    sync_flag(c, s);
    if (pos < 0) { crt_set_errno(c, E_INVAL); return -1; }
    return 0;
}

void host_fseek(CpuState *c) {
    c->eax = (uint32_t)stream_seek(c, stream_of(c, ARG(0)), (int32_t)ARG(1), ARG(2));
}

void host__fseeki64(CpuState *c) {
    const int64_t off = (int64_t)((uint64_t)ARG(2) << 32 | ARG(1));
    c->eax = (uint32_t)stream_seek(c, stream_of(c, ARG(0)), off, ARG(3));
}

void host_ftell(CpuState *c) {
    const int64_t pos = stream_tell(c, stream_of(c, ARG(0)));
    /* The result is a signed 32-bit value, so a position beyond 2 GB is reported as a failure;
       _ftelli64 can return it. */
    c->eax = pos < 0 || pos > INT32_MAX ? (uint32_t)-1 : (uint32_t)pos;
}

void host__ftelli64(CpuState *c) {
    const int64_t pos = stream_tell(c, stream_of(c, ARG(0)));
    c->eax = (uint32_t)pos;
    c->edx = (uint32_t)((uint64_t)pos >> 32);
}

void host_fgetpos(CpuState *c) {
    const int64_t pos = stream_tell(c, stream_of(c, ARG(0)));
    mem_w64(c, host_va(host_ptr(c, ARG(1), 8, "fpos_t")), (uint64_t)pos);
    c->eax = pos < 0 ? (uint32_t)-1 : 0;
}

void host_fsetpos(CpuState *c) {
    const int64_t pos = (int64_t)mem_r64(c, host_va(host_ptr(c, ARG(1), 8, "fpos_t")));
    /* Takes the 64-bit position that fgetpos stored as an absolute offset. */
    c->eax = (uint32_t)stream_seek(c, stream_of(c, ARG(0)), pos, 0);
}

void host_rewind(CpuState *c) {
    Stream *s = stream_of(c, ARG(0));
    stream_seek(c, s, 0, 0);
    /* Unlike fseek, rewind also clears the error flag, and it has no result to report a failed
       seek with. */
    s->err = 0;
    sync_flag(c, s);
}

void host_setvbuf(CpuState *c) {
    Stream *s = stream_of(c, ARG(0));
    const uint32_t mode = ARG(2);
    /* These are full buffering (0), none (4) and line buffering (0x40). The guest's own buffer and
       size are not used, since a Stream always has its built-in buf, and 0x40 is treated like 0. */
    if (mode != 0 && mode != 4 && mode != 0x40) { c->eax = (uint32_t)-1; return; }
    /* Emptying the buffer first means no bytes from the old mode are left waiting under the new
       one. */
    stream_flush(c, s);
    s->unbuffered = mode == 4;
    c->eax = 0;
}

void host_setbuf(CpuState *c) {
    Stream *s = stream_of(c, ARG(0));
    stream_flush(c, s);
    /* A null buffer asks for no buffering; any other address just leaves the stream with its own
       buffer. */
    s->unbuffered = ARG(1) == 0;
}

/* ---- Formatted output and input ---- */

static void vfprintf_at(CpuState *c, uint32_t file, uint32_t fmt, uint32_t args) {
    Stream *s = stream_of(c, file);
    void *pair[2] = {c, s};
    const int64_t n = crt_format(c, host_str(c, fmt, "format"), args, stream_sink, pair);
    stream_end_call(c, s);
    c->eax = (uint32_t)(n < 0 ? -1 : n);
}

/* The word at esp is the return address and the format is at esp + 4, so the variable arguments
   start at esp + 8. Calls with two fixed arguments start at esp + 12. */
void host_printf(CpuState *c) { vfprintf_at(c, g_iob + FILE_SIZE, ARG(0), c->esp + 8u); }
void host_vprintf(CpuState *c) { vfprintf_at(c, g_iob + FILE_SIZE, ARG(0), ARG(1)); }
void host_fprintf(CpuState *c) { vfprintf_at(c, ARG(0), ARG(1), c->esp + 12u); }
void host_vfprintf(CpuState *c) { vfprintf_at(c, ARG(0), ARG(1), ARG(2)); }

/* Output target in guest memory. n goes on counting past cap, so it holds the full length wanted
   and not the length stored. */
typedef struct BufSink {
    CpuState *c;
    uint32_t va, cap, n; /* cap UINT32_MAX: unbounded (sprintf) */
} BufSink;

static int buf_sink(void *ctx, const char *p, size_t n) {
    BufSink *b = ctx;
    for (size_t i = 0; i < n; i++, b->n++) {
        if (b->n < b->cap) {
            /* The final length is not known beforehand, so each byte's address is checked as it is
               written. */
            host_ptr(b->c, b->va + b->n, 1, "destination");
            mem_w8(b->c, b->va + b->n, (uint8_t)p[i]);
        }
    }
    return 1;
}

/* sprintf: unbounded, NUL-terminated. */
static void sprintf_at(CpuState *c, uint32_t dst, uint32_t fmt, uint32_t args) {
    BufSink b = {c, dst, UINT32_MAX, 0};
    const int64_t n = crt_format(c, host_str(c, fmt, "format"), args, buf_sink, &b);
    /* The empty string supplies one zero byte, which becomes the terminator. The returned length
       comes from crt_format, so it does not include it. */
    buf_sink(&b, "", 1);
    c->eax = (uint32_t)n;
}

/* _snprintf: at most cap bytes; -1 and no terminator when it does not fit. */
static void snprintf_at(CpuState *c, uint32_t dst, uint32_t cap, uint32_t fmt, uint32_t args) {
    BufSink b = {c, dst, cap, 0};
    const int64_t n = crt_format(c, host_str(c, fmt, "format"), args, buf_sink, &b);
    /* The cast turns a failure of -1 into a huge number, so one comparison covers both that and
       output that is too long. */
    if ((uint64_t)n < cap) {
        buf_sink(&b, "", 1);
        c->eax = (uint32_t)n;
    } else {
        c->eax = (uint32_t)-1;
    }
}

void host_sprintf(CpuState *c) { sprintf_at(c, ARG(0), ARG(1), c->esp + 12u); }
void host_vsprintf(CpuState *c) { sprintf_at(c, ARG(0), ARG(1), ARG(2)); }
void host__snprintf(CpuState *c) { snprintf_at(c, ARG(0), ARG(1), ARG(2), c->esp + 16u); }
void host__vsnprintf(CpuState *c) { snprintf_at(c, ARG(0), ARG(1), ARG(2), ARG(3)); }

/* _scprintf / _vscprintf: the length only. */
void host__vscprintf(CpuState *c) {
    /* A cap of 0 stores nothing, so the address 0 is not used and crt_format simply counts. */
    BufSink b = {c, 0, 0, 0};
    c->eax = (uint32_t)crt_format(c, host_str(c, ARG(0), "format"), ARG(1), buf_sink, &b);
}
void host__scprintf(CpuState *c) {
    BufSink b = {c, 0, 0, 0};
    c->eax = (uint32_t)crt_format(c, host_str(c, ARG(0), "format"), c->esp + 8u, buf_sink, &b);
}

/* The wprintf family. */
static void vfwprintf_at(CpuState *c, uint32_t file, uint32_t fmt, uint32_t args) {
    Stream *s = stream_of(c, file);
    void *pair[2] = {c, s};
    uint32_t len;
    const uint16_t *w = host_wstr(c, fmt, &len, "format");
    const int64_t n = crt_format_wide(c, w, len, args, stream_sink, pair);
    stream_end_call(c, s);
    c->eax = (uint32_t)(n < 0 ? -1 : n);
}

void host_wprintf(CpuState *c) { vfwprintf_at(c, g_iob + FILE_SIZE, ARG(0), c->esp + 8u); }
void host_vwprintf(CpuState *c) { vfwprintf_at(c, g_iob + FILE_SIZE, ARG(0), ARG(1)); }
void host_fwprintf(CpuState *c) { vfwprintf_at(c, ARG(0), ARG(1), c->esp + 12u); }
void host_vfwprintf(CpuState *c) { vfwprintf_at(c, ARG(0), ARG(1), ARG(2)); }

/* Wide buffers: each byte becomes a code unit. cap UINT32_MAX: unbounded. */
static int wide_buf_sink(void *ctx, const char *p, size_t n) {
    BufSink *b = ctx;
    for (size_t i = 0; i < n; i++, b->n++) {
        if (b->n < b->cap) {
            /* cap and n count code units here, so the byte address advances by two for each. */
            host_ptr(b->c, b->va + 2u * b->n, 2, "destination");
            /* Going through uint8_t stops sign extension: where char is signed, byte 0xE9 would
               otherwise be stored as 0xFFE9. */
            mem_w16(b->c, b->va + 2u * b->n, (uint8_t)p[i]);
        }
    }
    return 1;
}

static void snwprintf_at(CpuState *c, uint32_t dst, uint32_t cap, uint32_t fmt, uint32_t args) {
    BufSink b = {c, dst, cap, 0};
    uint32_t len;
    const uint16_t *w = host_wstr(c, fmt, &len, "format");
    const int64_t n = crt_format_wide(c, w, len, args, wide_buf_sink, &b);
    if ((uint64_t)n < cap) {
        /* The one-byte empty string becomes a 16-bit zero in this sink. */
        wide_buf_sink(&b, "", 1);
        c->eax = (uint32_t)n;
    } else {
        c->eax = UINT32_MAX; /* _snwprintf: -1 and no terminator when it does not fit */
    }
}

/* msvcrt's swprintf and vswprintf take no count. */
void host_swprintf(CpuState *c) { snwprintf_at(c, ARG(0), UINT32_MAX, ARG(1), c->esp + 12u); }
void host_vswprintf(CpuState *c) { snwprintf_at(c, ARG(0), UINT32_MAX, ARG(1), ARG(2)); }
void host__snwprintf(CpuState *c) { snwprintf_at(c, ARG(0), ARG(1), ARG(2), c->esp + 16u); }
void host__vsnwprintf(CpuState *c) { snwprintf_at(c, ARG(0), ARG(1), ARG(2), ARG(3)); }

/* Cursor over a guest string used as scanf input. */
typedef struct StrSource {
    const char *s;
    size_t at;
} StrSource;

static int str_get(void *ctx) {
    StrSource *s = ctx;
    /* The position does not move past the terminator, so repeated reads keep returning -1. The
       unsigned cast keeps byte 0xFF from looking like that -1. */
    return s->s[s->at] ? (unsigned char)s->s[s->at++] : -1;
}

/* Steps back instead of storing the byte, so it must follow a str_get that returned one. */
static void str_unget(void *ctx, int ch) {
    (void)ch;
    ((StrSource *)ctx)->at--;
}

static void sscanf_at(CpuState *c, uint32_t str, uint32_t fmt, uint32_t args) {
    StrSource src = {host_str(c, str, "input"), 0};
    const CrtSource in = {str_get, str_unget, &src};
    c->eax = (uint32_t)crt_scan(c, host_str(c, fmt, "format"), args, &in);
}

static void fscanf_at(CpuState *c, uint32_t file, uint32_t fmt, uint32_t args) {
    Stream *s = stream_of(c, file);
    void *pair[2] = {c, s};
    /* Reads through the same stream functions as fgetc, so scanf and fgetc can be mixed on one
       stream, and scanf on stdin also sends out pending prompts first. */
    const CrtSource in = {stream_src_get, stream_src_unget, pair};
    c->eax = (uint32_t)crt_scan(c, host_str(c, fmt, "format"), args, &in);
}

void host_sscanf(CpuState *c) { sscanf_at(c, ARG(0), ARG(1), c->esp + 12u); }
void host_fscanf(CpuState *c) { fscanf_at(c, ARG(0), ARG(1), c->esp + 12u); }
void host_scanf(CpuState *c) { fscanf_at(c, g_iob, ARG(0), c->esp + 8u); }

/* freopen: the FILE record stays, its file changes. */
void host_freopen(CpuState *c) {
    const char *path = host_str(c, ARG(0), "file name");
    const char *mode = host_str(c, ARG(1), "mode");
    Stream *s = stream_of(c, ARG(2));
    uint32_t flags;
    int r, w;
    /* Buffered output belongs to the old file and has to be written before its descriptor is
       closed. */
    stream_flush(c, s);
    if (s->fd > 2) fd_close(&g_fd[s->fd]);
    s->eof = s->err = 0;
    const int fd = parse_mode(mode, &flags, &r, &w) ? fd_open(c, path, flags) : -1;
    if (fd < 0) {
        s->fd = 0;
        /* With both directions off, stream_put and stream_get refuse the stream, while the guest's
           FILE pointer can still be looked up and closed. */
        s->readable = s->writable = 0;
        c->eax = 0;
        return;
    }
    s->fd = fd;
    s->readable = r;
    s->writable = w;
    sync_flag(c, s);
    /* The address is unchanged, so reopening stdout sends later printf calls to the new file. */
    c->eax = s->va;
}

void host_perror(CpuState *c) {
    const char *prefix = ARG(0) ? host_str(c, ARG(0), "prefix") : "";
    Stream *err = stream_of(c, g_iob + 2 * FILE_SIZE);
    char line[600];
    /* errno is read before the output below, which could itself change it. */
    const uint32_t e = g_errno_va ? mem_r32(c, g_errno_va) : 0;
    /* An empty or null prefix leaves out the ": " as well. A line longer than 599 bytes is cut to
       fit. */
    snprintf(line, sizeof line, "%s%s%s\n", prefix, *prefix ? ": " : "", crt_error_text(e));
    stream_put(c, err, (const uint8_t *)line, (uint32_t)strlen(line));
    stream_end_call(c, err);
}

/* tmpnam: no names outside Data/ are handed out. */
void host_tmpnam(CpuState *c) { c->eax = 0; }

/* ---- Files by name ---- */

void host_remove(CpuState *c) {
    /* A failure for whatever reason is reported to the guest as no such file. */
    const int ok = guest_files_remove(&g_host_files, host_str(c, ARG(0), "file name"));
    if (!ok) crt_set_errno(c, E_NOENT);
    c->eax = ok ? 0 : (uint32_t)-1;
}

void host_rename(CpuState *c) {
    const int ok = guest_files_rename(&g_host_files, host_str(c, ARG(0), "old name"),
                                      host_str(c, ARG(1), "new name"));
    if (!ok) crt_set_errno(c, E_ACCES);
    c->eax = ok ? 0 : (uint32_t)-1;
}

/* Commands never run: the guest sees a failure. */
void host_system(CpuState *c) {
    /* A null command only asks whether a command processor exists, so it is answered without
       touching errno. */
    if (!ARG(0)) { c->eax = 0; return; } /* "no command processor" */
    fprintf(stderr, "umbra_recomp: the guest's command \"%s\" was refused (commands do not run)\n",
            host_str(c, ARG(0), "command"));
    crt_set_errno(c, E_ACCES);
    c->eax = (uint32_t)-1;
}

void host__popen(CpuState *c) {
    fprintf(stderr, "umbra_recomp: the guest's pipe to \"%s\" was refused (commands do not run)\n",
            host_str(c, ARG(0), "command"));
    crt_set_errno(c, E_ACCES);
    c->eax = 0;
}

void host_tmpfile(CpuState *c) {
    crt_set_errno(c, E_ACCES);
    c->eax = 0;
}
