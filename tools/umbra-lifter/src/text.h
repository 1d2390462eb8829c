// printf-style appending to a growable text, checked by the compiler.
#pragma once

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

}  // namespace umbra
