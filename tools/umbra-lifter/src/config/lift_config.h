// The lift configuration ("--config <file>", TOML): what a player knows about a program
// that the heuristics do not, read and checked against the image before anything is
// lifted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "discover/discover.h"
#include "image/pe_image.h"
#include "patches/patches.h"

namespace umbra {

struct ConfigFunction {
  uint32_t entry = 0;
  std::optional<uint32_t> end;  // given: the function's extent is [entry, end)
  std::string name;             // empty: none
};

struct AddressRange {
  uint32_t start = 0, end = 0;  // [start, end)
};

struct LiftConfig {
  std::vector<ConfigFunction> functions;  // [[function]]
  std::vector<AddressRange> data;         // [[data]]: never code
  // [[unlifted]] and [[replace]] become bodies, [[patch]] rows patches, names names.
  ConfigTables tables;
  // [nonlocal]: the program's own setjmp- and longjmp-like functions.
  std::vector<uint32_t> setjmp_like, longjmp_like;
};

// Every problem of a file, one line each: "<file>:<line>:<column>: <what is wrong>\n".
struct ConfigError {
  std::string message;
};

// Reads the configuration from the text of `file` (`path` names it in messages), checks it
// against the image: addresses and ranges must lie in the image (entries and functions in
// executable sections), ranges must not overlap, and every key must be known.
std::variant<LiftConfig, ConfigError> parse_lift_config(std::string_view text, const std::string& path,
                                                        const PeImage& image);

// The data ranges as discovery takes them: ascending pairs [start, end).
std::vector<std::pair<uint32_t, uint32_t>> never_code_ranges(const LiftConfig& config);

// The discovered functions with the configuration applied: its entries added, a function
// with an extent made exactly that (the entries discovery found inside it dropped), no
// entry inside a data range and no function reaching into one. Ascending, as discovery
// gives them.
std::vector<FunctionRange> apply_lift_config(const PeImage& image, const std::vector<FunctionRange>& discovered,
                                             const LiftConfig& config);

// "fnv1a64:" and sixteen hexadecimal digits: the content's digest for recomp_tables.c.
std::string content_digest(std::string_view text);

}  // namespace umbra
