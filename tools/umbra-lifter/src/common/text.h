// printf-style appending to a growable text, checked by the compiler.
#pragma once

#include <cstdint>
#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define UMBRA_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define UMBRA_PRINTF(fmt_index, first_arg)
#endif

namespace umbra {

// Appends the formatted text to `out`.
void appendf(std::string& out, const char* fmt, ...) UMBRA_PRINTF(2, 3);

// Returns the formatted text.
std::string formatf(const char* fmt, ...) UMBRA_PRINTF(1, 2);

// The constant forms "0x%02xu", "0x%04xu" and "0x%08xu" (`digits` 2, 4 or 8) of the
// generated code, appended exactly as appendf writes them. Operand renderings produce
// one or two constants per instruction, so they skip the general formatter.
void append_hex_constant(std::string& out, uint32_t value, unsigned digits);

}  // namespace umbra
