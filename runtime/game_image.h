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
    uint8_t *page_flags;       /* GAME_PAGE_* per page of the image (malloc'd) */
} GameImage;

/* What a page of the image holds, from the section table. */
enum {
    GAME_PAGE_HEADERS = 1u, /* the headers: read-only */
    GAME_PAGE_SECTION = 2u, /* part of a section */
    GAME_PAGE_WRITE = 4u,   /* part of a section with the write flag */
    GAME_PAGE_CODE = 8u,    /* part of an executable section */
};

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

/* Makes the pages of the image that no writable section shares read-only, as
 * the Windows loader maps them (headers, .text, .rdata ...). Done after the
 * runtime has written what it puts into the image (import slots, TLS).
 * Returns NULL or a message. */
const char *protect_game_image(GuestMemory *m, const GameImage *image);

/* The name of the image section holding va (at most 8 characters) into
 * name, from the headers mapped at image_base; 0 when none does. Only reads
 * guest memory: safe inside a signal handler. */
int game_image_section_of(const GuestMemory *m, uint32_t image_base, uint32_t va, char name[9]);

/* Reads a whole file; returns NULL on failure. *size receives its length. */
uint8_t *read_whole_file(const char *path, size_t *size);

#endif
