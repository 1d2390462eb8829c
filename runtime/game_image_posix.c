/*
 * Locates the game's executable on systems where file names may be case-sensitive. The directory
 * is scanned only when a direct check of the expected name fails, and the first suitable entry in
 * readdir order wins.
 */
#if !defined(_WIN32)
#define _DEFAULT_SOURCE 1
#include <dirent.h>
#include <sys/stat.h>

#include "game_image.h"

static int is_regular_file(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

/* A shorter name differs at its terminator, so the loop cannot run past either string. */
static int ascii_ieq(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return 0;
        if (!x) return 1;
    }
}

/* The exact name first, then any entry that matches it ignoring ASCII case. */
int find_game_exe(const char *dir, char *out, size_t cap) {
    if (game_image_join(out, cap, dir, GAME_EXE_NAME) && is_regular_file(out)) return 0;
    DIR *d = opendir(dir);
    if (!d) return -1;
    int found = -1;
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        /* out is overwritten by each candidate, so it is meaningful only when 0 is returned. */
        if (ascii_ieq(e->d_name, GAME_EXE_NAME) && game_image_join(out, cap, dir, e->d_name) &&
            is_regular_file(out)) {
            found = 0;
            break;
        }
    }
    closedir(d);
    return found;
}

#endif
