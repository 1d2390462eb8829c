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

/* Writing below Data/ is for POSIX hosts so far: a Windows host refuses it. */
int guest_files_unlink_beneath(GuestFiles *f, const GuestPath *p) {
    (void)f;
    (void)p;
    return 0;
}

int guest_files_rename_beneath(GuestFiles *f, const GuestPath *p, const GuestPath *q) {
    (void)f;
    (void)p;
    (void)q;
    return 0;
}

int guest_files_open_beneath_with(GuestFiles *f, const GuestPath *p, char *path, size_t cap,
                                  FILE **file, unsigned how) {
    if (how & GUEST_OPEN_WRITE) {
        *file = NULL;
        return 0;
    }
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
