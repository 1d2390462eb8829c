/* Lifted code that the guest makes writable. The lifted C functions are a
 * translation of the image's code bytes as the lifter read them: a change of
 * those bytes (a patch, self-modifying code, a pseudo-relocation inside an
 * instruction) is something the lifted code cannot follow. Pages of code that
 * VirtualProtect makes writable are copied as they are; the copies are
 * compared when the protection of guest memory changes again and when the
 * process exits, and the first change found is reported on standard error,
 * once per run. The program goes on with the lifted instructions. */
#ifndef UMBRA_CODE_WATCH_H
#define UMBRA_CODE_WATCH_H

#include <stdint.h>

#include "guest_memory.h"

/* The image's code pages (GAME_PAGE_CODE in page_flags, one byte per page
 * from image_base; kept, not copied). */
void code_watch_init(const GuestMemory *m, uint32_t image_base, const uint8_t *page_flags,
                     uint32_t pages);

/* Whether the page holding va is a page of the image's code. */
int code_watch_is_code(uint32_t va);

/* Reports a change of any watched page (once), then: with `writable`, starts
 * watching the code pages of [addr, addr + size) not yet watched; without,
 * stops watching them (they can no longer change). */
void code_watch_protect(uint32_t addr, uint32_t size, int writable);

/* Compares every watched page with its copy and reports the first change. */
void code_watch_check(void);

#endif
