#include "build_progress.h"

#include <charconv>

namespace umbra {

namespace {

// Reads the decimal number at the start of `text` and moves past it.
std::optional<unsigned> take_number(std::string_view& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool take(std::string_view& text, std::string_view expected) {
  if (text.substr(0, expected.size()) != expected) return false;
  text.remove_prefix(expected.size());
  return true;
}

// The runner's step header starts every step's output.
bool is_step_header(std::string_view entry) { return entry.substr(0, 5) == "\n=== "; }

}  // namespace

std::optional<BuildProgress> ninja_progress(std::string_view line) {
  if (!take(line, "[")) return std::nullopt;
  const auto done = take_number(line);
  if (!done || !take(line, "/")) return std::nullopt;
  const auto total = take_number(line);
  if (!total || !take(line, "] ") || *total == 0 || *done > *total) return std::nullopt;
  return BuildProgress{*done, *total};
}

std::optional<BuildProgress> step_progress(const std::vector<std::string>& log) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (auto progress = ninja_progress(*it)) return progress;
    if (is_step_header(*it)) break;
  }
  return std::nullopt;
}

std::string progress_text(const BuildProgress& progress) {
  return std::to_string(progress.done) + "/" + std::to_string(progress.total);
}

}  // namespace umbra
