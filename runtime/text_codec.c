/*
 * Converts text between UTF-8, UTF-16 and code page 1252, and turns day counts into calendar dates
 * and back. Both UTF converters build one code point at a time, put U+FFFD in place of malformed
 * input and count each output unit even when it isn't stored. So a null or short buffer still
 * yields the full length needed, and no terminator is added.
 */
#include "text_codec.h"

static void put16(uint16_t *dst, uint32_t cap, uint32_t at, uint16_t u) {
    if (dst && at < cap) dst[at] = u;
}

uint32_t text_utf8_to_utf16(const char *src, uint32_t n, uint16_t *dst, uint32_t cap) {
    const uint8_t *s = (const uint8_t *)src;
    uint32_t out = 0;
    for (uint32_t i = 0; i < n;) {
        /* These defaults stand when no branch below matches: one bad byte becomes one U+FFFD and
           decoding resumes at the next byte. A cut-off E2 82 at the end gives two. */
        uint32_t cp = 0xFFFDu, len = 1;
        const uint8_t b = s[i];
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            /* Leads C0 and C1 are left out because they could only spell values below 0x80 in
               overlong form. */
            cp = (uint32_t)(b & 0x1F) << 6 | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if (b >= 0xE0 && b < 0xF0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
                   (s[i + 2] & 0xC0) == 0x80) {
            cp = (uint32_t)(b & 0x0F) << 12 | (uint32_t)(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3Fu);
            len = 3;
            /* Overlong forms and encoded surrogates are well-shaped, so all three bytes go for a
               single U+FFFD: ED A0 80 decodes to D800 and is replaced. */
            if (cp < 0x800u || (cp >= 0xD800u && cp < 0xE000u)) cp = 0xFFFDu;
        } else if (b >= 0xF0 && b < 0xF5 && i + 3 < n && (s[i + 1] & 0xC0) == 0x80 &&
                   (s[i + 2] & 0xC0) == 0x80 && (s[i + 3] & 0xC0) == 0x80) {
            cp = (uint32_t)(b & 0x07) << 18 | (uint32_t)(s[i + 1] & 0x3F) << 12 |
                 (uint32_t)(s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3Fu);
            len = 4;
            if (cp < 0x10000u || cp > 0x10FFFFu) cp = 0xFFFDu;
        }
        i += len;
        if (cp >= 0x10000u) {
            /* U+1F600 leaves F600 after the subtraction, giving D83D and then DE00. */
            put16(dst, cap, out++, (uint16_t)(0xD800u + ((cp - 0x10000u) >> 10)));
            put16(dst, cap, out++, (uint16_t)(0xDC00u + ((cp - 0x10000u) & 0x3FFu)));
        } else {
            put16(dst, cap, out++, (uint16_t)cp);
        }
    }
    return out;
}

static void put8(char *dst, uint32_t cap, uint32_t at, uint32_t b) {
    if (dst && at < cap) dst[at] = (char)b;
}

uint32_t text_utf16_to_utf8(const uint16_t *src, uint32_t n, char *dst, uint32_t cap) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t cp = src[i];
        if (cp >= 0xD800u && cp < 0xDC00u && i + 1 < n && src[i + 1] >= 0xDC00u && src[i + 1] < 0xE000u) {
            cp = 0x10000u + ((cp - 0xD800u) << 10) + (src[i + 1] - 0xDC00u);
            /* The low surrogate is already used, so step over it. */
            i++;
        } else if (cp >= 0xD800u && cp < 0xE000u) {
            cp = 0xFFFDu;
        }
        if (cp < 0x80u) {
            put8(dst, cap, out++, cp);
        } else if (cp < 0x800u) {
            put8(dst, cap, out++, 0xC0u | cp >> 6);
            put8(dst, cap, out++, 0x80u | (cp & 0x3Fu));
        } else if (cp < 0x10000u) {
            put8(dst, cap, out++, 0xE0u | cp >> 12);
            put8(dst, cap, out++, 0x80u | (cp >> 6 & 0x3Fu));
            put8(dst, cap, out++, 0x80u | (cp & 0x3Fu));
        } else {
            put8(dst, cap, out++, 0xF0u | cp >> 18);
            put8(dst, cap, out++, 0x80u | (cp >> 12 & 0x3Fu));
            put8(dst, cap, out++, 0x80u | (cp >> 6 & 0x3Fu));
            put8(dst, cap, out++, 0x80u | (cp & 0x3Fu));
        }
    }
    return out;
}

/* 0x80-0x9F of code page 1252; the rest is Latin-1. */
static const uint16_t k_1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

uint16_t text_cp1252_to_unicode(uint8_t b) {
    return b >= 0x80 && b < 0xA0 ? k_1252_high[b - 0x80] : b;
}

/* Gives -1 when the page has no such character. U+0081 maps to itself through the table, but
   U+0080 is not in it. */
int text_unicode_to_cp1252(uint16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u < 0x100)) return u;
    for (int i = 0; i < 32; i++) {
        if (k_1252_high[i] == u) return 0x80 + i;
    }
    return -1;
}

/* Howard Hinnant's civil-date algorithms. */
void text_civil_from_days(int64_t z, int *y, int *m, int *d) {
    /* Day 0 moves from 1970-01-01 to 1 March of year 0, which puts the leap day last in each year. */
    z += 719468;
    /* Division truncates toward zero, so negatives are biased to round down: -1 falls in era -1
       with doe 146096. */
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2));
}

/* Inverse of the function above, for m from 1 to 12. For 1970-01-01, y becomes 1969, era 4, yoe
   369, doy 306 and doe 135080, and the sum is 0. */
int64_t text_days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
