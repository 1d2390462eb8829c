// Text helpers of the launcher core: UTF-8 checks and lossy decoding, ASCII case folding and
// trimming; on Windows the conversions to and from the system's UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace umbra {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The number of bytes at the end of `bytes` (0 to 3) that start a character whose remaining
// bytes have not come yet: what a reader of a stream keeps back until the next piece.
std::size_t utf8_unfinished_suffix(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

#ifdef _WIN32
// UTF-8 to the system's UTF-16, and back (a lone surrogate becomes U+FFFD).
std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view wide);
#endif

// The text without its leading and trailing ASCII whitespace.
std::string trim_space(std::string_view text);

// ASCII-only case folding.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace umbra
