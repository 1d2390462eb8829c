// Placeholder until the bodies and patch tables land.
#include "patches.h"

namespace umbra {

std::optional<std::string_view> handwritten_body(uint32_t) { return std::nullopt; }

std::optional<std::string> screen_dimension_replacement(uint32_t, const Instruction&) {
  return std::nullopt;
}

void matching_patches(uint32_t, const Instruction&, std::vector<PatchText>&) {}

}  // namespace umbra
