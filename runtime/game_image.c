/*
 * Reads an x86-32 PE file into host memory, lays its headers and sections out in guest memory, and
 * records per page what they hold. protect_game_image picks the read-only pages from the flags
 * map_game_image collected, so it has to run second. The section lookup needs neither the file nor
 * those flags: it parses the headers again from guest memory, so a fault report can call it with
 * little more than an address.
 */
#include "game_image.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int game_image_join(char *out, size_t cap, const char *dir, const char *name) {
    int n = snprintf(out, cap, "%s/%s", dir, name);
    /* snprintf returns the length the whole path needs, so n == cap already means the last
       character was lost to the terminator. */
    return n >= 0 && (size_t)n < cap;
}

/* The buffer starts at 64 KiB and doubles whenever it is full. An empty file still gives a
   non-null buffer, with *size 0. The caller frees the result. */
uint8_t *read_whole_file(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    uint8_t *buf = NULL;
    size_t len = 0, cap = 0;
    for (;;) {
        if (len == cap) {
            size_t ncap = cap ? cap * 2 : 1u << 16;
            uint8_t *nb = realloc(buf, ncap);
            if (!nb) {
                free(buf);
                fclose(f);
                return NULL;
            }
            buf = nb;
            cap = ncap;
        }
        size_t got = fread(buf + len, 1, cap - len, f);
        len += got;
        if (got == 0) break;
    }
    /* A zero count from fread means end of file or an error; ferror tells them apart and must be
       asked before fclose. */
    int bad = ferror(f);
    fclose(f);
    if (bad) {
        free(buf);
        return NULL;
    }
    *size = len;
    return buf;
}

static uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
/* Each byte is widened before its shift, since p[3] << 24 could overflow an int. */
static uint32_t rd32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static const char *fail(char *err, size_t cap, const char *msg) {
    snprintf(err, cap, "%s", msg);
    return err;
}

/* The header checks all come before the commit, so a rejected header leaves guest memory
   untouched. out is filled only on success, and the caller then owns page_flags. */
const char *map_game_image(GuestMemory *m, const uint8_t *file, size_t size, GameImage *out,
                           char *err, size_t cap) {
    if (size < 0x40 || file[0] != 'M' || file[1] != 'Z') return fail(err, cap, "not an MZ executable");
    const uint32_t pe = rd32(file + 0x3C);
    /* Sums are taken in 64 bits because a 32-bit field from the file could wrap past the check.
       The 24 bytes are the signature (4) and the COFF header (20). */
    if ((uint64_t)pe + 24u > size || memcmp(file + pe, "PE\0\0", 4) != 0)
        return fail(err, cap, "no PE header");
    const uint8_t *coff = file + pe + 4;
    if (rd16(coff) != 0x014C) return fail(err, cap, "not an x86-32 executable");
    const uint32_t nsect = rd16(coff + 2);
    const uint32_t opt_size = rd16(coff + 16);
    const uint64_t opt_off = (uint64_t)pe + 24u;
    if (opt_size < 96 || opt_off + opt_size > size) return fail(err, cap, "truncated optional header");
    const uint8_t *opt = file + opt_off;
    if (rd16(opt) != 0x010B) return fail(err, cap, "not a PE32 optional header");
    const uint32_t entry_rva = rd32(opt + 16);
    const uint32_t base = rd32(opt + 28);
    const uint32_t image_size = rd32(opt + 56);
    const uint32_t headers_size = rd32(opt + 60);
    const uint32_t stack_reserve = rd32(opt + 72);
    const uint64_t sect_off = opt_off + opt_size;
    if (sect_off + (uint64_t)nsect * 40u > size) return fail(err, cap, "truncated section table");
    if (base % GUEST_PAGE_SIZE || base < 0x10000u) return fail(err, cap, "unusable image base");
    const uint64_t image_end = (uint64_t)base + image_size;
    if (image_size == 0 || image_end > 0x70000000u)
        return fail(err, cap, "image does not fit below 0x70000000");

    const char *e = guest_memory_commit(m, base, image_size);
    if (e) return fail(err, cap, e);
    uint8_t *dst = m->base + base;
    const uint64_t hdr = headers_size < size ? headers_size : size;
    memcpy(dst, file, (size_t)(hdr < image_size ? hdr : image_size));

    for (uint32_t i = 0; i < nsect; i++) {
        const uint8_t *s = file + sect_off + (uint64_t)i * 40u;
        const uint32_t vsize = rd32(s + 8), rva = rd32(s + 12);
        const uint32_t raw_size = rd32(s + 16), raw_off = rd32(s + 20);
        /* The smaller of the two sizes is copied: raw 0x200 with virtual 0x1A4 copies 0x1A4 bytes,
           raw 0x200 with virtual 0x3000 copies 0x200. A virtual size of 0 means the raw size
           counts. */
        uint64_t n = raw_size < vsize || vsize == 0 ? raw_size : vsize;
        if ((uint64_t)rva + n > image_size) {
            snprintf(err, cap, "section %u lies outside the image", i);
            return err;
        }
        if ((uint64_t)raw_off + n > size) {
            /* The loader maps what the file holds; a short file is damaged. */
            snprintf(err, cap, "section %u runs past the end of the file", i);
            return err;
        }
        memcpy(dst + rva, file + raw_off, (size_t)n);
    }
    const uint32_t pages = (uint32_t)(((uint64_t)image_size + GUEST_PAGE_SIZE - 1u) / GUEST_PAGE_SIZE);
    uint8_t *flags = calloc(pages, 1);
    if (!flags) return fail(err, cap, "out of host memory for the image's page map");
    for (uint32_t p = 0; p < pages && (uint64_t)p * GUEST_PAGE_SIZE < headers_size; p++)
        flags[p] |= GAME_PAGE_HEADERS;
    /* A second pass, so that no error return follows the allocation of flags. Flags are ORed in: a
       page shared by two sections gets the rights of both. */
    for (uint32_t i = 0; i < nsect; i++) {
        const uint8_t *s = file + sect_off + (uint64_t)i * 40u;
        const uint32_t vsize = rd32(s + 8), rva = rd32(s + 12), raw_size = rd32(s + 16);
        const uint32_t what = rd32(s + 36);
        const uint64_t span = vsize ? vsize : raw_size;
        if (span == 0) continue;
        uint8_t f = GAME_PAGE_SECTION;
        if (what & 0x80000000u) f |= GAME_PAGE_WRITE;            /* IMAGE_SCN_MEM_WRITE */
        if (what & (0x20000000u | 0x20u)) f |= GAME_PAGE_CODE;   /* MEM_EXECUTE, CNT_CODE */
        /* The - 1 keeps a section that ends exactly on a page boundary from claiming the next
           page. Only the copied bytes were checked against the image, so the loop also stops at
           pages. */
        const uint64_t last = ((uint64_t)rva + span - 1u) / GUEST_PAGE_SIZE;
        for (uint64_t p = rva / GUEST_PAGE_SIZE; p <= last && p < pages; p++) flags[p] |= f;
    }
    out->page_flags = flags;
    out->image_base = base;
    /* Rounds up to the same page count as pages above; protect_game_image divides it back to index
       page_flags. */
    out->image_size = (uint32_t)((image_size + GUEST_PAGE_SIZE - 1u) & ~(GUEST_PAGE_SIZE - 1u));
    out->entry_va = base + entry_rva;
    out->stack_reserve = stack_reserve;
    return NULL;
}

const char *protect_game_image(GuestMemory *m, const GameImage *image) {
    const uint32_t pages = image->image_size / GUEST_PAGE_SIZE;
    for (uint32_t p = 0; p < pages; p++) {
        const uint8_t f = image->page_flags[p];
        /* Flags 2 or 10 are protected; 6 is skipped as writable, and 0 is a gap between sections,
           left as it is. */
        if (!(f & (GAME_PAGE_HEADERS | GAME_PAGE_SECTION)) || (f & GAME_PAGE_WRITE)) continue;
        const char *e = guest_memory_set_writable(m, image->image_base + p * GUEST_PAGE_SIZE,
                                                  GUEST_PAGE_SIZE, false);
        if (e) return e;
    }
    return NULL;
}

int game_image_section_of(const GuestMemory *m, uint32_t image_base, uint32_t va, char name[9]) {
    if (va < image_base || !guest_range_ok(m, image_base, 0x40u)) return 0;
    const uint8_t *img = m->base + image_base;
    const uint32_t pe = rd32(img + 0x3C);
    /* The cap on pe keeps the 32-bit offsets computed from it small. */
    if (pe > 0x100000u || !guest_range_ok(m, image_base + pe, 24u)) return 0;
    const uint32_t nsect = rd16(img + pe + 6), opt_size = rd16(img + pe + 20);
    const uint32_t table = pe + 24u + opt_size;
    if (!guest_range_ok(m, image_base + table, nsect * 40u)) return 0;
    const uint32_t rva = va - image_base;
    for (uint32_t i = 0; i < nsect; i++) {
        const uint8_t *s = img + table + i * 40u;
        const uint32_t size = rd32(s + 8) ? rd32(s + 8) : rd32(s + 16), start = rd32(s + 12);
        /* Subtracting start first avoids start + size, which could wrap. */
        if (rva >= start && rva - start < size) {
            int n = 0;
            /* A full 8-character name has no terminator in the header, hence the count limit and
               the ninth byte. */
            for (; n < 8 && s[n] >= 0x20 && s[n] < 0x7F; n++) name[n] = (char)s[n];
            name[n] = 0;
            return 1;
        }
    }
    return 0;
}
