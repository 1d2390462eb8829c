// The lifter's command line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace umbra {

inline constexpr const char* kDefaultInput =
    "/mnt/Games2T/SteamLibrary/steamapps/common/Gloamhold 2/VAULTEX.EXE";
inline constexpr const char* kDefaultOutDir = "../../generated";
inline constexpr size_t kDefaultChunkSize = 250;

struct LifterOptions {
  std::string input = kDefaultInput;
  std::string out_dir = kDefaultOutDir;
  size_t chunk_size = kDefaultChunkSize;
};

// Scans the arguments after the program name from left to right. "-i"/"--input" and
// "-o"/"--out" take the next argument verbatim (and return to their default when they are
// the last argument); "--chunk-size" consumes the next argument and takes it when it
// parses; a later option wins; anything else is ignored.
LifterOptions parse_options(const std::vector<std::string>& args);

// Decimal digits, at least one, whose value fits size_t; nothing else.
std::optional<size_t> parse_decimal_digits(std::string_view digits);

// parse_decimal_digits after an optional leading "+".
std::optional<size_t> parse_chunk_size(std::string_view text);

}  // namespace umbra
