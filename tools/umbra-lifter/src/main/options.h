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

// The words that make the program tell about itself instead of running.
enum class InfoWord { Help, Version };

struct LifterOptions {
  std::string input = kDefaultInput;
  std::string out_dir = kDefaultOutDir;
  size_t chunk_size = kDefaultChunkSize;
  // "--no-resume": the text without the resumption of non-local transfers.
  bool resume_points = true;
  // "--registers-in-locals": the faster form of the text.
  bool registers_in_locals = false;
  // "--no-fault-calls": DIV, IDIV and INT3 without the calls that report their faults.
  bool fault_calls = true;
  // "--config <file>": the lift configuration (empty: none; the option as the last
  // argument returns to none).
  std::string config;
  // "--annotate": each instruction's statements under a comment with its address, bytes
  // and Intel text, and recomp_map.txt.
  bool annotate = false;
  // The first "-h", "--help" or "--version" standing where an option can stand (the value
  // of "-i", "-o" or "--chunk-size" is not such a place); when set, nothing else is done.
  std::optional<InfoWord> info;
};

// Scans the arguments after the program name from left to right. "-i"/"--input" and
// "-o"/"--out" take the next argument verbatim (and return to their default when they are
// the last argument); "--chunk-size" consumes the next argument and takes it when it
// parses; a later option wins; "-h", "--help" and "--version" set `info`; anything else is
// ignored.
LifterOptions parse_options(const std::vector<std::string>& args);

// The usage text and the name-and-version line, for standard output.
std::string usage_text();
std::string version_text();

// Decimal digits, at least one, whose value fits size_t; nothing else.
std::optional<size_t> parse_decimal_digits(std::string_view digits);

// parse_decimal_digits after an optional leading "+".
std::optional<size_t> parse_chunk_size(std::string_view text);

}  // namespace umbra
