// What both platforms' halves of the child-process layer share: the child's environment is
// made by one rule, whatever the platform's string type and name comparison.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace umbra::process_detail {

// The child's environment: every inherited "NAME=value" entry whose name no override sets,
// in their order, then for each name the last override that sets it, in the overrides'
// order. `same_name` compares two names the platform's way.
template <class String, class SameName>
std::vector<String> merged_environment(const std::vector<String>& inherited,
                                       const std::vector<std::pair<String, String>>& overrides,
                                       SameName same_name) {
  using Char = typename String::value_type;
  using View = std::basic_string_view<Char>;
  // A name may start with "=" (Windows keeps per-drive folders so).
  const auto name_of = [](View entry) { return entry.substr(0, entry.find(Char('='), 1)); };
  const auto overridden = [&](View name, std::size_t from) {
    return std::any_of(overrides.begin() + static_cast<std::ptrdiff_t>(from), overrides.end(),
                       [&](const auto& o) { return same_name(View(o.first), name); });
  };
  std::vector<String> out;
  for (const String& entry : inherited) {
    if (!overridden(name_of(entry), 0)) out.push_back(entry);
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    if (overridden(View(overrides[i].first), i + 1)) continue;
    out.push_back(overrides[i].first + Char('=') + overrides[i].second);
  }
  return out;
}

}  // namespace umbra::process_detail
