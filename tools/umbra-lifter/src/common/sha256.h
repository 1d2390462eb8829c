// SHA-256 (FIPS 180-4) of a byte string, as 64 lower-case hexadecimal digits: how the
// generated sources name the image they were lifted from.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace umbra {

std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace umbra
