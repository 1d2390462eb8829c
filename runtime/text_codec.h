/* Text conversions the imports share: UTF-8 and UTF-16 (unpaired surrogates
 * and bad bytes become U+FFFD), code page 1252, and calendar dates. */
#ifndef UMBRA_TEXT_CODEC_H
#define UMBRA_TEXT_CODEC_H

#include <stdint.h>

/* Converts n bytes (NULs included as characters); returns the UTF-16 units
 * needed, writing at most cap of them when dst is not NULL. */
uint32_t text_utf8_to_utf16(const char *src, uint32_t n, uint16_t *dst, uint32_t cap);
/* Converts n units; returns the bytes needed, writing at most cap. */
uint32_t text_utf16_to_utf8(const uint16_t *src, uint32_t n, char *dst, uint32_t cap);

uint16_t text_cp1252_to_unicode(uint8_t b);
/* The 1252 byte for a code unit, or -1. */
int text_unicode_to_cp1252(uint16_t u);

/* Year, month (1-12) and day of days since 1970-01-01. */
void text_civil_from_days(int64_t days, int *y, int *m, int *d);
/* Days since 1970-01-01 of a date. */
int64_t text_days_from_civil(int64_t y, unsigned m, unsigned d);

#endif
