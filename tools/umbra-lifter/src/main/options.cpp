#include "main/options.h"

#include <limits>

namespace umbra {

std::optional<size_t> parse_decimal_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  size_t value = 0;
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<size_t>(ch - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<size_t> parse_chunk_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_decimal_digits(text);
}

LifterOptions parse_options(const std::vector<std::string>& args) {
  LifterOptions opts;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "-i" || arg == "--input") {
      opts.input = has_value ? args[++i] : kDefaultInput;
    } else if (arg == "-o" || arg == "--out") {
      opts.out_dir = has_value ? args[++i] : kDefaultOutDir;
    } else if (arg == "--chunk-size") {
      if (!has_value) continue;
      if (const auto n = parse_chunk_size(args[++i])) opts.chunk_size = *n;
    }
  }
  return opts;
}

}  // namespace umbra
