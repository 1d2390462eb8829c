/* SHA-256 (FIPS 180-4) of a byte string, as 64 lower-case hexadecimal digits
 * and a terminating zero: the name of the image the lifted sources came from. */
#ifndef UMBRA_SHA256_H
#define UMBRA_SHA256_H

#include <stddef.h>
#include <stdint.h>

void sha256_hex(const uint8_t *bytes, size_t size, char out[65]);

#endif
