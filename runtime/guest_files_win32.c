/* Guest file opens on Windows: the path is opened through every reparse
 * point (symbolic links, junctions, mount points), and then the final path
 * of what was opened must lie inside the final path of the data folder. */
#if defined(_WIN32)
#include "guest_files.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <windows.h>

#define FINAL_PATH_CAP 4096u

static HANDLE open_any(const char *path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

/* The normalized final path of an open handle, or 0. */
static DWORD final_path(HANDLE h, char *out) {
    const DWORD n = GetFinalPathNameByHandleA(h, out, FINAL_PATH_CAP, FILE_NAME_NORMALIZED);
    return n < FINAL_PATH_CAP ? n : 0;
}

int64_t guest_files_tell64(FILE *s) { return (int64_t)_ftelli64(s); }

int guest_files_seek64(FILE *s, int64_t offset, int whence) { return _fseeki64(s, offset, whence) == 0; }

/* The host path of p's first `count` parts below the game folder. */
static int host_path(const GuestFiles *f, const GuestPath *p, size_t count, char *out, size_t cap) {
    size_t len = strlen(f->game_dir);
    if (len + 1 > cap) return 0;
    memcpy(out, f->game_dir, len + 1);
    for (size_t i = 0; i < count; i++) {
        const size_t n = strlen(p->part[i]);
        if (len + 1 + n + 1 > cap) return 0;
        out[len] = '\\';
        memcpy(out + len + 1, p->part[i], n + 1);
        len += 1 + n;
    }
    return 1;
}

/* 1 when the open handle's final path lies inside (or is) the data folder's. */
static int handle_inside_data(const GuestFiles *f, const GuestPath *p, HANDLE h) {
    static char data_final[FINAL_PATH_CAP], target_final[FINAL_PATH_CAP];
    char data[FINAL_PATH_CAP];
    if (!host_path(f, p, 1, data, sizeof data)) return 0;
    HANDLE d = open_any(data);
    if (d == INVALID_HANDLE_VALUE) return 0;
    const DWORD dn = final_path(d, data_final);
    CloseHandle(d);
    const DWORD tn = dn ? final_path(h, target_final) : 0;
    return tn && tn >= dn && guest_files_ieq(target_final, data_final, dn) &&
           (tn == dn || target_final[dn] == '\\');
}

/* The folder holding p's last part, checked to lie inside the data folder. */
static int parent_inside_data(const GuestFiles *f, const GuestPath *p) {
    char parent[FINAL_PATH_CAP];
    if (!host_path(f, p, p->count - 1, parent, sizeof parent)) return 0;
    HANDLE h = open_any(parent);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const int ok = GetFileInformationByHandle(h, &info) &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && handle_inside_data(f, p, h);
    CloseHandle(h);
    return ok;
}

int guest_files_unlink_beneath(GuestFiles *f, const GuestPath *p) {
    char path[FINAL_PATH_CAP];
    return parent_inside_data(f, p) && host_path(f, p, p->count, path, sizeof path) &&
           DeleteFileA(path); /* a link goes, not what it leads to */
}

int guest_files_rename_beneath(GuestFiles *f, const GuestPath *p, const GuestPath *q) {
    char from[FINAL_PATH_CAP], to[FINAL_PATH_CAP];
    return parent_inside_data(f, p) && parent_inside_data(f, q) &&
           host_path(f, p, p->count, from, sizeof from) && host_path(f, q, q->count, to, sizeof to) &&
           MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
}

/* Opening for writing: an existing file is opened through its links and must
 * end inside the data folder before anything is truncated; a missing one is
 * created (never through a link) in a folder that lies inside it. */
static int open_for_writing(GuestFiles *f, const GuestPath *p, char *path, size_t cap, FILE **file,
                            unsigned how) {
    if (p->count < 2 || !parent_inside_data(f, p) || !host_path(f, p, p->count, path, cap)) return 0;
    const DWORD access = GENERIC_WRITE | ((how & GUEST_OPEN_READ) ? GENERIC_READ : 0);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileA(path, access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!handle_inside_data(f, p, h) || !GetFileInformationByHandle(h, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CloseHandle(h);
            return 0;
        }
        if (how & GUEST_OPEN_TRUNCATE) SetEndOfFile(h);
    } else {
        if (!(how & GUEST_OPEN_CREATE) || GetLastError() != ERROR_FILE_NOT_FOUND) return 0;
        h = CreateFileA(path, access, share, NULL, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (h == INVALID_HANDLE_VALUE) return 0;
    }
    const int fd = _open_osfhandle((intptr_t)h, ((how & GUEST_OPEN_READ) ? _O_RDWR : _O_WRONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return 0;
    }
    *file = _fdopen(fd, (how & GUEST_OPEN_READ) ? "r+b" : "wb");
    if (!*file) {
        _close(fd);
        return 0;
    }
    return 1;
}

int guest_files_open_beneath_with(GuestFiles *f, const GuestPath *p, char *path, size_t cap,
                                  FILE **file, unsigned how) {
    *file = NULL;
    if (how & GUEST_OPEN_WRITE) return open_for_writing(f, p, path, cap, file, how);
    return guest_files_open_beneath(f, p, path, cap, file);
}

int guest_files_open_beneath(GuestFiles *f, const GuestPath *p, char *path, size_t cap,
                             FILE **file) {
    *file = NULL;
    size_t len = strlen(f->game_dir), data_len = 0;
    if (len + 1 > cap) return 0;
    memcpy(path, f->game_dir, len + 1);
    for (size_t i = 0; i < p->count; i++) {
        const size_t n = strlen(p->part[i]);
        if (len + 1 + n + 1 > cap) return 0;
        path[len] = '\\';
        memcpy(path + len + 1, p->part[i], n + 1);
        len += 1 + n;
        if (i == 0) data_len = len;
    }

    static char data_final[FINAL_PATH_CAP], target_final[FINAL_PATH_CAP];
    path[data_len] = 0;
    HANDLE d = open_any(path);
    path[data_len] = p->count > 1 ? '\\' : 0;
    if (d == INVALID_HANDLE_VALUE) return 0;
    const DWORD dn = final_path(d, data_final);
    CloseHandle(d);
    if (!dn) return 0;

    HANDLE h = open_any(path);
    if (h == INVALID_HANDLE_VALUE) return 0;
    const DWORD tn = final_path(h, target_final);
    const int inside = tn && tn >= dn && guest_files_ieq(target_final, data_final, dn) &&
                       (tn == dn || target_final[dn] == '\\');
    BY_HANDLE_FILE_INFORMATION info;
    if (!inside || !GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        return 0;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        CloseHandle(h);
        return 1;
    }
    const int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return 0;
    }
    *file = _fdopen(fd, "rb");
    if (!*file) {
        _close(fd);
        return 0;
    }
    return 1;
}

#endif
