/* Finding the game's executable and mapping it into guest memory the way the
 * Windows loader would at its preferred base. */
#ifndef UMBRA_GAME_IMAGE_H
#define UMBRA_GAME_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "guest_memory.h"

#define GAME_EXE_NAME "VAULTEX.EXE"

typedef struct GameImage {
    uint32_t image_base;
    uint32_t image_size;       /* SizeOfImage, rounded up to a page */
    uint32_t entry_va;
    uint32_t stack_reserve;    /* SizeOfStackReserve */
} GameImage;

/* Path of VAULTEX.EXE in `dir` (the exact name first, then any entry whose
 * name matches ignoring ASCII case and is a regular file), written into
 * `out`. Returns 0 when found. Platform part (game_image_posix.c,
 * game_image_win32.c). */
int find_game_exe(const char *dir, char *out, size_t cap);

/* dir + "/" + name into out; 0 when it does not fit. */
int game_image_join(char *out, size_t cap, const char *dir, const char *name);

/* Parses a PE32 file already read into memory and maps headers and sections
 * into guest memory at the image base. Returns NULL or a message written into
 * `err`. */
const char *map_game_image(GuestMemory *m, const uint8_t *file, size_t size, GameImage *out,
                           char *err, size_t err_cap);

/* Reads a whole file; returns NULL on failure. *size receives its length. */
uint8_t *read_whole_file(const char *path, size_t *size);

#endif
