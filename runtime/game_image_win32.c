#if defined(_WIN32)
#include <windows.h>

#include "game_image.h"

/* The Windows file system ignores case already. */
int find_game_exe(const char *dir, char *out, size_t cap) {
    if (!game_image_join(out, cap, dir, GAME_EXE_NAME)) return -1;
    const DWORD a = GetFileAttributesA(out);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) ? 0 : -1;
}

#endif
